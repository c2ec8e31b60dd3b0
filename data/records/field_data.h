// The value cell of one record field: a 32-bit state word (validity tag, NULL, NOT NULL,
// read-only, undefined, user flags) and, in each FieldValue<T>, one value. Cells are built in
// storage the caller owns, sized by FieldDataSize, by the four factories below, and destroyed with
// DestroyFieldData, which leaves a cell with state word 0 behind so that a late use of the storage
// reads "destroyed" instead of freed memory.
//   alignas(kFieldDataAlignment) unsigned char storage[...FieldDataSize(FieldType::Int64)...];
//   FieldData* cell = MakeFieldData(storage, FieldType::Int64, true, false, nullptr);
//   cell->FromString(L"42");  cell->ToString() == L"42";  DestroyFieldData(cell);
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "core/text/string_view.h"
#include "data/records/field_type.h"

namespace quor {

class IFldFormat;

inline constexpr std::uint32_t kFieldDataTag = 0x3EBC0000u;
inline constexpr std::uint32_t kFieldNull = 0x1u;
inline constexpr std::uint32_t kFieldNotNull = 0x2u;
inline constexpr std::uint32_t kFieldReadOnly = 0x4u;
inline constexpr std::uint32_t kFieldUndefined = 0x10u;
// Every cell class fits storage of this alignment.
inline constexpr std::size_t kFieldDataAlignment = 8;

class FieldData {
 public:
  FieldData(const FieldData&) = delete;
  FieldData& operator=(const FieldData&) = delete;

  // "null" when the cell holds no value (NULL, undefined or destroyed).
  virtual std::wstring ToString() const = 0;
  // Exactly "null" makes the cell NULL when it may be; any other text is parsed, and the cell
  // changes only when the text parses and the cell is writable.
  virtual void FromString(StringView text) = 0;
  // Returns the bytes written; a cell without a value throws FieldReadNullException.
  virtual long long WriteTo(std::ostream& stream) const = 0;
  virtual void ReadFrom(std::istream& stream) = 0;
  virtual void ReadFromWide(std::wistream& stream) = 0;
  // Same state word and, with a value, equal values.
  virtual bool Equals(const FieldData& other) const;
  virtual bool EqualsFormatted(const FieldData& other, const IFldFormat* format) const;
  // Equal stored values whatever the state words; true when neither cell holds a value.
  virtual bool EqualValues(const FieldData& other) const;
  virtual bool EqualValuesFormatted(const FieldData& other, const IFldFormat* format) const;
  // Order of the stored values; no state test.
  virtual bool Less(const FieldData& other) const = 0;
  // Takes the other's state (keeping its own NOT NULL and read-only bits) and, when the other
  // holds a value, that value.
  virtual void Assign(const FieldData& other);
  virtual ~FieldData();
  virtual void SetNull();
  // Arrays sort their elements (and drop repeats when unique); other cells do nothing.
  virtual void Sort(bool unique);

  std::uint32_t Flags() const noexcept { return flags_; }
  // Sets the whole state word; the field uses it for its user flags.
  void SetFlags(std::uint32_t flags) noexcept { flags_ = flags; }

  static constexpr bool HasValue(std::uint32_t flags) noexcept {
    return (flags & 0xFFFF0011u) == kFieldDataTag;
  }
  static constexpr bool IsWritable(std::uint32_t flags) noexcept {
    return (flags & 0xFFFF0004u) == kFieldDataTag;
  }
  static constexpr bool MayBeSetNull(std::uint32_t flags) noexcept {
    return (flags & 0xFFFF0006u) == kFieldDataTag;
  }
  static constexpr bool IsLive(std::uint32_t flags) noexcept {
    return (flags & 0xFFFF0000u) == kFieldDataTag;
  }
  bool HasValue() const noexcept { return HasValue(flags_); }
  bool IsWritable() const noexcept { return IsWritable(flags_); }
  bool MayBeSetNull() const noexcept { return MayBeSetNull(flags_); }
  bool IsLive() const noexcept { return IsLive(flags_); }

 protected:
  explicit FieldData(std::uint32_t flags) noexcept : flags_(flags) {}

  // Throws FieldNotWritableException unless the cell is writable.
  void CheckWritable() const;
  // The first two steps of Assign: this cell writable, the other live.
  void CheckAssignable(const FieldData& other) const;
  // Takes the other's state word but this cell's NOT NULL and read-only bits.
  void TakeFlags(const FieldData& other) noexcept;
  void MarkHasValue() noexcept { flags_ &= ~(kFieldNull | kFieldUndefined); }

  std::uint32_t flags_;
};

// The storage a cell of the id needs (the pointer cell's size for an id without a cell class).
std::size_t FieldDataSize(FieldType type);

// A cell holding a copy of *source (a value of the id's cell type), or, without one, the id's
// NOT NULL default (not_null) or a NULL cell. Throws InvalidFieldTypeException for an id
// without a cell class, and for id 0 with a source.
FieldData* MakeFieldData(void* storage, FieldType type, bool not_null, bool read_only,
                         const void* source);
// A NULL cell holding the type's zero value; nullptr for id 54, which has no cell.
FieldData* MakeNullFieldData(void* storage, FieldType type, bool read_only);
FieldData* MakeUndefinedFieldData(void* storage, FieldType type, bool not_null, bool read_only);
// A copy of the source cell, state word included. A null source throws
// UnexpectedNullArgumentException before the id is looked at; a source of another class than
// the id's throws std::bad_cast.
FieldData* CopyFieldData(void* storage, FieldType type, const FieldData* source);
// Destroys the cell and leaves a destroyed cell (state word 0) in its storage.
void DestroyFieldData(FieldData* cell) noexcept;

// quor::Exception "No comparison supported for this field type", code -1.
[[noreturn]] void ThrowNoComparison();

}  // namespace quor
