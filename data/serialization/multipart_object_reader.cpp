// Multipart bodies: the split into parts (the delimiter counts only at the start of the body or
// after CR LF, as RFC 2046 has it), the part headers, and the JSON reader that resolves "href".
#include "data/serialization/multipart_object_reader.h"

#include <cctype>
#include <cstring>
#include <cwchar>
#include <ostream>
#include <set>
#include <sstream>

#include "core/runtime/memory_buffer.h"
#include "core/runtime/rpc_exception.h"
#include "core/values/rpc_file.h"
#include "data/serialization/confidential_object_writer.h"
#include "data/serialization/header_parameters.h"

namespace quor::rpc {

namespace {

constexpr std::string_view kLineBreak = "\r\n";

// These texts reach the caller as the ParseError message: Fail stores one, and
// RootJsonMultipartObjectReader::Build throws it.
constexpr wchar_t kNotTerminated[] = L"Блок данных multipart сообщения не завершен переносом строки";
constexpr wchar_t kNoLineBreak[] =
    L"После разделителя частей multipart сообщения отсутствует перенос строки";
constexpr wchar_t kBadStructure[] = L"Блок данных multipart сообщения имеет некорректную структуру";
constexpr wchar_t kDataAfterEnd[] =
    L"Некорректное окончание multipart сообщения: после завершающей последовательности \"--\" "
    L"имеются данные";
constexpr wchar_t kNoEnd[] =
    L"Некорректное окончание multipart сообщения: отсутствует завершающая последовательность "
    L"\"--\"";
constexpr wchar_t kNoRequest[] = L"Среди частей не найден запрос";

// Whether the text holds `word` anywhere, ASCII letters compared without regard to case.
bool ContainsNoCase(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    if (EqualsAsciiNoCase(text.substr(i, word.size()), word)) return true;
  }
  return false;
}

// Returns the first matching line in body order, or null. The pointer leads into
// part.header_lines, so it holds only while that vector is unchanged.
const std::string_view* FindHeaderLine(const MultipartBody::Part& part, std::string_view name) {
  for (const std::string_view& line : part.header_lines) {
    if (ContainsNoCase(line, name)) return &line;
  }
  return nullptr;
}

std::wstring DecodeStrict(std::string_view bytes, Encoding::Type charset) {
  const BinaryStringView view(bytes.data(), bytes.size());
  return charset == Encoding::Windows1251
             ? DecodeToString<Encoding::Windows1251>(view, ExceptionThrowPolicy{})
             : DecodeToString<Encoding::Utf8>(view, ExceptionThrowPolicy{});
}

// For printing: a byte that does not decode shows as U+FFFD, so binary content never stops it.
std::wstring DecodeLenient(std::string_view bytes, Encoding::Type charset) {
  const BinaryStringView view(bytes.data(), bytes.size());
  const quor::detail::BaseReplacePolicy<wchar_t> replace(L'\uFFFD');
  return charset == Encoding::Windows1251 ? DecodeToString<Encoding::Windows1251>(view, replace)
                                          : DecodeToString<Encoding::Utf8>(view, replace);
}

// A name from a Content-Disposition line: the extended form when it decodes, else the plain
// form in the part's character set, else the extended text as it stood before decoding.
std::wstring NameParameter(std::string_view line, std::string_view plain_name,
                           std::string_view extended_name, Encoding::Type charset) {
  const std::optional<std::string_view> extended = FindHeaderParameter(line, extended_name);
  if (extended) {
    if (std::optional<std::wstring> decoded = DecodeExtendedParameter(*extended)) {
      return std::move(*decoded);
    }
  }
  if (const std::optional<std::string_view> plain = FindHeaderParameter(line, plain_name)) {
    return DecodeStrict(*plain, charset);
  }
  return extended ? DecodeLenient(WithoutUtf8Prefix(*extended), charset) : std::wstring();
}

}  // namespace

// ---- MultipartBody ----

MultipartBody::MultipartBody(std::wstring_view boundary)
    : delimiter_("--" + EncodeToString<Encoding::Ascii>(StringView(boundary),
                                                         ExceptionThrowPolicy{})) {}

MultipartBody::~MultipartBody() = default;

// Returns false so that a caller can record the text and leave with one "return Fail(...)".
bool MultipartBody::Fail(const wchar_t* text) {
  error_ = text;
  return false;
}

// Names compare exactly, including case, and the first of several equal names wins. The pointer
// leads into parts_, which the next Parse clears.
const MultipartBody::Part* MultipartBody::FindPart(std::wstring_view name) const noexcept {
  for (const Part& part : parts_) {
    if (std::wstring_view(part.name) == name) return &part;
  }
  return nullptr;
}

