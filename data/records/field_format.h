// Field formats: one column of a record. A format holds its name, its FieldType, a 64-bit flags
// word, the data of its kind (money precision, link target, enum or flag dictionary, nested
// record format) and a default value, a Field whose cell is built from the flags.
//   FldFormat price(nullptr, L"price", FieldType::Money, 0, nullptr, nullptr);
//   price.SetPrecision(4);  price.CanHold(2.5) == true;
// A format that refers to another's data (a shallow CopyFrom, ShareData) does not own it and must
// not outlive the format that built it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/text/string_view.h"
#include "data/records/field.h"
#include "data/records/field_type.h"

namespace quor {

// Describes a column through a small front object, FldFormat, that works on a data object whose
// class depends on the column's type. An Init call places that data object in memory given by the
// caller or in the format's own block, and the name, the type, the flags word and the data of the
// kind are then read from it. Flag setters and getters work on single bits of that word, while
// type queries compare the stored type number. The default value is a Field kept beside the data
// object. Before initialisation the type queries answer false, but the flag getters throw, so Init
// comes first.
class RecordFormat;
class IFldFormat;

// The record format that owns a field format: renames go through it so that its name index
// stays right.
class FldFormatOwner {
 public:
  // SetName on a format asks its owner through this call. An implementation writes the new name
  // with AssignName, because calling SetName from here would ask the owner again.
  virtual void RenameField(IFldFormat& format, StringView name) = 0;

 protected:
  // Protected and not virtual: nobody can delete an owner through this interface, which fits
  // formats that only point at their owner.
  ~FldFormatOwner() = default;
};

// One (index, name) entry of an enum or flags dictionary.
struct DictionaryEntry {
  // The number stored in an enum cell or used as a flag position; the name is looked up by it.
  int index = 0;
  std::wstring name;
  // Compares index and name. Dictionaries are vectors, so their comparison also depends on order:
  // {1, a}, {2, b} is not equal to {2, b}, {1, a}.
  friend bool operator==(const DictionaryEntry&, const DictionaryEntry&) = default;
};
using Dictionary = std::vector<DictionaryEntry>;

// The flag bits of the format word that the model itself reads.
inline constexpr std::uint64_t kFormatNotNull = 0x1;
// This constant and kFormatUndefinedByDefault are masks for bits that FldFormat sets by position:
// 0x10 is 1 << 4, as in SetReadOnly, and 0x20 is 1 << 5, as in SetUndefinedByDefault. A mask and
// its position have to change together.
inline constexpr std::uint64_t kFormatReadOnly = 0x10;
inline constexpr std::uint64_t kFormatUndefinedByDefault = 0x20;
// A bit position, unlike the masks above, and so is the next constant. It is tested as (flags >>
// 6) & 1, mask 0x40. Used as a mask, 6 would hit bits 1 and 2, which belong to option 1 and the
// primary key.
inline constexpr int kFormatFlagCurrentTime = 6;
inline constexpr int kFormatFlagNewUuid = 8;

// The data of a format; one kind per group of types (the kind of a type is fixed).
class FldFmtData {
 public:
  // Copies the characters by pointer and length, so the view need not end in a null character and
  // may die after the call.
  FldFmtData(StringView name, FieldType type, std::uint64_t flags)
      : name(name.data(), name.size()), type(type), flags(flags) {}
  FldFmtData(const FldFmtData&) = default;
  // Virtual because formats hold the object by its base class, while the derived kinds own
  // strings, vectors and shared pointers that must be released.
  virtual ~FldFmtData() = default;
  virtual bool Equals(const FldFmtData& other) const;
  // A kind with data of its own to compare overrides both comparisons. A member added to such a
  // kind has to go into both, or formats that differ only in it will compare equal.
  virtual bool EqualsIgnoringFlags(const FldFmtData& other) const;

  std::wstring name;
  // Tells which derived class the object is. The casts in the comparisons rely on it, so it must
  // keep the value given at construction.
  int type;
  std::uint64_t flags;
};

class DecimalFormat final : public FldFmtData {
 public:
  // Money starts with 2 decimal places and any other type with -1, until a precision is set. A new
  // Money column therefore has precision 2, and SetPrecision(4) replaces it.
  DecimalFormat(StringView name, FieldType type, std::uint64_t flags)
      : FldFmtData(name, type, flags), precision(type == FieldType::Money ? 2 : -1) {}
  bool Equals(const FldFmtData& other) const override;
  bool EqualsIgnoringFlags(const FldFmtData& other) const override;

