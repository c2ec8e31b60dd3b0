/*
 * Manages the life of a field's value cell: building it, cloning it, borrowing it from another
 * field, moving it and freeing it, plus the checks and comparisons made on it. Two members steer
 * everything: a format reference, which is either a small type id or the address of a format, and
 * a cell pointer with its owned and borrowed marks. Init and InitFrom set these up, and FreeCell
 * takes the cell down according to the marks. Methods that need a cell go through Cell(), which
 * throws when there is none, while the noexcept queries answer for an empty field instead.
 */
#include "data/records/field.h"

#include <new>
#include <utility>

#include "core/text/exception.h"
#include "core/text/internal_error.h"
#include "data/records/field_exceptions.h"
#include "data/records/field_format.h"

namespace quor {

namespace {

// Exclusive bound: references 0 to 59 are read as type ids, and 60 upward is read as the address
// of a format. A new type id must stay below it, or it would be dereferenced as a pointer.
constexpr std::uintptr_t kLastBareId = 60;
constexpr wchar_t kNotInitializedText[] = L"Интерфейс поля используется до инициализации!";
constexpr wchar_t kUnnamedField[] = L"поле без имени";
constexpr wchar_t kNotNullableFieldText[] =
    L"Ошибка! Произошла попытка присвоить NULL-значение полю \"%1%\"! Данному полю запрещено "
    L"присваивать NULL!";

// The string is static because GetName returns a reference to it and NameView a view of it, both
// of which outlive the call.
const std::wstring& UnnamedField() {
  static const std::wstring name(kUnnamedField);
  return name;
}

// Which group an id belongs to for type checks; the id itself when it has none.
int TypeGroup(int id) noexcept {
  switch (id) {
    case FieldType::Int8:
    case FieldType::Int16:
    case FieldType::Int32:
    case FieldType::Int64:
    case FieldType::Link:
    case FieldType::ObjectId:
      // Group numbers are negative so that they cannot match a positive id handed back by the
      // default branch.
      return -1;
    case FieldType::Float:
    case FieldType::Double:
      return -2;
    case FieldType::Int64Array:
    case FieldType::Int16Array:
    case FieldType::Int32Array:
      return -3;
    case FieldType::FloatArray:
    case FieldType::DoubleArray:
      return -4;
    default:
      return id;
  }
}

// The cell class an id is built with, for the exact test of the cell accessors.
int CellClassOf(int id) noexcept {
  switch (id) {
    case FieldType::Int8:
    case FieldType::Int16:
    case FieldType::Int32:
    case FieldType::Int64:
      return FieldType::Int64;
    case FieldType::Float:
      return FieldType::Double;
    case FieldType::Int16Array:
    case FieldType::Int32Array:
      return FieldType::Int64Array;
    case FieldType::FloatArray:
      return FieldType::DoubleArray;
    // Link and ObjectId land here and keep their own ids, although TypeGroup puts them with the
    // integers. CheckCellType relies on this difference.
    default:
      return id;
  }
}

// Raw memory sized for the type, with no object in it yet. It must go back through ::operator
// delete, as FreeCell and the failure paths do.
void* AllocateCell(FieldType type) { return ::operator new(FieldDataSize(type)); }

}  // namespace

const wchar_t* FieldTypeMessageName(int type) noexcept {
  // Indexed directly by type id, so the position of an entry matters: a name added or removed in
  // the middle shifts every later one. Gaps hold "?".
  static constexpr const wchar_t* kNames[59] = {
      L"?",
      L"логическое",
      L"?",
      L"число целое 8 бит",
      L"число целое 16 бит",
      L"число целое 32 бит",
      L"число целое 64 бит",
      L"число вещественное",
      L"число вещественное двойной точности",
      L"деньги",
      L"?",
      L"строка",
      L"флаги",
      L"?",
      L"перечисляемое",
      L"дата",
      L"время",
      L"дата и время",
      L"двоичные данные",
      L"файл",
      L"запись",
      L"выборка",
      L"иерархия",
      L"связь N к 1",
      L"связь 1 к N",
      L"условная связь расширения - главная таблица",
      L"условная связь расширения - дочерняя таблица",
      L"безусловная связь расширения - главная таблица",
      L"безусловная связь расширения - дочерняя таблица",
      L"связь 1 к 1 - главная таблица",
      L"связь 1 к 1 - дочерняя таблица",
      L"связь расширения по требованию - дочерняя таблица",
      L"связь расширения по требованию - главная таблица",
      L"?",
      L"универсальный уникальный идентификатор",
      L"XML",
      L"Массив чисел целых 64 бит",
      L"Массив текста",
      L"Массив чисел целых 16 бит",
      L"Массив чисел целых 32 бит",
      L"Логический массив",
      L"Массив денег",
      L"Массив универсальных уникальных идентификаторов",
      L"Массив дат",
      L"Массив времени",
      L"Массив даты-время",
      L"Массив вещественных чисел",
      L"Массив вещественных чисел двойной точности",
      L"идентификатор",
      L"?",
      L"?",
      L"файл-rpc",
      L"?",
      L"?",
      L"?",
      L"?",
      L"Ассоциативный массив",
      L"временной интервал",
      L"Массив временных интервалов",
  };
  // Ids outside the table also give "?"; 59, the id of a navigation result cell, is one of them.
  if (type < 1 || type > 58) return L"?";
  return kNames[type];
}

// Int32 and ObjectId both map to -1 and are compatible; Int32 and Double map to -1 and -2 and are
// not.
bool FieldTypesCompatible(int a, int b) noexcept { return TypeGroup(a) == TypeGroup(b); }

Field::Field(const IFldFormat* format, void* storage, const void* source) {
  // Init is virtual, but a call from a constructor runs Field's own version, so an override in a
  // derived class is not reached here.
  Init(format, storage, source);
}

Field::Field(FieldType type, void* storage, const void* source) {
  Init(BareType(type), storage, source);
}

Field::Field(const Field& source, bool clone, void* storage, const IFldFormat* format) {
  InitFrom(source, clone, storage, format);
}

// The ownership marks travel with the pointer, and the source is left empty, so its destructor
// frees nothing.
Field::Field(Field&& other) noexcept
    : format_ref_(std::exchange(other.format_ref_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      owns_(std::exchange(other.owns_, false)),
      borrowed_(std::exchange(other.borrowed_, false)) {}

Field& Field::operator=(Field&& other) noexcept {
  // Without this test a self-move would free the cell before taking it over.
  if (this == &other) return *this;
  FreeCell();
  format_ref_ = std::exchange(other.format_ref_, 0);
  data_ = std::exchange(other.data_, nullptr);
  owns_ = std::exchange(other.owns_, false);
  borrowed_ = std::exchange(other.borrowed_, false);
  return *this;
}

Field::~Field() { FreeCell(); }

// Exchanges pointers and marks without touching the cells, so references into either cell stay
// valid but now belong to the other field.
void Field::Swap(Field& other) noexcept {
  std::swap(format_ref_, other.format_ref_);
  std::swap(data_, other.data_);
  std::swap(owns_, other.owns_);
  std::swap(borrowed_, other.borrowed_);
}

void Field::Reset() noexcept {
  FreeCell();
  format_ref_ = 0;
}

// Three cases: a cell in an owned block is destroyed and its block deleted, a cell in the caller's
// storage is just destroyed, and a borrowed cell is left alone. The format reference is kept;
// callers clear or replace it themselves.
void Field::FreeCell() noexcept {
  if (data_ && !borrowed_) {
    DestroyFieldData(data_);
    if (owns_) ::operator delete(static_cast<void*>(data_));
  }
  data_ = nullptr;
  owns_ = false;
  borrowed_ = false;
}

// Changes the reference alone. The cell keeps the class it was built with, so a format of another
// type would make GetType disagree with the cell. Null is stored as bare id 0.
void Field::SetFormatReference(const IFldFormat* format) noexcept {
  format_ref_ = reinterpret_cast<std::uintptr_t>(format);
}

// The result is a tag in pointer form and must not be dereferenced; Init and Format compare it
// with kLastBareId first.
const IFldFormat* Field::BareType(FieldType type) noexcept {
  return reinterpret_cast<const IFldFormat*>(static_cast<std::uintptr_t>(type.id));
}

const IFldFormat* Field::Format() const noexcept {
  return format_ref_ < kLastBareId ? nullptr : reinterpret_cast<const IFldFormat*>(format_ref_);
}

const IFldFormat* Field::LiveFormat() const noexcept {
  const IFldFormat* format = Format();
  return format && format->IsInitialized() ? format : nullptr;
}

// The common gate for methods that need a cell: an uninitialised field throws here instead of
// dereferencing null.
FieldData& Field::Cell() const {
  if (!data_) ThrowInterfaceNotInitialized(-1, kNotInitializedText);
  return *data_;
}

StringView Field::NameView() const noexcept {
  const IFldFormat* format = LiveFormat();
  if (!format) return StringView(UnnamedField());
  return StringView(format->GetName());
}

// False without a cell, where HasValue is false too, so an uninitialised field counts as neither
// NULL nor filled.
bool Field::IsNull() const noexcept { return data_ && !data_->HasValue(); }

void Field::Init(const IFldFormat* format, void* storage, const void* source) {
  const auto ref = reinterpret_cast<std::uintptr_t>(format);
  // The range test comes first because a bare id is no valid address to call GetType on.
  const FieldType type = ref < kLastBareId ? FieldType(static_cast<int>(ref)) : format->GetType();
  // If the caller passes the field's current cell as storage, an owned block is about to be
  // deleted and a borrowed one belongs to another field, so a new block is allocated. A cell
  // placed in the caller's own storage may be rebuilt there, since FreeCell leaves that memory
  // alone.
  if (storage == data_ && (owns_ || borrowed_)) storage = nullptr;
  FreeCell();
  // From here until the new cell is built the field is empty, so a failure leaves it
  // uninitialised, not half set.
  format_ref_ = 0;
  const IFldFormat* real = ref < kLastBareId ? nullptr : format;
  const bool not_null = real && real->IsNotNull();
  const bool read_only = real && real->IsReadOnly();
  const bool undefined = real && real->IsUndefinedByDefault();
  bool owned = false;
  if (!storage) {
    storage = AllocateCell(type);
    owned = true;
  }
  FieldData* cell = nullptr;
  try {
    // The undefined default applies only when no source value is given.
    cell = !source && undefined ? MakeUndefinedFieldData(storage, type, not_null, read_only)
                                : MakeFieldData(storage, type, not_null, read_only, source);
  } catch (...) {
    // Frees just the block allocated above; storage passed in stays with the caller.
    if (owned) ::operator delete(storage);
    throw;
  }
  // No cell and no exception: the field simply stays uninitialised.
  if (!cell) {
    if (owned) ::operator delete(storage);
    return;
  }
  data_ = cell;
  owns_ = owned;
  format_ref_ = ref;
  const int id = type;
  if (real && !(cell->Flags() & kFieldUndefined) &&
      (id == FieldType::Money || id == FieldType::MoneyArray)) {
    // The precision travels with the cell before any value is written, NULL cells included.
    // The cell is built here, so the precision is applied without the writability test.
    const int precision = real->GetPrecision();
    if (id == FieldType::Money) {
      const_cast<Decimal&>(static_cast<FieldValue<Decimal>*>(cell)->Stored())
          .SetPrecision(precision, kRoundHalfAwayFromZero);
    } else {
      const_cast<OptArray<Decimal>&>(static_cast<FieldValue<OptArray<Decimal>>*>(cell)->Stored())
          .SetPrecision(precision);
    }
  }
}

void Field::InitFrom(const Field& source, bool clone, void* storage, const IFldFormat* format) {
  if (storage == data_ && (owns_ || borrowed_)) storage = nullptr;
  if (&source == this) {
    // Borrowing from itself would free the cell and then pick up a null pointer, so it does
    // nothing.
    if (!clone) return;
  }
  FreeCell();
  format_ref_ = 0;
  if (!clone) {
    data_ = source.data_;
    // An uninitialised source may be borrowed; the result has its format reference but no cell,
    // and is not marked as borrowed.
    borrowed_ = data_ != nullptr;
    format_ref_ = source.format_ref_;
    return;
  }
  if (!source.data_) ThrowInterfaceNotInitialized(-1, kNotInitializedText);
  const FieldType type = source.GetType();
  bool owned = false;
  if (!storage) {
    storage = AllocateCell(type);
    owned = true;
  }
  try {
    data_ = CopyFieldData(storage, type, source.data_);
  } catch (...) {
    if (owned) ::operator delete(storage);
    throw;
  }
  owns_ = owned;
  // The cell was built with the source's type, so a replacement format should describe that same
  // type. Null keeps the source's reference.
  format_ref_ = format ? reinterpret_cast<std::uintptr_t>(format) : source.format_ref_;
}

std::size_t Field::DataSize() const { return FieldDataSize(GetType()); }

FieldType Field::GetType() const {
  Cell();
  if (format_ref_ < kLastBareId) return FieldType(static_cast<int>(format_ref_));
  const IFldFormat* format = Format();
  // A format that is not yet initialised reports Void; a bare id needs no such test.
  return format->IsInitialized() ? format->GetType() : FieldType(FieldType::Void);
}

const std::wstring& Field::GetName() const {
  Cell();
  const IFldFormat* format = Format();
  return format ? format->GetName() : UnnamedField();
}

const IFldFormat& Field::GetFormat() const {
  Cell();
  const IFldFormat* format = Format();
  if (!format) {
    ThrowInternalError(-1, L"Field \"" + GetName() + L"\" has no field format");
  }
  return *format;
}

// Without a cell these queries answer: not restricted, not read-only, undefined, no value.
// HasFormat looks at the reference alone, so it can be true with no cell.
bool Field::IsNotNullable() const noexcept { return data_ && (data_->Flags() & kFieldNotNull); }
bool Field::IsReadOnly() const noexcept { return data_ && (data_->Flags() & kFieldReadOnly); }
bool Field::IsUndefined() const noexcept { return !data_ || (data_->Flags() & kFieldUndefined); }
bool Field::HasValue() const noexcept { return data_ && data_->HasValue(); }
bool Field::HasFormat() const noexcept { return format_ref_ >= kLastBareId; }

void Field::SetNull() {
  FieldData& cell = Cell();
  // Tested before MayBeSetNull so that a NOT NULL field is refused with a message carrying its
  // name.
  if (cell.Flags() & kFieldNotNull) ThrowFieldNotNullable(kNotNullableFieldText, GetName());
  if (!cell.MayBeSetNull()) ThrowFieldNotNullable(-1, kFieldNotNullableText);
  cell.SetNull();
}

void Field::ClearUndefined() {
  FieldData& cell = Cell();
  cell.SetFlags(cell.Flags() & ~kFieldUndefined);
}

void Field::SetUndefined() {
  FieldData& cell = Cell();
  cell.SetFlags(cell.Flags() | kFieldUndefined);
}

void Field::ResetToNull() { Cell().SetNull(); }

// On an uninitialised field GetName throws first, so the caller gets the not-initialised
// exception, not the NULL one.
void Field::CheckHasValue() const {
  if (HasValue()) return;
  ThrowFieldReadNull(
      L"Ошибка! Произошла попытка доступа к данным поля содержащего неопределённое либо "
      L"NULL-значение! Поле: \"%1%\" содержит NULL либо не инициализировано!",
      GetName());
}

void Field::CheckNullable() const {
  if (data_ && (data_->Flags() & kFieldNotNull)) {
    ThrowFieldNotNullable(kNotNullableFieldText, GetName());
  }
}

void Field::CheckNotOwning() const {
  if (!owns_) return;
  ThrowInterfaceNoncopiable(
      L"Ошибка! Объект поля \"%1%\" содержит свой объём данных и не поддерживает копирование по "
      L"ссылке! Используйте клонирование объекта: IField::Clone()",
      GetName());
}

// Compares groups, so an Int32 field passes a check for Int64.
void Field::CheckType(FieldType type) const {
  const FieldType own = GetType();
  if (FieldTypesCompatible(own, type)) return;
  ThrowFieldTypeMismatch(
      L"Ошибка! Поле \"%1%\" имеет тип %2% отличный от %3%! Вы пытаетесь работать с "
      L"неправильным типом поля!",
      GetName(), FieldTypeMessageName(own), FieldTypeMessageName(type));
}

// Compares exact ids, unlike CheckType: an Int32 field fails against Int64 and Double.
void Field::CheckTypeEither(FieldType a, FieldType b) const {
  const FieldType own = GetType();
  if (own == a || own == b) return;
  ThrowFieldTypeMismatch(
      L"Ошибка! Поле \"%1%\" имеет тип %2% отличный от типа \"%3%\" и типа \"%4%\"! Вы "
      L"пытаетесь работать с неправильным типом поля!",
      GetName(), FieldTypeMessageName(own), FieldTypeMessageName(a), FieldTypeMessageName(b));
}

// Guards the static_cast in GetCell and GetMutableCell, and GetType inside it ensures that data_
// is set. Asked for Int64, an Int32 field passes, since its cell class is Int64; a Link field
// passes the group test but is refused by the class test.
void Field::CheckCellType(int id) const {
  CheckType(id);
  const int own = GetType();
  if (CellClassOf(own) == id) return;
  // A member of the group whose cell is of another class: never reinterpreted.
  ThrowFieldTypeMismatch(
      L"Ошибка! Поле \"%1%\" имеет тип %2% отличный от %3%! Вы пытаетесь работать с "
      L"неправильным типом поля!",
      GetName(), FieldTypeMessageName(own), FieldTypeMessageName(id));
}

// Both cells are fetched before the types are compared, so an uninitialised side throws even if
// the types differ. Names play no part.
bool Field::EqualsValue(const Field& other) const {
  const FieldData& cell = Cell();
  const FieldData& other_cell = other.Cell();
  if (!FieldTypesCompatible(GetType(), other.GetType())) return false;
  return cell.EqualsFormatted(other_cell, Format());
}

bool Field::EqualsValueOrNull(const Field& other) const {
  // Two NULLs are equal whatever their types; with one NULL the decision passes to EqualsValue.
  if (data_ && !data_->HasValue() && other.IsNull()) return true;
  return EqualsValue(other);
}

bool Field::EqualsField(const Field& other) const {
  const FieldData& cell = Cell();
  const FieldData& other_cell = other.Cell();
  if (!FieldTypesCompatible(GetType(), other.GetType())) return false;
  if (GetName() != other.GetName()) return false;
  // This field must have a real format here, as GetFormat throws for a bare type id.
  return cell.EqualValuesFormatted(other_cell, &GetFormat());
}

bool Field::Less(const Field& other) const {
  const FieldData& cell = Cell();
  if (!FieldTypesCompatible(GetType(), other.GetType())) {
    ThrowInternalError(-1, L"Different types cannot be compared using operator<");
  }
  // NULL against a value is false and a value against NULL is true, which puts NULLs last. Two
  // NULLs or two values go to the cell's own comparison.
  if (!cell.HasValue() && !other.IsNull()) return false;
  if (!IsNull() && other.IsNull()) return true;
  return cell.Less(*other.data_);
}

// Mode 0 puts NULLs first and demands identical types; other modes use Less. Int32 against Int64
// therefore throws in mode 0 but compares in mode 1.
bool Field::IsLess(const Field& other, int mode) const {
  if (mode != 0) return Less(other);
  const FieldData& cell = Cell();
  if (GetType() != other.GetType()) {
    ThrowInternalError(-1, L"Different types cannot be compared using operator<");
  }
  if (!cell.HasValue() && !other.IsNull()) return true;
  if (!IsNull() && other.IsNull()) return false;
  return cell.Less(*other.data_);
}

// Both fields need real formats, or GetFormat throws. Formats that match apart from flags let the
// cells assign directly; otherwise SetFromField converts the value.
void Field::Assign(const Field& other) {
  const IFldFormat& own = GetFormat();
  const IFldFormat& theirs = other.GetFormat();
  if (own.EqualsIgnoringFlags(theirs)) {
    Cell().Assign(other.Cell());
    return;
  }
  SetFromField(other);
}

bool Field::TestUserFlag(int flag) const {
  if (flag < 0 || flag > 7) {
    ThrowInvalidFieldFlag(L"Недопустимый пользовательский флаг поля (%1%)!",
                          static_cast<unsigned char>(flag));
  }
  // User flags sit above the low eight state bits: flag 3 is bit 11, mask 0x800.
  return (Cell().Flags() >> (8 + flag)) & 1u;
}

void Field::SetUserFlag(int flag, bool on) {
  // Checked before the cell is fetched, so a bad number is reported even on an uninitialised
  // field, and the shift below stays within bits 8 to 15.
  if (flag < 0 || flag > 7) {
    ThrowInvalidFieldFlag(L"Недопустимый пользовательский флаг поля (%1%)!",
                          static_cast<unsigned char>(flag));
  }
  FieldData& cell = Cell();
  const std::uint32_t bit = 1u << (8 + flag);
  cell.SetFlags(on ? cell.Flags() | bit : cell.Flags() & ~bit);
}

}  // namespace quor
