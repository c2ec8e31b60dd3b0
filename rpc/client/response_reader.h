// Readers of a remote call's answer. The call path fills a reader with what the transport
// delivered (status, headers, body or error text, the call's identity) and calls Read(): a
// failed exchange or a server error raises one typed exception, otherwise ResultReader() gives
// the call's result.
//   JsonResponseReader reader;
//   reader.SetStatus(HttpStatus::kOk);
//   reader.SetBody(std::move(stream));
//   reader.Read();
//   reader.ResultReader()->Read(text);
#pragma once

#include <boost/uuid/uuid.hpp>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/runtime/http_headers_pack.h"
#include "core/runtime/object_reader.h"
#include "core/runtime/rpc_exception.h"
#include "rpc/http/http_status.h"

namespace quor::rpc {

// Outcomes a transport reports without an HTTP code (3, 5 and 7 are its other failures).
inline constexpr HttpStatus kHttpStatusTimedOut = static_cast<HttpStatus>(33);
inline constexpr HttpStatus kHttpStatusInterrupted = static_cast<HttpStatus>(38);
inline constexpr HttpStatus kHttpStatusNotSet = static_cast<HttpStatus>(39);
inline constexpr HttpStatus kHttpStatusTlsFailed = static_cast<HttpStatus>(40);

// What a server's error object says; the exception raised for it is built from this.
struct ResponseErrorInfo {
  std::wstring details;
  std::wstring message;
  std::wstring user_hint;
  boost::uuids::uuid class_id{};  // nil when the answer names no class
  std::unique_ptr<IObjectReader> response;
  std::unique_ptr<IObjectReader> additional_info;
  std::vector<RpcCause> causes;
  int type = 0;  // 0 error, 1 warning
  int error_code = -1;
  std::optional<std::vector<boost::uuids::uuid>> signature;
};

class AbstractResponseReader {
 public:
  // A body read into memory may be no larger.
  static constexpr std::uint64_t kMaxBodySize = 32ull << 20;

  AbstractResponseReader() = default;
  AbstractResponseReader(const AbstractResponseReader&) = delete;
  AbstractResponseReader& operator=(const AbstractResponseReader&) = delete;
  virtual ~AbstractResponseReader();

  // The call's result after a successful Read(); null before.
  virtual IObjectReader* ResultReader() = 0;
  // CheckStatus, then ParseBody.
  virtual void Read();
  // Returns for status 0 and 201 to 299; otherwise raises the status's exception, or the
  // server's error when the body carries one.
  virtual void CheckStatus();

  // Parses the body the reader holds; a reader without a body stream raises through
  // RaiseStatusError with "Response data not specified, but protocol validation succeeded".
  void ParseBody();
  // Raises the exception of the status, the headers and the server's error object.
  [[noreturn]] void RaiseStatusError();

  // What the call path fills in.
  void SetIntValue(int value) noexcept { int_value_ = value; }
  void SetServiceAddress(std::wstring address) { service_address_ = std::move(address); }
  void SetServiceName(std::wstring name) { service_name_ = std::move(name); }
  void SetMethodName(std::wstring name) { method_name_ = std::move(name); }
  void SetCallContext(std::uint64_t context) noexcept { call_context_ = context; }
  HttpHeadersPack& ResponseHeaders() noexcept { return headers_; }
  void SetStatus(HttpStatus status) noexcept { status_ = status; }
  void SetErrorText(std::wstring text) { error_text_ = std::move(text); }
  // The response stream (null when the sender delivered none), or the body's bytes.
  void SetBody(std::unique_ptr<std::istream> stream) { body_ = std::move(stream); }
  void SetBody(std::string bytes) { body_ = std::move(bytes); }
  // Lowers the cap on bodies read into memory (tests).
  void SetBodyLimit(std::uint64_t limit) noexcept { body_limit_ = limit; }

  int IntValue() const noexcept { return int_value_; }
  HttpStatus Status() const noexcept { return status_; }

 protected:
  // Reads the whole stream (up to the body limit, else TransportError) and hands it to
  // ParseBytes.
  virtual void ParseStream(std::unique_ptr<std::istream>& stream);
  virtual void ParseBytes(const char* data, std::size_t size) = 0;
  // Fills the record from the parsed error object; an RpcException means it could not.
  virtual void ReadError(ResponseErrorInfo& record) = 0;

  const HttpHeadersPack& Headers() const noexcept { return headers_; }

 private:
  int int_value_ = 2;
  std::wstring service_address_;
  std::wstring service_name_;
  std::wstring method_name_;
  std::uint64_t call_context_ = 0;
  HttpHeadersPack headers_;
  HttpStatus status_ = kHttpStatusNotSet;
  std::optional<std::wstring> error_text_;
  std::variant<std::monostate, std::unique_ptr<std::istream>, std::string> body_;
  std::uint64_t body_limit_ = kMaxBodySize;
};

// An answer parsed as one document: its root, the result inside it, and whether it is an error.
class DocumentResponseReader : public AbstractResponseReader {
 public:
  IObjectReader* ResultReader() override { return result_.get(); }

 protected:
  std::unique_ptr<IObjectReader> root_;
  std::unique_ptr<IObjectReader> result_;
  bool is_error_ = false;
};

// A JSON-RPC answer, plain or multipart.
class JsonResponseReader : public DocumentResponseReader {
 protected:
  void ParseBytes(const char* data, std::size_t size) override;
  void ReadError(ResponseErrorInfo& record) override;
};

// A SOAP 1.1 or 1.2 envelope; the result is the Body's first element.
class SoapResponseReader : public DocumentResponseReader {
 protected:
  void ParseBytes(const char* data, std::size_t size) override;
  void ReadError(ResponseErrorInfo& record) override;
};

// A raw file: the body, described by the response headers, as a file object reader.
class FileResponseReader : public AbstractResponseReader {
 public:
  IObjectReader* ResultReader() override { return result_.get(); }

 protected:
  void ParseStream(std::unique_ptr<std::istream>& stream) override;
  void ParseBytes(const char* data, std::size_t size) override;
  void ReadError(ResponseErrorInfo&) override {}

 private:
  void Take(std::shared_ptr<std::istream> stream);

  std::unique_ptr<IObjectReader> result_;
};

}  // namespace quor::rpc
