/*
 * Turns the answer to a remote call into a result reader or a typed exception. Read checks the
 * status and then parses the body, which reaches the format's own code through ParseStream or
 * ParseBytes. JSON and SOAP parsing store the document in root_ and mark an error in is_error_
 * before they call RaiseStatusError, which comes back through ReadError to copy the error out of
 * that document. A server's error therefore takes the same way out whether or not the status was a
 * success. File answers are not parsed as a document: their stream is wrapped as the result.
 */
#include "rpc/client/response_reader.h"

#include <array>
#include <sstream>

#include "core/runtime/stop_token.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/format.h"
#include "core/text/uuid.h"
#include "data/serialization/file_object_reader.h"
#include "data/serialization/header_parameters.h"
#include "data/serialization/json_rpc_response.h"
#include "data/serialization/soap_object_reader.h"
#include "rpc/http/network_exception.h"

namespace quor::rpc {

namespace {

// Bodies up to this many bytes are read into a stack buffer, larger ones into a heap buffer.
constexpr std::size_t kStackBody = 4096;

// "Method/context@service", the context and the service only when given.
std::wstring CallSource(const std::wstring& method, std::uint64_t context,
                        const std::wstring& service) {
  std::wstring source = method;
  if (context != 0) source += L"/" + std::to_wstring(context);
  if (!service.empty()) source += L"@" + service;
  return source;
}

bool ReasonIsExclusiveBlock(std::optional<StringView> reason) {
  // Both prefixes are exactly 25 characters long, so a shorter reason cannot match. Text after the
  // prefix is allowed, and the comparison is case-sensitive.
  if (!reason || reason->size() < 25) return false;
  const std::wstring_view text = *reason;
  return text.starts_with(L"ERR: Exclusive JSON block") ||
         text.starts_with(L"ERR: Exclusive HTML block");
}

std::wstring TextOf(IObjectReader& reader, StringView name) {
  // Meant for members the answer must have: it does not ask HasMember first, as OptionalTextOf
  // does.
  std::wstring text;
  reader.GetMember(name)->Read(text);
  return text;
}

std::optional<std::wstring> OptionalTextOf(IObjectReader& reader, StringView name) {
  if (!reader.HasMember(name)) return std::nullopt;
  return TextOf(reader, name);
}

// The members of a server's error data that JSON and SOAP answers share.
void ReadSignatureAndType(IObjectReader& data, ResponseErrorInfo& record) {
  // Without the member, signature stays nullopt, which differs from an empty list. A type other
  // than "warning" counts as an error, 0.
  if (data.HasMember(L"signature")) record.signature = ReadUuidList(*data.GetMember(L"signature"));
  if (const auto type = OptionalTextOf(data, L"type")) record.type = *type == L"warning" ? 1 : 0;
}

void ReadCauses(IObjectReader& data, ResponseErrorInfo& record) {
  if (!data.HasMember(L"cause")) return;
  data.GetMember(L"cause")->DoIterateArray([&](IObjectReader& cause) {
    // Entries that are not objects are skipped, and the others keep the server's order.
    if (cause.ValueKind() != IObjectReader::kObject) return;
    RpcCause item;
    item.method = TextOf(cause, L"method");
    item.message = TextOf(cause, L"message");
    record.causes.push_back(std::move(item));
  });
}

void ReadErrorCode(IObjectReader& data, ResponseErrorInfo& record) {
  // Without the member the record keeps its default of -1.
  if (!data.HasMember(L"error_code")) return;
  std::int64_t code = 0;
  data.GetMember(L"error_code")->Read(code);
  record.error_code = static_cast<int>(code);
}

// Answers are UTF-8 unless the charset says Windows-1251.
bool IsWindows1251(std::optional<StringView> content_type) {
  if (!content_type) return false;
  const auto charset = FindHeaderParameter(std::wstring_view(*content_type),
                                           std::wstring_view(L"charset"));
  return charset && (EqualsAsciiNoCase(*charset, std::wstring_view(L"windows-1251")) ||
                     EqualsAsciiNoCase(*charset, std::wstring_view(L"cp1251")));
}

bool ContainsNoCase(std::wstring_view text, std::wstring_view word) {
  // The bound is written as a sum because text.size() - word.size() would wrap around for a short
  // text. With 3 characters of text and a word of 16, 0 + 16 <= 3 is false and the answer is no
  // match.
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    if (EqualsAsciiNoCase(text.substr(i, word.size()), word)) return true;
  }
  return false;
}

}  // namespace

// ---- AbstractResponseReader ----

AbstractResponseReader::~AbstractResponseReader() = default;

void AbstractResponseReader::Read() {
  CheckStatus();
  ParseBody();
}

