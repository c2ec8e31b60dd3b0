// Content-Disposition values of answers and multipart parts, as a header value is read (UTF-8
// decoded, replacing what is not UTF-8); a parsed record is written back and read to an equal one.
#include "core/runtime/content_disposition.h"

#include <cstddef>
#include <cstdint>

#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/format.h"

namespace quor::fuzz::content_disposition {

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::wstring text =
      DecodeToString<Encoding::Utf8>(BinaryStringView(reinterpret_cast<const char*>(data), size),
                                     detail::BaseReplacePolicy<wchar_t>(L'\uFFFD'));
  ContentDisposition parsed;
  try {
    parsed = ParseContentDisposition(text);
  } catch (const Exception&) {
    return 0;
  }
  if (ParseContentDisposition(Format(L"%1%", parsed)) != parsed) __builtin_trap();
  return 0;
}

}  // namespace quor::fuzz::content_disposition
