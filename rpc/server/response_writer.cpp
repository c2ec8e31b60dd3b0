// The JSON-RPC response writer: the result and error envelopes, the body and its headers, and the
// log copy.
#include "rpc/server/response_writer.h"

#include <utility>

#include "core/runtime/object_writer.h"
#include "core/runtime/rpc_exception.h"
#include "core/text/exception.h"
#include "core/text/uuid.h"
#include "rpc/server/func_list.h"

namespace quor::rpc {

namespace {

// ContentType chooses one of these four by two independent tests, JSON or HTML from the request
// and the charset from the body's encoding. They have static storage, so a view of one stays valid
// after ContentType returns.
constexpr wchar_t kJsonUtf8[] = L"application/json; charset=utf-8";
constexpr wchar_t kJsonWindows1251[] = L"application/json; charset=windows-1251";
constexpr wchar_t kHtmlUtf8[] = L"text/html; charset=utf-8";
constexpr wchar_t kHtmlWindows1251[] = L"text/html; charset=windows-1251";

void WriteMember(IObjectWriter& writer, StringView name, StringView text) {
  writer.BeginMember(name);
  writer.WriteString(text);
  writer.EndMember(name);
}

void WriteMember(IObjectWriter& writer, StringView name, std::int64_t number) {
  writer.BeginMember(name);
  writer.WriteInt64(number);
  writer.EndMember(name);
}

// An unlisted type gives an empty string, so the "type" member is still present in the error
// object, only with an empty value.
StringView ErrorTypeName(int type) {
  if (type == kErrorTypeError) return L"error";
  if (type == kErrorTypeWarning) return L"warning";
  return StringView(L"");
}

// The log copy is a diagnosis: its running out of room never reaches the caller.
template <class Step>
void OnLogCopy(JsonResponseWriter::LogObjectWriter* writer, Step step) {
  // Callers pass log_writer_.get() without asking whether the log copy is on; null ends the step
  // here.
  if (!writer) return;
  try {
    // A step that hits the limit is abandoned at that point. Exceptions of other kinds still
    // propagate to the caller.
    step(*writer);
  } catch (const SizeLimitExceededException&) {
  }
}

}  // namespace

// ---- StreamResponseWriter

StreamResponseWriter::StreamResponseWriter() : body_(std::make_shared<std::stringstream>()) {}

std::int64_t StreamResponseWriter::BodySize() {
  // Only bad() is tested: the end-of-file and fail flags that reading to the end sets must not
  // turn a known size into -1.
  if (body_->bad()) return -1;
  // Read from the buffer, so that reading the body (which may leave the stream at its end)
  // does not change the answer.
  const auto end = body_->rdbuf()->pubseekoff(0, std::ios::cur, std::ios::out);
  return end < 0 ? -1 : static_cast<std::int64_t>(end);
}

// The adaptor is given the shared stream, not a copy of its bytes, so a later Reset of this writer
// empties the same stringstream.
ResponseBody StreamResponseWriter::TakeBody() {
  body_->flush();
  ResponseBody body;
  body.stream = std::make_unique<bs::StdIStreamAdaptor>(body_);
  body.size = BodySize();
  return body;
}

std::wstring StreamResponseWriter::LogText() {
  if (!log_) return std::wstring();
  std::wstring text = log_->TakeText();
  log_->clear();  // a cut leaves the stream bad; it starts empty and good again
  return text;
}

void StreamResponseWriter::FillHeaders(WellKnownHttpHeaders& headers) {
  headers.SetHeader(kHttpHeaderContentType, ContentType());
  const std::int64_t size = BodySize();
  // An unknown size (-1) leaves Content-Length out, while an empty body still gets the value 0.
  if (size >= 0) headers.SetHeader(kHttpHeaderContentLength, StringView(std::to_wstring(size)));
}

// ---- JsonResponseWriter

JsonResponseWriter::JsonResponseWriter(std::wstring request_content_type, Encoding::Type encoding)
    : request_content_type_(std::move(request_content_type)), body_writer_(*body_, encoding) {}

// Derived members are destroyed before base members, so both writers go while the streams they
// refer to, body_ and log_, still exist.
JsonResponseWriter::~JsonResponseWriter() = default;

void JsonResponseWriter::SetProtocolVersion(int version) noexcept {
  body_writer_.SetProtocolVersion(version);
  if (log_writer_) log_writer_->SetProtocolVersion(version);
}

void JsonResponseWriter::Reset() {
  // Each writer is reset before its stream, so anything it might put out while resetting is wiped
  // with the old text.
  body_writer_.Reset();
  body_->str(std::string());
  // str() replaces the text but leaves the state flags, so without clear() an earlier failure
  // would keep BodySize at -1.
  body_->clear();
  if (log_writer_) {
    log_writer_->Reset();
    log_->Restart();
  }
}

// Leaves the "result" member open: the caller writes one value through ResultWriter, and EndResult
// then closes the member and the object.
void JsonResponseWriter::BeginResult() {
  const auto begin = [](IObjectWriter& writer) {
    writer.BeginObject();
    WriteMember(writer, L"jsonrpc", L"2.0");
    writer.BeginMember(L"result");
  };
  begin(body_writer_);
  OnLogCopy(log_writer_.get(), begin);
}

// The body is closed completely before the log copy is touched, so a cut in the log cannot shorten
// the response.
void JsonResponseWriter::EndResult() {
  body_writer_.EndMember(L"result");
  WriteTail(body_writer_);
  OnLogCopy(log_writer_.get(), [this](IObjectWriter& writer) {
    writer.EndMember(L"result");
    WriteTail(writer);
  });
}

void JsonResponseWriter::WriteTail(IObjectWriter& writer) {
  writer.BeginMember(L"id");
  switch (id_.Type()) {
    case AnyValue::ValueType::Text:
      writer.WriteString(StringView(id_.GetText()));
      break;
    case AnyValue::ValueType::Int:
      writer.WriteInt64(id_.GetInt());
      break;
    default:
      writer.WriteNull();
      break;
  }
  writer.EndMember(L"id");
  // The body writer's version decides for both texts.
  const int protocol = body_writer_.ProtocolVersion();
  // With a text id a7, version 1 ends the object with "id":"a7" alone, and version 5 adds
  // "protocol":5 after it.
  if (protocol != 1) WriteMember(writer, L"protocol", protocol);
  writer.EndObject();
}

// Reset drops a half-written result, so the body holds one complete object. The log copy is
// restarted too, but the error is not written to it.
void JsonResponseWriter::WriteError(const BaseSerializableException& error) {
  Reset();
  body_writer_.BeginObject();
  WriteMember(body_writer_, L"jsonrpc", L"2.0");
  body_writer_.BeginMember(L"error");
  WriteErrorObject(body_writer_, error);
  body_writer_.EndMember(L"error");
  WriteTail(body_writer_);
}

void JsonResponseWriter::WriteErrorObject(IObjectWriter& writer,
                                          const BaseSerializableException& error) {
  writer.BeginObject();
  WriteMember(writer, L"code", error.JsonRpcCode());
  WriteMember(writer, L"message", StringView(error.Message()));
  if (!error.UserHint().empty()) WriteMember(writer, L"user_hint", StringView(error.UserHint()));
  WriteMember(writer, L"details", StringView(error.Details()));
  WriteMember(writer, L"type", ErrorTypeName(error.ErrorType()));

  writer.BeginMember(L"data");
  writer.BeginObject();
  // Holds exactly the 32 hex digits and 4 hyphens of a UUID, with no terminator; the braces added
  // below make 38 characters.
  wchar_t id_text[36];
  WriteMember(writer, L"classid", StringView(L"{" + ToString(*error.ClassId(), id_text).str() + L"}"));
  WriteMember(writer, L"error_code", error.ErrorCode());
  writer.BeginMember(L"addinfo");
  error.WriteAddInfo(writer);
  writer.EndMember(L"addinfo");
  if (error.HasSignature() || error.StoredSignature()) {
    writer.BeginMember(L"signature");
    error.WriteSignature(writer);
    writer.EndMember(L"signature");
  }
  const std::vector<RpcCause>& causes = error.Causes();
  const std::optional<ErrorSourceFuncInfo> source = GetErrorSourceInfo(error);
  // A source record alone opens the array only from version 4 on. When stored causes open it, the
  // source is appended last at any version, so one cause and a source give two elements even at
  // version 3.
  if (!causes.empty() || (source && writer.ProtocolVersion() >= 4)) {
    writer.BeginMember(L"cause");
    writer.BeginArray();
    for (const RpcCause& cause : causes) WriteCause(cause, writer);
    if (source) WriteCause(RpcCause{source->source, source->message}, writer);
    writer.EndArray();
    writer.EndMember(L"cause");
  }
  writer.EndObject();
  writer.EndMember(L"data");
  writer.EndObject();
}

StringView JsonResponseWriter::ContentType() {
  const bool utf8 = body_writer_.encoding == Encoding::Utf8;
  // The search matches anywhere in the value, so a boundary parameter after the media type makes
  // no difference.
  if (request_content_type_.find(L"multipart/form-data") != std::wstring::npos) {
    return utf8 ? StringView(kHtmlUtf8) : StringView(kHtmlWindows1251);
  }
  return utf8 ? StringView(kJsonUtf8) : StringView(kJsonWindows1251);
}

void JsonResponseWriter::EnableLog(std::size_t limit, log::ConfidentialNames names) {
  // The new stream and writer are built before the old ones are touched; if either constructor
  // throws, the earlier log copy stays in place.
  auto stream = std::make_unique<BasicSizeLimitedStringStream<wchar_t>>(limit);
  auto writer = std::make_unique<LogObjectWriter>(std::move(names), *stream);
  // Copies the version set so far; SetProtocolVersion forwards later changes, so the two calls may
  // come in either order.
  writer->SetProtocolVersion(body_writer_.ProtocolVersion());
  // The old writer writes what it still buffers into the old stream: it goes first.
  log_writer_.reset();
  log_ = std::move(stream);
  log_writer_ = std::move(writer);
}

}  // namespace quor::rpc
