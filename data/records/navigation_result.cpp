/*
 * Answers typed questions about the slice a list call returned and turns the answer into text. A
 * stored kind says how to read the variant, and the getters pass one check of that kind before
 * they touch it. The wide writer and the narrow stream share one text function, which switches on
 * the kind and calls only getters that fit it, so writing a result does not trip the check.
 */
#include "data/records/navigation_result.h"

#include <ostream>

#include "core/text/allocator.h"
#include "core/text/encoding.h"
#include "core/text/format.h"
#include "core/text/internal_error.h"

namespace quor {

namespace {

const wchar_t* NavigationBoolText(bool value) { return value ? L"true" : L"false"; }

}  // namespace

namespace dbi {

namespace {

constexpr wchar_t kWrongKindText[] =
    L"Чтение результата навигации неподходящего типа. Метод \"%1%\" доступен только для "
    L"NavigationResult типа \"%2%\", а был вызван для типа \"%3%\"";

}  // namespace

// Runs before each std::get, so a wrong kind ends in a readable message: GetRecCount on
// nrHAVE_DATA reports nrREC_COUNT as needed and nrHAVE_DATA as found.
void NavigationResult::Require(NavigationResultType needed, const wchar_t* getter) const {
  if (type_ == needed) return;
  ThrowInternalError(Format(kWrongKindText, getter, TypeName(needed), TypeName(type_)));
}

bool NavigationResult::GetIsNext() const {
  Require(nrIS_NEXT, L"GetIsNext");
  // The alternative's index is the kind's number minus one: nrIS_NEXT (1) reads alternative 0,
  // nrMULTI_ROOT (4) reads alternative 3.
  return std::get<0>(value_);
}

std::int64_t NavigationResult::GetRecCount() const {
  Require(nrREC_COUNT, L"GetRecCount");
  return std::get<1>(value_);
}

bool NavigationResult::HaveDataBefore() const {
  Require(nrHAVE_DATA, L"HaveDataBefore");
  return std::get<2>(value_).first;
}

bool NavigationResult::HaveDataAfter() const {
  Require(nrHAVE_DATA, L"HaveDataAfter");
  return std::get<2>(value_).second;
}

const RecordSet& NavigationResult::RootsRecordSet() const {
  Require(nrMULTI_ROOT, L"RootsRecordSet");
  return std::get<3>(value_);
}

std::wstring NavigationResult::TypeName(NavigationResultType type) {
  switch (type) {
    case nrNONE:
      return L"nrNONE";
    case nrIS_NEXT:
      return L"nrIS_NEXT";
    case nrREC_COUNT:
      return L"nrREC_COUNT";
    case nrHAVE_DATA:
      return L"nrHAVE_DATA";
    case nrMULTI_ROOT:
      return L"nrMULTI_ROOT";
  }
  return Format(L"Результат навигации типа %1%", static_cast<int>(type));
}

bool NavigationResult::operator==(const NavigationResult& other) const {
  // The variant alone cannot tell nrNONE from nrIS_NEXT with false, since both hold false in
  // alternative 0, so the kinds are compared too.
  return type_ == other.type_ && value_ == other.value_;
}

}  // namespace dbi

namespace {

std::wstring ResultText(const dbi::NavigationResult& result) {
  using namespace dbi;
  switch (result.GetType()) {
    case nrNONE:
      return L"None";
    case nrIS_NEXT:
      return std::wstring(L"IsNext: ") + NavigationBoolText(result.GetIsNext());
    case nrREC_COUNT:
      return L"RecCount: " + std::to_wstring(result.GetRecCount());
    case nrHAVE_DATA:
      return std::wstring(L"HaveDataBefore: ") + NavigationBoolText(result.HaveDataBefore()) +
             L" HaveDataAfter: " + NavigationBoolText(result.HaveDataAfter());
    case nrMULTI_ROOT:
      return L"MultiRoot: " + Format(L"%1%", result.RootsRecordSet());
  }
  return {};
}

}  // namespace

void ToString(const dbi::NavigationResult& result, Allocator<wchar_t>& out) {
  const std::wstring text = ResultText(result);
  out.Write(text.data(), text.size());
}

std::ostream& operator<<(std::ostream& stream, const dbi::NavigationResult& result) {
  return stream << EncodeToString<Encoding::Utf8>(ResultText(result), ExceptionThrowPolicy{});
}

}  // namespace quor
