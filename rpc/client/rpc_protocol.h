// The message protocols of remote calls: each knows its name and version, makes the request
// writer that puts a call on the wire and the response reader that takes the reply apart. One
// stateless object of each protocol and version lives in a process-wide table made on first use.
//   const std::shared_ptr<IRpcProtocol>& json = GetJsonRpcProtocol(5);
//   auto writer = json->CreateRequestWriter(L"Method", body, Encoding::Utf8);  // version 5
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/http_headers_pack.h"
#include "core/text/encoding.h"

namespace quor::rpc {

class IRequestWriter;
class AbstractResponseReader;

class IRpcProtocol {
 public:
  virtual void Reserved() {}
  virtual ~IRpcProtocol() = default;
  // A writer for one call, already given this protocol's version.
  virtual std::shared_ptr<IRequestWriter> CreateRequestWriter(const std::wstring& method,
                                                              std::ostream& body,
                                                              Encoding::Type encoding) const = 0;
  virtual std::unique_ptr<AbstractResponseReader> CreateResponseReader(
      const HttpHeadersPack& headers) const = 0;
  // Lives until the process ends.
  virtual const std::wstring& Name() const = 0;
  virtual int Version() const = 0;
  // Two constant marks per protocol that nothing reads.
  virtual bool ProtocolFlagA() const = 0;
  virtual bool ProtocolFlagB() const = 0;
};

// The families; their concrete classes (namespace impl) differ in Version alone.
class JsonRpcProtocol : public IRpcProtocol {
 public:
  std::shared_ptr<IRequestWriter> CreateRequestWriter(const std::wstring& method,
                                                      std::ostream& body,
                                                      Encoding::Type encoding) const override;
  std::unique_ptr<AbstractResponseReader> CreateResponseReader(
      const HttpHeadersPack& headers) const override;
  const std::wstring& Name() const override;
  bool ProtocolFlagA() const override { return true; }
  bool ProtocolFlagB() const override { return false; }
};

class JsonMultipartRpcProtocol : public JsonRpcProtocol {
 public:
  std::shared_ptr<IRequestWriter> CreateRequestWriter(const std::wstring& method,
                                                      std::ostream& body,
                                                      Encoding::Type encoding) const override;
  const std::wstring& Name() const override;
  bool ProtocolFlagB() const override { return true; }
};

class SoapProtocol : public IRpcProtocol {
 public:
  std::shared_ptr<IRequestWriter> CreateRequestWriter(const std::wstring& method,
                                                      std::ostream& body,
                                                      Encoding::Type encoding) const override;
  std::unique_ptr<AbstractResponseReader> CreateResponseReader(
      const HttpHeadersPack& headers) const override;
  const std::wstring& Name() const override;
  bool ProtocolFlagA() const override { return true; }
  bool ProtocolFlagB() const override { return true; }
};

// The call travels in the URL query; the reply is JSON or a raw file.
class FileProtocol : public IRpcProtocol {
 public:
  std::shared_ptr<IRequestWriter> CreateRequestWriter(const std::wstring& method,
                                                      std::ostream& body,
                                                      Encoding::Type encoding) const override;
  std::unique_ptr<AbstractResponseReader> CreateResponseReader(
      const HttpHeadersPack& headers) const override;
  const std::wstring& Name() const override;
  bool ProtocolFlagA() const override { return false; }
  bool ProtocolFlagB() const override { return true; }
};

class FileRawResultProtocol : public IRpcProtocol {
 public:
  std::shared_ptr<IRequestWriter> CreateRequestWriter(const std::wstring& method,
                                                      std::ostream& body,
                                                      Encoding::Type encoding) const override;
  std::unique_ptr<AbstractResponseReader> CreateResponseReader(
      const HttpHeadersPack& headers) const override;
  const std::wstring& Name() const override;
  bool ProtocolFlagA() const override { return true; }
  bool ProtocolFlagB() const override { return true; }
};

class FileRawSyncProtocol : public FileRawResultProtocol {
 public:
  const std::wstring& Name() const override;
  bool ProtocolFlagB() const override { return false; }
};

// The reader of a FILE or raw-file reply: JSON when "Content-Type" holds "application/json" (any
// letter case) and either the reply has no Content-Disposition or the parameter
// "Ядро.Сервер приложений.Временные.CheckContentDisposition" is false; else the body is the file.
std::unique_ptr<AbstractResponseReader> CreateFileOrJsonResponseReader(
    const HttpHeadersPack& headers);

// The JSON-RPC protocol of version 1 to 7. Any other version writes the WARNING
// "Запрошена неподдерживаемая версия <v> протокола JSON-RPC." and gives version 1.
const std::shared_ptr<IRpcProtocol>& GetJsonRpcProtocol(int version);

// The whole table, 30 entries in the order they are made (tests and diagnostics).
const std::vector<std::shared_ptr<IRpcProtocol>>& ProtocolTable();

}  // namespace quor::rpc
