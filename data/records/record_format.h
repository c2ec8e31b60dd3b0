// quor::RecordFormat: the ordered field formats that every record of one shape shares, with a
// name index (hash-sorted, equal hashes in insertion order) and a cached description of the
// fields that hold records or record sets, which records keep apart from their other fields.
//   auto format = std::make_shared<RecordFormat>();
//   format->AddField(L"id", FieldType::Int64, 0);
//   format->AddField(L"name", FieldType::String, 0);
//   format->GetFieldIndex(L"name") == 1;
// A format must not change shape while a record other than its owner uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/text/string_view.h"
#include "data/records/field_format.h"
#include "data/records/field_type.h"

namespace quor {

// The hash of a field name in the name index: h = h * 65599 + c over the code units (each taken
// as a signed 32-bit value), then h ^= h >> 16. The empty name hashes to 0.
std::uint64_t FieldNameHash(StringView name) noexcept;

// Where the record and record-set fields of a format sit in its nested format: (index in the
// format, position in the nested format) pairs, sorted by index.
using NestedIndexMap = std::vector<std::pair<std::size_t, std::size_t>>;
// The nested position of a format index, by binary search; nullopt when the index is not nested.
std::optional<std::size_t> FindNestedPosition(const NestedIndexMap& map,
                                              std::size_t index) noexcept;

class RecordFormatData;

class RecordFormat {
 public:
  // The fields of types Record and RecordSet, described once per format shape.
  struct CopiedFormatData {
    std::shared_ptr<const NestedIndexMap> index_map;  // never null; empty without such fields
    std::shared_ptr<RecordFormat> nested_format;      // copies of those fields; null without them
  };

  RecordFormat();
  RecordFormat(const RecordFormat&) = delete;
  RecordFormat& operator=(const RecordFormat&) = delete;
  ~RecordFormat();

  // Room for n fields; earlier field formats keep their names, types, flags, data and defaults.
  void Reserve(std::size_t n);
  // Appends a field; a name already present or a type of 60 or more is refused and the format is
  // left as it was.
  FldFormat& AddField(StringView name, FieldType type, std::uint32_t flags);
  // Appends a deep copy of the field format (its data and default value).
  FldFormat& AddField(const IFldFormat& source);

  std::size_t GetFieldCount() const noexcept;
  // FieldNameNotFoundException for an absent name.
  std::size_t GetFieldIndex(StringView name) const;
  // Lookup without failure.
  std::optional<std::size_t> FindFieldIndex(StringView name) const noexcept;
  // ValueIsOutOfRangeException at or beyond the count.
  const FldFormat& GetFieldFormat(std::size_t index) const;
  FldFormat& GetFieldFormat(std::size_t index);

  void RenameField(StringView old_name, StringView new_name);
  void RenameField(std::size_t index, StringView new_name);
  // Later fields move down by one. An index at or beyond the count raises
  // ValueIsOutOfRangeException; an absent name FieldNameNotFoundException.
  void RemoveField(std::size_t index);
  void RemoveField(StringView name);
  // Removes several fields at once (any order, repeats allowed); the rest keep their order.
  void RemoveFields(std::vector<std::size_t> indexes);

  // A deep copy: equal field formats, its own data, defaults and index.
  static std::shared_ptr<RecordFormat> Clone(const RecordFormat& source);
  // Same count and, position by position, equal field formats. The name is not compared.
  bool operator==(const RecordFormat& other) const;
  bool operator!=(const RecordFormat& other) const { return !(*this == other); }

  // The format's own name (empty unless set); Clone copies it.
  const std::wstring& GetName() const noexcept;
  void SetName(StringView name);

  // Built on first use and kept until the field list or a name changes; safe to ask from
  // several threads while the format does not change.
  std::shared_ptr<const CopiedFormatData> GetCopiedFormatData() const;
  void ResetCopiedFormatData() noexcept;

 private:
  std::unique_ptr<RecordFormatData> data_;
};

}  // namespace quor
