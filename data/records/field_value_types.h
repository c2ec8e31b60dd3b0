// The small values of record fields that have no home below: an enumeration index, a link
// number and a file description, with their text conversions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/text/from_string.h"
#include "core/text/string_view.h"

namespace quor {

// The index of an enumeration's value.
struct EnumInfo {
  int index = 0;
  friend bool operator==(EnumInfo, EnumInfo) = default;
};

// The number of a linked record.
struct LinkInfo {
  long link = 0;
  friend bool operator==(LinkInfo, LinkInfo) = default;
};

// A file kept beside a record: the cells only copy, compare and reset it.
struct BlobInfo {
  std::wstring name;
  std::wstring content_type;
  std::optional<std::int64_t> size;
  std::wstring storage_id;
  std::wstring url;
  friend bool operator==(const BlobInfo&, const BlobInfo&) = default;
};

// The strict 32-bit conversion: FromString<EnumInfo>(L"2147483648") fails with the overflow text.
template <>
struct DeStringify<EnumInfo> {
  static EnumInfo FromString(const StringView& text) { return {quor::FromString<int>(text)}; }
};

template <>
struct DeStringify<LinkInfo> {
  static LinkInfo FromString(const StringView& text) { return {quor::FromString<long>(text)}; }
};

}  // namespace quor
