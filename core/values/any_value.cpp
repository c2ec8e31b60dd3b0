// The dynamic value: construction, copy-on-write access, equality and order, and the entry points
// of its JSON text.
#include "core/values/any_value.h"

#include <cstring>
#include <istream>
#include <new>
#include <ostream>
#include <vector>

#include "core/text/format.h"
#include "core/text/from_string.h"
#include "core/text/json_escape.h"
#include "core/text/stack_string.h"
#include "core/text/writers.h"
#include "core/values/detail/deferred_release.h"
#include "core/values/detail/json_text.h"
#include "core/values/hash_table.h"
#include "core/values/mixed_array.h"

namespace quor {
namespace {

constexpr std::size_t kArrayIndex = 6;
constexpr std::size_t kObjectIndex = 7;

// Throws the entry point's exception: the value entries' default handler.
void ThrowBadString(const std::wstring& text) {
  throw AnyValueBadStringException(std::wstring(text));
}

// The total order of doubles by their bits: negative numbers have every bit but the sign
// inverted, so that the signed comparison runs -NaN, -inf, ..., -0, +0, ..., +inf, +NaN.
std::int64_t FloatOrderKey(double value) {
  std::int64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  if (bits < 0) bits ^= std::numeric_limits<std::int64_t>::max();
  return bits;
}

int CompareFloats(double a, double b) {
  const std::int64_t ka = FloatOrderKey(a);
  const std::int64_t kb = FloatOrderKey(b);
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

int CompareTexts(StringView a, StringView b) {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  const wchar_t* x = a.data();
  const wchar_t* y = b.data();
  for (std::size_t i = 0; i < common; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// The rank used between different kinds: Int and Float share one.
int KindRank(AnyValue::ValueType type) {
  const int n = static_cast<int>(type);
  return n == static_cast<int>(AnyValue::ValueType::Float)
             ? static_cast<int>(AnyValue::ValueType::Int)
             : n;
}

}  // namespace

AnyValueWrongTypeException::AnyValueWrongTypeException(std::wstring&& details)
    : Exception(std::move(details)) {}

AnyValueWrongTypeException::AnyValueWrongTypeException(int code, std::wstring&& details,
                                                       std::wstring&& message)
    : Exception(code, std::move(details), std::move(message)) {}

std::vector<const std::type_info*> AnyValueWrongTypeException::TypeHierarchy() const {
  return AppendType<AnyValueWrongTypeException>(Exception::TypeHierarchy());
}

AnyValueBadStringException::AnyValueBadStringException(std::wstring&& text)
    : Exception(std::move(text)) {}

std::vector<const std::type_info*> AnyValueBadStringException::TypeHierarchy() const {
  return AppendType<AnyValueBadStringException>(Exception::TypeHierarchy());
}

AnyValue::AnyValue(unsigned long value)
    : v_(std::in_place_index<2>, CheckedCast<std::int64_t>(value)) {}

AnyValue::AnyValue(unsigned long long value)
    : v_(std::in_place_index<2>, CheckedCast<std::int64_t>(value)) {}

AnyValue::AnyValue(const wchar_t* text) : AnyValue(StringView(text)) {}

AnyValue::AnyValue(StringView text) : v_(std::in_place_index<4>, text.data() ? text.str() : L"") {}

AnyValue::AnyValue(const wchar_t* text, std::size_t length) : AnyValue(StringView(text, length)) {}

AnyValue::AnyValue(const std::wstring& text) : v_(std::in_place_index<4>, text) {}

AnyValue::AnyValue(const MixedArray& array) : v_(std::in_place_index<kArrayIndex>, array) {}

AnyValue::AnyValue(MixedArray&& array) : v_(std::in_place_index<kArrayIndex>, std::move(array)) {}

AnyValue::AnyValue(const HashTable& table) : v_(std::in_place_index<kObjectIndex>, table) {}

AnyValue::AnyValue(HashTable&& table) : v_(std::in_place_index<kObjectIndex>, std::move(table)) {}

void AnyValue::ReleaseNestedContainers() noexcept {
  // The first levels are released the ordinary way, each container's elements by their own
  // destructors: a document of usual depth goes without a walk of its own. Deeper down, the
  // walk below takes over, so the thread's stack holds at most this many levels. AddressSanitizer
  // makes each level's frames several times larger: there, fewer levels keep the stack as small.
#if defined(__SANITIZE_ADDRESS__)
  constexpr unsigned kRecursiveLevels = 4;
#else
  constexpr unsigned kRecursiveLevels = 16;
#endif
  thread_local unsigned recursive_levels = 0;
  // Nested keys and texts give their holds back together, once this value is gone.
  const detail::DeferredReleases::Scope batch;
  if (recursive_levels < kRecursiveLevels) {
    ++recursive_levels;
    v_.emplace<0>();
    --recursive_levels;
    return;
  }
  if (!SolelyHoldsContainer()) return;
  // Depth first with a stack of our own: a nested container is moved out of its parent and
  // released once it holds no nested container of its own, so releasing needs no more of the
  // thread's stack than a flat document, and this list grows with the depth only.
  struct Open {
    AnyValue value;
    std::size_t next;  // the element to look at next
  };
  std::vector<Open> open;
  std::size_t next = 0;  // this value's own
  try {
    for (;;) {
      AnyValue& current = open.empty() ? *this : open.back().value;
      if (AnyValue* nested = current.NextNestedContainer(open.empty() ? next : open.back().next)) {
        if (open.capacity() == 0) open.reserve(16);
        open.push_back(Open{std::move(*nested), 0});
        continue;
      }
      if (open.empty()) break;  // `this` goes with only scalars and shared containers left
      // Released here rather than through its destructor, which would start over.
      open.back().value.v_.emplace<0>();
      open.pop_back();
    }
  } catch (const std::bad_alloc&) {
    // No room for the list: the rest is released the ordinary, recursive way.
  }
}

bool AnyValue::SolelyHoldsContainer() const noexcept {
  if (const auto* array = std::get_if<kArrayIndex>(&v_)) {
    return array->data_ && array->data_.use_count() == 1;
  }
  if (const auto* table = std::get_if<kObjectIndex>(&v_)) {
    return table->data_ && table->data_.use_count() == 1;
  }
  return false;
}

AnyValue* AnyValue::NextNestedContainer(std::size_t& next) noexcept {
  if (auto* array = std::get_if<kArrayIndex>(&v_)) {
    MixedArray::ItemVector& items = array->data_->items;
    for (; next < items.size(); ++next) {
      if (items[next].v_.index() >= kFirstContainerIndex && items[next].SolelyHoldsContainer()) {
        return &items[next++];
      }
    }
  } else if (auto* table = std::get_if<kObjectIndex>(&v_)) {
    HashTable::Entries& entries = table->data_->entries;
    for (; next < entries.size(); ++next) {
      AnyValue& value = entries[next].second;
      if (value.v_.index() >= kFirstContainerIndex && value.SolelyHoldsContainer()) {
        ++next;
        return &value;
      }
    }
  }
  return nullptr;
}

AnyValue::AnyValue(AnyValue&& other) noexcept : v_(std::move(other.v_)) {
  // A moved-from text is empty whatever the library does with moved strings (a pooled one is).
  if (auto* text = std::get_if<std::wstring>(&other.v_)) text->clear();
}

// The source may live inside the container this value holds (`v = v[0]`), and the variant
// destroys the old contents before it builds the new ones: such a value takes the source out
// first. A scalar or a text holds nothing the source could live in.
AnyValue& AnyValue::operator=(const AnyValue& other) {
  if (this == &other) return *this;
  if (v_.index() >= kFirstContainerIndex) {
    Storage copy(other.v_);
    v_ = std::move(copy);
  } else {
    v_ = other.v_;
  }
  return *this;
}

AnyValue& AnyValue::operator=(AnyValue&& other) noexcept {
  if (this == &other) return *this;
  if (v_.index() >= kFirstContainerIndex) {
    AnyValue taken(std::move(other));
    v_ = std::move(taken.v_);
  } else {
    v_ = std::move(other.v_);
    if (auto* text = std::get_if<std::wstring>(&other.v_)) text->clear();
  }
  return *this;
}

AnyValue& AnyValue::operator=(std::nullptr_t) noexcept {
  v_.emplace<0>();
  return *this;
}

AnyValue& AnyValue::operator=(bool value) noexcept {
  v_.emplace<1>(value);
  return *this;
}

AnyValue& AnyValue::operator=(long value) noexcept {
  v_.emplace<2>(value);
  return *this;
}

AnyValue& AnyValue::operator=(double value) noexcept {
  v_.emplace<3>(value);
  return *this;
}

// As above, the argument may live inside the old contents (an element's text, a member's
// array): it is moved into a local before they go.
AnyValue& AnyValue::operator=(std::wstring&& text) noexcept {
  std::wstring taken(std::move(text));
  v_.emplace<4>(std::move(taken));
  return *this;
}

AnyValue& AnyValue::operator=(MixedArray&& array) {
  MixedArray taken(std::move(array));
  v_.emplace<kArrayIndex>(std::move(taken));
  return *this;
}

AnyValue& AnyValue::operator=(HashTable&& table) {
  HashTable taken(std::move(table));
  v_.emplace<kObjectIndex>(std::move(taken));
  return *this;
}

AnyValue::ValueType AnyValue::Type() const noexcept {
  if (v_.valueless_by_exception()) return kValueless;
  const std::size_t index = v_.index();
  if (index < kDocumentTextIndex) return static_cast<ValueType>(index);
  return static_cast<ValueType>(index - 1);  // both forms of text read as one kind
}

const wchar_t* AnyValue::TypeName(ValueType type) noexcept {
  static constexpr const wchar_t* kNames[] = {L"null", L"bool",  L"int",   L"float",
                                              L"text", L"array", L"object"};
  const int n = static_cast<int>(type);
  return n >= 0 && n <= 6 ? kNames[n] : L"unknown";
}

void AnyValue::ThrowWrongType(ValueType requested) const {
  throw AnyValueWrongTypeException(Format(StringView(L"Тип значения AnyValue - %1% и его нельзя "
                                                     L"получить как %2%"),
                                          StringView(TypeName(Type())),
                                          StringView(TypeName(requested))));
}

bool AnyValue::GetBool() const {
  if (const bool* b = std::get_if<1>(&v_)) return *b;
  ThrowWrongType(ValueType::Bool);
}

std::int64_t AnyValue::GetInt() const {
  if (const std::int64_t* i = std::get_if<2>(&v_)) return *i;
  ThrowWrongType(ValueType::Int);
}

double AnyValue::GetFloat() const {
  if (const double* d = std::get_if<3>(&v_)) return *d;
  ThrowWrongType(ValueType::Float);
}

ValueText AnyValue::GetText() const {
  if (const std::wstring* t = std::get_if<kTextIndex>(&v_)) return ValueText(t->data(), t->size());
  if (const auto* t = std::get_if<kDocumentTextIndex>(&v_)) return ValueText(t->data(), t->size());
  ThrowWrongType(ValueType::Text);
}

std::optional<std::wstring> AnyValue::TryGetText() const {
  if (const std::wstring* t = std::get_if<kTextIndex>(&v_)) return *t;
  if (const auto* t = std::get_if<kDocumentTextIndex>(&v_))
    return std::wstring(t->data(), t->size());
  return std::nullopt;
}

const MixedArray& AnyValue::GetArray() const {
  const auto* held = std::get_if<kArrayIndex>(&v_);
  if (!held) ThrowWrongType(ValueType::Array);
  return *held;
}

const HashTable& AnyValue::GetObject() const {
  const auto* held = std::get_if<kObjectIndex>(&v_);
  if (!held) ThrowWrongType(ValueType::Object);
  return *held;
}

// The container is this value's own object; it copies shared elements on its own first change, so
// the other holders keep seeing what they saw.
MixedArray& AnyValue::GetArray() {
  auto* held = std::get_if<kArrayIndex>(&v_);
  if (!held) ThrowWrongType(ValueType::Array);
  return *held;
}

HashTable& AnyValue::GetObject() {
  auto* held = std::get_if<kObjectIndex>(&v_);
  if (!held) ThrowWrongType(ValueType::Object);
  return *held;
}

const MixedArray& AnyValue::ArrayRef() const { return GetArray(); }

const HashTable& AnyValue::ObjectRef() const { return GetObject(); }

MixedArray& AnyValue::ArrayRef() { return GetArray(); }

AnyValue& AnyValue::operator[](std::size_t index) { return GetArray().At(index); }

AnyValue& AnyValue::operator[](StringView key) { return GetObject().At(key); }

const AnyValue& AnyValue::At(StringView key) const { return GetObject().At(key); }

const AnyValue& AnyValue::At(const wchar_t* key, std::size_t length) const {
  return GetObject().At(StringView(key, length));
}

bool AnyValue::operator==(const AnyValue& other) const {
  const ValueType a = Type();
  const ValueType b = other.Type();
  if (a == kValueless || b == kValueless) return false;
  if (a != b) {
    if (a == ValueType::Int && b == ValueType::Float) {
      return static_cast<double>(std::get<2>(v_)) == std::get<3>(other.v_);
    }
    if (a == ValueType::Float && b == ValueType::Int) {
      return std::get<3>(v_) == static_cast<double>(std::get<2>(other.v_));
    }
    return false;
  }
  switch (a) {
    case ValueType::Null:
      return true;
    case ValueType::Bool:
      return std::get<1>(v_) == std::get<1>(other.v_);
    case ValueType::Int:
      return std::get<2>(v_) == std::get<2>(other.v_);
    case ValueType::Float:
      // IEEE equality: +0 equals -0, an infinity equals itself, a not-a-number nothing.
      return std::get<3>(v_) == std::get<3>(other.v_);
    case ValueType::Text:
      return GetText().sv() == other.GetText().sv();
    case ValueType::Array:
      return GetArray() == other.GetArray();
    case ValueType::Object:
      return GetObject() == other.GetObject();
  }
  return false;
}

int AnyValue::Compare(const AnyValue& other) const {
  const ValueType a = Type();
  const ValueType b = other.Type();
  const bool a_number = a == ValueType::Int || a == ValueType::Float;
  const bool b_number = b == ValueType::Int || b == ValueType::Float;
  if (a_number && b_number && a != b) {
    const double x = a == ValueType::Int ? static_cast<double>(std::get<2>(v_)) : std::get<3>(v_);
    const double y =
        b == ValueType::Int ? static_cast<double>(std::get<2>(other.v_)) : std::get<3>(other.v_);
    return CompareFloats(x, y);
  }
  if (a != b) return KindRank(a) < KindRank(b) ? -1 : 1;
  switch (a) {
    case ValueType::Bool: {
      const bool x = std::get<1>(v_);
      const bool y = std::get<1>(other.v_);
      return x == y ? 0 : (x ? 1 : -1);
    }
    case ValueType::Int: {
      const std::int64_t x = std::get<2>(v_);
      const std::int64_t y = std::get<2>(other.v_);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    case ValueType::Float:
      return CompareFloats(std::get<3>(v_), std::get<3>(other.v_));
    case ValueType::Text:
      return CompareTexts(GetText(), other.GetText());
    case ValueType::Array:
      return GetArray().Compare(other.GetArray());
    case ValueType::Object:
      return GetObject().Compare(other.GetObject());
    default:
      return 0;  // null with null, and two valueless values
  }
}

void AnyValue::WriteJson(Allocator<wchar_t>& out, unsigned indent, unsigned level) const {
  AllocatorHold hold(&out);
  out.end = out.start;
  detail::AppendJson(*this, out, indent, level);
}

std::wstring AnyValue::ToString() const {
  std::wstring text;
  StlContainerAllocator<std::wstring> window(text, 0);
  WriteJson(window);
  return text;
}

AnyValue AnyValue::FromString(StringView text) {
  AnyValue value;
  const ParseErrorHandler handler(&ThrowBadString);
  const std::size_t last = detail::ParseJsonValue(value, text.data(), text.size(), 0, handler, 0);
  const std::size_t trailing = detail::SkipSpaces(text.data(), text.size(), last + 1);
  if (trailing != detail::kNoPosition) {
    const std::wstring reason =
        Format(StringView(L"Непробельные символы после распознанного значения типа %1%."),
               StringView(TypeName(value.Type())));
    detail::ReportJsonError(detail::JsonParser::Value, text.data(), text.size(), trailing, reason,
                            handler);
  }
  return value;
}

std::size_t AnyValue::Parse(StringView text, ParseErrorHandler handler) {
  return ParseValue(text.data(), text.size(), 0, handler);
}

std::size_t AnyValue::Parse(const char* bytes, std::size_t length, Encoding::Type encoding,
                            ParseErrorHandler handler) {
  if (encoding == Encoding::Utf8) {
    // Read straight from the bytes; any text that reader leaves (an error among them) is read
    // again below, so errors and their positions stay those of the decoded text.
    AnyValue parsed;
    const std::size_t last = detail::ParseJsonUtf8Value(parsed, bytes, length);
    if (last != ParseFailedPosition) {
      *this = std::move(parsed);
      return last;
    }
  }
  // Messages and configuration documents are usually short: decode them on the stack.
  StackString<512> decoded;
  StlContainerAllocator<StackString<512>> window(decoded, 0);
  StringView text;
  {
    AllocatorHold hold(&window);
    text = StringEncoder::Decode(window, bytes, length, encoding);
  }
  return ParseValue(decoded.data(), text.size(), 0, handler);
}

std::size_t AnyValue::Parse(BinaryStringView bytes, Encoding::Type encoding,
                            ParseErrorHandler handler) {
  return Parse(bytes.data(), bytes.size(), encoding, handler);
}

std::size_t AnyValue::ParseValue(const wchar_t* text, std::size_t length, std::size_t start,
                                 ParseErrorHandler handler) {
  if (!handler) handler = ParseErrorHandler(&ThrowBadString);
  AnyValue parsed;
  const std::size_t last = detail::ParseJsonValue(parsed, text, length, start, handler, 0);
  if (last != ParseFailedPosition) *this = std::move(parsed);
  return last;
}

void ToString(AnyValue::ValueType type, Allocator<wchar_t>& out) {
  ToString(static_cast<int>(type), out);
}

std::ostream& operator<<(std::ostream& stream, const AnyValue& value) {
  const std::string bytes = ToUtf8(value.ToString());
  return stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::istream& operator>>(std::istream& stream, AnyValue& value) {
  std::string word;
  if (stream >> word) {
    const std::wstring text = DecodeToString<Encoding::Utf8>(word, ExceptionThrowPolicy{});
    value.Parse(text);
  }
  return stream;
}

std::wistream& operator>>(std::wistream& stream, AnyValue& value) {
  std::wstring word;
  if (stream >> word) value.Parse(word);
  return stream;
}

}  // namespace quor
