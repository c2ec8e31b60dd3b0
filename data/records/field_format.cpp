/*
 * Describes a field: its type, name, flags, the extras of its kind and a default value kept as a
 * Field. An Init or copy call puts a data object, its class chosen by type, in the caller's
 * storage or in block_, then sets up default_, which refers back to the format. constructed_
 * records whether this format must destroy the data object or merely points at another format's.
 * Getters and setters mostly pass through Checked, which throws while there is no data object.
 * ApplyDefault fills a field from the clock, a generated UUID or default_.
 */
#include "data/records/field_format.h"

#include <cmath>
#include <limits>
#include <new>

#include "core/text/exception.h"
#include "core/text/uuid.h"
#include "data/records/field_exceptions.h"

namespace quor {

namespace {

constexpr int kLastFormatType = 59;
constexpr wchar_t kFormatNotInitializedText[] = L"Интерфейс поля используется до инициализации!";
constexpr wchar_t kNoncopiableText[] = L"Данные интерфейса защищены от копирования!";

[[noreturn]] void ThrowNotInitialized() { ThrowInterfaceNotInitialized(-1, kFormatNotInitializedText); }
[[noreturn]] void ThrowWrongType() { ThrowFieldFormatInvalidType(kFieldFormatInvalidTypeText); }

bool SameName(const std::wstring& a, const std::wstring& b) { return a == b; }

// A copy of a data object by its type, in storage sized by FldFmtDataSize.
FldFmtData* CloneData(const FldFmtData& source, void* storage) {
  switch (source.type) {
    case FieldType::Money:
    case FieldType::MoneyArray:
      return new (storage) DecimalFormat(static_cast<const DecimalFormat&>(source));
    case FieldType::Flags:
      return new (storage) DictionaryFormat<12>(static_cast<const DictionaryFormat<12>&>(source));
    case FieldType::Enum:
      return new (storage) DictionaryFormat<14>(static_cast<const DictionaryFormat<14>&>(source));
    case FieldType::Record: {
      auto* copy = new (storage) NestedFormat<20>(static_cast<const NestedFormat<20>&>(source));
      // The retained pointer stays with the source; GetRetainedNestedFormat on the copy returns an
      // empty pointer.
      copy->retained.reset();
      return copy;
    }
    case FieldType::RecordSet: {
      auto* copy = new (storage) NestedFormat<21>(static_cast<const NestedFormat<21>&>(source));
      copy->retained.reset();
      return copy;
    }
    case FieldType::Link:
      return new (storage) LinkFormat(static_cast<const LinkFormat&>(source));
    default:
      return new (storage) FldFmtData(source);
  }
}

// The data object of a new format of the type, with its kind's starting fields.
FldFmtData* MakeData(void* storage, StringView name, FieldType type, std::uint64_t flags) {
  // These cases must agree with those in CloneData and FldFmtDataSize. A type given its own class
  // here alone would be copied as a plain FldFmtData and could get too little storage.
  switch (static_cast<int>(type)) {
    case FieldType::Money:
    case FieldType::MoneyArray:
      return new (storage) DecimalFormat(name, type, flags);
    case FieldType::Flags:
      return new (storage) DictionaryFormat<12>(name, flags);
    case FieldType::Enum:
      return new (storage) DictionaryFormat<14>(name, flags);
    case FieldType::Record:
      return new (storage) NestedFormat<20>(name, flags);
    case FieldType::RecordSet:
      return new (storage) NestedFormat<21>(name, flags);
    case FieldType::Link:
      return new (storage) LinkFormat(name, flags);
    default:
      return new (storage) FldFmtData(name, type, flags);
  }
}

const FldFormat& AsFldFormat(const IFldFormat& format) {
  // Another implementation of IFldFormat throws std::bad_cast. CopyFrom, InitFrom and ShareData
  // cast before they reset, so their target is then still intact.
  return dynamic_cast<const FldFormat&>(format);
}

// Whether an integer fits the format's type (the integer columns of the fits table).
bool IntegerFits(int type, long value) noexcept {
  switch (type) {
    case FieldType::Boolean:
    case FieldType::Int64:
    case FieldType::Money:
    case FieldType::String:
    case FieldType::Link:
      return true;
    case FieldType::Int8:
      return value >= -128 && value <= 127;
    case FieldType::Int16:
      return value >= -32768 && value <= 32767;
    case FieldType::Int32:
      return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
    case FieldType::Float:
      // A float has 24 significant bits: every integer up to 16777216 is exact, while 16777217
      // would be rounded, so the range stops there.
      return value >= -(1L << 24) && value <= (1L << 24);
    case FieldType::Double:
      return value >= -(1L << 53) && value <= (1L << 53);
    case FieldType::Enum:
      return value >= 0 && value <= std::numeric_limits<int>::max();
    default:
      return false;
  }
}

// Both powers of two are exact as doubles, whereas 2^63 - 1 is not and would round up to 2^63;
// hence the strict upper bounds against them.
constexpr double kTwo31 = 2147483648.0;
constexpr double kTwo63 = 9223372036854775808.0;

// The floating columns; single says the value came as a float. NaN fails every range.
bool FloatingFits(int type, double value, bool single) noexcept {
  switch (type) {
    case FieldType::Boolean:
    case FieldType::Double:
    case FieldType::Money:
    case FieldType::String:
      return true;
    case FieldType::Int8:
      return value >= -128.0 && value <= 127.0;
    case FieldType::Int16:
      return value >= -32768.0 && value <= 32767.0;
    case FieldType::Int32:
      // As a float, 2147483647 would round up to 2147483648, one past the range, so the float test
      // is strict and the largest float it accepts is 2147483520. A double holds 2147483647
      // exactly and is compared inclusively, which refuses 2147483647.5.
      return single ? value >= -kTwo31 && value < kTwo31
                    : value >= -kTwo31 && value <= 2147483647.0;
    case FieldType::Int64:
    case FieldType::Link:
      return value >= -kTwo63 && value < kTwo63;
    case FieldType::Float:
      // A double is tested against the largest finite float, so infinity and NaN fail. Exactness
      // is not asked for: 0.1 fits although it is rounded, unlike in the integer test.
      return single || (value >= -3.4028234663852886e38 && value <= 3.4028234663852886e38);
    case FieldType::Enum:
      return single ? value >= 0.0 && value < kTwo31 : value >= 0.0 && value <= 2147483647.0;
    default:
      return false;
  }
}

}  // namespace

bool FldFmtData::Equals(const FldFmtData& other) const {
  return type == other.type && SameName(name, other.name) && flags == other.flags;
}

bool FldFmtData::EqualsIgnoringFlags(const FldFmtData& other) const {
  return type == other.type && SameName(name, other.name);
}

bool DecimalFormat::Equals(const FldFmtData& other) const {
  // The cast is reached only after the base test has found equal types, and MakeData gives both
  // money types a DecimalFormat.
  return FldFmtData::Equals(other) && precision == static_cast<const DecimalFormat&>(other).precision;
}

bool DecimalFormat::EqualsIgnoringFlags(const FldFmtData& other) const {
  return FldFmtData::EqualsIgnoringFlags(other) &&
         precision == static_cast<const DecimalFormat&>(other).precision;
}

bool LinkFormat::Equals(const FldFmtData& other) const {
  return FldFmtData::Equals(other) && target == static_cast<const LinkFormat&>(other).target;
}

bool LinkFormat::EqualsIgnoringFlags(const FldFmtData& other) const {
  return FldFmtData::EqualsIgnoringFlags(other) &&
         target == static_cast<const LinkFormat&>(other).target;
}

std::size_t FldFmtDataSize(FieldType type) {
  switch (static_cast<int>(type)) {
    case FieldType::Money:
    case FieldType::MoneyArray:
      return sizeof(DecimalFormat);
    case FieldType::Flags:
      return sizeof(DictionaryFormat<12>);
    case FieldType::Enum:
      return sizeof(DictionaryFormat<14>);
    case FieldType::Record:
      return sizeof(NestedFormat<20>);
    case FieldType::RecordSet:
      return sizeof(NestedFormat<21>);
    case FieldType::Link:
      return sizeof(LinkFormat);
    default:
      return sizeof(FldFmtData);
  }
}

FldFormat::FldFormat(FldFormatOwner* owner, StringView name, FieldType type, std::uint32_t flags,
                     void* storage, void* default_storage)
    : owner_(owner) {
  try {
    Init(name, type, flags, storage, default_storage);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so a data object already
    // placed in storage has to be destroyed here.
    Reset();
    throw;
  }
}

FldFormat::FldFormat(FldFormatOwner* owner, const IFldFormat& source, bool deep, void* storage,
                     bool deep_default, void* default_storage)
    : owner_(owner) {
  try {
    CopyFrom(source, deep, storage, deep_default, default_storage);
  } catch (...) {
    Reset();
    throw;
  }
}

FldFormat::FldFormat(FldFormat&& other) noexcept
    : owner_(other.owner_),
      data_(std::exchange(other.data_, nullptr)),
      constructed_(std::exchange(other.constructed_, false)),
      default_(std::move(other.default_)) {
  // data_ may point into block_, so the block has to travel with it. default_ still refers to the
  // old format until the next line redirects it.
  block_.swap(other.block_);
  if (default_.IsInitialized()) default_.SetFormatReference(this);
}

FldFormat& FldFormat::operator=(FldFormat&& other) noexcept {
  if (this == &other) return *this;
  Reset();
  data_ = std::exchange(other.data_, nullptr);
  constructed_ = std::exchange(other.constructed_, false);
  block_.swap(other.block_);
  default_.Swap(other.default_);
  if (default_.IsInitialized()) default_.SetFormatReference(this);
  if (other.default_.IsInitialized()) other.default_.SetFormatReference(&other);
  return *this;
}

FldFormat::~FldFormat() { Reset(); }

// Exchanges contents but leaves each owner_ in place, as move assignment also does, then points
// each default back at the format it now sits in.
void FldFormat::Swap(FldFormat& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(constructed_, other.constructed_);
  block_.swap(other.block_);
  default_.Swap(other.default_);
  if (default_.IsInitialized()) default_.SetFormatReference(this);
  if (other.default_.IsInitialized()) other.default_.SetFormatReference(&other);
}

void FldFormat::AssignName(StringView name) { Checked().name.assign(name.data(), name.size()); }

// Const, yet it returns a mutable reference, because the const getters and the setters share this
// one gate.
FldFmtData& FldFormat::Checked() const {
  if (!data_) ThrowNotInitialized();
  return *data_;
}

void FldFormat::CheckInitialized() const { Checked(); }

void* FldFormat::OwnBlock(std::size_t size) {
  // Rounds up to whole max_align_t units, which also gives the block the alignment that placement
  // new needs. With 32-byte units, 40 bytes give (40 + 31) / 32 = 2 units. Resizing may move the
  // buffer, so no data object may live in it at this point.
  const std::size_t units = (size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
  block_.resize(units);
  return block_.data();
}

template <class Make>
void FldFormat::Build(FieldType type, void* storage, void* default_storage, Make&& make) {
  if (!storage) storage = OwnBlock(FldFmtDataSize(type));
  // If make throws, data_ is still null from the caller's Reset and there is nothing to destroy.
  // default_ comes last because it is given this format, whose data must be in place by then.
  data_ = make(storage);
  constructed_ = true;
  default_.Init(this, default_storage, nullptr);
}

void FldFormat::Init(StringView name, FieldType type, std::uint32_t flags, void* storage,
                     void* default_storage) {
  // The old content goes before the type is checked, so a refused type leaves the format
  // uninitialised. name must not view this format's own name, which Reset may free.
  Reset();
  if (type < 0 || type > kLastFormatType) ThrowWrongType();
  Build(type, storage, default_storage,
        [&](void* where) { return MakeData(where, name, type, flags); });
}

void FldFormat::InitLink(StringView name, FieldType type, StringView target, std::uint32_t flags,
                         void* storage, void* default_storage) {
  Reset();
  if (type != FieldType::Link) ThrowWrongType();
  Build(type, storage, default_storage,
        [&](void* where) { return new (where) LinkFormat(name, flags, target); });
}

void FldFormat::InitDictionary(StringView name, FieldType type, Dictionary&& entries,
                               std::uint32_t flags, void* storage, void* default_storage) {
  // entries is moved from only in the two building branches; with another type the caller's
  // dictionary is untouched when the error is thrown.
  Reset();
  if (type == FieldType::Flags) {
    Build(type, storage, default_storage, [&](void* where) -> FldFmtData* {
      return new (where) DictionaryFormat<12>(name, flags, std::move(entries));
    });
  } else if (type == FieldType::Enum) {
    Build(type, storage, default_storage, [&](void* where) -> FldFmtData* {
      return new (where) DictionaryFormat<14>(name, flags, std::move(entries));
    });
  } else {
    ThrowWrongType();
  }
}

void FldFormat::InitNested(StringView name, FieldType type, std::shared_ptr<RecordFormat> nested,
                           std::uint32_t flags, void* storage, void* default_storage) {
  Reset();
  if (type == FieldType::Record) {
    Build(type, storage, default_storage, [&](void* where) -> FldFmtData* {
      return new (where) NestedFormat<20>(name, flags, nested);
    });
  } else if (type == FieldType::RecordSet) {
    Build(type, storage, default_storage, [&](void* where) -> FldFmtData* {
      return new (where) NestedFormat<21>(name, flags, nested);
    });
  } else {
    ThrowWrongType();
  }
}

void FldFormat::InitNestedShared(StringView name, FieldType type,
                                 std::shared_ptr<RecordFormat> nested, std::uint32_t flags,
                                 void* storage, void* default_storage) {
  // Differs from InitNested in passing the pointer twice, so that the data object also gets one to
  // retain.
  Reset();
  if (type == FieldType::Record) {
    Build(type, storage, default_storage, [&](void* where) -> FldFmtData* {
      return new (where) NestedFormat<20>(name, flags, nested, nested);
    });
  } else if (type == FieldType::RecordSet) {
    Build(type, storage, default_storage, [&](void* where) -> FldFmtData* {
      return new (where) NestedFormat<21>(name, flags, nested, nested);
    });
  } else {
    ThrowWrongType();
  }
}

void FldFormat::CopyFrom(const IFldFormat& source, bool deep, void* storage, bool deep_default,
                         void* default_storage) {
  const FldFormat& from = AsFldFormat(source);
  Reset();
  const FldFmtData& data = from.Checked();
  if (deep) {
    if (!storage) storage = OwnBlock(FldFmtDataSize(data.type));
    data_ = CloneData(data, storage);
    constructed_ = true;
  } else {
    if (!block_.empty()) ThrowInterfaceNoncopiable(-1, kNoncopiableText);
    // Both formats now use one data object: a change through either shows in both, and the
    // source's object has to outlive this format's use of it. With constructed_ false, Reset drops
    // the pointer without destroying anything.
    data_ = const_cast<FldFmtData*>(&data);
    constructed_ = false;
  }
  default_.InitFrom(from.default_, deep_default, default_storage, this);
}

void FldFormat::InitFrom(StringView name, const IFldFormat& source, void* storage,
                         void* default_storage) {
  const FldFormat& from = AsFldFormat(source);
  Reset();
  const FldFmtData& data = from.Checked();
  if (!storage) storage = OwnBlock(FldFmtDataSize(data.type));
  data_ = CloneData(data, storage);
  constructed_ = true;
  data_->name.assign(name.data(), name.size());
  default_.InitFrom(from.default_, true, default_storage, this);
}

void FldFormat::Reset() {
  if (!data_) return;
  // default_ goes first because it refers to this format and its data. Storage given by a caller
  // is not freed, only left without an object. A second call returns at once, since data_ is null
  // by then.
  default_.Reset();
  if (constructed_) data_->~FldFmtData();
  data_ = nullptr;
  constructed_ = false;
  block_.clear();
}

void FldFormat::ShareData(const IFldFormat& source) {
  const FldFormat& from = AsFldFormat(source);
  if (data_) {
    Reset();
  } else if (!block_.empty()) {
    ThrowInterfaceNoncopiable(-1, kNoncopiableText);
  }
  // Takes just the data pointer, which may be null; the source's default is not taken over. As
  // after a shallow CopyFrom, the data object must outlive its use here.
  data_ = from.data_;
  constructed_ = false;
}

std::unique_ptr<IFldFormat> FldFormat::Clone(void* storage, void* default_storage) const {
  // Checked before anything is allocated. The clone has no owner, so SetName on it writes the name
  // directly.
  Checked();
  return std::make_unique<FldFormat>(nullptr, *this, true, storage, true, default_storage);
}

const std::wstring& FldFormat::GetName() const { return Checked().name; }

void FldFormat::SetName(StringView name) {
  if (owner_) {
    // With an owner the rename is left to it and nothing is written here; AssignName is the direct
    // write that bypasses this step.
    owner_->RenameField(*this, name);
    return;
  }
  AssignName(name);
}

FieldType FldFormat::GetType() const { return Checked().type; }

void FldFormat::SetDefaultValue(const Field& source, bool deep, void* storage) {
  Checked();
  // When the current default sits in memory from outside and no new storage is given, that memory
  // is used again.
  if (!storage && !default_.OwnsData()) storage = default_.GetMutableData();
  default_.InitFrom(source, deep, storage, nullptr);
}

void FldFormat::ApplyDefault(Field& target) const {
  const FldFmtData& data = Checked();
  // This flag is looked at first and ends the call whatever the type: on a type other than the
  // three below the target stays untouched and default_ is not consulted.
  if (data.flags & (1u << kFormatFlagCurrentTime)) {
    switch (data.type) {
      case FieldType::Date:
        target.SetDate(Date::Today());
        break;
      case FieldType::Time:
        target.SetTime(Time::Now());
        break;
      case FieldType::DateTime:
        target.SetDateTime(DateTime::Now());
        break;
      default:
        break;
    }
    return;
  }
  // Here the type is part of the condition, so the flag on another type falls through to default_.
  if ((data.flags & (1u << kFormatFlagNewUuid)) && data.type == FieldType::Uuid) {
    target.SetUuid(GenerateUuid());
    return;
  }
  // Neither side holds a value, so there is nothing to transfer. A valueless default still goes to
  // SetFromField when the target has a value.
  if (default_.IsInitialized() && !default_.HasValue() && target.IsInitialized() &&
      !target.HasValue()) {
    return;
  }
  target.SetFromField(default_);
}

bool FldFormat::HasDefaultValue() const {
  const FldFmtData& data = Checked();
  if (data.flags & (1u << kFormatFlagCurrentTime)) {
    return data.type == FieldType::Date || data.type == FieldType::Time ||
           data.type == FieldType::DateTime;
  }
  if (data.flags & (1u << kFormatFlagNewUuid)) return data.type == FieldType::Uuid;
  // The answer is false only for an initialised default that holds no value; an uninitialised one
  // counts as a default.
  return !(default_.IsInitialized() && !default_.HasValue());
}

std::unique_ptr<Field> FldFormat::CreateField(void* storage) const {
  Checked();
  auto field = std::make_unique<Field>(this, storage, nullptr);
  ApplyDefault(*field);
  return field;
}

void FldFormat::SetBit(unsigned bit, bool on) {
  FldFmtData& data = Checked();
  // The 64-bit one is needed for bits from 32 up, which a plain 1u cannot reach. bit must be below
  // 64; SetFlag reduces it first.
  const std::uint64_t mask = std::uint64_t{1} << bit;
  data.flags = on ? data.flags | mask : data.flags & ~mask;
}

// Writing through this reference changes the flags without rebuilding the default, as SetFlags and
// SetFlag do.
std::uint64_t& FldFormat::GetFlags() { return Checked().flags; }
const std::uint64_t& FldFormat::GetFlags() const { return Checked().flags; }

void FldFormat::RebuildDefault() {
  // The block is fetched before Init, so that a default in memory from outside is rebuilt in
  // place. Init is called as in Build, with no source, so set a stored default after the flags,
  // not before.
  void* block = default_.OwnsData() ? nullptr : default_.GetMutableData();
  default_.Init(this, block, nullptr);
}

void FldFormat::SetFlags(std::uint64_t flags) {
  Checked().flags = flags;
  RebuildDefault();
}

void FldFormat::SetFlag(unsigned bit, bool on) {
  // Bit numbers wrap: 70 % 64 acts on bit 6. GetFlag wraps in the same way.
  SetBit(bit % 64, on);
  RebuildDefault();
}

bool FldFormat::GetFlag(unsigned bit) const { return (Checked().flags >> (bit % 64)) & 1u; }

bool FldFormat::Equals(const IFldFormat& other) const {
  const FldFormat& that = AsFldFormat(other);
  // True when exactly one side has no data. The next test covers two empty formats as well as two
  // that share one object. Owners and default values are not compared.
  if (!data_ != !that.data_) return false;
  if (data_ == that.data_) return true;
  return data_->Equals(*that.data_);
}

bool FldFormat::EqualsIgnoringFlags(const IFldFormat& other) const {
  const FldFormat& that = AsFldFormat(other);
  if (!data_ != !that.data_) return false;
  if (data_ == that.data_) return true;
  return data_->EqualsIgnoringFlags(*that.data_);
}

template <class Kind>
Kind& FldFormat::KindOf(int type, int other_type) const {
  FldFmtData& data = Checked();
  // This test is what makes the cast valid, so a caller must name only ids whose data objects are
  // of class Kind.
  if (data.type != type && data.type != other_type) ThrowWrongType();
  return static_cast<Kind&>(data);
}

const std::wstring& FldFormat::GetLinkTarget() const {
  return KindOf<LinkFormat>(FieldType::Link).target;
}

void FldFormat::SetLinkTarget(StringView target) {
  KindOf<LinkFormat>(FieldType::Link).target.assign(target.data(), target.size());
}

std::shared_ptr<RecordFormat> FldFormat::GetNestedFormat() const {
  FldFmtData& data = Checked();
  if (data.type == FieldType::Record) return static_cast<NestedFormat<20>&>(data).nested;
  if (data.type == FieldType::RecordSet) return static_cast<NestedFormat<21>&>(data).nested;
  ThrowWrongType();
}

std::shared_ptr<RecordFormat> FldFormat::GetRetainedNestedFormat() const {
  FldFmtData& data = Checked();
  if (data.type == FieldType::Record) return static_cast<NestedFormat<20>&>(data).retained;
  if (data.type == FieldType::RecordSet) return static_cast<NestedFormat<21>&>(data).retained;
  ThrowWrongType();
}

const Dictionary& FldFormat::DictionaryOf() const {
  return const_cast<FldFormat*>(this)->DictionaryOf();
}

Dictionary& FldFormat::DictionaryOf() {
  FldFmtData& data = Checked();
  if (data.type == FieldType::Flags) return static_cast<DictionaryFormat<12>&>(data).dictionary;
  if (data.type == FieldType::Enum) return static_cast<DictionaryFormat<14>&>(data).dictionary;
  ThrowWrongType();
}

const Dictionary& FldFormat::GetDictionary() const { return DictionaryOf(); }
// Stores the entries as given, without the duplicate check and ordering of AddDictionaryEntry,
// whose insertion point presumes ascending indexes.
void FldFormat::SetDictionary(Dictionary&& entries) { DictionaryOf() = std::move(entries); }
std::size_t FldFormat::GetDictionarySize() const { return DictionaryOf().size(); }
bool FldFormat::IsDictionaryEmpty() const { return DictionaryOf().empty(); }

void FldFormat::AddDictionaryEntry(int index, StringView name) {
  Dictionary& dictionary = DictionaryOf();
  const std::wstring text(name.data(), name.size());
  auto insert_at = dictionary.end();
  bool found_point = false;
  for (auto it = dictionary.begin(); it != dictionary.end(); ++it) {
    // A repeated index or name is ignored silently. The loop runs on after the insertion point is
    // known, since a later entry may still carry the same name.
    if (it->index == index || it->name == text) return;
    if (!found_point && it->index > index) {
      insert_at = it;
      found_point = true;
    }
  }
  // With indexes 1, 4 and 9, a new 6 goes before 9; a new 12 finds no larger index and is
  // appended.
  dictionary.insert(insert_at, DictionaryEntry{index, text});
}

const std::wstring& FldFormat::GetDictionaryName(std::uint64_t index) const {
  for (const DictionaryEntry& entry : DictionaryOf()) {
    // The index is widened with its sign, so an entry with index -1 is found under
    // 18446744073709551615, the 64-bit pattern of -1.
    if (static_cast<std::uint64_t>(static_cast<std::int64_t>(entry.index)) == index) {
      return entry.name;
    }
  }
  ThrowValueIsOutOfRange(
      L"В поле \"%1%\" индексу \"%2%\" не соответствует ни одно имя из словаря "
      L"флагов/перечисляемого.",
      GetName(), static_cast<unsigned long>(index));
}

int FldFormat::GetDictionaryIndex(StringView name) const {
  for (const DictionaryEntry& entry : DictionaryOf()) {
    // The first match wins. For an unknown name HasDictionaryName answers false where this method
    // throws.
    if (StringView(entry.name) == name) return entry.index;
  }
  ThrowValueIsOutOfRange(
      L"В поле \"%1%\" имени \"%2%\" не соответствует ни один индекс из словаря "
      L"флагов/перечисляемого.",
      GetName(), std::wstring(name.data(), name.size()));
}

bool FldFormat::HasDictionaryIndex(int index) const {
  for (const DictionaryEntry& entry : DictionaryOf()) {
    if (entry.index == index) return true;
  }
  return false;
}

bool FldFormat::HasDictionaryName(StringView name) const {
  for (const DictionaryEntry& entry : DictionaryOf()) {
    if (StringView(entry.name) == name) return true;
  }
  return false;
}

void FldFormat::SetPrecision(int precision) {
  FldFmtData& data = Checked();
  if (data.type != FieldType::Money && data.type != FieldType::MoneyArray) {
    ThrowFieldFormatInvalidTypeDecorated(-1, kFieldFormatInvalidTypeText);
  }
  // An initialised default without a value has nothing to adjust and is skipped. The default is
  // handled before the new precision is stored, so an exception from that step leaves the format's
  // precision as it was.
  if (!default_.IsInitialized() || default_.HasValue()) {
    if (data.type == FieldType::Money) {
      default_.GetMutableValue<Decimal>().SetPrecision(precision, kRoundHalfAwayFromZero);
    } else {
      default_.GetMutableValue<OptArray<Decimal>>().SetPrecision(precision);
    }
  }
  static_cast<DecimalFormat&>(data).precision = precision;
}

int FldFormat::GetPrecision() const {
  FldFmtData& data = Checked();
  if (data.type != FieldType::Money && data.type != FieldType::MoneyArray) {
    ThrowFieldFormatInvalidTypeDecorated(-1, kFieldFormatInvalidTypeText);
  }
  return static_cast<DecimalFormat&>(data).precision;
}

bool FldFormat::CanHold(bool) const {
  // Narrower than the integer overloads: Money and Link take an integer but not a bool. Without
  // data this overload throws, while the numeric ones answer false.
  switch (static_cast<int>(Checked().type)) {
    case FieldType::Boolean:
    case FieldType::Int8:
    case FieldType::Int16:
    case FieldType::Int32:
    case FieldType::Int64:
    case FieldType::Float:
    case FieldType::Double:
    case FieldType::String:
    case FieldType::Enum:
      return true;
    default:
      return false;
  }
}

bool FldFormat::CanHold(signed char value) const noexcept {
  // The numeric overloads are noexcept and so test data_ themselves; an exception from Checked
  // would end the program.
  return data_ && IntegerFits(data_->type, value);
}
bool FldFormat::CanHold(short value) const noexcept {
  return data_ && IntegerFits(data_->type, value);
}
bool FldFormat::CanHold(int value) const noexcept {
  return data_ && IntegerFits(data_->type, value);
}
bool FldFormat::CanHold(long value) const noexcept {
  return data_ && IntegerFits(data_->type, value);
}
bool FldFormat::CanHold(float value) const noexcept {
  return data_ && FloatingFits(data_->type, value, true);
}
bool FldFormat::CanHold(double value) const noexcept {
  return data_ && FloatingFits(data_->type, value, false);
}

bool FldFormat::CanHold(const std::wstring& text) const noexcept {
  try {
    // Tries the text on a throwaway field, so the answer follows SetString and not a separate
    // rule. A "no" can leave an ERROR record, as it does for an uninitialised format, because the
    // raiser logs before it throws.
    std::unique_ptr<Field> field = CreateField(nullptr);
    field->SetString(text.data(), text.size());
    return true;
  } catch (...) {
    // Every failure answers "no": the question may not throw.
    return false;
  }
}

bool FldFormat::CanHold(const wchar_t* text) const noexcept {
  try {
    std::unique_ptr<Field> field = CreateField(nullptr);
    field->SetString(text);
    return true;
  } catch (...) {
    return false;
  }
}

bool FldFormat::IsCompatibleType(FieldType other) const {
  const int own = Checked().type;
  const int id = other;
  // Equal types are compatible even without a case below; a type that has none accepts nothing
  // else.
  if (id == own) return true;
  const bool numeric = (id >= 1 && id <= 9) || id == FieldType::Enum || id == FieldType::Link;
  // This format's type picks the case and the other id is tested in it, so swapping the two types
  // can change the answer. A pair meant to work both ways needs an entry on both sides.
  switch (own) {
    case FieldType::Boolean:
    case FieldType::Int8:
    case FieldType::Int16:
    case FieldType::Int32:
    case FieldType::Int64:
    case FieldType::Float:
    case FieldType::Double:
    case FieldType::Money:
    case FieldType::Enum:
    case FieldType::Link:
      return numeric;
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::DateTime:
    case FieldType::TimeInterval:
      return id == 15 || id == 16 || id == 17 || id == 57;
    case FieldType::Flags:
      return id == 0 || id == 11 || id == 40;
    case FieldType::File:
      return id >= 3 && id <= 6;
    case FieldType::Record:
      return id == 0 || id == 11;
    case FieldType::Int64Array:
      return id == 38 || id == 39;
    case FieldType::Int32Array:
      return id == 38;
    case FieldType::BooleanArray:
      return id == 12;
    case FieldType::ObjectId:
      return numeric || id == 11;
    default:
      return false;
  }
}

}  // namespace quor
