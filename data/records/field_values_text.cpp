// The cells of texts, XML documents, uuids, tri-state flags, flag masks, binary data, file
// descriptions and untyped pointers.
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <iterator>

#include "core/text/encoding.h"
#include "core/text/flags.h"
#include "core/text/internal_error.h"
#include "core/text/opt_array_io.h"
#include "core/text/uuid.h"
#include "core/text/writers.h"
#include "core/text/xml_info.h"
#include "core/values/binary.h"
#include "core/values/flags_mask.h"
#include "data/records/detail/field_value_impl.h"
#include "data/records/field_value_types.h"

namespace quor {
namespace detail {

namespace {

// What a writer of the window kind produces, as a new string.
template <class Write>
std::wstring WindowText(Write&& write) {
  std::wstring text;
  StlContainerAllocator<std::wstring> window(text, 0);
  write(window);
  window.Fit();
  return text;
}

std::wstring ReadCp1251(std::istream& stream) {
  std::string bytes;
  ReadAll(stream, bytes);
  return DecodeToString<Encoding::Windows1251>(bytes, ExceptionThrowPolicy{});
}

std::wstring ReadAllWide(std::wistream& stream) {
  return std::wstring(std::istreambuf_iterator<wchar_t>(stream), {});
}

}  // namespace

// The streamed rules of values that have no order of their own.
template <class T>
struct BasicRules : StreamedRules<T> {
  static bool Less(const T&, const T&) { ThrowNoComparison(); }
};

// Byte streams carry Windows-1251; a read takes the whole stream.
template <>
struct CellRules<std::wstring> : BasicRules<std::wstring> {
  static std::wstring Text(const std::wstring& value) { return value; }
  static void Write(std::ostream& stream, const std::wstring& value) {
    stream << EncodeToString<Encoding::Windows1251>(value, ExceptionThrowPolicy{});
  }
  static bool Read(std::istream& stream, const std::wstring&, std::wstring& out) {
    out = ReadCp1251(stream);
    return true;
  }
  static bool ReadWide(std::wistream& stream, const std::wstring&, std::wstring& out) {
    out = ReadAllWide(stream);
    return true;
  }
  static bool Less(const std::wstring& a, const std::wstring& b) { return a < b; }
};

template <>
struct CellRules<XmlInfo> : BasicRules<XmlInfo> {
  static std::wstring Text(const XmlInfo& value) { return value.Text(); }
  static bool Read(std::istream& stream, const XmlInfo&, XmlInfo& out) {
    out = XmlInfo(ReadCp1251(stream));
    return true;
  }
  static bool ReadWide(std::wistream& stream, const XmlInfo&, XmlInfo& out) {
    out = XmlInfo(ReadAllWide(stream));
    return true;
  }
};

template <>
struct CellRules<boost::uuids::uuid> : BasicRules<boost::uuids::uuid> {
  static boost::uuids::uuid Zero() { return boost::uuids::uuid{}; }
  static std::wstring Text(const boost::uuids::uuid& value) { return ToWString(value); }
  // Bytes compared as unsigned values from the first.
  static bool Less(const boost::uuids::uuid& a, const boost::uuids::uuid& b) { return a < b; }
};

template <>
struct CellRules<TriFlags> : BasicRules<TriFlags> {
  static std::wstring Text(const TriFlags& value) {
    return WindowText([&](Allocator<wchar_t>& out) { Flags::ToString(value, out); });
  }
  static TriFlags Parse(StringView text, const TriFlags&) { return Flags::FromString(text); }
  static bool Less(const TriFlags& a, const TriFlags& b) { return a.bits < b.bits; }
};

template <>
struct CellRules<FlagsMask> : BasicRules<FlagsMask> {
  static std::wstring Text(const FlagsMask& value) {
    return WindowText([&](Allocator<wchar_t>& out) { value.ToString(out); });
  }
};

template <>
struct CellRules<Binary> : BasicRules<Binary> {
  static std::wstring Text(const Binary& value) {
    return WindowText([&](Allocator<wchar_t>& out) { value.ToString(out); });
  }
  static void Write(std::ostream& stream, const Binary& value) { value.WriteTo(stream); }
  static bool Read(std::istream& stream, const Binary&, Binary& out) {
    out.ReadFrom(stream, 0);
    return true;
  }
  static bool ReadWide(std::wistream& stream, const Binary&, Binary& out) {
    out.ReadFrom(stream);
    return true;
  }
  static bool Equal(const Binary& a, const Binary& b) { return a.Compare(b); }
};

// Any text other than "null" stands for an empty description.
template <>
struct CellRules<BlobInfo> : BasicRules<BlobInfo> {
  static std::wstring Text(const BlobInfo&) { return L"BLOB"; }
  static BlobInfo Parse(StringView, const BlobInfo&) { return BlobInfo{}; }
  static void Write(std::ostream& stream, const BlobInfo&) { stream << "BLOB"; }
};

template <>
struct CellRules<void*> : BasicRules<void*> {
  static void* Zero() { return nullptr; }
  static std::wstring Text(void* value) {
    return WindowText([&](Allocator<wchar_t>& out) { detail::WritePointer(value, out); });
  }
};

}  // namespace detail

// A text cell takes every text as it is, "null" included.
template <>
void FieldValue<std::wstring>::FromString(StringView text) {
  CheckWritable();
  value_ = text.str();
  MarkHasValue();
}

template <>
void FieldValue<Binary>::FromString(StringView) {
  ThrowInternalError(-1, L"Метод FieldValue<Binary>::FromString запрещен.");
}

// The flag cell's NULL also forgets every flag.
template <>
void FieldValue<TriFlags>::SetNull() {
  FieldData::SetNull();
  value_ = TriFlags{};
}

// The streams carry no file description: a read leaves an empty one.
template <>
void FieldValue<BlobInfo>::ReadFrom(std::istream&) {
  CheckWritable();
  MarkHasValue();
  value_ = BlobInfo{};
}

template <>
void FieldValue<BlobInfo>::ReadFromWide(std::wistream&) {
  CheckWritable();
  MarkHasValue();
}

template class FieldValue<std::wstring>;
template class FieldValue<XmlInfo>;
template class FieldValue<boost::uuids::uuid>;
template class FieldValue<TriFlags>;
template class FieldValue<FlagsMask>;
template class FieldValue<Binary>;
template class FieldValue<BlobInfo>;
template class FieldValue<void*>;

}  // namespace quor