namespace {

// Finds delimiters that begin the body or follow CR LF. Letters match in any case, so the bytes
// are scanned with memmem for the longest run of CR LF and the delimiter that holds no letter
// (its case never varies), and each hit is then compared as a whole.
class DelimiterSearch {
 public:
  // Keeps views of both arguments, so they must outlive the search; only lead_ is a copy.
  DelimiterSearch(std::string_view body, std::string_view delimiter)
      : body_(body), delimiter_(delimiter), lead_(std::string(kLineBreak).append(delimiter)) {
    // Walks the runs between letters and keeps the longest, the earliest on a tie. For the
    // delimiter "--ab-12345" lead_ is CR LF plus those 10 characters; its runs are CR LF "--" (4
    // long, at 0) and "-12345" (6 long, at 6), so anchor_ becomes 6 and anchor_size_ 6. As each
    // delimiter starts with "--", the anchor has at least 4 characters and memmem never gets an
    // empty needle.
    for (std::size_t i = 0; i < lead_.size();) {
      std::size_t j = i;
      while (j < lead_.size() && !std::isalpha(static_cast<unsigned char>(lead_[j]))) ++j;
      if (j - i > anchor_size_) {
        anchor_ = i;
        anchor_size_ = j - i;
      }
      i = j + 1;
    }
  }

  // The first delimiter at or after `from`; npos when none.
  std::size_t Next(std::size_t from) const {
    // A delimiter opening the body has no CR LF before it, so the scan below could not find it.
    if (from == 0 && body_.size() >= delimiter_.size() &&
        EqualsAsciiNoCase(body_.substr(0, delimiter_.size()), delimiter_)) {
      return 0;
    }
    // Steps back over one line break so that a delimiter standing exactly at `from` is still
    // found, then moves on to where the anchor would lie. With from 50 and anchor_ 6 the scan
    // starts at 54, which fits a line break at 48. Starting no lower than anchor_ also keeps hit -
    // anchor_ from wrapping below zero.
    std::size_t at = (from >= kLineBreak.size() ? from - kLineBreak.size() : 0) + anchor_;
    while (at + anchor_size_ <= body_.size()) {
      const void* found = ::memmem(body_.data() + at, body_.size() - at, lead_.data() + anchor_,
                                   anchor_size_);
      if (found == nullptr) return std::string_view::npos;
      const std::size_t hit = static_cast<const char*>(found) - body_.data();
      const std::size_t line_break = hit - anchor_;
      // The length test must come first: it ensures that the whole of lead_ fits, so both substr
      // calls stay within the body.
      if (line_break + lead_.size() <= body_.size() &&
          body_.substr(line_break, kLineBreak.size()) == kLineBreak &&
          EqualsAsciiNoCase(body_.substr(line_break + kLineBreak.size(), delimiter_.size()),
                            delimiter_)) {
        // Gives the place of the delimiter, not of its CR LF, so the line break stays at the end
        // of the preceding segment, where SplitPart requires it.
        return line_break + kLineBreak.size();
      }
      // Moves on by one byte, not by the anchor's length, because hits can overlap: the anchor
      // "11" occurs twice in "111".
      at = hit + 1;
    }
    return std::string_view::npos;
  }

 private:
  std::string_view body_;
  std::string_view delimiter_;
  std::string lead_;  // CR LF and the delimiter
  std::size_t anchor_ = 0;
  std::size_t anchor_size_ = 0;
};

}  // namespace

// Takes the bytes between the end of one delimiter and the start of the next. For CR LF "A: b" CR
// LF CR LF "hi" CR LF (14 bytes) the first pass stores the line at 2 to 5, the second finds the
// empty line at 8, and the content is the 14 - 2 - 10 = 2 bytes from 10, "hi".
bool MultipartBody::SplitPart(std::string_view segment) {
  // The part is added before any check, so a failed split leaves it unfinished in parts_; the
  // parts count only after Parse has returned true.
  Part& part = parts_.emplace_back();
  if (segment.size() < kLineBreak.size() || !segment.ends_with(kLineBreak)) {
    return Fail(kNotTerminated);
  }
  if (!segment.starts_with(kLineBreak)) return Fail(kNoLineBreak);
  std::size_t at = kLineBreak.size();
  for (;;) {
    const std::size_t end = segment.find(kLineBreak, at);
    if (end == std::string_view::npos) return Fail(kBadStructure);
    // An empty line ends the headers. It may come at once, which gives a part without header
    // lines.
    if (end == at) {
      const std::size_t content = end + kLineBreak.size();
      // The empty line may not double as the closing line break. Without this test the length
      // below would wrap for a segment of just two line breaks; three of them give a valid part
      // with empty content.
      if (content + kLineBreak.size() > segment.size()) return Fail(kBadStructure);
      part.content = segment.substr(content, segment.size() - kLineBreak.size() - content);
      return true;
    }
    part.header_lines.push_back(segment.substr(at, end - at));
    at = end + kLineBreak.size();
    if (at >= segment.size()) return Fail(kBadStructure);
  }
}

