// quor::dbi::Navigation: which slice of its result a list call returns: a page, a window at an
// offset, a window next to a known row (a record of key fields), nothing in particular, or one
// navigation per root of a hierarchical listing. Over the wire it travels as a navigation record.
//   Record request;  request.AddField(L"Страница", FieldType::Int32, 0).SetInt32(2);
//   request.AddField(L"РазмерСтраницы", FieldType::Int64, 0).SetInt64(25);
//   Navigation page(request);       // ntPAGE, offset 50, has-more true
//   Format(L"%1%", page) == L"{ РазмерСтраницы: 25, Страница: 2, ЕстьЕще: true }"
// Beside it travels the sorting list, a vector of ColumnSortParameters.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/text/from_string.h"
#include "core/text/string_view.h"
#include "data/records/record.h"
#include "data/records/record_set.h"

namespace quor {

template <class C>
class Allocator;

namespace dbi {

enum NavigationType : std::int32_t {
  ntPAGE = 0,
  ntOFFSET = 1,
  ntPOSITION = 2,
  ntNULL = 3,
  ntMULTI_ROOT = 4,
};

enum NavigationOrder : std::int32_t {
  after = 0,
  before = 1,
  both = 2,
};

// One entry of a sorting list: the column, `o` and `l` (non-zero = true).
struct ColumnSortParameters {
  std::wstring n;
  std::int32_t o = 0;
  std::int32_t l = 0;
  friend bool operator==(const ColumnSortParameters&, const ColumnSortParameters&) = default;
};

class Navigation {
 public:
  struct Page {
    bool has_more = true;
    std::int64_t page_size = 0;
    std::int32_t offset = 0;
    std::int32_t page = 0;
    friend bool operator==(const Page&, const Page&) = default;
  };
  struct Offset {
    bool has_more = true;
    std::int64_t limit = 0;
    std::int32_t offset = 0;
    friend bool operator==(const Offset&, const Offset&) = default;
  };
  struct Position {
    bool has_more = true;
    std::int64_t limit = 0;
    std::shared_ptr<Record> position;  // empty: no known row
    NavigationOrder order = after;
  };
  struct Null {
    friend bool operator==(Null, Null) = default;
  };

  // ntNULL.
  Navigation() = default;
  // The kind of the value given.
  explicit Navigation(Page page) : value_(page) {}
  explicit Navigation(Offset offset) : value_(offset) {}
  explicit Navigation(Position position) : value_(std::move(position)) {}
  // ntMULTI_ROOT: one row per root with at least "id" and "nav" (a Navigation field).
  explicit Navigation(RecordSet roots) : value_(std::move(roots)) {}
  // From a navigation record; every malformed record is an internal error.
  explicit Navigation(const Record& record);

  // Shares the position record, copies the roots. When the roots cannot be copied the target is
  // left ntNULL.
  Navigation(const Navigation& other) = default;
  Navigation& operator=(const Navigation& other);
  Navigation(Navigation&& other) noexcept = default;
  Navigation& operator=(Navigation&& other) noexcept = default;

  NavigationType GetType() const noexcept { return static_cast<NavigationType>(value_.index()); }
  bool IsNull() const noexcept { return GetType() == ntNULL; }

  // The properties; a kind without the property is an internal error, except that ntNULL reads
  // the numbers as 0 and IsNext as false.
  std::int64_t GetLimit() const;
  std::int64_t GetRecsOnPage() const;
  std::int32_t GetPage() const;
  std::int32_t GetOffset() const;
  bool IsNext() const;
  const std::shared_ptr<Record>& GetPosition() const;
  NavigationOrder GetOrder() const;
  const RecordSet& GetRootsRecordSet() const;

  // The navigation record of a page, offset or position navigation.
  Record ToRecord() const;
  // The roots with each "nav" replaced by its navigation record (a Record field, last).
  RecordSet RootsToRecordSet() const;

  // Same kind and equal data; positions by record equality, roots by record-set equality.
  bool operator==(const Navigation& other) const;

  // "ntPAGE" ... "ntMULTI_ROOT"; "unknown" for any other number.
  static const wchar_t* TypeName(NavigationType type) noexcept;
  // "after", "before", "both"; an order outside them is an internal error.
  static const wchar_t* OrderName(NavigationOrder order);

 private:
  // Indexed by kind.
  using Value = std::variant<Page, Offset, Position, Null, RecordSet>;

  [[noreturn]] void ThrowUnavailable(const wchar_t* property) const;

  Value value_{Null{}};
};

}  // namespace dbi

// "{ РазмерСтраницы: 25, Страница: 2, ЕстьЕще: true }"; "{  }" for ntNULL and ntMULTI_ROOT.
void ToString(const dbi::Navigation& navigation, Allocator<wchar_t>& out);
// "[{ l:false, n:\"Дата\", o:true }]"; "[]" when empty. Names are written as they are.
void ToString(const std::vector<dbi::ColumnSortParameters>& list, Allocator<wchar_t>& out);

// The formatter finds the writers of the navigation values beside them.
namespace dbi {
using quor::ToString;
}  // namespace dbi

// A text never describes a navigation: every text gives ntNULL.
template <>
struct DeStringify<dbi::Navigation> {
  static dbi::Navigation FromString(const StringView&) { return {}; }
};

}  // namespace quor