  int precision;
};

template <int Type>
class DictionaryFormat final : public FldFmtData {
 public:
  // The type comes from the template argument, so an object of this class cannot carry another
  // type number. The entries are moved in, and leaving them out gives an empty dictionary.
  DictionaryFormat(StringView name, std::uint64_t flags, Dictionary entries = {})
      : FldFmtData(name, Type, flags), dictionary(std::move(entries)) {}
  bool Equals(const FldFmtData& other) const override {
    // The base comparison has to run first: the cast is valid only when both objects have the same
    // type, and && stops before it when the base comparison fails.
    return FldFmtData::Equals(other) &&
           dictionary == static_cast<const DictionaryFormat&>(other).dictionary;
  }
  bool EqualsIgnoringFlags(const FldFmtData& other) const override {
    return FldFmtData::EqualsIgnoringFlags(other) &&
           dictionary == static_cast<const DictionaryFormat&>(other).dictionary;
  }

  Dictionary dictionary;
};

// Nested formats are not compared: two Record formats differ only by name, type and flags.
template <int Type>
class NestedFormat final : public FldFmtData {
 public:
  // The pointers are taken by value and moved in, so the object holds its own share of each record
  // format and keeps it alive. Either may be empty, which is the default for both.
  NestedFormat(StringView name, std::uint64_t flags, std::shared_ptr<RecordFormat> nested = {},
               std::shared_ptr<RecordFormat> retained = {})
      : FldFmtData(name, Type, flags), nested(std::move(nested)), retained(std::move(retained)) {}

  // RecordFormat is only declared in this header. A shared_ptr member allows that, because the way
  // to delete the object is fixed where the pointer is first made.
  std::shared_ptr<RecordFormat> nested;
  std::shared_ptr<RecordFormat> retained;
};

class LinkFormat final : public FldFmtData {
 public:
  // Copies the target text, as the base does with the name. Without a target the link starts with
  // an empty string.
  LinkFormat(StringView name, std::uint64_t flags, StringView target = {})
      : FldFmtData(name, FieldType::Link, flags), target(target.data(), target.size()) {}
  bool Equals(const FldFmtData& other) const override;
  bool EqualsIgnoringFlags(const FldFmtData& other) const override;

  std::wstring target;
};

// The storage the data object of a type needs (a record format sizes its block by it).
std::size_t FldFmtDataSize(FieldType type);
// The alignment that caller storage must have. The own block is a vector of max_align_t and meets
// it by its element type.
inline constexpr std::size_t kFldFmtDataAlignment = alignof(std::max_align_t);

// The contract that FldFormat implements. In the Init calls, storage is raw memory for the data
// object and default_storage is raw memory for the default value's cell. Null storage makes the
// format use its own block. Memory that is passed in needs the size from FldFmtDataSize for that
// type and must outlive whatever is placed in it.
class IFldFormat {
 public:
  virtual ~IFldFormat() = default;