void AbstractResponseReader::CheckStatus() {
  if (IsSuccessStatus(status_)) return;
  // The body is tried first because the server's own error says more than the status. If it holds
  // one, ParseBody throws from within and the call below is not reached. A body that parses as an
  // ordinary result does not rescue the call: the status error is still raised.
  if (!std::holds_alternative<std::monostate>(body_)) {
    try {
      ParseBody();
    } catch (const ParseError&) {
      // An error body that does not parse leaves the status to speak.
    }
  }
  RaiseStatusError();
}

void AbstractResponseReader::ParseBody() {
  if (std::string* bytes = std::get_if<std::string>(&body_)) {
    ParseBytes(bytes->data(), bytes->size());
    return;
  }
  auto* stream = std::get_if<std::unique_ptr<std::istream>>(&body_);
  // The variant is empty when SetBody was not called at all. A null stream is a different case: it
  // means the sender delivered no body, and it is reported through RaiseStatusError.
  if (stream == nullptr) throw BadVariantAccess(L"Variant is in null state");
  if (!*stream) {
    // RaiseStatusError takes error_text_ as its reason, so this text must be set before the call.
    error_text_ = L"Response data not specified, but protocol validation succeeded";
    RaiseStatusError();
  }
  ParseStream(*stream);
}

void AbstractResponseReader::ParseStream(std::unique_ptr<std::istream>& stream) {
  // The stream may come here already read to its end, so its state flags are cleared before the
  // seeks. The length is found by seeking to the end, which needs a seekable stream; when tellg
  // fails with -1 the length becomes 0.
  stream->clear();
  stream->seekg(0, std::ios::beg);
  stream->seekg(0, std::ios::end);
  const std::streamoff end = stream->tellg();
  stream->seekg(0, std::ios::beg);
  const std::uint64_t length = end > 0 ? static_cast<std::uint64_t>(end) : 0;
  // Refused before a buffer is made: a peer does not choose how much memory this takes.
  if (length > body_limit_) {
    throw TransportError(Format(L"Response body of %1% bytes exceeds the limit of %2% bytes",
                                length, body_limit_));
  }
  std::array<char, kStackBody> small;
  std::unique_ptr<char[]> large;
  char* buffer = small.data();
  // A body of 4096 bytes still fits the stack buffer, one of 4097 gets its own allocation. Either
  // buffer is gone when this method returns, so a ParseBytes override must not keep the pointer.
  if (length > small.size()) {
    large = std::make_unique<char[]>(length);
    buffer = large.get();
  }
  stream->read(buffer, static_cast<std::streamsize>(length));
  // gcount and not length is passed on, so a short read does not hand unread buffer bytes to the
  // parser.
  ParseBytes(buffer, static_cast<std::size_t>(stream->gcount()));
}

void AbstractResponseReader::RaiseStatusError() {
  // Text set by the transport wins over the standard text of the status. The reason also becomes
  // the record's details, which ReadError may replace with the server's.
  const std::wstring reason =
      error_text_ ? *error_text_ : GetHttpStatusLine(status_).second.str();
  ResponseErrorInfo record;
  record.details = reason;

  const std::optional<StringView> reason_code = headers_.Find(L"x-reason-rc");
  // This header is looked at before the status, so it decides the exception whatever the code is.
  if (reason_code && *reason_code == StringView(L"2048")) throw NotInDomain();

  // The cases here throw without asking ReadError. An answer with status 401 and a JSON error
  // object still raises UserUnauthorized; the error object matters for statuses that reach
  // default.
  switch (static_cast<int>(status_)) {
    case 3:
    case 5:
    case static_cast<int>(HttpStatus::kUnknownCode):
    case 7:
      throw TransportError(std::wstring(reason));
    case static_cast<int>(HttpStatus::kNotModified):
      throw NotModified();
    case static_cast<int>(HttpStatus::kUnauthorized):
      throw UserUnauthorized(L"Ошибка авторизации при вызове RPC-функции \"" + method_name_ +
                             L"\" на сервисе " + service_address_);
    case static_cast<int>(HttpStatus::kProxyAuthenticationRequired):
      throw ProxyAuthorizationException(error_text_ ? std::wstring(*error_text_) : L"");
    case static_cast<int>(HttpStatus::kBadGateway):
      throw BadGatewayException(method_name_, service_address_);
    case static_cast<int>(HttpStatus::kServiceUnavailable): {
      const std::optional<StringView> target = headers_.Find(L"X-Target");
      throw ServiceUnavailableException(method_name_, service_address_,
                                        target ? target->str() : std::wstring(),
                                        ReasonIsExclusiveBlock(headers_.Find(L"X-REASON")));
    }
    // A timeout reported by a gateway and one noticed by the transport give the caller the same
    // exception.
    case static_cast<int>(HttpStatus::kGatewayTimeout):
    case static_cast<int>(kHttpStatusTimedOut):
      throw TimeoutError();
    case static_cast<int>(kHttpStatusInterrupted):
      throw ExecutionInterruptedException(std::wstring(reason));
    case static_cast<int>(kHttpStatusTlsFailed):
      throw SslConnectError(std::wstring(reason));
    default:
      break;
  }

  // When ReadError fails, the fields it filled before failing stay in the record and are used
  // below. FileResponseReader's ReadError does nothing, so its record counts as read, with a nil
  // class and the reason as details.
  bool read = true;
  try {
    ReadError(record);
  } catch (const RpcException&) {
    read = false;
  }
  // This call goes behind the causes the server listed. It must be added before record.details is
  // moved out below.
  record.causes.push_back({CallSource(method_name_, call_context_, service_name_), record.details});
  if (read) {
    // Without a class the overload that takes neither class nor signature is used.
    if (record.class_id.is_nil()) {
      ThrowReceivedError(std::move(record.details), std::move(record.message),
                         std::move(record.user_hint), record.error_code, record.type,
                         record.causes, service_address_);
    }
    ThrowReceivedError(record.class_id, std::move(record.details), std::move(record.message),
                       std::move(record.user_hint), record.error_code, record.type,
                       record.causes, service_address_, std::move(record.signature));
  }
  // The error could not be read in full, so the exception carries the message if one was found and
  // otherwise the details, which start out as the status reason.
  TransportError error(record.message.empty() ? std::move(record.details)
                                              : std::move(record.message));
  error.SetCauses(record.causes.data(), record.causes.data() + record.causes.size());
  AttachAuxillaryLogData(error, L" при запросе url " + service_address_);
  throw error;
}

