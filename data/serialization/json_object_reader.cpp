// The JSON object reader over RapidJSON's wide document, parsed in place.
#include "data/serialization/json_object_reader.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/ostreamwrapper.h>
#include <rapidjson/reader.h>
#include <rapidjson/writer.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <deque>
#include <ostream>
#include <sstream>
#include <string_view>

#include "core/runtime/memory_buffer.h"
#include "core/runtime/rpc_exception.h"
#include "core/text/allocator.h"
#include "core/text/encoding.h"
#include "core/text/format.h"
#include "core/text/internal_error.h"
#include "core/text/number_prefix.h"
#include "core/text/writers.h"
#include "core/values/base64.h"
#include "core/values/rpc_file.h"
#include "data/serialization/confidential_object_writer.h"

namespace quor::rpc {

namespace {

using WideEncoding = rapidjson::UTF32<wchar_t>;
using WideDocument = rapidjson::GenericDocument<WideEncoding>;
using WideValue = WideDocument::ValueType;

// Nesting deeper than the values' JSON reader allows is refused while parsing.
constexpr int kMaxDepth = 512;
// RapidJSON's grammar is the strict default and it checks each number's form and range; the
// number's value is taken from its text here (see DepthLimit::RawNumber).
constexpr unsigned kParseFlags =
    rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag;

// JsonValue has no members here; it is an opaque name for RapidJSON's value, and these two casts
// switch between the names without copying. The reference stays good only while the document that
// holds the value lives.
const WideValue& Of(const JsonValue& value) { return reinterpret_cast<const WideValue&>(value); }
const JsonValue& Of(const WideValue& value) { return reinterpret_cast<const JsonValue&>(value); }

// Being noreturn, it lets callers go straight on after a failed kind check, and lets a function
// that returns a value end with it.
[[noreturn]] void Refuse(std::wstring&& details) { throw InvalidParams(std::move(details)); }

StringView NameOf(const WideValue& name) {
  return StringView(name.GetString(), name.GetStringLength());
}

// Returns null both for a missing member and for a value that is not an object, so callers need no
// kind check of their own. The pointer leads into the document.
const WideValue* FindMember(const WideValue& value, StringView name) {
  if (!value.IsObject()) return nullptr;
  // A name with a null data pointer is replaced by the empty literal, so that RapidJSON gets a
  // real pointer for a zero-length key.
  const wchar_t* data = name.data() != nullptr ? name.data() : L"";
  // The key value refers to the caller's characters instead of copying them; it lives just for
  // this search.
  const auto found =
      value.FindMember(WideValue(rapidjson::StringRef(data, static_cast<rapidjson::SizeType>(
                                                                name.size()))));
  return found != value.MemberEnd() ? &found->value : nullptr;
}

const WideValue& MemberOrRefuse(const WideValue& value, StringView name) {
  // A value that is not an object ends in the same "no such field" refusal, because FindMember
  // gives null for it too.
  const WideValue* member = FindMember(value, name);
  if (member == nullptr) Refuse(L"В объекте нет поля " + std::wstring(name.data(), name.size()));
  return *member;
}

// The whole text as a number of the type: white space may lead, nothing may follow, an empty
// text, a value out of range and (unsigned) a minus sign are refused.
template <class T>
bool WholeNumber(const WideValue& text, T& value) {
  // The C conversions below stop at a NUL, which RapidJSON keeps after each string. A NUL inside
  // the text therefore stops them early, and the comparison with end refuses the text.
  const wchar_t* begin = text.GetString();
  const wchar_t* const end = begin + text.GetStringLength();
  if constexpr (std::is_unsigned_v<T>) {
    // wcstoull accepts a minus sign and wraps the result: "-1" would come back as
    // 18446744073709551615 with no range error. The sign is looked for behind the same leading
    // white space that the conversion skips.
    const wchar_t* first = begin;
    while (first != end && std::iswspace(static_cast<wint_t>(*first))) ++first;
    if (first != end && *first == L'-') return false;
  }
  wchar_t* stop = nullptr;
  // The conversions set errno on failure but do not clear it on success, so an old ERANGE would
  // refuse a good number.
  errno = 0;
  T number;
  if constexpr (std::is_unsigned_v<T>) {
    number = std::wcstoull(begin, &stop, 10);
  } else {
    number = std::wcstoll(begin, &stop, 10);
  }
  // stop == begin covers an empty text and one without digits; stop != end covers a tail, as in
  // "12a", where the conversion stops after two of three characters.
  if (stop == begin || stop != end || errno == ERANGE) return false;
  value = number;
  return true;
}

// A Base64 text decoded into the stream.
void DecodeBase64(const WideValue& text, std::ostream& bytes, const wchar_t* message) {
  // Turns the decoder's exception into the InvalidParams that the other reads raise, keeping its
  // details and adding the caller's message.
  try {
    Base64::DecodeBlock(bytes, text.GetString(), text.GetStringLength());
  } catch (const Base64Exception& e) {
    throw InvalidParams(std::wstring(e.Details()), message);
  }
}

// Widens char by char, which is enough for RapidJSON's English error texts because they are plain
// ASCII.
std::wstring Widen(const char* ascii) { return std::wstring(ascii, ascii + std::strlen(ascii)); }

// Forwards the parser's events to the document and stops at the bracket one too deep.
class DepthLimit {
 public:
  using Ch = wchar_t;
  // The depth count starts at zero with the object, so each parse needs a new one.
  explicit DepthLimit(WideDocument& document) : document_(document) {}

