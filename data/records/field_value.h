// quor::FieldValue<T>: the cell class of every field type, one value of T after the state word.
// The members are built in the library for the value types of the id table (field_data.h);
// include the value type's own header beside this one.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "data/records/field_data.h"

namespace quor {

template <class T>
class FieldValue final : public FieldData {
 public:
  using ValueType = T;

  // The type's zero value (zero decimals have precision 2).
  explicit FieldValue(std::uint32_t flags);
  FieldValue(std::uint32_t flags, const T& value);

  std::wstring ToString() const override;
  void FromString(StringView text) override;
  long long WriteTo(std::ostream& stream) const override;
  void ReadFrom(std::istream& stream) override;
  void ReadFromWide(std::wistream& stream) override;
  bool Equals(const FieldData& other) const override;
  bool EqualsFormatted(const FieldData& other, const IFldFormat* format) const override;
  bool EqualValues(const FieldData& other) const override;
  bool EqualValuesFormatted(const FieldData& other, const IFldFormat* format) const override;
  bool Less(const FieldData& other) const override;
  void Assign(const FieldData& other) override;
  ~FieldValue() override;
  void SetNull() override;
  void Sort(bool unique) override;

  // A copy of the value; FieldReadNullException when the cell holds none.
  T GetValue() const;
  // Stores the value after the writable check.
  void Set(T value);
  // The value kept in the storage, whatever the state word says.
  const T& Stored() const noexcept { return value_; }

 private:
  T value_;
};

}  // namespace quor
