// Request writers: one remote call turned into the bytes of an HTTP request (the body on the
// caller's stream, the headers that describe it, an optional suffix of the URL). The call path
// drives a writer in this order:
//   auto writer = protocol->CreateRequestWriter(L"Файл.Прочитать", body, Encoding::Utf8);
//   writer->WriteBegin();
//   caller.WriteParams(writer->ParamsWriter());   // zero or more members
//   writer->WriteEnd();
//   writer->FillHeaders(headers);
//   std::optional<std::wstring> suffix = writer->UrlSuffix();
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "core/runtime/http_headers_pack.h"
#include "core/runtime/object_writer.h"
#include "core/text/encoding.h"
#include "data/serialization/json_multipart_object_writer.h"
#include "data/serialization/json_object_writer.h"
#include "data/serialization/soap_object_writer.h"

namespace quor::rpc {

class IRequestWriter {
 public:
  IRequestWriter() = default;
  IRequestWriter(const IRequestWriter&) = delete;
  IRequestWriter& operator=(const IRequestWriter&) = delete;
  virtual void Reserved() {}
  virtual ~IRequestWriter() = default;

  // Where the caller writes the members of the call's parameter object.
  virtual IObjectWriter& ParamsWriter() = 0;
  virtual void WriteBegin() = 0;
  virtual void WriteEnd() = 0;
  virtual std::optional<std::wstring> UrlSuffix() = 0;
  // Adds the headers that describe the body; a header the pack holds keeps its value.
  virtual void FillHeaders(HttpHeadersPack& headers) = 0;
  virtual void SetProtocolVersion(int version) = 0;
};

// A plain JSON-RPC 2.0 body:
//   {"jsonrpc":"2.0","method":"M","params":{...},"id":0}   (version 1)
//   {"jsonrpc":"2.0","method":"M","params":{...},"protocol":7,"id":0}
// The method name is written as a JSON string (escaped where JSON needs it).
class JsonRequestWriter : public IRequestWriter {
 public:
  // An encoding outside 0..8 throws std::logic_error "Unknown encoding".
  JsonRequestWriter(std::wstring method, std::ostream& body, Encoding::Type encoding);

  IObjectWriter& ParamsWriter() override { return writer_; }
  void WriteBegin() override;
  void WriteEnd() override;
  std::optional<std::wstring> UrlSuffix() override { return std::nullopt; }
  // "application/json;charset=utf-8" for UTF-8, "...windows-1251" for Windows-1251; any other
  // encoding is an internal error and adds nothing.
  void FillHeaders(HttpHeadersPack& headers) override;
  void SetProtocolVersion(int version) override;

 private:
  JsonObjectWriter writer_;
  std::ostream& body_;
  std::wstring method_;
  int protocol_version_ = 1;
  StringEncoder encoder_;
};

// The same body; the URL suffix asks the server for the result as a raw file.
class FileRawResultRequestWriter : public JsonRequestWriter {
 public:
  using JsonRequestWriter::JsonRequestWriter;
  std::optional<std::wstring> UrlSuffix() override { return L"?raw_file_result"; }
};

// A multipart/related body: the JSON-RPC request as the first part ("Запрос"), then one part
// for each file or binary parameter, referred to from the JSON by {"href": number}.
class JsonMultipartRequestWriter : public IRequestWriter {
 public:
  JsonMultipartRequestWriter(std::wstring method, std::ostream& body, Encoding::Type encoding);

  IObjectWriter& ParamsWriter() override { return writer_; }
  void WriteBegin() override;
  void WriteEnd() override;
  std::optional<std::wstring> UrlSuffix() override { return std::nullopt; }
  void FillHeaders(HttpHeadersPack& headers) override;
  void SetProtocolVersion(int version) override { writer_.SetProtocolVersion(version); }

  const std::wstring& Boundary() const noexcept { return boundary_; }

 private:
  void WriteText(const std::wstring& text);

  JsonMultipartObjectWriter writer_;
  std::ostream& body_;
  std::wstring method_;
  std::wstring boundary_;
  Encoding::Type encoding_;
};

// 28 hyphens and three non-negative decimal numbers from the system's random source.
std::wstring MakeMultipartBoundary();

// A SOAP 1.1 envelope whose body element is the method text. The text may carry attributes and,
// last, "SOAPAction=<action>", which becomes the SOAPAction header:
//   L"Get xmlns=\"urn:svc\" SOAPAction=urn:svc#Get"
//     -> <Get xmlns="urn:svc" >...</Get>, header SOAPAction: urn:svc#Get
// A method text (without the action) that is not an XML name followed by name="value" pairs
// raises quor::rpc::InvalidParams in the constructor.
class SoapRequestWriter : public IRequestWriter {
 public:
  SoapRequestWriter(std::wstring method, std::ostream& body);

  IObjectWriter& ParamsWriter() override { return writer_; }
  void WriteBegin() override;
  void WriteEnd() override;
  std::optional<std::wstring> UrlSuffix() override { return std::nullopt; }
  void FillHeaders(HttpHeadersPack& headers) override;
  void SetProtocolVersion(int version) override { writer_.SetProtocolVersion(version); }

  const std::wstring& MethodText() const noexcept { return method_; }
  const std::optional<std::wstring>& SoapAction() const noexcept { return action_; }

 private:
  void WriteText(const std::wstring& text);

  SoapObjectWriter writer_;
  std::ostream& body_;
  std::wstring method_;
  std::optional<std::wstring> action_;
};

// No body: the call goes into the URL query,
//   ?id=0&method=<name>&protocol=<v>&params=<Base64 of the parameters' JSON>   (v <= 5)
// with "&args=" from version 6, name and Base64 percent-encoded.
class FileRequestWriter : public IRequestWriter {
 public:
  // The encoding is not used: the parameters are UTF-8.
  FileRequestWriter(std::wstring method, Encoding::Type encoding);

  IObjectWriter& ParamsWriter() override { return writer_; }
  void WriteBegin() override;
  void WriteEnd() override;
  std::optional<std::wstring> UrlSuffix() override;
  void FillHeaders(HttpHeadersPack&) override {}
  void SetProtocolVersion(int version) override { writer_.SetProtocolVersion(version); }

 private:
  std::ostringstream params_;
  std::wstring method_;
  std::string query_;
  JsonObjectWriter writer_;
};

}  // namespace quor::rpc