  bool Null() { return document_.Null(); }
  bool Bool(bool value) { return document_.Bool(value); }
  // Under kParseNumbersAsStringsFlag the parser reports numbers through RawNumber. The typed
  // number events are still needed, since the reader's template code names them.
  bool Int(int value) { return document_.Int(value); }
  bool Uint(unsigned value) { return document_.Uint(value); }
  bool Int64(std::int64_t value) { return document_.Int64(value); }
  bool Uint64(std::uint64_t value) { return document_.Uint64(value); }
  bool Double(double value) { return document_.Double(value); }
  // A number's text, checked by the parser, becomes the value RapidJSON's own conversion would
  // give: a whole number by its range as int, unsigned, 64-bit or (beyond those) double, any other
  // the correctly rounded double. That conversion itself is not used: its full-precision form
  // counts the leading zeros of a zero mantissa ("0.0e300") and offsets a null stack.
  bool RawNumber(const Ch* text, rapidjson::SizeType length, bool) {
    const StringView number(text, length);
    // A dot or an exponent makes the number a double even when its value is whole: "1e2" is stored
    // as the double 100, so the integer reads refuse it.
    if (std::wstring_view(text, length).find_first_of(L".eE") == std::wstring_view::npos) {
      // Receives how many characters the prefix parser took; a count below the length means that
      // the text did not fit the 64-bit type as a whole.
      std::size_t used = 0;
      if (text[0] == L'-') {
        const std::int64_t value = detail::ParseInt64Prefix(number, &used);
        // "-2147483648" still becomes an int, while "-2147483649" goes on to the 64-bit form in
        // the next line.
        if (used == length && value >= INT_MIN) return document_.Int(static_cast<int>(value));
        if (used == length) return document_.Int64(value);
      } else {
        const std::uint64_t value = detail::ParseUInt64Prefix(number, &used);
        // "4294967295" is stored as unsigned, "4294967296" as an unsigned 64-bit value.
        if (used == length && value <= UINT_MAX) {
          return document_.Uint(static_cast<unsigned>(value));
        }
        if (used == length) return document_.Uint64(value);
      }
    }
    // Reached by texts with a dot or an exponent, and by whole numbers that the prefix parsers
    // could not take in full.
    return document_.Double(detail::DecimalValue(number));
  }
  bool String(const Ch* text, rapidjson::SizeType length, bool copy) {
    // When parsing in place the reader passes copy as false, so the document keeps pointers into
    // the parsed text. That text must outlive the document and must not be changed.
    return document_.String(text, length, copy);
  }
  bool Key(const Ch* text, rapidjson::SizeType length, bool copy) {
    return document_.Key(text, length, copy);
  }
  // Enter comes first, so the document does not see the container that is too deep. The false
  // result makes the parser stop with a termination error.
  bool StartObject() { return Enter() && document_.StartObject(); }
  bool EndObject(rapidjson::SizeType count) {
    // The parser sends an end event just for a container whose start was accepted, so the count
    // returns to zero after a complete text.
    --depth_;
    return document_.EndObject(count);
  }
  bool StartArray() { return Enter() && document_.StartArray(); }
  bool EndArray(rapidjson::SizeType count) {
    --depth_;
    return document_.EndArray(count);
  }

  bool TooDeep() const noexcept { return too_deep_; }