// ---- JsonResponseReader ----

void JsonResponseReader::ParseBytes(const char* data, std::size_t size) {
  const std::optional<StringView> type = ResponseHeaders().FindLowerCased(L"Content-Type");
  // The result of an earlier parse is dropped first, so a failure below cannot leave an old one
  // for ResultReader().
  is_error_ = false;
  result_.reset();
  root_ = ParseJsonRpcResponse(data, size, type ? std::wstring_view(*type) : std::wstring_view(),
                               is_error_);
  // root_ is already set here, as ReadError needs it to find the error object.
  if (is_error_) RaiseStatusError();
  result_ = root_->GetMember(L"result");
}

void JsonResponseReader::ReadError(ResponseErrorInfo& record) {
  // Reached for a failed status whose body was missing, unparsable or an ordinary result. The
  // throw makes RaiseStatusError fall back to a TransportError.
  if (!is_error_ || !root_) throw RpcException(L"JsonResponseReader: unable to parse server reply");
  const std::unique_ptr<IObjectReader> error = root_->GetMember(L"error");
  record.message = TextOf(*error, L"message");
  if (auto hint = OptionalTextOf(*error, L"user_hint")) record.user_hint = std::move(*hint);
  if (auto details = OptionalTextOf(*error, L"details")) record.details = std::move(*details);
  if (const auto type = OptionalTextOf(*error, L"type")) record.type = *type == L"warning" ? 1 : 0;
  if (error->HasMember(L"data")) {
    const std::unique_ptr<IObjectReader> data = error->GetMember(L"data");
    // Data of another kind is ignored, which leaves class_id nil and sends the error to the code
    // table below.
    if (data->ValueKind() == IObjectReader::kObject) {
      record.class_id = ParseUuid(TextOf(*data, L"classid"));
      if (data->HasMember(L"signature")) {
        record.signature = ReadUuidList(*data->GetMember(L"signature"));
      }
      record.additional_info = data->GetMember(L"addinfo");
      ReadCauses(*data, record);
      ReadErrorCode(*data, record);
    }
  }
  // An error without a class gets one from its JSON-RPC code: -32601 gives kMethodNotFoundId. A
  // code outside the table, such as -32000, leaves the class nil, and RaiseStatusError then throws
  // without one.
  if (record.class_id.is_nil()) {
    std::int64_t code = 0;
    error->GetMember(L"code")->Read(code);
    // Each id is worked out once, on first use. Taking it from a sample exception keeps it equal
    // to the id that class itself reports.
    static const boost::uuids::uuid kParseErrorId = *ParseError(L"", 0, false).ClassId();
    static const boost::uuids::uuid kInvalidParamsId = *InvalidParams(L"").ClassId();
    static const boost::uuids::uuid kMethodNotFoundId =
        ParseUuid(L"1b4dbb13-ce61-483f-b1dd-03558672d15a");
    static const boost::uuids::uuid kInvalidRequestId = *InvalidRequest().ClassId();
    switch (code) {
      case -32700: record.class_id = kParseErrorId; break;
      case -32602: record.class_id = kInvalidParamsId; break;
      case -32601: record.class_id = kMethodNotFoundId; break;
      case -32600: record.class_id = kInvalidRequestId; break;
      default: break;
    }
  }
  // This empties root_, so a second ReadError on the same answer would throw at the check on top.
  record.response = std::move(root_);
}

