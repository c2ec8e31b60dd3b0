// The JSON writer's text rules, shared by its three sinks: separators and depth, escaping,
// number forms by protocol version, Base64, files and date-times.
#include "data/serialization/json_object_writer.h"

#include <cmath>
#include <istream>
#include <ostream>

#include "core/text/json_escape.h"
#include "core/text/uuid.h"
#include "core/text/writers.h"
#include "core/values/base64.h"
#include "core/values/date_time.h"
#include "core/values/rpc_file.h"
#include "data/records/field_format.h"
#include "data/serialization/serialization_error.h"

namespace quor::rpc {

namespace {

// The characters beyond U+0020..U+007E and U+0410..U+044F that stay unescaped.
constexpr wchar_t kOtherPlainChars[] = {
    0x0401, 0x0404, 0x0405, 0x0451, 0x0454, 0x0455, 0x0458,                          // Ё Є Ѕ ё є ѕ ј
    0x00A9, 0x00AB, 0x00AD, 0x00B0, 0x00B1, 0x00B7, 0x00BB,                          // © « ­ ° ± · »
    0x2013, 0x2014, 0x201A, 0x201C, 0x201D, 0x201E, 0x2026, 0x2030, 0x20AC, 0x2116,  // – — ‚ “ ” „ … ‰ € №
    0x2122};                                                                         // ™

// Unescaped in a string: the plain characters but the quote and the backslash.
inline bool IsUnescaped(wchar_t c) noexcept {
  if (c >= 0x20 && c <= 0x7E) return c != L'"' && c != L'\\';
  if (c >= 0x410 && c <= 0x44F) return true;
  // The smallest entry of the table is 0xA9, so control characters and the rest below it are
  // decided without the search.
  if (c < 0xA9) return false;
  for (wchar_t plain : kOtherPlainChars) {
    if (plain == c) return true;
  }
  return false;
}

// A multiple of 3, so each full chunk becomes whole groups of 4 characters and the chunks can be
// joined with no padding in between: 3072 bytes give 4096 characters.
constexpr std::size_t kBase64ChunkBytes = 3 * 1024;

// The text of a floating-point number into a stack window.
struct NumberText {
  wchar_t text[400];
  std::size_t size = 0;
};

}  // namespace

// Wider than IsUnescaped by NUL, the quote and the backslash, which EmitEscaped does escape; the
// two tests are not interchangeable.
bool IsPlainJsonChar(wchar_t c) noexcept {
  return c == 0 || c == L'"' || c == L'\\' || IsUnescaped(c);
}

namespace {

// How finished text reaches each sink.
void WriteToSink(StreamWithEncoding& sink, const wchar_t* text, std::size_t count) {
  // The overloads give the three sink types one call form, so the writer template needs no branch
  // by sink.
  sink.Write(text, count);
}
void WriteToSink(std::wostream& sink, const wchar_t* text, std::size_t count) {
  sink.write(text, static_cast<std::streamsize>(count));
}
void WriteToSink(Allocator<wchar_t>& sink, const wchar_t* text, std::size_t count) {
  sink.Append(text, count);
}

}  // namespace

template <class Sink>
BasicJsonObjectWriter<Sink>::~BasicJsonObjectWriter() {
  try {
    // Sends what is still buffered if the writer ends inside an open value. A sink's exception is
    // swallowed, because one that left a destructor would end the program.
    Flush();
  } catch (...) {
  }
}

template <class Sink>
void BasicJsonObjectWriter<Sink>::Emit(const wchar_t* text, std::size_t count) {
  // Outside any container the text goes straight to the sink, so a lone top-level scalar needs no
  // closing call to appear. The buffer is empty then, as Close flushes it on return to depth 0.
  if (depth_ == 0) {
    WriteToSink(sink_, text, count);
    return;
  }
  while (count > 0) {
    // A full buffer is flushed at once, so there is room for at least one character here and the
    // loop moves on.
    const std::size_t chunk = std::min(count, kBufferSize - buffered_);
    std::copy(text, text + chunk, buffer_ + buffered_);
    buffered_ += chunk;
    text += chunk;
    count -= chunk;
    if (buffered_ == kBufferSize) Flush();
  }
}

template <class Sink>
void BasicJsonObjectWriter<Sink>::Flush() {
  if (buffered_ == 0) return;
  // Emptied first: a sink that fails keeps nothing to be written twice.
  const std::size_t count = buffered_;
  buffered_ = 0;
  WriteToSink(sink_, buffer_, count);
}

template <class Sink>
void BasicJsonObjectWriter<Sink>::Reset() {
  // Drops the buffered text without sending it; whatever the sink already received stays there.
  buffered_ = 0;
  depth_ = 0;
  separator_ = false;
}

template <class Sink>
void BasicJsonObjectWriter<Sink>::Open(wchar_t bracket) {
  // Raised before the bracket is emitted, so that the bracket itself already goes to the buffer.
  ++depth_;
  const wchar_t text[2] = {L',', bracket};
  if (separator_) {
    Emit(text, 2);
  } else {
    Emit(bracket);
  }
  // The first item after an opening bracket gets no comma.
  separator_ = false;
}

template <class Sink>
void BasicJsonObjectWriter<Sink>::Close() {
  // The test for a positive depth keeps an unmatched end from taking the count below zero. Closing
  // the outermost level hands the buffered text to the sink.
  if (depth_ > 0 && --depth_ == 0) Flush();
  separator_ = true;
}

template <class Sink>
void BasicJsonObjectWriter<Sink>::BeginObject() {
  Open(L'{');
}

template <class Sink>
void BasicJsonObjectWriter<Sink>::EndObject() {
  // Emitted before Close, while the depth still counts this object; the flush then takes the
  // bracket along.
  Emit(L'}');
  Close();
}

template <class Sink>
void BasicJsonObjectWriter<Sink>::BeginArray() {
  Open(L'[');
}

template <class Sink>
void BasicJsonObjectWriter<Sink>::EndArray() {
  Emit(L']');
  Close();
}

template <class Sink>
void BasicJsonObjectWriter<Sink>::BeginMember(StringView name) {
  // A member is a level of its own, so EndMember must follow its value. A member written outside
  // any object is flushed when it ends.
  ++depth_;
  EmitSeparator();
  EmitQuoted(name);
  Emit(L':');
  // The value follows the colon directly; the comma comes back through Close in EndMember.
  separator_ = false;
}

template <class Sink>
void BasicJsonObjectWriter<Sink>::EndMember(StringView) {
  Close();
}

template <class Sink>
void BasicJsonObjectWriter<Sink>::WriteNull() {
  // The comma and the word go out in one call, so at depth 0 the sink gets a single write.
  if (separator_) {
    Emit(L",null", 5);
  } else {
    Emit(L"null", 4);
  }
  separator_ = true;
}

template <class Sink>
void BasicJsonObjectWriter<Sink>::WriteBool(bool value) {
  EmitSeparator();
  if (value) {
    Emit(L"true", 4);
  } else {
    Emit(L"false", 5);
  }
  separator_ = true;
}

namespace {

// The integer's digits behind an optional comma, in one stack text.
template <class Integer>
std::size_t IntegerText(wchar_t (&text)[50], bool comma, Integer value) {
  std::size_t start = 0;
  if (comma) text[start++] = L',';
  StaticAllocator<wchar_t> window(text, 50);
  // Moves the window's start past the comma, so that the digits do not overwrite it.
  window.start = start;
  ToString(value, window);
  // The end counts from the beginning of the array and so includes the comma: for -5 behind a
  // comma the text is ",-5" and the result is 3.
  return window.end;
}

}  // namespace

template <class Sink>
void BasicJsonObjectWriter<Sink>::WriteInt64(std::int64_t value) {
  wchar_t text[50];
  Emit(text, IntegerText(text, separator_, static_cast<long>(value)));
  separator_ = true;
}

template <class Sink>
void BasicJsonObjectWriter<Sink>::WriteUInt64(std::uint64_t value) {
  wchar_t text[50];
  Emit(text, IntegerText(text, separator_, static_cast<unsigned long>(value)));
  separator_ = true;
}

template <class Sink>
void BasicJsonObjectWriter<Sink>::WriteNumberText(StringView text) {
  EmitSeparator();
  // Written as it stands, with no quotes, escaping or check; the caller must pass a valid JSON
  // number.
  Emit(text.data(), text.size());
  separator_ = true;
}

template <class Sink>
void BasicJsonObjectWriter<Sink>::WriteFloat(float value, int precision) {
  // The limit and the digit count match what a float holds; WriteDouble passes the larger pair for
  // a double.
  WriteFloating(value, precision, 1e7, 7);
}

template <class Sink>
void BasicJsonObjectWriter<Sink>::WriteDouble(double value, int precision) {
  WriteFloating(value, precision, 1e15, 15);
}

template <class Sink>
void BasicJsonObjectWriter<Sink>::WriteFloating(double value, int precision, double limit,
                                                int digits) {
  // JSON has no NaN or infinity; peers read null where there is no number.
  if (!std::isfinite(value)) {
    WriteNull();
    return;
  }
  FloatFormat format{value, 0, precision};
  if (precision < -1) {
    format.precision = -1;  // fixed, the fewest digits that read back
  } else if (precision == -1) {
    double integral = 0;
    // From protocol 6 a whole number below the limit gets precision 1: the double 3.0 takes this
    // branch. 3.5, 1e15 and every value under protocol 5 go to the other one.
    if (ProtocolVersion() >= 6 && std::modf(value, &integral) == 0 && std::fabs(integral) < limit) {
      format.precision = 1;
    } else {
      format.notation = 2;
      format.precision = digits;
    }
  }
  wchar_t text[400];
  std::size_t start = 0;
  // The comma is put into the same text, so the number and its separator leave in one Emit.
  if (separator_) text[start++] = L',';
  StaticAllocator<wchar_t> window(text, 400);
  window.start = start;
  ToString(format, window);
  Emit(text, window.end);
  separator_ = true;
}

template <class Sink>
void BasicJsonObjectWriter<Sink>::EmitEscaped(StringView text) {
  const wchar_t* p = text.data();
  const wchar_t* const end = p + text.size();
  while (p != end) {
    const wchar_t* run = p;
    while (p != end && IsUnescaped(*p)) ++p;
    // Characters that need no escape go out as one run: a"b gives the run a, the escaped quote,
    // then the run b.
    if (p != run) Emit(run, p - run);
    if (p == end) break;
    const wchar_t c = *p++;
    // A zero result means that the character has no short form and needs the numeric escape below.
    if (const wchar_t short_escape = quor::detail::ShortJsonEscape(c)) {
      const wchar_t escape[2] = {L'\\', short_escape};
      Emit(escape, 2);
      continue;
    }
    wchar_t digits[8];
    const std::size_t count = quor::detail::WriteUnicodeEscape(static_cast<std::uint32_t>(c), digits);
    quor::detail::JsonEscapeCallback([this](const wchar_t* piece, std::size_t n) { Emit(piece, n); },
                               count, digits, StringView(L"\\u", 2), StringView());
  }
}

template <class Sink>
void BasicJsonObjectWriter<Sink>::EmitQuoted(StringView text) {
  Emit(L'"');
  EmitEscaped(text);
  Emit(L'"');
}

template <class Sink>
void BasicJsonObjectWriter<Sink>::WriteString(StringView text) {
  EmitSeparator();
  EmitQuoted(text);
  separator_ = true;
}

template <class Sink>
void BasicJsonObjectWriter<Sink>::WriteBinary(std::istream& data) {
  // An earlier read to the end leaves the stream's error bits set, and seekg would then fail.
  // Clearing and rewinding lets the same stream be written more than once.
  data.clear();
  data.seekg(0);
  EmitSeparator();
  Emit(L'"');
  char bytes[kBase64ChunkBytes];
  wchar_t text[kBase64ChunkBytes / 3 * 4];
  while (data.good()) {
    data.read(bytes, sizeof bytes);
    // The last read is usually short and sets the end and fail bits, yet its bytes count: 5000
    // bytes come as 3072 and then 1928.
    const std::size_t got = static_cast<std::size_t>(data.gcount());
    // Reached when the length is an exact multiple of the chunk, or zero: the last read brings
    // nothing.
    if (got == 0) break;
    Emit(text, Base64::EncodeBlock(text, bytes, got, false));
  }
  // The loop also ends on a failed seek or read; without the end bit the data is incomplete, so an
  // error is raised instead of closing the string.
  if (!data.eof()) ThrowStreamWriteError();
  Emit(L'"');
  separator_ = true;
}

template <class Sink>
void BasicJsonObjectWriter<Sink>::WriteFile(const RpcFile& file) {
  auto member = [this](const wchar_t* name, const std::wstring& value) {
    BeginMember(name);
    WriteString(value);
    EndMember(name);
  };
  BeginObject();
  // Empty fields are left out, and JsonObjectReader then leaves the matching field of its file as
  // it was.
  if (!file.Name().empty()) member(L"ИмяФайла", file.Name());
  if (!file.Id().empty()) member(L"Ид", file.Id());
  // The common type is left out as well as an empty one, so a reader of the JSON cannot tell the
  // two apart.
  if (!file.ContentType().empty() && file.ContentType() != L"application/octet-stream") {
    member(L"ContentType", file.ContentType());
  }
  if (!file.ContentDisposition().empty() && file.ContentDisposition() != L"attachment") {
    member(L"ContentDisposition", file.ContentDisposition());
  }
  // Written even without a stream, because JsonObjectReader refuses a file object that lacks this
  // member.
  BeginMember(L"Данные");
  if (file.Stream()) {
    WriteBinary(*file.Stream());
  } else {
    WriteString(StringView());
  }
  EndMember(L"Данные");
  EndObject();
}

template <class Sink>
ICustomWriterBase* BasicJsonObjectWriter<Sink>::GetCustomWriter(const std::type_info& type) {
  // The cast first picks the interface for the requested type, and the result then converts to
  // that interface's base. Types other than these two get null.
  if (type == typeid(boost::uuids::uuid)) {
    return static_cast<ICustomWriter<boost::uuids::uuid>*>(this);
  }
  if (type == typeid(DateTime)) return static_cast<ICustomWriter<DateTime>*>(this);
  return nullptr;
}

template <class Sink>
void BasicJsonObjectWriter<Sink>::Write(const boost::uuids::uuid& value) {
  // Exactly a comma, two quotes and the 36 characters of a UUID; Emit takes a count, so no
  // terminator is needed.
  wchar_t text[39];
  std::size_t start = 0;
  if (separator_) text[start++] = L',';
  text[start++] = L'"';
  // Hexadecimal digits and hyphens need no escaping, so the text goes between the quotes directly.
  start += ToString(value, text + start).size();
  text[start++] = L'"';
  Emit(text, start);
  separator_ = true;
}

namespace {

constexpr std::size_t kDateTimeText = 100;

}  // namespace

template <class Sink>
void BasicJsonObjectWriter<Sink>::Write(const DateTime& value) {
  wchar_t text[kDateTimeText];
  // The view points into the local array, so it must be emitted before this method returns, as
  // WriteString does by copying it to the buffer or the sink.
  WriteString(value.ToIsoStringZoned(text, kDateTimeText));
}

template <class Sink>
void BasicJsonObjectWriter<Sink>::Write(const DateTime& value, const IFldFormat* format) {
  if (!format) {
    Write(value);
    return;
  }
  const int type = format->GetType();
  // The array types pass like the single ones; a format of any other type is refused before
  // anything is written.
  if (type != FieldType::DateTime && type != FieldType::Date &&
      type != FieldType::DateTimeArray && type != FieldType::DateArray) {
    detail::ThrowSerializationError(
        -1,
        L"Ошибка сериализации значения \"%1%\": тип %2% поля формата \"%3%\" не соответствует "
        L"типу \"DateTime\"",
        value, format->GetType(), format->GetName());
  }
  wchar_t text[kDateTimeText];
  // Both conditions are needed for ToIsoString; an older protocol ignores the flag and gets the
  // same form as a value without a format.
  if (ProtocolVersion() >= 5 && format->GetFlag(13)) {
    WriteString(value.ToIsoString(text, kDateTimeText));
  } else {
    WriteString(value.ToIsoStringZoned(text, kDateTimeText));
  }
}

// The method bodies live in this source, so the template works just for the sinks named here. A
// new sink needs its own line and a WriteToSink overload.
template class BasicJsonObjectWriter<StreamWithEncoding>;
template class BasicJsonObjectWriter<std::wostream>;
template class BasicJsonObjectWriter<Allocator<wchar_t>>;

}  // namespace quor::rpc