 private:
  bool Enter() {
    // The 512th open bracket passes and the 513th is refused. Objects and arrays share the one
    // count.
    if (++depth_ <= kMaxDepth) return true;
    // The parser's error code does not tell why the handler stopped it; this flag lets Parse
    // correct the reported offset.
    too_deep_ = true;
    return false;
  }

  WideDocument& document_;
  int depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace

// ---- JsonObjectReader ----

int JsonObjectReader::ValueKind() {
  const WideValue& value = Of(Value());
  if (value.IsObject()) return kObject;
  if (value.IsArray()) return kArray;
  if (value.IsNull()) return kNull;
  // What remains here is a string, a number or a boolean; ScalarKind tells these apart.
  return kScalar;
}

int JsonObjectReader::ScalarKind() {
  const WideValue& value = Of(Value());
  if (value.IsBool()) return kBool;
  if (value.IsString()) return kString;
  // RapidJSON answers true here for each integer it stores, the 32-bit ones included, so the
  // numbers left for the next test are doubles.
  if (value.IsInt64() || value.IsUint64()) return kInteger;
  if (value.IsNumber()) return kDouble;
  // Null, objects and arrays end here.
  return kNoScalar;
}

void JsonObjectReader::Read(std::wstring& text) {
  const WideValue& value = Of(Value());
  if (value.IsString()) {
    // Assigned by length, so a NUL inside the string is kept.
    text.assign(value.GetString(), value.GetStringLength());
  } else if (value.IsNull()) {
    // Null reads as an empty text here, whereas ReadString turns it into the word "null".
    text.clear();
  } else {
    Refuse(L"Тип не преобразуется к string");
  }
}

void JsonObjectReader::Read(std::int64_t& number) {
  const WideValue& value = Of(Value());
  // IsInt64 also holds for a value stored as unsigned if it fits: 9223372036854775807 is read,
  // 9223372036854775808 is refused. A double is refused even when it is whole, such as 5.0.
  if (value.IsInt64()) {
    number = value.GetInt64();
  } else if (!value.IsString() || !WholeNumber(value, number)) {
    Refuse(L"Тип не преобразуется к Int64");
  }
}

void JsonObjectReader::Read(std::uint64_t& number) {
  const WideValue& value = Of(Value());
  // A negative integer fails this test and is not a string either, so -1 is refused instead of
  // wrapping.
  if (value.IsUint64()) {
    number = value.GetUint64();
  } else if (!value.IsString() || !WholeNumber(value, number)) {
    Refuse(L"Тип не преобразуется к UInt64");
  }
}

void JsonObjectReader::Read(double& number) {
  const WideValue& value = Of(Value());
  // Unlike the integer and boolean reads, this one does not accept a number written as a string.
  if (value.IsDouble()) {
    number = value.GetDouble();
  } else if (value.IsInt64()) {
    // Integers beyond 2^53 may lose their last digits here: 9007199254740993 becomes
    // 9007199254740992.
    number = static_cast<double>(value.GetInt64());
  } else if (value.IsUint64()) {
    number = static_cast<double>(value.GetUint64());
  } else {
    Refuse(L"Тип не преобразуется к double");
  }
}

void JsonObjectReader::Read(bool& flag) {
  const WideValue& value = Of(Value());
  if (value.IsBool()) {
    flag = value.GetBool();
    return;
  }
  if (value.IsString()) {
    const StringView text = NameOf(value);
    // The words must match exactly; "True", "1" and the number 1 are refused.
    if (text == StringView(L"true")) {
      flag = true;
      return;
    }
    if (text == StringView(L"false")) {
      flag = false;
      return;
    }
  }
  Refuse(L"Тип не преобразуется к bool");
}

void JsonObjectReader::Read(std::ostream& bytes) {
  const WideValue& value = Of(Value());
  // Returns before the stream is touched, so for the caller null looks the same as no data.
  if (value.IsNull()) return;
  if (!value.IsString()) Refuse(L"Reading error: data is not serialized properly");
  DecodeBase64(value, bytes, L"Ошибка декодирования Base64");
}

void JsonObjectReader::Read(RpcFile& file) {
  const WideValue& value = Of(Value());
  // FindMember gives null for a value that is not an object as well, which is why one message
  // names both cases.
  const WideValue* data = FindMember(value, L"Данные");
  if (data == nullptr) {
    Refuse(L"Reading error: file is not an object or it doesn't contain \"Данные\" field");
  }
  if (data->IsString()) {
    // Base64 turns 4 characters into at most 3 bytes, so the text's length is room enough. The
    // minimum of 3 leaves space for one whole decoded group when the text is shorter than that.
    std::string bytes(std::max<std::size_t>(data->GetStringLength(), 3), '\0');
    try {
      // The decoder returns the number of bytes it wrote, and the string is cut down to it.
      bytes.resize(Base64::DecodeBlock(bytes.data(), data->GetString(), data->GetStringLength()));
    } catch (const Base64Exception& e) {
      throw InvalidParams(std::wstring(e.Details()), L"Base64 decoding error");
    }
    // Taken before the next statement moves the string into the stream, after which its size can
    // no longer be relied on.
    const std::uint64_t size = bytes.size();
    file.SetStream(std::make_shared<std::stringstream>(
                       std::move(bytes), std::ios::in | std::ios::out | std::ios::binary),
                   size);
  } else if (data->IsNull()) {
    // Null content still gives the file a stream, an empty one, so it can be read without a null
    // check.
    file.SetStream(std::make_shared<std::stringstream>(std::ios::in | std::ios::out), 0);
  } else {
    Refuse(L"Reading error: data is not serialized properly");
  }
  auto text = [&value](const wchar_t* name) -> std::optional<std::wstring> {
    const WideValue* member = FindMember(value, name);
    // A descriptive field of another kind is treated as a missing one rather than refused, and the
    // file keeps the value it had.
    if (member == nullptr || !member->IsString()) return std::nullopt;
    return std::wstring(member->GetString(), member->GetStringLength());
  };
  if (auto id = text(L"Ид")) file.SetId(std::move(*id));
  if (auto name = text(L"ИмяФайла")) file.SetName(std::move(*name));
  if (auto type = text(L"ContentType")) file.SetContentType(std::move(*type));
  if (auto disposition = text(L"ContentDisposition")) {
    file.SetContentDisposition(std::move(*disposition));
  }
}

// Gives the printed form of a scalar, where Read accepts just strings and null: 12 becomes "12",
// true becomes "true".
void JsonObjectReader::ReadString(std::wstring& text) {
  const WideValue& value = Of(Value());
  if (value.IsString()) {
    text.assign(value.GetString(), value.GetStringLength());
    return;
  }
  // The refusal comes before the text is cleared, so a refused read leaves the target as it was.
  if (value.IsObject() || value.IsArray()) Refuse(L"Тип не преобразовывается в строку");
  text.clear();
  if (value.IsNull()) {
    text = L"null";
  } else if (value.IsBool()) {
    text = value.GetBool() ? L"true" : L"false";
  } else {
    StlContainerAllocator<std::wstring> out(text);
    // Tested before IsUint64, so the unsigned branch is left with the values above the signed
    // 64-bit maximum.
    if (value.IsInt64()) {
      ToString(static_cast<long long>(value.GetInt64()), out);
    } else if (value.IsUint64()) {
      ToString(static_cast<unsigned long long>(value.GetUint64()), out);
    } else {
      ToString(value.GetDouble(), out);
    }
  }
}

// The pointer becomes the answer: a member that holds null is present.
bool JsonObjectReader::HasMember(StringView name) { return FindMember(Of(Value()), name); }

bool JsonObjectReader::HasElement(std::size_t index) {
  const WideValue& value = Of(Value());
  return value.IsArray() && index < value.Size();
}

std::size_t JsonObjectReader::Size() {
  const WideValue& value = Of(Value());
  // Counts the members as they stand in the document, so two members with equal names count as
  // two.
  if (value.IsObject()) return value.MemberCount();
  if (value.IsArray()) return value.Size();
  return 0;
}

std::unique_ptr<IObjectReader> JsonObjectReader::Clone() {
  // The copy points to the same value and does not copy the data, so it too must end before the
  // root reader.
  auto copy = std::make_unique<JsonObjectReader>(Value(), protocol_version_);
  copy->SetPath(Path());
  return copy;
}

void JsonObjectReader::DoIterate(VisitCallback visit) {
  const WideValue& value = Of(Value());
  if (value.IsObject()) {
    for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
      // The name is a view of the document's own characters, not a copy. Members with equal names
      // are each visited, although a lookup by name finds the first.
      const std::optional<StringView> name = NameOf(it->name);
      // The member's reader exists for this one call; a callback that keeps a reference to it
      // would hold a dead object.
      WithReader([&](IObjectReader& member) { visit(name, member); }, Of(it->value));
    }
  } else if (value.IsArray()) {
    // Elements have no name, and the empty optional tells the callback so.
    const std::optional<StringView> none;
    for (const WideValue& element : value.GetArray()) {
      WithReader([&](IObjectReader& reader) { visit(none, reader); }, Of(element));
    }
  } else {
    Refuse(L"The value is neither an object nor an array.");
  }
}

void JsonObjectReader::DoIterateObject(MemberCallback member) {
  const WideValue& value = Of(Value());
  // The check comes before MemberBegin, because RapidJSON asserts that it is called on an object.
  // An empty object passes and makes no calls.
  if (!value.IsObject()) Refuse(L"The value is not an object.");
  for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
    const StringView name = NameOf(it->name);
    WithReader([&](IObjectReader& reader) { member(name, reader); }, Of(it->value));
  }
}

void JsonObjectReader::DoIterateArray(ElementCallback element) {
  const WideValue& value = Of(Value());
  if (!value.IsArray()) Refuse(L"The value is not an array.");
  // An empty array passes the check above and makes no calls.
  for (const WideValue& item : value.GetArray()) WithReader(element, Of(item));
}

void JsonObjectReader::DoReadMember(StringView name, ElementCallback element) {
  WithReader(element, Of(MemberOrRefuse(Of(Value()), name)));
}

void JsonObjectReader::DoReadElement(std::size_t index, ElementCallback element) {
  const WideValue& value = Of(Value());
  // Must come before Size and the index operator, which RapidJSON allows on arrays only.
  if (!value.IsArray()) Refuse(L"Объект не является массивом");
  // The bound is checked on the full std::size_t before the cast to RapidJSON's 32-bit SizeType;
  // cast first, index 4294967296 would become 0 and read the wrong element.
  if (index >= value.Size()) {
    Refuse(Format(L"В json-массиве нет элемента с индексом %1%", index));
  }
  WithReader(element, Of(value[static_cast<rapidjson::SizeType>(index)]));
}

bool JsonObjectReader::DoReadOptionalMember(StringView name, ElementCallback element) {
  const WideValue* member = FindMember(Of(Value()), name);
  // Just a missing member, or a value that is not an object, gives false; a member holding null is
  // handed to the callback and gives true.
  if (member == nullptr) return false;
  WithReader(element, Of(*member));
  return true;
}

bool JsonObjectReader::DoReadOptionalElement(std::size_t index, ElementCallback element) {
  const WideValue& value = Of(Value());
  // A value of another kind counts as having no such element, where DoReadElement refuses it.
  if (!value.IsArray() || index >= value.Size()) return false;
  WithReader(element, Of(value[static_cast<rapidjson::SizeType>(index)]));
  return true;
}

std::unique_ptr<IObjectReader> JsonObjectReader::DoGetMember(StringView name) {
  // The caller owns the reader but not the value under it, so the result must still end before the
  // root reader.
  return MakeReader(Of(MemberOrRefuse(Of(Value()), name)));
}

std::unique_ptr<IObjectReader> JsonObjectReader::MakeReader(const JsonValue& value) {
  // The protocol version is copied when the reader is made; a later SetProtocolVersion on the
  // parent does not reach it.
  return std::make_unique<JsonObjectReader>(value, protocol_version_);
}

void JsonObjectReader::WithReader(ElementCallback callback, const JsonValue& value) {
  // Made on the stack, so a walk over members or elements needs no heap allocation for each
  // reader.
  JsonObjectReader reader(value, protocol_version_);
  callback(reader);
}

// ---- RootJsonObjectReader ----

struct RootJsonObjectReader::Document {
  WideDocument document;
};

namespace {
// The document's own null root until a parse succeeds, so that a reader never points nowhere.
const WideValue& NullValue() {
  // One constant shared by all root readers; it is not changed, as readers hold it by const
  // reference.
  static const WideValue null;
  return null;
}
}  // namespace

RootJsonObjectReader::RootJsonObjectReader(std::unique_ptr<MemoryBuffer> text)
    : JsonObjectReader(Of(NullValue()), 1), buffer_(std::move(text)) {
  // Takes the pointer from the member, since the parameter was emptied by the move. If Parse
  // throws, the members already built are released and no reader comes to exist.
  Parse(reinterpret_cast<wchar_t*>(buffer_->Data()));
}

RootJsonObjectReader::RootJsonObjectReader(std::wstring&& text)
    : JsonObjectReader(Of(NullValue()), 1), text_(std::move(text)) {
  // Parses the member after the move, not the argument: a short std::wstring keeps its characters
  // inside itself, so pointers into the argument would not survive.
  Parse(text_.data());
}

// Defined here because destroying the unique_ptr needs the complete Document. Members go in
// reverse order of declaration, so the document ends before the text that its strings point into.
RootJsonObjectReader::~RootJsonObjectReader() = default;

void RootJsonObjectReader::Parse(wchar_t* text) {
  document_ = std::make_unique<Document>();
  WideDocument& document = document_->document;
  // Populate does not report whether the generator succeeded, so the outcome is carried out
  // through these two locals.
  rapidjson::ParseResult result;
  bool too_deep = false;
  auto generate = [&](WideDocument& handler) {
    // Parsing in place writes the unescaped strings over the text, so afterwards the text is no
    // longer the JSON that came in.
    rapidjson::GenericInsituStringStream<WideEncoding> stream(text);
    rapidjson::GenericReader<WideEncoding, WideEncoding> reader;
    DepthLimit limit(handler);
    result = reader.Parse<kParseFlags>(stream, limit);
    // Copied out while the limit still exists; it ends with the generator.
    too_deep = limit.TooDeep();
    // On false, Populate does not take over a root value and the document stays null.
    return !result.IsError();
  };
  document.Populate(generate);
  if (result.IsError()) {
    // The parser stops just after the bracket that was one too deep.
    const std::size_t offset = too_deep ? result.Offset() - 1 : result.Offset();
    // With 513 opening brackets the parser stops at offset 513 and the error names 512, the offset
    // of the refused bracket. The last argument marks the offset as known, which makes
    // JsonParseUtf8 add an excerpt.
    throw ParseError(Format(L"Parse error (offset %1%): %2%", offset,
                            Widen(rapidjson::GetParseError_En(result.Code()))),
                     offset, true);
  }
  // Done last: until here the reader stands on the shared null value. The cast picks the constant
  // value base of the document, which is what Of accepts.
  SetValue(Of(static_cast<const WideValue&>(document)));
}

std::unique_ptr<IObjectReader> RootJsonObjectReader::Clone() {
  Refuse(L"RootJsonObjectReader can not be cloned");
}

void RootJsonObjectReader::Unparse(std::wostream& out, IConcealingUnparseFilter& filter) const {
  // Passes no set, so "href" strings inside concealed values are dropped with the rest.
  UnparseConcealed(Value(), out, filter, nullptr);
}

// ---- Concealing printer ----

namespace {

// Receives the document's value walk and writes it, asking the filter about every member name
// outside concealed values. A concealed member keeps its name and gets the mask text as its value.
class ConcealingUnparseHandler {
 public:
  using Ch = wchar_t;