// Can be called again, as it first drops the earlier result. The header lines are views into
// `body`, so the caller must keep those bytes alive and unmoved for as long as the parts are used.
bool MultipartBody::Parse(std::string_view body) {
  error_.clear();
  parts_.clear();
  request_text_.reset();
  body_ = body;
  const std::string_view delimiter = delimiter_;
  const DelimiterSearch search(body, delimiter);
  std::size_t next = search.Next(0);
  // Text before the first delimiter is read as a part, so a body must begin with a delimiter.
  if (next != 0 && !SplitPart(body.substr(0, next))) return false;
  bool ended = false;
  while (next != std::string_view::npos) {
    const std::size_t from = next + delimiter.size();
    next = search.Next(from);
    const std::string_view segment =
        body.substr(from, next == std::string_view::npos ? std::string_view::npos : next - from);
    // "--" right after a delimiter closes the message. This is tested before SplitPart, which
    // would reject a segment not starting with CR LF. Text after the closing "--" is ignored
    // unless it holds another delimiter, which gives kDataAfterEnd.
    if (segment.starts_with("--")) {
      if (next != std::string_view::npos) return Fail(kDataAfterEnd);
      ended = true;
      break;
    }
    if (!SplitPart(segment)) return false;
  }
  // Reached with no end mark when the last segment was an ordinary part, or when the body holds no
  // delimiter and the loop never ran.
  if (!ended) return Fail(kNoEnd);

  bool has_request = false;
  for (Part& part : parts_) {
    // The character set has to be settled before the names are read, because NameParameter decodes
    // their plain form with it. Any charset containing "1251" selects Windows-1251, the rest stay
    // UTF-8.
    part.charset = Encoding::Utf8;
    if (const std::string_view* type = FindHeaderLine(part, "content-type")) {
      const auto charset = FindHeaderParameter(*type, std::string_view("charset"));
      if (charset && charset->find("1251") != std::string_view::npos) {
        part.charset = Encoding::Windows1251;
      }
    }
    if (const std::string_view* disposition = FindHeaderLine(part, "content-disposition")) {
      part.name = NameParameter(*disposition, "name", "name*", part.charset);
      part.file_name =
          BaseFileName(NameParameter(*disposition, "filename", "filename*", part.charset));
    }
    if (part.name == kRequestPartName) {
      // The request gets a converted buffer of its own, which Build later moves into the JSON
      // parser; the part itself stays in parts_ for Unparse.
      auto text = MemoryBuffer::Create();
      if (part.charset == Encoding::Utf8) {
        MemoryBuffer::AssignConverted(text, part.content.data(), part.content.size());
      } else {
        MemoryBuffer::AssignConverted2(text, part.content.data(), part.content.size());
      }
      request_text_ = std::move(text);
      has_request = true;
    }
  }
  if (!has_request) return Fail(kNoRequest);
  return true;
}

// ---- JsonMultipartObjectReader ----

namespace {

// The "href" text of an object, up to its first NUL; with `only`, no other member may be there.
std::optional<std::wstring> HrefOf(IObjectReader& plain, bool only) {
  if (plain.ValueKind() != IObjectReader::kObject || (only && plain.Size() != 1)) {
    return std::nullopt;
  }
  std::optional<std::wstring> href;
  plain.DoReadOptionalMember(L"href", [&](IObjectReader& member) {
    // An "href" that is not a string is treated like a missing one.
    if (member.ValueKind() != IObjectReader::kScalar ||
        member.ScalarKind() != IObjectReader::kString) {
      return;
    }
    std::wstring text;
    member.Read(text);
    text.resize(std::wcslen(text.c_str()));
    href = std::move(text);
  });
  return href;
}

}  // namespace

// Decides whether this object stands for a file: {"Данные": {"href": "f1"}} does when a part "f1"
// exists, and stays an ordinary object otherwise. It asks a plain JsonObjectReader because this
// class's own ValueKind calls back here and would recurse without end. Nothing is cached, so each
// call repeats the lookup.
const MultipartBody::Part* JsonMultipartObjectReader::FileReferencePart() {
  JsonObjectReader plain(Value(), ProtocolVersion());
  if (plain.ValueKind() != kObject) return nullptr;
  const MultipartBody::Part* part = nullptr;
  plain.DoReadOptionalMember(L"Данные", [&](IObjectReader& data) {
    if (const std::optional<std::wstring> href = HrefOf(data, true)) part = body_->FindPart(*href);
  });
  return part;
}

