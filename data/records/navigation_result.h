// quor::dbi::NavigationResult: what a list call answers about the slice it returned: nothing, whether
// more data follows, a record count, whether data lies before and after it, or the record set of
// the roots of a hierarchical listing. The kind and its value travel together in one tagged value.
//   NavigationResult result(true, false);        // nrHAVE_DATA
//   result.HaveDataBefore() == true;  Format(L"%1%", result) == L"HaveDataBefore: true HaveDataAfter: false"
//   result.GetRecCount();                        // internal error: the kind is nrHAVE_DATA
#pragma once

#include <concepts>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <variant>

#include "core/text/from_string.h"
#include "core/text/string_view.h"
#include "data/records/record_set.h"

namespace quor {

template <class C>
class Allocator;

namespace dbi {

enum NavigationResultType : std::int32_t {
  nrNONE = 0,
  nrIS_NEXT = 1,
  nrREC_COUNT = 2,
  nrHAVE_DATA = 3,
  nrMULTI_ROOT = 4,
};

class NavigationResult {
 public:
  // nrNONE.
  NavigationResult() = default;
  // nrIS_NEXT: whether more data follows.
  explicit NavigationResult(bool is_next) : type_(nrIS_NEXT), value_(is_next) {}
  // nrREC_COUNT: any integer but a Boolean is a record count.
  template <std::integral Count>
  requires(!std::same_as<Count, bool>)
  explicit NavigationResult(Count record_count)
      : type_(nrREC_COUNT), value_(std::in_place_index<1>, static_cast<std::int64_t>(record_count)) {}
  // nrHAVE_DATA.
  NavigationResult(bool data_before, bool data_after)
      : type_(nrHAVE_DATA), value_(std::in_place_index<2>, data_before, data_after) {}
  // nrMULTI_ROOT.
  explicit NavigationResult(RecordSet roots)
      : type_(nrMULTI_ROOT), value_(std::in_place_index<3>, std::move(roots)) {}

  NavigationResultType GetType() const noexcept { return type_; }
  // Each getter answers only for its kind; any other kind is an internal error naming the getter
  // and both kinds.
  bool GetIsNext() const;
  std::int64_t GetRecCount() const;
  bool HaveDataBefore() const;
  bool HaveDataAfter() const;
  const RecordSet& RootsRecordSet() const;

  // "nrNONE" ... "nrMULTI_ROOT"; "Результат навигации типа 7" for a number outside the kinds.
  static std::wstring TypeName(NavigationResultType type);

  // Same kind and equal values (root record sets by record-set equality).
  bool operator==(const NavigationResult& other) const;

 private:
  using Value = std::variant<bool, std::int64_t, std::pair<bool, bool>, RecordSet>;

  // The internal error of a getter called for another kind than `needed`.
  void Require(NavigationResultType needed, const wchar_t* getter) const;

  NavigationResultType type_ = nrNONE;
  Value value_{false};
};

}  // namespace dbi

// "None", "IsNext: true", "RecCount: -1", "HaveDataBefore: true HaveDataAfter: false",
// "MultiRoot: [...]"; nothing for a number outside the kinds.
void ToString(const dbi::NavigationResult& result, Allocator<wchar_t>& out);
// The text form in UTF-8.
std::ostream& operator<<(std::ostream& stream, const dbi::NavigationResult& result);

// The formatter finds the writer of a result beside it.
namespace dbi {
using quor::ToString;
}  // namespace dbi

// A text never describes a result: every text gives nrNONE.
template <>
struct DeStringify<dbi::NavigationResult> {
  static dbi::NavigationResult FromString(const StringView&) { return {}; }
};

}  // namespace quor