  ConcealingUnparseHandler(std::wostream& out, IConcealingUnparseFilter& filter,
                           std::set<std::wstring>* collected)
      : stream_(out), filter_(filter), writer_(stream_), collected_(collected) {}

  bool Null() {
    // The write is passed as a function, because Scalar decides whether it runs at all.
    return Scalar([&] { return writer_.Null(); });
  }
  bool Bool(bool value) {
    return Scalar([&] { return writer_.Bool(value); });
  }
  bool Int(int value) {
    return Scalar([&] { return writer_.Int(value); });
  }
  bool Uint(unsigned value) {
    return Scalar([&] { return writer_.Uint(value); });
  }
  bool Int64(std::int64_t value) {
    return Scalar([&] { return writer_.Int64(value); });
  }
  bool Uint64(std::uint64_t value) {
    return Scalar([&] { return writer_.Uint64(value); });
  }
  bool Double(double value) {
    return Scalar([&] { return writer_.Double(value); });
  }
  bool String(const Ch* text, rapidjson::SizeType length, bool) {
    // Has to come before Scalar, which clears collect_.
    if (collect_ && collected_ != nullptr) collected_->emplace(text, length);
    return Scalar([&] { return writer_.String(text, length); });
  }
  bool StartObject() { return Start(kOpenObject, [&] { return writer_.StartObject(); }); }
  bool EndObject(rapidjson::SizeType) {
    return End(kOpenObject, [&] { return writer_.EndObject(); });
  }
  bool StartArray() { return Start(kOpenArray, [&] { return writer_.StartArray(); }); }
  bool EndArray(rapidjson::SizeType) {
    return End(kOpenArray, [&] { return writer_.EndArray(); });
  }
  bool Key(const Ch* name, rapidjson::SizeType length, bool) {
    // Looks at the depth before this key changes it, so a member "href" that is itself refused by
    // the filter is not collected; it must lie inside a concealed value.
    const bool concealed_href = skip_depth_ != 0 && StringView(name, length) == StringView(L"href");
    collect_ = concealed_href;
    // Pushed for skipped members as well, so that the ends of values find a matching stack at each
    // depth.
    elements_.push_back(kOpenMember);
    if (skip_depth_ != 0) return true;
    // Each EnterKey that returns true is paired with one LeaveKey when the member's value ends; a
    // refused name gets no LeaveKey.
    if (filter_.EnterKey(StringView(name, length))) return writer_.Key(name, length);
    skip_depth_ = 1;
    // The mask goes straight to the writer. Sent through String, it would count as the member's
    // value and end the skipping before the real value arrives.
    return writer_.Key(name, length) &&
           writer_.String(log::kConfidentialText,
                          static_cast<rapidjson::SizeType>(std::wcslen(log::kConfidentialText)));
  }