// Must rest on the same test as ScalarKind, so that a value reported as a scalar because of its
// part is also reported as a file.
int JsonMultipartObjectReader::ValueKind() {
  return FileReferencePart() != nullptr ? kScalar : JsonObjectReader::ValueKind();
}

int JsonMultipartObjectReader::ScalarKind() {
  return FileReferencePart() != nullptr ? kFile : JsonObjectReader::ScalarKind();
}

// Accepts two forms: a JSON string, left to the base class, and an object whose sole member is
// "href", whose part is copied out byte for byte.
void JsonMultipartObjectReader::Read(std::ostream& bytes) {
  JsonObjectReader plain(Value(), ProtocolVersion());
  if (plain.ValueKind() == kScalar && plain.ScalarKind() == kString) {
    JsonObjectReader::Read(bytes);
    return;
  }
  if (const std::optional<std::wstring> href = HrefOf(plain, true)) {
    const MultipartBody::Part* part = body_->FindPart(*href);
    if (part == nullptr) {
      throw InvalidParams(L"The following part was not found in the request: " + *href);
    }
    bytes.write(part->content.data(), static_cast<std::streamsize>(part->content.size()));
    return;
  }
  throw InvalidParams(L"The type cannot be casted to binary data");
}

void JsonMultipartObjectReader::Read(RpcFile& file) {
  JsonObjectReader plain(Value(), ProtocolVersion());
  if (plain.ValueKind() != kObject) throw InvalidParams(L"Reading error: file is not an object");
  std::unique_ptr<IObjectReader> data;
  if (!plain.HasMember(L"Данные")) {
    throw InvalidParams(L"Reading error: file does not have \"Данные\" field");
  }
  data = plain.DoGetMember(L"Данные");
  if (data->ValueKind() != kObject) {
    throw InvalidParams(L"Reading error: \"Данные\" filed is not an object");
  }
  // Other members beside "href" are allowed here, unlike in FileReferencePart, so a file can be
  // read from an object that ValueKind reports as a plain object.
  const std::optional<std::wstring> href = HrefOf(*data, false);
  if (!href) throw InvalidParams(L"The reference to the file data was not found");
  const MultipartBody::Part* part = body_->FindPart(*href);
  if (part == nullptr) throw InvalidParams(L"При чтении файла не найдена часть " + *href);

  const std::uint64_t size = part->content.size();
  // The stream gets its own copy of the content, so the file does not depend on the lifetime of
  // the multipart body.
  file.SetStream(std::make_shared<std::stringstream>(std::string(part->content),
                                                     std::ios::in | std::ios::out |
                                                         std::ios::binary),
                 size);
  // The part's file name is only the default. "ИмяФайла" is applied at the end and replaces it:
  // with "a.txt" in the part and "b.txt" in the JSON the file is named "b.txt".
  file.SetName(part->file_name);
  if (const std::string_view* type = FindHeaderLine(*part, "content-type")) {
    const std::size_t colon = type->find(':');
    if (colon != std::string_view::npos) {
      // Takes all that follows the first colon, trimmed of blanks and tabs, so parameters such as
      // a charset remain in the content type.
      std::string_view value = type->substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
      }
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
      }
      file.SetContentType(DecodeToString<Encoding::Ascii>(
          BinaryStringView(value.data(), value.size()), ExceptionThrowPolicy{}));
    }
  }
  // Gives no value for a member that is missing or not a string, which leaves the file's property
  // as it was; an empty string does count as a value.
  auto text = [&plain](const wchar_t* name) -> std::optional<std::wstring> {
    std::optional<std::wstring> value;
    plain.DoReadOptionalMember(name, [&](IObjectReader& member) {
      if (member.ValueKind() == kScalar && member.ScalarKind() == kString) {
        member.Read(value.emplace());
      }
    });
    return value;
  };
  if (auto id = text(L"Ид")) file.SetId(std::move(*id));
  if (auto name = text(L"ИмяФайла")) file.SetName(std::move(*name));
}

// The copy shares body_, so it must not outlive the MultipartBody behind it.
std::unique_ptr<IObjectReader> JsonMultipartObjectReader::Clone() {
  auto copy = std::make_unique<JsonMultipartObjectReader>(Value(), ProtocolVersion(), body_);
  copy->SetPath(Path());
  return copy;
}

