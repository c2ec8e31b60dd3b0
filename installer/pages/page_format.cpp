// The pages' narrow positional formatting.
#include "installer/pages/page_format.h"

#include "core/text/exception.h"
#include "core/text/format.h"

namespace quor::shared::setup::web::installer::pages {

namespace {

// Appends a filled-in template to the caller's string: the public functions add up the bytes their
// arguments need and hand everything to Append, which puts the string back and adds the raw
// template if formatting throws.
template <class... Args>
void Append(std::string& out, std::size_t reserve, std::string_view format, const Args&... args) {
  const std::size_t start = out.size();
  out.reserve(start + format.size() + reserve);
  try {
    FormatAppend(out, BinaryStringView(format.data(), format.size()), args...);
  } catch (const quor::Exception&) {
    // Drops whatever the formatter had written before it threw; the text the caller already had
    // stays.
    out.resize(start);
    out.append(format);
  }
}

}  // namespace

void StrFormat2(std::string& out, std::string_view format, std::string_view first,
                std::string_view second) {
  Append(out, first.size() + second.size(), format, first, second);
}

void StrFormat3(std::string& out, std::string_view format, std::string_view first,
                std::string_view second, std::string_view third) {
  Append(out, first.size() + second.size() + third.size(), format, first, second, third);
}

void StrFormatUShort(std::string& out, std::string_view format, std::uint16_t value) {
  // 5 is the digit count of 65535, the largest value the parameter can hold.
  Append(out, 5, format, static_cast<unsigned>(value));
}

}  // namespace quor::shared::setup::web::installer::pages
