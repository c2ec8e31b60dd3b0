// Where a JSON text stops being JSON, as a user looks for it: a line and a column, both from 1.
//   FindJsonSyntaxError(L"{\n  \"a\": 1,\n}", error)  // error from AnyValue::FromString
//   -> {.line = 3, .column = 1, .position = 12, .reason = L"…"}
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace quor {

struct JsonSyntaxError {
  std::size_t line = 0;
  std::size_t column = 0;
  std::size_t position = 0;  // characters before the place, within the text
  std::wstring reason;       // the reader's own words for it (Russian)
};

// The place the JSON reader's error text (AnyValueBadStringException::Details(), or a parse
// handler's text) names in the text it read; nothing when the error is not of the reader's form.
std::optional<JsonSyntaxError> FindJsonSyntaxError(const std::wstring& text,
                                                   const std::wstring& error);

}  // namespace quor
