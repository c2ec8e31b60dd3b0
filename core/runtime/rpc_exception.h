// The RPC branch of the exception family: errors with remote causes, and the serialisable errors
// that carry a JSON-RPC code, a class identifier, an HTTP status and a signature on the wire.
#pragma once

#include <boost/uuid/uuid.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/text/exception.h"
#include "core/text/string_view.h"

namespace quor {
class IObjectReader;
class IObjectWriter;
}

namespace quor::rpc {

// One remote cause: the method that failed and its error text.
struct RpcCause {
  std::wstring method;
  std::wstring message;
  bool operator==(const RpcCause&) const = default;
};

// Writes the cause as {"method": ..., "message": ...}, each text up to its first NUL.
void WriteCause(const RpcCause& cause, IObjectWriter& writer);

// The item that carries an error's auxiliary log text.
struct AuxillaryLogDataTag {};
using AuxillaryLogData = ErrorInfo<AuxillaryLogDataTag, std::wstring>;

class RpcException : public Exception {
 public:
  explicit RpcException(std::wstring&& details);
  RpcException(std::wstring&& details, std::wstring&& message);
  RpcException(int code, std::wstring&& details, std::wstring&& message);

  std::vector<const std::type_info*> TypeHierarchy() const override;
  virtual const std::vector<RpcCause>& Causes() const { return causes_; }
  virtual void SetCauses(const RpcCause* first, const RpcCause* last) {
    causes_.assign(first, last);
  }

 private:
  std::vector<RpcCause> causes_;
};

// An HTTP status: its number and its status line text (0 and empty for none).
using HttpStatusLine = std::pair<int, StringView>;

class BaseSerializableException : public RpcException {
 public:
  using RpcException::RpcException;

  std::vector<const std::type_info*> TypeHierarchy() const override;
  // The identifier that names the error class across processes.
  virtual const boost::uuids::uuid* ClassId() const = 0;
  virtual bool IsAbstractError() const { return false; }
  virtual int JsonRpcCode() const { return -32000; }
  virtual HttpStatusLine HttpStatus() const { return {0, StringView()}; }
  // Writes the value of the additional information (every class here writes null).
  virtual void WriteAddInfo(IObjectWriter& writer) const = 0;
  // Additional information read from a received error; no class here gives it an effect.
  virtual void ReadAddInfo(IObjectReader& reader) = 0;
  virtual std::vector<boost::uuids::uuid> Signature() const { return {}; }
  virtual bool HasSignature() const { return false; }

  // The received signature, which replaces the one the class reports.
  const std::optional<std::vector<boost::uuids::uuid>>& StoredSignature() const noexcept {
    return signature_;
  }
  void SetStoredSignature(std::vector<boost::uuids::uuid> signature) {
    signature_ = std::move(signature);
  }
  // The list a response writes: the stored signature when there is one, else Signature().
  std::vector<boost::uuids::uuid> SignatureToWrite() const {
    return signature_ ? *signature_ : Signature();
  }
  // Writes SignatureToWrite() as one array: each identifier through the writer's custom writer
  // for UUIDs when it has one, else as its canonical text.
  void WriteSignature(IObjectWriter& writer) const;

 private:
  std::optional<std::vector<boost::uuids::uuid>> signature_;
};

// The current value of the reader read as a list of class identifiers.
std::vector<boost::uuids::uuid> ReadSignature(IObjectReader& reader);

// Serialisable classes whose additional information is null and who report no signature.
#define QUOR_RPC_PLAIN_ERROR_SLOTS                          \
  const boost::uuids::uuid* ClassId() const override;       \
  void WriteAddInfo(IObjectWriter& writer) const override; \
  void ReadAddInfo(IObjectReader&) override {}

class InvalidParams : public BaseSerializableException {
 public:
  explicit InvalidParams(std::wstring&& details);
  InvalidParams(std::wstring&& details, std::wstring&& message);
  InvalidParams(int code, std::wstring&& details, std::wstring&& message);
  QUOR_RPC_PLAIN_ERROR_SLOTS
  int JsonRpcCode() const override { return -32602; }
};

class ParseError : public BaseSerializableException {
 public:
  // offset_known: the offset still points into the parsed text (the text around it may be added).
  ParseError(std::wstring&& text, std::size_t offset, bool offset_known);
  QUOR_RPC_PLAIN_ERROR_SLOTS
  int JsonRpcCode() const override { return -32700; }
  std::pair<std::size_t, std::size_t> Offset() const noexcept { return {offset_, offset_known_}; }

 private:
  std::size_t offset_;
  std::size_t offset_known_;
};

class InvalidRequest : public BaseSerializableException {
 public:
  InvalidRequest();
  QUOR_RPC_PLAIN_ERROR_SLOTS
  int JsonRpcCode() const override { return -32600; }
  HttpStatusLine HttpStatus() const override;
};

class UserUnauthorized : public BaseSerializableException {
 public:
  explicit UserUnauthorized(std::wstring&& details);
  QUOR_RPC_PLAIN_ERROR_SLOTS
  std::vector<const std::type_info*> TypeHierarchy() const override;
  HttpStatusLine HttpStatus() const override;
};

class NotModified : public BaseSerializableException {
 public:
  NotModified();
  QUOR_RPC_PLAIN_ERROR_SLOTS
  HttpStatusLine HttpStatus() const override;
};

class ProxyAuthorizationException : public BaseSerializableException {
 public:
  // Code 407; the message is the translated proxy-authorisation text with the details in it.
  explicit ProxyAuthorizationException(std::wstring&& details);
  QUOR_RPC_PLAIN_ERROR_SLOTS
};

class NotInDomain : public BaseSerializableException {
 public:
  NotInDomain();
  QUOR_RPC_PLAIN_ERROR_SLOTS
  std::vector<const std::type_info*> TypeHierarchy() const override;
};

// A received error whose class this side does not know. Its class identifier is the generic
// one (afd28339-dc44-4ad9-96dc-55a9789c743a) until a received one is set.
class AbstractError : public BaseSerializableException {
 public:
  AbstractError(int code, std::wstring&& details, std::wstring&& message, std::wstring&& hint);
  const boost::uuids::uuid* ClassId() const override { return &class_id_; }
  void WriteAddInfo(IObjectWriter& writer) const override;
  void ReadAddInfo(IObjectReader&) override {}
  bool IsAbstractError() const override { return true; }
  // -32000 - code for a code in 1..99, else -32000.
  int JsonRpcCode() const override;

  void SetClassId(const boost::uuids::uuid& id) noexcept { class_id_ = id; }

 private:
  boost::uuids::uuid class_id_;
};

#undef QUOR_RPC_PLAIN_ERROR_SLOTS

// Raises the error a remote call's error response describes: an AbstractError with the texts,
// code, type and causes, carrying the auxiliary log text " при запросе url " + url.
[[noreturn]] void ThrowReceivedError(std::wstring details, std::wstring message, std::wstring hint,
                                     int code, int type, const std::vector<RpcCause>& causes,
                                     StringView url);
// The same keeping the received class identifier and, when given, the received signature.
[[noreturn]] void ThrowReceivedError(const boost::uuids::uuid& class_id, std::wstring details,
                                     std::wstring message, std::wstring hint, int code, int type,
                                     const std::vector<RpcCause>& causes, StringView url,
                                     std::optional<std::vector<boost::uuids::uuid>> signature);

}  // namespace quor::rpc
