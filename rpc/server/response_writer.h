// The answer to one call handled inside the process: a JSON-RPC 2.0 response carrying the
// method's result or an error object, encoded into a byte body, with the headers that describe
// it, and on request a size-limited log copy in which confidential values are hidden.
//   rpc::JsonResponseWriter writer(L"application/json; charset=UTF-8", Encoding::Utf8);
//   writer.SetProtocolVersion(5);
//   writer.BeginResult();  writer.ResultWriter().WriteInt64(42);  writer.EndResult();
//   // body: {"jsonrpc":"2.0","result":42,"id":null,"protocol":5}
//   writer.FillHeaders(headers);  auto body = writer.TakeBody();
// One thread at a time; no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "core/runtime/http_headers_pack.h"
#include "core/text/encoding.h"
#include "core/text/size_limited_stream.h"
#include "core/text/string_view.h"
#include "core/values/any_value.h"
#include "data/serialization/binary_stream.h"
#include "data/serialization/confidential_object_writer.h"
#include "data/serialization/json_object_writer.h"

namespace quor {

class IObjectWriter;

namespace rpc {
class BaseSerializableException;
}

// The writer through which a method returns its value.
class IReturnWriter {
 public:
  virtual ~IReturnWriter() = default;
  // Where the caller writes the result value.
  virtual IObjectWriter& ResultWriter() = 0;
  // Where the caller writes the log copy of the result; null while the log copy is off.
  virtual IObjectWriter* LogWriter() = 0;
  // Discards everything written so far.
  virtual void Reset() = 0;
  // The envelope up to the result's value.
  virtual void BeginResult() = 0;
  // Closes the result and the envelope.
  virtual void EndResult() = 0;
  // Reserved; does nothing in the writers here.
  virtual void Reserved() = 0;
  // Replaces the body by an error response.
  virtual void WriteError(const rpc::BaseSerializableException& error) = 0;
};

namespace rpc {

// The body as a readable stream with its size.
struct ResponseBody {
  std::unique_ptr<bs::StdIStreamAdaptor> stream;  // from the body's first byte
  int reserved = 0;
  std::int64_t size = 0;  // as BodySize
};

// A return writer that produces a transport response.
class IResponseWriter : public IReturnWriter {
 public:
  // The body's Content-Type value.
  virtual StringView ContentType() = 0;
  // The bytes in the body stream so far (text still buffered in a writer not counted); -1 when
  // the body stream failed.
  virtual std::int64_t BodySize() = 0;
  virtual ResponseBody TakeBody() = 0;
  // Takes the log copy's text (the last three characters "..." when the limit cut it); a second
  // call gives an empty text, and so does a writer without a log copy.
  virtual std::wstring LogText() = 0;
  // Content-Type, and Content-Length when the size is known.
  virtual void FillHeaders(WellKnownHttpHeaders& headers) = 0;
  // Starts a log copy of at most limit wide characters (0: no limit; 1 to 31 are refused)
  // hiding the values of the listed names; replaces an earlier one.
  virtual void EnableLog(std::size_t limit, log::ConfidentialNames names) = 0;
};

// Owns the body stream and the log stream.
class StreamResponseWriter : public IResponseWriter {
 public:
  StreamResponseWriter();

  void Reserved() override {}
  std::int64_t BodySize() override;
  ResponseBody TakeBody() override;
  std::wstring LogText() override;
  void FillHeaders(WellKnownHttpHeaders& headers) override;

 protected:
  std::shared_ptr<std::stringstream> body_;
  std::unique_ptr<BasicSizeLimitedStringStream<wchar_t>> log_;
};

class JsonResponseWriter final : public StreamResponseWriter {
 public:
  using LogObjectWriter = log::ConfidentialObjectWriter<BasicJsonObjectWriter<std::wostream>>;

  // request_content_type: the Content-Type of the request answered; encoding: of the body (UTF-8
  // for Encoding::Utf8, Windows-1251 named for every other).
  JsonResponseWriter(std::wstring request_content_type, Encoding::Type encoding);
  ~JsonResponseWriter() override;

  IObjectWriter& ResultWriter() override { return body_writer_; }
  IObjectWriter* LogWriter() override { return log_writer_.get(); }
  void Reset() override;
  void BeginResult() override;
  void EndResult() override;
  void WriteError(const BaseSerializableException& error) override;
  StringView ContentType() override;
  void EnableLog(std::size_t limit, log::ConfidentialNames names) override;

  // Of the body writer and, when on, the log copy's.
  void SetProtocolVersion(int version) noexcept;
  // The id of the request answered: written as a string when text, an integer when integer,
  // null otherwise.
  void SetId(AnyValue id) { id_ = std::move(id); }

 private:
  // "id", then "protocol" unless the version is 1, then the end of the object.
  void WriteTail(IObjectWriter& writer);
  void WriteErrorObject(IObjectWriter& writer, const BaseSerializableException& error);

  AnyValue id_;
  std::wstring request_content_type_;
  JsonObjectWriter body_writer_;
  std::unique_ptr<LogObjectWriter> log_writer_;
};

}  // namespace rpc
}  // namespace quor
