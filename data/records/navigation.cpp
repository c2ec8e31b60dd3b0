/*
 * Turns a navigation record into one of several variant kinds (page, offset, position) and back
 * into a record or readable text. The fields present in the record decide the kind, and the
 * required attributes are validated while the value is being built, so a bad record throws before
 * a Navigation exists. Afterwards the getters look at the active alternative and throw for a
 * property that the kind lacks, with neutral answers from some of them for the null kind. A
 * further kind holds a record set of roots, each with its own nested navigation, and is converted
 * by a separate method.
 */
#include "data/records/navigation.h"

#include "core/text/allocator.h"
#include "core/text/compare.h"
#include "core/text/format.h"
#include "core/text/internal_error.h"
#include "data/records/field_exceptions.h"

namespace quor {

namespace {

const wchar_t* BoolText(bool value) { return value ? L"true" : L"false"; }

// Serves both failures of the page size: a missing field and a negative number.
constexpr wchar_t kPageSizeMissing[] =
    L"Не найден обязательный атрибут записи  \"Навигация\" \"РазмерСтраницы\", который отвечает "
    L"за количество записей на странице и должен быть неотрицательным!";
constexpr wchar_t kLimitMissing[] = L"Не найден обязательный атрибут записи \"Навигация\" \"Limit\"!";
constexpr wchar_t kLimitNotPositive[] =
    L"Атрибут записи \"Навигация\" \"Limit\", который отвечает за количество запрашиваемых "
    L"записей, должен быть положительным!";
constexpr wchar_t kEmptyPosition[] =
    L"В поле \"Position\" должен быть указан непустой список ключевых полей!";
constexpr wchar_t kBadOrder[] =
    L"Атрибут записи \"Навигация\" \"Order\" имееет некорректное значение \"%1%\"!";
constexpr wchar_t kDirectionMissing[] =
    L"Не найден обязательный атрибут записи \"Навигация\" \"Direction\"!";
constexpr wchar_t kBadDirection[] =
    L"Атрибут записи \"Навигация\" \"Direction\" имееет некорректное значение \"%1%\"!";
constexpr wchar_t kPageMissing[] =
    L"Не найден обязательный атрибут записи \"Навигация\" \"Страница\", который отвечает за номер "
    L"выводимой страницы!";
constexpr wchar_t kBadOrderValue[] = L"Сериализация неожидаемого типа порядка навигации: %1%";
constexpr wchar_t kBadKind[] = L"Сериализация неподдерживаемого типа навигации: %1%";

// Letter case is ignored, so "ASC" and "asc" select the same order.
bool Is(StringView text, const wchar_t* word) {
  return EqualsNoCase(text, word, std::char_traits<wchar_t>::length(word));
}

// The first of the has-more fields present; true without any.
bool HasMoreOf(const Record& record) {
  for (const wchar_t* name : {L"ЕстьЕще", L"HaveMore", L"HasMore"}) {
    if (const Field* field = record.FindField(StringView(name))) return field->GetBool();
  }
  return true;
}

// "Limit": present and positive.
std::int64_t LimitOf(const Record& record) {
  const Field* limit = record.FindField(StringView(L"Limit"));
  if (!limit) ThrowInternalError(kLimitMissing);
  const std::int64_t value = limit->GetInt64();
  // Zero is refused here, unlike the page size, where zero is accepted.
  if (value <= 0) ThrowInternalError(kLimitNotPositive);
  return value;
}

// "Order" when present (it wins), else "Direction".
dbi::NavigationOrder OrderOf(const Record& record) {
  if (const Field* order = record.FindField(StringView(L"Order"))) {
    // An "Order" with an unknown word is an error even when a valid "Direction" is also present;
    // there is no falling back. The two fields have separate vocabularies, so "forward" is not
    // accepted in "Order".
    const std::wstring& text = order->GetValue<std::wstring>();
    if (Is(text, L"after") || Is(text, L"asc")) return dbi::after;
    if (Is(text, L"before") || Is(text, L"desc")) return dbi::before;
    if (Is(text, L"both")) return dbi::both;
    ThrowInternalError(Format(kBadOrder, text));
  }
  const Field* direction = record.FindField(StringView(L"Direction"));
  if (!direction) ThrowInternalError(kDirectionMissing);
  const std::wstring& text = direction->GetValue<std::wstring>();
  if (Is(text, L"forward")) return dbi::after;
  if (Is(text, L"backward")) return dbi::before;
  if (Is(text, L"bothways")) return dbi::both;
  ThrowInternalError(Format(kBadDirection, text));
}

// The kind is chosen by presence, in the order page, position, offset. A record with both
// "Position" and "Offset" becomes a position navigation and its offset is not read. The has-more
// flag is read first because all three kinds carry it.
dbi::Navigation FromRecord(const Record& record) {
  using dbi::Navigation;
  const bool has_more = HasMoreOf(record);
  if (const Field* page = record.FindField(StringView(L"Страница"))) {
    const Field* size = record.FindField(StringView(L"РазмерСтраницы"));
    if (!size) ThrowInternalError(kPageSizeMissing);
    const std::int64_t page_size = size->GetInt64();
    if (page_size < 0) ThrowInternalError(kPageSizeMissing);
    const std::int32_t number = page->GetInt32();
    // The offset is a 32-bit value: a product beyond it is an overflow, never a wrapped number.
    long long product = 0;
    // Two limits are tested in turn. Page size 50 and page 3 give offset 150. 100000 by 30000 is
    // 3000000000, which fits 64 bits and passes here, then fails in CheckedCast because it exceeds
    // 2147483647. The multiplication in double below serves the error report only.
    if (__builtin_mul_overflow(page_size, static_cast<std::int64_t>(number), &product)) {
      detail::ThrowCastOverflow(static_cast<double>(page_size) * number);
    }
    return Navigation(Navigation::Page{has_more, page_size, CheckedCast<std::int32_t>(product), number});
  }
  if (const Field* position = record.FindField(StringView(L"Position"))) {
    const dbi::NavigationOrder order = OrderOf(record);
    // A NULL position is valid and is kept as a null pointer, whereas a position record without
    // fields is an error. Limit and order are required in both cases.
    if (position->IsNull()) {
      return Navigation(Navigation::Position{has_more, LimitOf(record), nullptr, order});
    }
    const Record& keys = position->GetRecord();
    if (keys.GetFieldCount() == 0) ThrowInternalError(kEmptyPosition);
    const std::int64_t limit = LimitOf(record);
    // The keys are copied into a Record of their own, because the reference belongs to the source
    // record and may not outlive it.
    return Navigation(Navigation::Position{has_more, limit, std::make_shared<Record>(keys), order});
  }
  if (const Field* offset = record.FindField(StringView(L"Offset"))) {
    const std::int32_t value = offset->GetInt32();
    return Navigation(Navigation::Offset{has_more, LimitOf(record), value});
  }
  // Also the answer for a record with none of the three deciding fields, not only for a lost page
  // number.
  ThrowInternalError(kPageMissing);
}

}  // namespace

namespace dbi {

Navigation::Navigation(const Record& record) : Navigation(FromRecord(record)) {}

// The self test is needed because the next step destroys the current value, which would then be
// the source as well. If copying the other value throws, this navigation is left null, not with
// its former value.
Navigation& Navigation::operator=(const Navigation& other) {
  if (this == &other) return *this;
  value_.emplace<Null>();
  value_ = Value(other.value_);
  return *this;
}

// Gives "unknown" for an unexpected value instead of throwing: it is noexcept and helps to build
// the error text in ThrowUnavailable. OrderName, whose words go into records, throws.
const wchar_t* Navigation::TypeName(NavigationType type) noexcept {
  switch (type) {
    case ntPAGE:
      return L"ntPAGE";
    case ntOFFSET:
      return L"ntOFFSET";
    case ntPOSITION:
      return L"ntPOSITION";
    case ntNULL:
      return L"ntNULL";
    case ntMULTI_ROOT:
      return L"ntMULTI_ROOT";
  }
  return L"unknown";
}

const wchar_t* Navigation::OrderName(NavigationOrder order) {
  switch (order) {
    case after:
      return L"after";
    case before:
      return L"before";
    case both:
      return L"both";
  }
  ThrowInternalError(Format(kBadOrderValue, static_cast<int>(order)));
}

// Getters end with this call and have no return after it, so it must not come back normally.
void Navigation::ThrowUnavailable(const wchar_t* property) const {
  ThrowInternalError(std::wstring(L"Свойство ") + property + L" недоступно для навигации с типом " +
                     TypeName(GetType()));
}

// For a page navigation the limit is the page size. The null kind gives 0, and the roots kind
// throws.
std::int64_t Navigation::GetLimit() const {
  if (const auto* page = std::get_if<Page>(&value_)) return page->page_size;
  if (const auto* offset = std::get_if<Offset>(&value_)) return offset->limit;
  if (const auto* position = std::get_if<Position>(&value_)) return position->limit;
  if (IsNull()) return 0;
  ThrowUnavailable(L"Limit");
}

std::int64_t Navigation::GetRecsOnPage() const {
  if (const auto* page = std::get_if<Page>(&value_)) return page->page_size;
  if (IsNull()) return 0;
  ThrowUnavailable(L"RecsOnPage");
}

std::int32_t Navigation::GetPage() const {
  if (const auto* page = std::get_if<Page>(&value_)) return page->page;
  if (IsNull()) return 0;
  ThrowUnavailable(L"Page");
}

// A page navigation returns the offset computed when it was built. Unlike GetPage and GetLimit,
// the null kind throws here.
std::int32_t Navigation::GetOffset() const {
  if (const auto* page = std::get_if<Page>(&value_)) return page->offset;
  if (const auto* offset = std::get_if<Offset>(&value_)) return offset->offset;
  ThrowUnavailable(L"Offset");
}

bool Navigation::IsNext() const {
  if (const auto* page = std::get_if<Page>(&value_)) return page->has_more;
  if (const auto* offset = std::get_if<Offset>(&value_)) return offset->has_more;
  if (const auto* position = std::get_if<Position>(&value_)) return position->has_more;
  if (IsNull()) return false;
  ThrowUnavailable(L"IsNext");
}

// The pointer itself may be null, for a navigation built from a NULL "Position"; test it before
// use.
const std::shared_ptr<Record>& Navigation::GetPosition() const {
  if (const auto* position = std::get_if<Position>(&value_)) return position->position;
  ThrowUnavailable(L"Position");
}

NavigationOrder Navigation::GetOrder() const {
  if (const auto* position = std::get_if<Position>(&value_)) return position->order;
  ThrowUnavailable(L"Order");
}

// Refers to the set inside this navigation, so the reference ends with the next assignment to it.
const RecordSet& Navigation::GetRootsRecordSet() const {
  if (const auto* roots = std::get_if<RecordSet>(&value_)) return *roots;
  ThrowUnavailable(L"RootsRecordSet");
}

// Writes the field names that the record constructor reads, so the page, offset and position kinds
// can be read back. A page's offset is not written, since reading multiplies it out again. The
// null and roots kinds throw; roots go through RootsToRecordSet.
Record Navigation::ToRecord() const {
  Record record;
  if (const auto* page = std::get_if<Page>(&value_)) {
    record.AddField(StringView(L"РазмерСтраницы"), FieldType::Int64, 0).SetInt64(page->page_size);
    record.AddField(StringView(L"Страница"), FieldType::Int64, 0).SetInt64(page->page);
    record.AddField(StringView(L"ЕстьЕще"), FieldType::Boolean, 0).SetBool(page->has_more);
  } else if (const auto* offset = std::get_if<Offset>(&value_)) {
    record.AddField(StringView(L"Limit"), FieldType::Int64, 0).SetInt64(offset->limit);
    record.AddField(StringView(L"Offset"), FieldType::Int64, 0).SetInt64(offset->offset);
    record.AddField(StringView(L"ЕстьЕще"), FieldType::Boolean, 0).SetBool(offset->has_more);
  } else if (const auto* position = std::get_if<Position>(&value_)) {
    record.AddField(StringView(L"Position"), FieldType::Record, 0).SetRecord(position->position);
    record.AddField(StringView(L"Limit"), FieldType::Int64, 0).SetInt64(position->limit);
    record.AddField(StringView(L"Order"), FieldType::String, 0)
        .SetString(StringView(OrderName(position->order)));
    record.AddField(StringView(L"HaveMore"), FieldType::Boolean, 0).SetBool(position->has_more);
  } else {
    ThrowInternalError(Format(kBadKind, static_cast<int>(GetType())));
  }
  return record;
}

RecordSet Navigation::RootsToRecordSet() const {
  const RecordSet& roots = GetRootsRecordSet();
  // Works on a clone so that the source set keeps its own format. The old "nav" column is removed
  // before one of the same name is added with type Record.
  std::shared_ptr<RecordFormat> format = RecordFormat::Clone(*roots.GetFormat());
  format->RemoveField(StringView(L"nav"));
  format->AddField(StringView(L"nav"), FieldType::Record, 0);
  RecordSet result(std::move(format));
  for (const Record& root : roots) {
    Record& row = result.AppendRow();
    // Only "id" and "nav" are filled; further columns of the cloned format stay as AppendRow made
    // them. A root whose navigation is null or itself holds roots makes ToRecord throw, and no set
    // is returned.
    row.GetMutableField(StringView(L"id")).SetFromField(root.GetField(StringView(L"id")));
    row.GetMutableField(StringView(L"nav"))
        .SetRecord(root.GetField(StringView(L"nav")).GetNavigation().ToRecord());
  }
  return result;
}

bool Navigation::operator==(const Navigation& other) const {
  // Equal kinds are required first, so the std::get calls on the other side below ask for the
  // alternative it holds.
  if (GetType() != other.GetType()) return false;
  if (const auto* page = std::get_if<Page>(&value_)) return *page == std::get<Page>(other.value_);
  if (const auto* offset = std::get_if<Offset>(&value_)) {
    return *offset == std::get<Offset>(other.value_);
  }
  if (const auto* position = std::get_if<Position>(&value_)) {
    const Position& peer = std::get<Position>(other.value_);
    if (position->has_more != peer.has_more || position->limit != peer.limit ||
        position->order != peer.order) {
      return false;
    }
    // Two missing positions are equal, and a missing one differs from a present one. Past this
    // line both pointers can be dereferenced; the key records are compared by content, not by
    // address.
    if (!position->position || !peer.position) return !position->position && !peer.position;
    return position->position->Equals(*peer.position);
  }
  if (const auto* roots = std::get_if<RecordSet>(&value_)) {
    return *roots == std::get<RecordSet>(other.value_);
  }
  // Two null navigations end here and are equal.
  return true;
}

}  // namespace dbi

namespace {

// An offset navigation reads as { Limit: 10, Offset: 20, ЕстьЕще: true }. The null and roots kinds
// add nothing between the braces, so logging them does not throw as ToRecord would.
std::wstring NavigationText(const dbi::Navigation& navigation) {
  using dbi::Navigation;
  std::wstring text = L"{ ";
  switch (navigation.GetType()) {
    case dbi::ntPAGE:
      text += Format(L"РазмерСтраницы: %1%, Страница: %2%, ЕстьЕще: %3%",
                     navigation.GetRecsOnPage(), navigation.GetPage(),
                     BoolText(navigation.IsNext()));
      break;
    case dbi::ntOFFSET:
      text += Format(L"Limit: %1%, Offset: %2%, ЕстьЕще: %3%", navigation.GetLimit(),
                     navigation.GetOffset(), BoolText(navigation.IsNext()));
      break;
    case dbi::ntPOSITION: {
      const std::shared_ptr<Record>& position = navigation.GetPosition();
      text += L"Position: ";
      text += position ? Format(L"%1%", *position) : std::wstring(L"null");
      text += Format(L", Limit: %1%, Order: \"%2%\", HaveMore: %3%", navigation.GetLimit(),
                     Navigation::OrderName(navigation.GetOrder()), BoolText(navigation.IsNext()));
      break;
    }
    default:
      break;
  }
  return text + L" }";
}

}  // namespace

void ToString(const dbi::Navigation& navigation, Allocator<wchar_t>& out) {
  // The text is complete before the first write, so an exception while building it leaves the
  // output untouched.
  const std::wstring text = NavigationText(navigation);
  out.Write(text.data(), text.size());
}

// An empty list gives []. One entry with l = 0, n = id and o = 1 gives [{ l:false, n:"id", o:true
// }]; nonzero l and o both print as true.
void ToString(const std::vector<dbi::ColumnSortParameters>& list, Allocator<wchar_t>& out) {
  std::wstring text = L"[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i != 0) text += L", ";
    const dbi::ColumnSortParameters& entry = list[i];
    text += L"{ l:";
    text += BoolText(entry.l != 0);
    text += L", n:\"" + entry.n + L"\", o:";
    text += BoolText(entry.o != 0);
    text += L" }";
  }
  text += L"]";
  out.Write(text.data(), text.size());
}

}  // namespace quor