  // The flags argument has 32 bits while the stored word has 64, so an Init call can give only
  // bits 0 to 31. Higher bits have to be set afterwards, for example through SetFlags.
  virtual void Init(StringView name, FieldType type, std::uint32_t flags, void* storage,
                    void* default_storage) = 0;
  virtual void InitLink(StringView name, FieldType type, StringView target, std::uint32_t flags,
                        void* storage, void* default_storage) = 0;
  // Takes the entries by rvalue reference: the caller gives them up and should pass a copy if it
  // still needs them.
  virtual void InitDictionary(StringView name, FieldType type, Dictionary&& entries,
                              std::uint32_t flags, void* storage, void* default_storage) = 0;
  virtual void InitNested(StringView name, FieldType type, std::shared_ptr<RecordFormat> nested,
                          std::uint32_t flags, void* storage, void* default_storage) = 0;
  virtual void InitNestedShared(StringView name, FieldType type,
                                std::shared_ptr<RecordFormat> nested, std::uint32_t flags,
                                void* storage, void* default_storage) = 0;
  // The two switches are independent: deep concerns the data object and deep_default the default
  // value, so the data can be borrowed while the default is copied.
  virtual void CopyFrom(const IFldFormat& source, bool deep, void* storage, bool deep_default,
                        void* default_storage) = 0;
  virtual void InitFrom(StringView name, const IFldFormat& source, void* storage,
                        void* default_storage) = 0;
  virtual void Reset() = 0;
  virtual void ShareData(const IFldFormat& source) = 0;
  // The new format is a separate object owned by the caller. If storage is given for its data,
  // that memory has to stay valid until the clone is gone.
  virtual std::unique_ptr<IFldFormat> Clone(void* storage, void* default_storage) const = 0;
  virtual bool IsInitialized() const noexcept = 0;
  virtual void CheckInitialized() const = 0;
  virtual const std::wstring& GetName() const = 0;
  virtual void SetName(StringView name) = 0;
  virtual FieldType GetType() const = 0;
  virtual void SetDefaultValue(const Field& source, bool deep, void* storage) = 0;
  virtual void ApplyDefault(Field& target) const = 0;
  virtual bool HasDefaultValue() const = 0;
  virtual std::unique_ptr<Field> CreateField(void* storage) const = 0;
  virtual void SetNotNull(bool on) = 0;
  virtual void SetReadOnly(bool on) = 0;
  virtual void SetOption10(bool on) = 0;
  virtual void SetOption1(bool on) = 0;
  virtual void SetPrimaryKey(bool on) = 0;
  virtual void SetOption7(bool on) = 0;
  virtual void SetUndefinedByDefault(bool on) = 0;
  virtual bool IsNotNull() const = 0;
  virtual bool IsReadOnly() const = 0;
  virtual bool GetOption10() const = 0;
  virtual bool GetOption1() const = 0;
  virtual bool IsPrimaryKey() const = 0;
  virtual bool GetOption7() const = 0;
  virtual bool IsUndefinedByDefault() const = 0;
  // Gives direct access to the stored word. A write through this reference runs none of the
  // format's code, so the default value's cell, which is built from the flags, is not rebuilt by
  // it.
  virtual std::uint64_t& GetFlags() = 0;
  virtual const std::uint64_t& GetFlags() const = 0;
  virtual void SetFlags(std::uint64_t flags) = 0;
  virtual void SetFlag(unsigned bit, bool on) = 0;
  virtual bool GetFlag(unsigned bit) const = 0;
  virtual bool Equals(const IFldFormat& other) const = 0;
  virtual bool EqualsIgnoringFlags(const IFldFormat& other) const = 0;
  virtual const std::wstring& GetLinkTarget() const = 0;
  virtual void SetLinkTarget(StringView target) = 0;
  virtual std::shared_ptr<RecordFormat> GetNestedFormat() const = 0;
  virtual std::shared_ptr<RecordFormat> GetRetainedNestedFormat() const = 0;
  virtual const Dictionary& GetDictionary() const = 0;
  virtual void SetDictionary(Dictionary&& entries) = 0;
  virtual std::size_t GetDictionarySize() const = 0;
  virtual bool IsDictionaryEmpty() const = 0;
  virtual void AddDictionaryEntry(int index, StringView name) = 0;
  virtual const std::wstring& GetDictionaryName(std::uint64_t index) const = 0;
  virtual int GetDictionaryIndex(StringView name) const = 0;
  virtual bool HasDictionaryIndex(int index) const = 0;
  virtual bool HasDictionaryName(StringView name) const = 0;
  virtual void SetPrecision(int precision) = 0;
  virtual int GetPrecision() const = 0;
  virtual bool IsNullable() const noexcept = 0;
  // The only CanHold overload that may throw. An exception that escaped from one of the noexcept
  // overloads would end the program, so their implementations must deal with failures themselves.
  virtual bool CanHold(bool value) const = 0;
  virtual bool CanHold(signed char value) const noexcept = 0;
  virtual bool CanHold(short value) const noexcept = 0;
  virtual bool CanHold(int value) const noexcept = 0;
  virtual bool CanHold(long value) const noexcept = 0;
  virtual bool CanHold(float value) const noexcept = 0;
  virtual bool CanHold(double value) const noexcept = 0;
  virtual bool CanHold(const std::wstring& text) const noexcept = 0;
  // Needed beside the wstring overload: without it a call such as CanHold(L"text") would choose
  // the bool overload, since a pointer converts to bool by a built-in conversion, which C++
  // prefers to building a wstring.
  virtual bool CanHold(const wchar_t* text) const noexcept = 0;
  virtual bool IsEnum() const noexcept = 0;
  virtual bool IsFlags() const noexcept = 0;
  virtual bool IsFlagsMask() const noexcept = 0;
  virtual bool HasDatePart() const noexcept = 0;
  virtual bool HasTimePart() const noexcept = 0;
  virtual bool IsDateOrTime() const noexcept = 0;
  virtual bool IsTimeOnly() const noexcept = 0;
  virtual bool IsMoney() const noexcept = 0;
  virtual bool IsUuid() const noexcept = 0;
  virtual bool IsLink() const noexcept = 0;
  virtual bool IsBinary() const noexcept = 0;
  virtual bool IsFile() const noexcept = 0;
  virtual bool IsObjectId() const noexcept = 0;
  virtual bool IsRecord() const noexcept = 0;
  virtual bool IsRecordSet() const noexcept = 0;
  virtual bool IsBinaryData() const noexcept = 0;
  virtual bool IsBoolArray() const noexcept = 0;
  virtual bool IsUuidArray() const noexcept = 0;
  virtual bool IsInt16Array() const noexcept = 0;
  virtual bool IsInt32Array() const noexcept = 0;
  virtual bool IsInt64Array() const noexcept = 0;
  virtual bool IsFloatArray() const noexcept = 0;
  virtual bool IsDoubleArray() const noexcept = 0;
  virtual bool IsStringArray() const noexcept = 0;
  virtual bool IsMoneyArray() const noexcept = 0;
  virtual bool IsDateArray() const noexcept = 0;
  virtual bool IsTimeArray() const noexcept = 0;
  virtual bool IsDateTimeArray() const noexcept = 0;
  virtual bool IsTimeIntervalArray() const noexcept = 0;
  virtual bool IsCompatibleType(FieldType other) const = 0;
};

// The data object can live in one of three places: caller storage, block_, or another format whose
// data is shared. Only constructed_ tells whether this format must destroy it. While data is
// shared, both formats read the same object, so a flag changed there shows in both.
class FldFormat final : public IFldFormat {
 public:
  // Leaves the format uninitialised, with data_ null. IsInitialized is then false, and the flag
  // getters throw until data is there.
  FldFormat() = default;
  FldFormat(FldFormatOwner* owner, StringView name, FieldType type, std::uint32_t flags,
            void* storage, void* default_storage);
  FldFormat(FldFormatOwner* owner, const IFldFormat& source, bool deep, void* storage,
            bool deep_default, void* default_storage);
  // A member by member copy would leave two formats that both believe they built the same data
  // object, and it would be destroyed twice. CopyFrom and Clone are the ways to duplicate a
  // format.
  FldFormat(const FldFormat&) = delete;
  FldFormat& operator=(const FldFormat&) = delete;
  FldFormat(FldFormat&& other) noexcept;
  FldFormat& operator=(FldFormat&& other) noexcept;
  ~FldFormat() override;