// ---- SoapResponseReader ----

void SoapResponseReader::ParseBytes(const char* data, std::size_t size) {
  const std::optional<StringView> type = ResponseHeaders().Find(L"Content-Type");
  const BinaryStringView bytes(data, size);
  // The parser reads wide characters, so the bytes are decoded first, by the charset in the
  // header.
  std::wistringstream text(IsWindows1251(type)
                               ? DecodeToString<Encoding::Windows1251>(bytes, ExceptionThrowPolicy{})
                               : DecodeToString<Encoding::Utf8>(bytes, ExceptionThrowPolicy{}));
  std::wstring xmlns;
  is_error_ = false;
  result_.reset();
  root_ = RootSoapObjectReader::Parse(text, xmlns);
  const std::unique_ptr<IObjectReader> envelope = root_->GetMember(L"Envelope");
  // With a failed status CheckStatus swallows this ParseError and reports the status instead; with
  // a successful one it reaches the caller of Read.
  if (!envelope) throw ParseError(L"Envelope element not found", 0, false);
  const std::unique_ptr<IObjectReader> body = envelope->GetMember(L"Body");
  if (!body) throw ParseError(L"Body element not found", 0, false);
  if (body->HasMember(L"Fault")) {
    is_error_ = true;
    RaiseStatusError();
  }
  // The result element's name depends on the method, so the first name met is kept and the rest
  // are passed over. It is then opened again by name, to get a reader this object owns. An empty
  // Body leaves result_ null.
  std::optional<std::wstring> first;
  body->DoIterateObject([&first](StringView name, IObjectReader&) {
    if (!first) first = name.str();
  });
  if (first) result_ = body->GetMember(*first);
}

void SoapResponseReader::ReadError(ResponseErrorInfo& record) {
  // Without a fault this does not throw as the JSON reader does: the record keeps the status
  // reason and counts as read.
  if (is_error_ && root_) {
    const std::optional<StringView> type = ResponseHeaders().Find(L"Content-Type");
    // SOAP 1.2 answers come as application/soap+xml and put the message in Reason/Text; SOAP 1.1
    // uses faultstring and a lower-case detail.
    const bool soap12 = type && ContainsNoCase(*type, L"application/soap");
    const std::unique_ptr<IObjectReader> fault =
        root_->GetMember(L"Envelope")->GetMember(L"Body")->GetMember(L"Fault");
    std::unique_ptr<IObjectReader> detail;
    if (soap12) {
      record.message = TextOf(*fault->GetMember(L"Reason"), L"Text");
      detail = fault->GetMember(L"Detail");
    } else {
      record.message = TextOf(*fault, L"faultstring");
      detail = fault->GetMember(L"detail");
    }
    const std::unique_ptr<IObjectReader> data = detail->GetMember(L"data");
    record.class_id = ParseUuid(TextOf(*data, L"classid"));
    ReadSignatureAndType(*data, record);
    record.additional_info = data->GetMember(L"addinfo");
    // Here the data's "message" fills details, because the record's message was already taken from
    // the fault.
    if (auto details = OptionalTextOf(*data, L"message")) record.details = std::move(*details);
    if (auto hint = OptionalTextOf(*data, L"user_hint")) record.user_hint = std::move(*hint);
    ReadCauses(*data, record);
    ReadErrorCode(*data, record);
  }
  record.response = std::move(root_);
}

// ---- FileResponseReader ----

void FileResponseReader::ParseStream(std::unique_ptr<std::istream>& stream) {
  // The stream is handed over without being read into memory, so body_limit_ plays no part here.
  // The pointer in body_ is null afterwards, and parsing a second time would report missing data.
  Take(std::shared_ptr<std::istream>(std::move(stream)));
}

void FileResponseReader::ParseBytes(const char* data, std::size_t size) {
  // The bytes are copied into a stream of their own, so the result does not depend on the caller's
  // buffer.
  Take(std::make_shared<std::istringstream>(std::string(data, size),
                                            std::ios::in | std::ios::binary));
}

void FileResponseReader::Take(std::shared_ptr<std::istream> stream) {
  // seekg fails on a stream whose fail bit is set, so the flags are cleared before the rewind. The
  // file reader then starts at the first byte.
  stream->clear();
  stream->seekg(0, std::ios::beg);
  result_ = MakeFileObjectReader(ResponseHeaders(), std::move(stream));
}

}  // namespace quor::rpc
