// The JSON-RPC, multipart, SOAP and file request writers.
#include "rpc/client/request_writer.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <ostream>

#include "core/text/internal_error.h"
#include "core/text/internal_error_format.h"
#include "core/runtime/rpc_exception.h"
#include "core/text/url_encoding.h"
#include "core/values/base64.h"

namespace quor::rpc {

namespace {

void WriteAscii(std::ostream& out, const char* text) { out << text; }

// The JSON string writer puts the name between quotes; the writer is then back at depth 0 with
// no separator pending, so the first parameter gets no leading comma.
template <class Writer>
void WriteMethodName(Writer& writer, const std::wstring& method) {
  writer.WriteString(method);
  writer.BasicJsonObjectWriter<StreamWithEncoding>::Reset();
}

}  // namespace

JsonRequestWriter::JsonRequestWriter(std::wstring method, std::ostream& body,
                                     Encoding::Type encoding)
    : writer_(body, encoding), body_(body), method_(std::move(method)), encoder_(encoding) {
  // A name the encoding cannot carry fails here, before anything is written.
  (void)encoder_.Encode(method_);
  // Sets the version in both protocol_version_ and writer_, so the way the params are written
  // agrees with the number WriteEnd prints. Inside a constructor the virtual call runs this
  // class's own method.
  SetProtocolVersion(1);
}

void JsonRequestWriter::WriteBegin() {
  // Fixed text goes straight to body_ and the name goes through writer_. Both feed the caller's
  // stream, so the order of these calls is the order of the bytes. The params object stays open
  // for ParamsWriter() until WriteEnd closes it.
  WriteAscii(body_, "{\"jsonrpc\":\"2.0\",\"method\":");
  WriteMethodName(writer_, method_);
  WriteAscii(body_, ",\"params\":{");
}

void JsonRequestWriter::WriteEnd() {
  // The version comes after the params, so the value set by the time of WriteEnd is the one
  // printed. JsonMultipartRequestWriter prints it in WriteBegin and needs it set before that.
  if (protocol_version_ == 1) {
    WriteAscii(body_, "},\"id\":0}");
  } else {
    body_ << "},\"protocol\":" << protocol_version_ << ",\"id\":0}";
  }
}

void JsonRequestWriter::FillHeaders(HttpHeadersPack& headers) {
  const Encoding::Type type = encoder_.GetType();
  const wchar_t* content_type = nullptr;
  if (type == Encoding::Utf8) {
    content_type = L"application/json;charset=utf-8";
  } else if (type == Encoding::Windows1251) {
    content_type = L"application/json;charset=windows-1251";
  } else {
    ThrowInternalErrorFormat(L"При формировании запроса указана неподдерживаемая кодировка: %1%",
                             static_cast<std::int64_t>(type));
  }
  headers.AddIfAbsent(L"Content-Type", content_type);
  headers.AddIfAbsent(L"Accept", L"application/json");
}

void JsonRequestWriter::SetProtocolVersion(int version) {
  protocol_version_ = version;
  writer_.SetProtocolVersion(version);
}

std::wstring MakeMultipartBoundary() {
  std::uint32_t numbers[3];
  std::size_t filled = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(numbers);
  // getrandom may be interrupted or give fewer bytes than asked, so the loop continues behind what
  // it has: if the first call gives 5 of the 12 bytes, the next asks for 7 at offset 5.
  while (filled < sizeof numbers) {
    const ssize_t got = getrandom(bytes + filled, sizeof numbers - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      ThrowInternalError(L"The system gives no random bytes for a multipart boundary");
    }
    filled += static_cast<std::size_t>(got);
  }
  // The mask turns 4294967295 into 2147483647. The numbers are joined without a separator and take
  // 1 to 10 digits each, so the boundary has 31 to 58 characters, within the 70 that MIME allows.
  std::wstring boundary(28, L'-');
  // The values rand() could give: 0 to 2^31 - 1.
  for (const std::uint32_t number : numbers) boundary += std::to_wstring(number & 0x7FFFFFFFu);
  return boundary;
}

JsonMultipartRequestWriter::JsonMultipartRequestWriter(std::wstring method, std::ostream& body,
                                                       Encoding::Type encoding)
    : writer_(body, encoding),
      body_(body),
      method_(std::move(method)),
      boundary_(MakeMultipartBoundary()),
      encoding_(encoding) {}

void JsonMultipartRequestWriter::WriteText(const std::wstring& text) {
  // The cast picks the stream underneath the JSON writer, so the text goes out in the request's
  // encoding but without JSON quotes.
  static_cast<StreamWithEncoding&>(writer_).Write(text.data(), text.size());
}

void JsonMultipartRequestWriter::WriteBegin() {
  WriteAscii(body_, "--");
  WriteText(boundary_);
  WriteAscii(body_, "\r\n");
  WriteText(L"Content-Disposition: form-data; name=\"Запрос\"\r\n");
  // This test must match the one in FillHeaders, or the part and the HTTP header would name
  // different charsets.
  WriteAscii(body_, encoding_ == Encoding::Windows1251
                        ? "Content-Type: application/json;charset=windows-1251"
                        : "Content-Type: application/json;charset=utf-8");
  // The first line break ends the Content-Type line, the second is the empty line that divides the
  // part's headers from its JSON.
  WriteAscii(body_, "\r\n\r\n{ \"jsonrpc\":\"2.0\",");
  const int version = writer_.ProtocolVersion();
  if (version != 1) body_ << "\"protocol\":" << version << ',';
  WriteAscii(body_, "\"method\":");
  WriteMethodName(writer_, method_);
  WriteAscii(body_, ",\"params\":{");
}

void JsonMultipartRequestWriter::WriteEnd() {
  // The JSON has to be closed before other parts follow it. The writer gets its boundary before
  // WriteParts, and gets a copy because FillHeaders still reads boundary_.
  WriteAscii(body_, "},\"id\":0}\r\n");
  writer_.SetBoundary(std::wstring(boundary_));
  writer_.WriteParts();
}

void JsonMultipartRequestWriter::FillHeaders(HttpHeadersPack& headers) {
  std::wstring content_type = L"multipart/related;type=application/json;charset=";
  content_type += encoding_ == Encoding::Windows1251 ? L"windows-1251" : L"utf-8";
  content_type += L";boundary=";
  content_type += boundary_;
  headers.AddIfAbsent(L"Content-Type", content_type);
  headers.AddIfAbsent(L"Accept", L"multipart/related, application/json");
}

namespace {

constexpr wchar_t kSoapActionWord[] = L"SOAPAction";
constexpr std::size_t kSoapActionWordSize = 10;

}  // namespace

SoapRequestWriter::SoapRequestWriter(std::wstring method, std::ostream& body)
    : writer_(body, Encoding::Utf8), body_(body), method_(std::move(method)) {
  // For "Get SOAPAction=a#b" the word is at 4, the action starts at 15 and ends at 18. The action
  // becomes "a#b", and erasing 14 characters from 4 leaves "Get " with its blank.
  const std::size_t at =
      method_.size() >= kSoapActionWordSize ? method_.find(kSoapActionWord) : std::wstring::npos;
  if (at != std::wstring::npos) {
    // One separator character (an equals sign) follows the word; the action runs to the next
    // blank or to the end of the text.
    const std::size_t start = at + kSoapActionWordSize + 1;
    // A text that ends right after the word has start one past its size, where substr would throw,
    // so the word is just cut off. With "SOAPAction=" at the end, start equals the size: the
    // action is empty and action_ stays unset.
    if (start <= method_.size()) {
      const std::size_t blank = method_.find(L' ', start);
      const std::size_t end = blank == std::wstring::npos ? method_.size() : blank;
      std::wstring action = method_.substr(start, end - start);
      if (!action.empty()) action_ = std::move(action);
      method_.erase(at, end - at);
    } else {
      method_.erase(at);
    }
  }
  // The text goes between '<' and '>' as it stands: it must not change the document.
  CheckSoapMemberName(method_);
  // Checked here so that a bad action fails before WriteBegin has put anything on the stream.
  if (action_ && !HttpHeadersPack::IsValidValue(*action_)) {
    throw InvalidParams(L"Недопустимое значение SOAPAction");
  }
}

void SoapRequestWriter::WriteText(const std::wstring& text) {
  static_cast<StreamWithEncoding&>(writer_).Write(text.data(), text.size());
}

void SoapRequestWriter::WriteBegin() {
  WriteAscii(body_,
             "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
             "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
             " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
             " xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
             "<soap:Body><");
  WriteText(method_);
  WriteAscii(body_, ">");
}

void SoapRequestWriter::WriteEnd() {
  WriteAscii(body_, "</");
  // The end tag takes the element name without its attributes. With no blank in the text, find
  // gives npos and substr returns all of it.
  WriteText(method_.substr(0, method_.find(L' ')));
  WriteAscii(body_, "></soap:Body></soap:Envelope>");
}

void SoapRequestWriter::FillHeaders(HttpHeadersPack& headers) {
  headers.AddIfAbsent(L"Content-Type", L"text/xml;charset=utf-8");
  if (action_ && !action_->empty()) headers.AddIfAbsent(L"SOAPAction", *action_);
}

// The class declares params_ before writer_, so the stream exists when the writer is built on it.
FileRequestWriter::FileRequestWriter(std::wstring method, Encoding::Type)
    : method_(std::move(method)), writer_(params_, Encoding::Utf8) {}

void FileRequestWriter::WriteBegin() { params_ << '{'; }

void FileRequestWriter::WriteEnd() {
  // The brace must be in params_ before str() takes the JSON below.
  params_ << '}';
  std::string query = "?id=0&method=";
  const std::string name = ToUtf8(method_);
  std::string encoded;
  UrlEncodeToString(BinaryStringView(name.data(), name.size()), encoded);
  query += encoded;
  query += "&protocol=";
  const int version = writer_.ProtocolVersion();
  query += std::to_string(version);
  query += version >= 6 ? "&args=" : "&params=";
  const std::string json = params_.str();
  const std::wstring base64 = Base64::Encode(BinaryStringView(json.data(), json.size()), false);
  // Base64 uses ASCII characters, so narrowing each one loses nothing. Its '+', '/' and '=' have
  // their own meaning in a query, hence the percent-encoding that follows.
  const std::string ascii(base64.begin(), base64.end());
  UrlEncodeToString(BinaryStringView(ascii.data(), ascii.size()), encoded);
  query += encoded;
  query_ = std::move(query);
}

std::optional<std::wstring> FileRequestWriter::UrlSuffix() {
  // Before WriteEnd has built the query this gives an empty string, not nullopt.
  return std::wstring(query_.begin(), query_.end());
}

}  // namespace quor::rpc