  void Swap(FldFormat& other) noexcept;
  // Sets the name without asking the owner (the owner's own rename uses it).
  void AssignName(StringView name);
  const Field& DefaultValue() const noexcept { return default_; }
  // The data object, null while uninitialised.
  const FldFmtData* Data() const noexcept { return data_; }

  void Init(StringView name, FieldType type, std::uint32_t flags, void* storage,
            void* default_storage) override;
  void InitLink(StringView name, FieldType type, StringView target, std::uint32_t flags,
                void* storage, void* default_storage) override;
  void InitDictionary(StringView name, FieldType type, Dictionary&& entries, std::uint32_t flags,
                      void* storage, void* default_storage) override;
  void InitNested(StringView name, FieldType type, std::shared_ptr<RecordFormat> nested,
                  std::uint32_t flags, void* storage, void* default_storage) override;
  void InitNestedShared(StringView name, FieldType type, std::shared_ptr<RecordFormat> nested,
                        std::uint32_t flags, void* storage, void* default_storage) override;
  void CopyFrom(const IFldFormat& source, bool deep, void* storage, bool deep_default,
                void* default_storage) override;
  void InitFrom(StringView name, const IFldFormat& source, void* storage,
                void* default_storage) override;
  void Reset() override;
  void ShareData(const IFldFormat& source) override;
  std::unique_ptr<IFldFormat> Clone(void* storage, void* default_storage) const override;
  bool IsInitialized() const noexcept override { return data_ != nullptr; }
  void CheckInitialized() const override;
  const std::wstring& GetName() const override;
  void SetName(StringView name) override;
  FieldType GetType() const override;
  void SetDefaultValue(const Field& source, bool deep, void* storage) override;
  void ApplyDefault(Field& target) const override;
  bool HasDefaultValue() const override;
  std::unique_ptr<Field> CreateField(void* storage) const override;
  // The named flag setters differ only in the bit position they hand to SetBit. Position 0 is the
  // bit that kFormatNotNull masks and that IsNullable reads.
  void SetNotNull(bool on) override { SetBit(0, on); }
  void SetReadOnly(bool on) override { SetBit(4, on); }
  void SetOption10(bool on) override { SetBit(10, on); }
  void SetOption1(bool on) override { SetBit(1, on); }
  void SetPrimaryKey(bool on) override { SetBit(2, on); }
  // Stored inverted: switching the option on clears bit 7 and switching it off sets it.
  // SetOption7(false) on an empty word gives 0x80.
  void SetOption7(bool on) override { SetBit(7, !on); }
  void SetUndefinedByDefault(bool on) override { SetBit(5, on); }
  // Throws on an uninitialised format, as the other bit getters do, because Bit goes through
  // Checked.
  bool IsNotNull() const override { return Bit(0); }
  bool IsReadOnly() const override { return Bit(4); }
  bool GetOption10() const override { return Bit(10); }
  bool GetOption1() const override { return Bit(1); }
  bool IsPrimaryKey() const override { return Bit(2); }
  // Undoes the inversion of SetOption7, so a flags word of 0 reads as on. Code that tests the raw
  // word has to invert bit 7 too.
  bool GetOption7() const override { return !Bit(7); }
  bool IsUndefinedByDefault() const override { return Bit(5); }
  std::uint64_t& GetFlags() override;
  const std::uint64_t& GetFlags() const override;
  void SetFlags(std::uint64_t flags) override;
  void SetFlag(unsigned bit, bool on) override;
  bool GetFlag(unsigned bit) const override;
  bool Equals(const IFldFormat& other) const override;
  bool EqualsIgnoringFlags(const IFldFormat& other) const override;
  const std::wstring& GetLinkTarget() const override;
  void SetLinkTarget(StringView target) override;
  std::shared_ptr<RecordFormat> GetNestedFormat() const override;
  std::shared_ptr<RecordFormat> GetRetainedNestedFormat() const override;
  const Dictionary& GetDictionary() const override;
  void SetDictionary(Dictionary&& entries) override;
  std::size_t GetDictionarySize() const override;
  bool IsDictionaryEmpty() const override;
  void AddDictionaryEntry(int index, StringView name) override;
  const std::wstring& GetDictionaryName(std::uint64_t index) const override;
  int GetDictionaryIndex(StringView name) const override;
  bool HasDictionaryIndex(int index) const override;
  bool HasDictionaryName(StringView name) const override;
  void SetPrecision(int precision) override;
  int GetPrecision() const override;
  // Not a plain negation of IsNotNull: without data this returns false, while IsNotNull throws.
  // The data_ test comes first, so the null pointer is never followed and noexcept holds.
  bool IsNullable() const noexcept override { return data_ && !(data_->flags & kFormatNotNull); }
  bool CanHold(bool value) const override;
  bool CanHold(signed char value) const noexcept override;
  bool CanHold(short value) const noexcept override;
  bool CanHold(int value) const noexcept override;
  bool CanHold(long value) const noexcept override;
  bool CanHold(float value) const noexcept override;
  bool CanHold(double value) const noexcept override;
  bool CanHold(const std::wstring& text) const noexcept override;
  bool CanHold(const wchar_t* text) const noexcept override;
  bool IsEnum() const noexcept override { return Is(FieldType::Enum); }
  bool IsFlags() const noexcept override { return Is(FieldType::Flags); }
  bool IsFlagsMask() const noexcept override { return Is(FieldType::FlagsMask); }
  bool HasDatePart() const noexcept override {
    return Is(FieldType::Date) || Is(FieldType::DateTime);
  }
  // A DateTime has both a date part and a time part, so it answers true here and in HasDatePart. A
  // TimeInterval counts as having a time part.
  bool HasTimePart() const noexcept override {
    return Is(FieldType::Time) || Is(FieldType::DateTime) || Is(FieldType::TimeInterval);
  }
  // TimeInterval is left out, although HasTimePart and IsTimeOnly accept it: here only a date, a
  // time or both together count.
  bool IsDateOrTime() const noexcept override {
    return Is(FieldType::Date) || Is(FieldType::Time) || Is(FieldType::DateTime);
  }
  bool IsTimeOnly() const noexcept override {
    return Is(FieldType::Time) || Is(FieldType::TimeInterval);
  }
  bool IsMoney() const noexcept override { return Is(FieldType::Money); }
  bool IsUuid() const noexcept override { return Is(FieldType::Uuid); }
  bool IsLink() const noexcept override { return Is(FieldType::Link); }
  bool IsBinary() const noexcept override { return Is(FieldType::Binary); }
  bool IsFile() const noexcept override { return Is(FieldType::File); }
  bool IsObjectId() const noexcept override { return Is(FieldType::ObjectId); }
  bool IsRecord() const noexcept override { return Is(FieldType::Record); }
  bool IsRecordSet() const noexcept override { return Is(FieldType::RecordSet); }
  // The same test as IsBinary. A File column answers false to both.
  bool IsBinaryData() const noexcept override { return Is(FieldType::Binary); }
  // The array queries match the array type alone. A plain Boolean column answers false here, and
  // so does a Flags column.
  bool IsBoolArray() const noexcept override { return Is(FieldType::BooleanArray); }
  bool IsUuidArray() const noexcept override { return Is(FieldType::UuidArray); }
  bool IsInt16Array() const noexcept override { return Is(FieldType::Int16Array); }
  bool IsInt32Array() const noexcept override { return Is(FieldType::Int32Array); }
  bool IsInt64Array() const noexcept override { return Is(FieldType::Int64Array); }
  bool IsFloatArray() const noexcept override { return Is(FieldType::FloatArray); }
  bool IsDoubleArray() const noexcept override { return Is(FieldType::DoubleArray); }
  bool IsStringArray() const noexcept override { return Is(FieldType::StringArray); }
  bool IsMoneyArray() const noexcept override { return Is(FieldType::MoneyArray); }
  bool IsDateArray() const noexcept override { return Is(FieldType::DateArray); }
  bool IsTimeArray() const noexcept override { return Is(FieldType::TimeArray); }
  bool IsDateTimeArray() const noexcept override { return Is(FieldType::DateTimeArray); }
  bool IsTimeIntervalArray() const noexcept override { return Is(FieldType::TimeIntervalArray); }
  bool IsCompatibleType(FieldType other) const override;