 private:
  static constexpr int kOpenMember = 0;
  static constexpr int kOpenObject = 1;
  static constexpr int kOpenArray = 2;

  // Pops the open member the value ends, if any.
  bool EndMember() {
    // An array element finds kOpenArray on top and a root value finds an empty stack; neither ends
    // a member.
    if (elements_.empty() || elements_.back() != kOpenMember) return false;
    elements_.pop_back();
    return true;
  }

  template <class Write>
  bool Scalar(Write write) {
    collect_ = false;
    // Popped before the skip checks, since a skipped value ends its member too.
    const bool member_ended = EndMember();
    // Depth 1 means that this scalar is the concealed value itself: it is dropped, as its mask is
    // already written, and printing resumes with the next event.
    if (skip_depth_ == 1) {
      skip_depth_ = 0;
      return true;
    }
    if (skip_depth_ > 1) return true;
    // The filter hears that the member has ended before the scalar is written.
    if (member_ended) filter_.LeaveKey();
    return write();
  }

  template <class Write>
  bool Start(int marker, Write write) {
    // Only a string directly after "href" counts: in "href":["x"] the array start clears the flag
    // and x is not collected.
    collect_ = false;
    elements_.push_back(marker);
    if (skip_depth_ != 0) {
      // For {"a":{"b":1},"c":2} with "a" refused, the key sets the depth to 1 and this bracket
      // makes it 2. "b" and 1 are skipped, the closing bracket returns it to 0, and "c" is
      // printed.
      ++skip_depth_;
      return true;
    }
    return write();
  }

