// JSON texts as the values library reads them from bytes (configuration, versions files,
// changelogs, directory indexes, answers): UTF-8 decoded, parsed with the nesting limit, and a
// parsed value's text read again to the same text.
#include <cstddef>
#include <cstdint>

#include "core/text/exception.h"
#include "core/values/any_value.h"

namespace quor::fuzz::json {

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  AnyValue value;
  bool failed = false;
  try {
    // Bytes that are not UTF-8 throw the decoder's error; JSON errors go to the handler.
    value.Parse(reinterpret_cast<const char*>(data), size, Encoding::Utf8,
                [&](StringView) { failed = true; });
  } catch (const Exception&) {
    return 0;
  }
  if (failed) return 0;
  // The written text reads back to a value written the same way (a number beyond double's range
  // reads as infinity, which is written as null, so the value itself need not come back).
  const std::wstring text = value.ToString();
  if (AnyValue::FromString(text).ToString() != text) __builtin_trap();
  return 0;
}

}  // namespace quor::fuzz::json