 private:
  // Without data every type query built on this is false, so a false answer does not prove that
  // the format has some other type.
  bool Is(int type) const noexcept { return data_ && data_->type == type; }
  // The data object; InterfaceNotInitializedException while there is none.
  FldFmtData& Checked() const;
  void SetBit(unsigned bit, bool on);
  // Shifts the wanted bit down to position 0 and masks it. For the word 0x10, Bit(4) is 1 and
  // Bit(0) is 0. The position must be below 64, since a longer shift of a 64-bit value is
  // undefined.
  bool Bit(unsigned bit) const { return (Checked().flags >> bit) & 1u; }
  // Releases the data and places a new one built by make(storage) in storage or the own block.
  template <class Make>
  void Build(FieldType type, void* storage, void* default_storage, Make&& make);
  // Growing the vector can move its buffer, so no live data object may remain in the block at that
  // point. Build releases the old data before it places the new.
  void* OwnBlock(std::size_t size);
  // The default value's cell rebuilt from the flags, in its current block.
  void RebuildDefault();
  // The data object is held by its base class, so members such as precision, target or dictionary
  // can be reached only through the derived class. Kind has to be the class that belongs to the
  // given type.
  template <class Kind>
  Kind& KindOf(int type, int other_type = -1) const;
  const Dictionary& DictionaryOf() const;
  Dictionary& DictionaryOf();

  // Not owned, and null for a format that stands alone, as in the example at the top.
  FldFormatOwner* owner_ = nullptr;
  // A plain pointer because the object may belong to the caller's memory or to another format.
  // Null means uninitialised.
  FldFmtData* data_ = nullptr;
  // Whether this format built the data object (and so destroys it).
  bool constructed_ = false;
  // Moving or swapping a vector keeps its buffer at the same address, so a data_ that points into
  // the block stays right as long as both members travel together.
  std::vector<std::max_align_t> block_;
  // Kept outside the data object, so a format that shares another's data still has a default value
  // member of its own.
  Field default_;
};

}  // namespace quor
