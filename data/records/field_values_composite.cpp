// The cells of JSON objects, RPC files, sorting lists, list navigations and navigation results.
#include <istream>
#include <ostream>
#include <vector>

#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/format.h"
#include "core/text/from_string.h"
#include "core/text/internal_error.h"
#include "core/values/any_value.h"
#include "core/values/rpc_file.h"
#include "data/records/detail/field_value_impl.h"
#include "data/records/navigation.h"
#include "data/records/navigation_result.h"

namespace quor {
namespace detail {

namespace {

// What a value prints through its ToString(value, window) overload.
template <class T>
std::wstring TextOf(const T& value) {
  return quor::Format(L"%1%", value);
}

// A file whose content stream is gone has nothing to read; said as RpcFile says it.
std::istream& ContentOf(const RpcFile& file) {
  if (!file.Stream()) throw Exception(-1, L"Null pointer passed to RpcFile");
  return *file.Stream();
}

}  // namespace

// The rules of the values that have no order.
template <class T>
struct UnorderedRules {
  static T Zero() { return T{}; }
  static std::wstring Text(const T& value) { return TextOf(value); }
  static bool Equal(const T& a, const T& b) { return a == b; }
  static bool Less(const T&, const T&) { ThrowNoComparison(); }
};

template <>
struct CellRules<AnyValue> {
  static AnyValue Zero() { return AnyValue(); }
  static std::wstring Text(const AnyValue& value) { return value.ToString(); }
  // One JSON value and nothing but white space after it.
  static AnyValue Parse(StringView text, const AnyValue&) {
    try {
      return AnyValue::FromString(text);
    } catch (const DeStringifyError&) {
      throw;
    } catch (const Exception& error) {
      RethrowAsDeStringifyError(error);
    }
  }
  static void Write(std::ostream& stream, const AnyValue& value) { stream << value; }
  // One word, whose text after the first JSON value is not looked at.
  static bool Read(std::istream& stream, const AnyValue&, AnyValue& out) {
    stream >> out;
    return true;
  }
  static bool Equal(const AnyValue& a, const AnyValue& b) { return a == b; }
  static bool Less(const AnyValue& a, const AnyValue& b) { return a.Compare(b) < 0; }
};

template <>
struct CellRules<RpcFile> : UnorderedRules<RpcFile> {
  static RpcFile Zero() { return RpcFile(); }
  static std::wstring Text(const RpcFile& file) { return file.ToString(); }
  // The whole content every time: the shared stream is read from its start, whatever an earlier
  // read left behind.
  static void Write(std::ostream& stream, const RpcFile& file) {
    std::istream& content = ContentOf(file);
    content.clear();
    content.seekg(0);
    stream << file;
  }
  static bool Read(std::istream& stream, const RpcFile&, RpcFile& out) {
    stream >> out;
    return true;
  }
};

template <>
struct CellRules<std::vector<dbi::ColumnSortParameters>>
    : UnorderedRules<std::vector<dbi::ColumnSortParameters>> {
  using List = std::vector<dbi::ColumnSortParameters>;
  static void Write(std::ostream&, const List&) {}
  // The streams carry no list: the value becomes the empty list.
  static bool Read(std::istream&, const List&, List& out) {
    out.clear();
    return true;
  }
};

template <>
struct CellRules<dbi::Navigation> : UnorderedRules<dbi::Navigation> {
  static dbi::Navigation Parse(StringView text, const dbi::Navigation&) {
    return FromString<dbi::Navigation>(text);
  }
  static void Write(std::ostream&, const dbi::Navigation&) {}
  // The streams carry no navigation: the value becomes the empty one.
  static bool Read(std::istream&, const dbi::Navigation&, dbi::Navigation& out) {
    out = dbi::Navigation();
    return true;
  }
};

template <>
struct CellRules<dbi::NavigationResult> : UnorderedRules<dbi::NavigationResult> {
  static dbi::NavigationResult Parse(StringView text, const dbi::NavigationResult&) {
    return FromString<dbi::NavigationResult>(text);
  }
  static void Write(std::ostream& stream, const dbi::NavigationResult& value) { stream << value; }
  static bool Read(std::istream&, const dbi::NavigationResult&, dbi::NavigationResult& out) {
    out = dbi::NavigationResult();
    return true;
  }
};

}  // namespace detail

// The wide stream is read straight into the stored value after the write check.
template <>
void FieldValue<AnyValue>::ReadFromWide(std::wistream& stream) {
  CheckWritable();
  AnyValue local = value_;
  stream >> local;
  value_ = std::move(local);
  MarkHasValue();
}

template <>
void FieldValue<RpcFile>::FromString(StringView) {
  ThrowInternalError(-1, L"Метод FieldValue<RpcFile>::FromString запрещен.");
}

// The wide content replaces the file's content and size; its name and texts stay.
template <>
void FieldValue<RpcFile>::ReadFromWide(std::wistream& stream) {
  CheckWritable();
  RpcFile local = value_;
  stream >> local;
  value_ = std::move(local);
  MarkHasValue();
}

template <>
void FieldValue<std::vector<dbi::ColumnSortParameters>>::FromString(StringView) {
  ThrowInternalError(-1, L"Метод FieldValue<SortingList>::FromString запрещен.");
}

// Nothing is read from a wide stream: the stored value stays and counts as the value.
#define QUOR_KEEP_ON_WIDE_READ(T)                                 \
  template <>                                                     \
  void FieldValue<T>::ReadFromWide(std::wistream&) {              \
    CheckWritable();                                              \
    MarkHasValue();                                               \
  }
QUOR_KEEP_ON_WIDE_READ(std::vector<dbi::ColumnSortParameters>)
QUOR_KEEP_ON_WIDE_READ(dbi::Navigation)
QUOR_KEEP_ON_WIDE_READ(dbi::NavigationResult)
#undef QUOR_KEEP_ON_WIDE_READ

template class FieldValue<AnyValue>;
template class FieldValue<RpcFile>;
template class FieldValue<std::vector<dbi::ColumnSortParameters>>;
template class FieldValue<dbi::Navigation>;
template class FieldValue<dbi::NavigationResult>;

}  // namespace quor