// Child readers get the same class and the same parts, which is what lets an "href" resolve at any
// depth.
std::unique_ptr<IObjectReader> JsonMultipartObjectReader::MakeReader(const JsonValue& value) {
  return std::make_unique<JsonMultipartObjectReader>(value, ProtocolVersion(), body_);
}

void JsonMultipartObjectReader::WithReader(ElementCallback callback, const JsonValue& value) {
  // The reader lives on the stack, so the callback must not keep a reference to it.
  JsonMultipartObjectReader reader(value, ProtocolVersion(), body_);
  callback(reader);
}

// ---- RootJsonMultipartObjectReader ----

struct RootJsonMultipartObjectReader::Owned {
  explicit Owned(std::string_view bytes, std::wstring_view boundary)
      : body(bytes), multipart(boundary) {}

  // The copied bytes come first because the parts of `multipart` point into them. The struct stays
  // on the heap, so these addresses hold while its unique_ptr is moved.
  std::string body;
  MultipartBody multipart;
  std::unique_ptr<RootJsonObjectReader> request;
};

std::unique_ptr<RootJsonMultipartObjectReader::Owned> RootJsonMultipartObjectReader::Build(
    std::wstring_view content_type, std::string_view body) {
  const std::optional<std::wstring_view> boundary =
      FindHeaderParameter(content_type, std::wstring_view(L"boundary"));
  // Without a boundary every "--" would split the body.
  if (!boundary || boundary->empty()) {
    throw ParseError(L"Multipart content type has no boundary", 0, false);
  }
  auto owned = std::make_unique<Owned>(body, *boundary);
  if (owned->body.empty()) throw ParseError(L"Request body is empty", 0, false);
  // Parses the owned copy, not the argument, whose bytes may be gone after the constructor
  // returns.
  if (!owned->multipart.Parse(owned->body)) {
    throw ParseError(std::wstring(owned->multipart.ErrorText()), 0, false);
  }
  try {
    owned->request = std::make_unique<RootJsonObjectReader>(
        std::move(owned->multipart.RequestText()));
  } catch (const ParseError& error) {
    // Rethrown without an offset, like the other errors raised here.
    throw ParseError(std::wstring(error.Details()), 0, false);
  }
  return owned;
}

// Does all the parsing first, since the base class needs the parsed value and the address of the
// parts before owned_ can be set.
RootJsonMultipartObjectReader::RootJsonMultipartObjectReader(std::wstring_view content_type,
                                                             std::string_view body)
    : RootJsonMultipartObjectReader(Build(content_type, body)) {}

RootJsonMultipartObjectReader::RootJsonMultipartObjectReader(std::unique_ptr<Owned> owned)
    : JsonMultipartObjectReader(owned->request->Value(), 1, &owned->multipart),
      owned_(std::move(owned)) {}

// Defined here because destroying the unique_ptr needs the complete Owned type.
RootJsonMultipartObjectReader::~RootJsonMultipartObjectReader() = default;

std::unique_ptr<IObjectReader> RootJsonMultipartObjectReader::Clone() {
  throw InvalidParams(L"RootJsonMultipartObjectReader can not be cloned");
}

void RootJsonMultipartObjectReader::Unparse(std::wostream& out,
                                            IConcealingUnparseFilter& filter) const {
  const MultipartBody& body = owned_->multipart;
  const std::wstring delimiter = DecodeToString<Encoding::Ascii>(
      BinaryStringView(body.Delimiter()), ExceptionThrowPolicy{});
  auto head = [&](const MultipartBody::Part& part) {
    out << delimiter << L"\r\n";
    for (const std::string_view& line : part.header_lines) {
      out << DecodeLenient(line, part.charset) << L"\r\n";
    }
    out << L"\r\n";
  };
  std::set<std::wstring> concealed_parts;
  // The request goes out first, wherever it stood in the body, because printing it fills
  // concealed_parts, which the loop below needs to tell which contents to replace.
  if (const MultipartBody::Part* request = body.FindPart(kRequestPartName)) {
    head(*request);
    UnparseConcealed(Value(), out, filter, &concealed_parts);
    out << L"\r\n";
  }
  for (const MultipartBody::Part& part : body.Parts()) {
    if (part.name == kRequestPartName) continue;
    head(part);
    if (concealed_parts.count(part.name) != 0) {
      out << log::kConfidentialText;
    } else {
      out << DecodeLenient(part.content, part.charset);
    }
    out << L"\r\n";
  }
  out << delimiter << L"--";
}

}  // namespace quor::rpc