  template <class Write>
  bool End(int marker, Write write) {
    collect_ = false;
    // The top must be the container being closed; a member still open there would mean that its
    // value never ended.
    if (elements_.empty() || elements_.back() != marker) {
      ThrowInternalError(L"Нарушение логики стека элементов в ConcealingUnparseHandler.");
    }
    elements_.pop_back();
    // With the container's own marker gone, the member that held it as a value may now be on top
    // and ends as well.
    const bool member_ended = EndMember();
    if (skip_depth_ != 0) {
      // Leaving depth 2 closes the concealed value, so the depth drops to 0 at once; stopping at 1
      // would swallow the next value too.
      skip_depth_ = skip_depth_ == 2 ? 0 : skip_depth_ - 1;
      return true;
    }
    if (member_ended) filter_.LeaveKey();
    return write();
  }

  // Declared before writer_, which is built on a reference to it; the order of these members
  // matters.
  rapidjson::WOStreamWrapper stream_;
  IConcealingUnparseFilter& filter_;
  rapidjson::Writer<rapidjson::WOStreamWrapper, WideEncoding, WideEncoding> writer_;
  std::set<std::wstring>* collected_;
  // 0 prints; 1: the concealed member's value comes next; from 2: depth inside a concealed value.
  int skip_depth_ = 0;
  // Open objects, arrays and members whose value has not ended.
  std::deque<int> elements_;
  // The next string directly follows "href" inside a concealed value.
  bool collect_ = false;
};

}  // namespace

void UnparseConcealed(const JsonValue& value, std::wostream& out, IConcealingUnparseFilter& filter,
                      std::set<std::wstring>* collected) {
  // The handler carries the state of one walk, so each call makes its own.
  ConcealingUnparseHandler handler(out, filter, collected);
  Of(value).Accept(handler);
}

// ---- Parse entries ----

bool ReadProtocolArgument(JsonObjectReader& reader) {
  // A document whose root is not an object has no "protocol" either, and the function returns
  // false.
  const WideValue* member = FindMember(Of(reader.Value()), L"protocol");
  if (member == nullptr) return false;
  // IsInt holds just within the int range. A number such as 3000000000 is neither an int nor a
  // string, so it leads to the false below and the version stays.
  if (member->IsInt()) {
    // A negative version is refused as its text form is.
    if (member->GetInt() < 0) throw ParseError(L"Invalid procotol argument type!", 0, false);
    reader.SetProtocolVersion(member->GetInt());
    return true;
  }
  if (!member->IsString()) return false;
  const wchar_t* begin = member->GetString();
  wchar_t* stop = nullptr;
  errno = 0;
  // Unlike WholeNumber, this allows a tail after the digits, so stop is compared with the
  // beginning alone.
  const long number = std::wcstol(begin, &stop, 10);
  // Beyond the int range counts as the conversion's range error, as it does where long is 32-bit.
  if (errno != 0 || stop == begin || number < 0 || number > INT_MAX) {
    throw ParseError(L"Invalid procotol argument type!", 0, false);
  }
  // The range check above makes this narrowing exact.
  reader.SetProtocolVersion(static_cast<int>(number));
  return true;
}

namespace {

void ApplyProtocol(RootJsonObjectReader& reader, int default_protocol) {
  // The document's own version wins over the default. With neither, the version 1 set by the root
  // reader's constructor stays; a bad "protocol" throws before the default is looked at.
  if (!ReadProtocolArgument(reader) && default_protocol != 0) {
    reader.SetProtocolVersion(default_protocol);
  }
}

constexpr std::size_t kExcerpt = 50;

}  // namespace

std::unique_ptr<RootJsonObjectReader> JsonParse(std::wstring&& text, int default_protocol) {
  auto reader = std::make_unique<RootJsonObjectReader>(std::move(text));
  ApplyProtocol(*reader, default_protocol);
  return reader;
}

std::unique_ptr<RootJsonObjectReader> JsonParseUtf8(const char* text, std::size_t length,
                                                    int default_protocol) {
  if (text == nullptr) {
    ThrowInternalError(-1, L"An empty string is passed to the JsonParseUtf8 function!");
  }
  std::unique_ptr<MemoryBuffer> buffer = MemoryBuffer::Create();
  try {
    MemoryBuffer::AssignConverted(buffer, text, length);
  } catch (const EncodeException&) {
    // Raised outside the second try block and with no known offset, so no excerpt is added to it.
    throw ParseError(L"Couldn't decode JSON-string from UTF-8", 0, false);
  }
  try {
    auto reader = std::make_unique<RootJsonObjectReader>(std::move(buffer));
    // Inside the try as well, but its errors carry no known offset and pass through the handler
    // unchanged.
    ApplyProtocol(*reader, default_protocol);
    return reader;
  } catch (const ParseError& error) {
    const auto [offset, known] = error.Offset();
    if (!known) throw;
    // The parse changed its buffer in place: the excerpt comes from a fresh decoding.
    std::unique_ptr<MemoryBuffer> again;
    try {
      again = MemoryBuffer::Create();
      MemoryBuffer::AssignConverted(again, text, length);
    } catch (...) {
      // Throws the parse error again by name: a bare throw here would send on the failure of the
      // second decoding and hide the real cause.
      throw error;
    }
    const wchar_t* const decoded = reinterpret_cast<const wchar_t*>(again->Data());
    const std::size_t size = std::wcslen(decoded);
    // Keeps the offset within the decoded text, so the subtractions below cannot wrap.
    const std::size_t at = std::min(offset, size);
    // For an offset of 60 in a text of 100 characters, the excerpt starts at 10 and takes 50
    // characters before the mark and the remaining 40 after it.
    const std::size_t from = at >= kExcerpt ? at - kExcerpt : 0;
    const std::size_t after = std::min(size - at, kExcerpt);
    // The offset goes along but is marked as not known, since the message now holds the text
    // around it.
    throw ParseError(Format(L"%1%\nText near error: %2%(?)%3%", error.Details(),
                            StringView(decoded + from, at - from), StringView(decoded + at, after)),
                     offset, false);
  }
}

}  // namespace quor::rpc
