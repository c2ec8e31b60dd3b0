// ApiMisuse: reporting at construction.
#include "appcore/framework/api_misuse.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "appcore/framework/generic_log.h"
#include "core/text/format.h"

namespace quor::appcore {

namespace {
constexpr char kPrefix[] = "BUG! ";
constexpr char kScope[] = "ApiMisuse::ApiMisuse";
}  // namespace

// Both converting constructors report; the implicit copy constructor does not, so the copy made by
// Throw adds no second report.
ApiMisuse::ApiMisuse(const char* message) : std::logic_error(message) { Report(); }

ApiMisuse::ApiMisuse(const std::string& message) : std::logic_error(message) { Report(); }

void ApiMisuse::Throw() const { throw ApiMisuse(*this); }

void ApiMisuse::Report() const noexcept {
  const std::string_view message = what();
  std::wstring text;
  try {
    text = Format(L"BUG! %1%", message);
  } catch (...) {
    // Formatting may throw, which must not leave a noexcept function. The log entry then has empty
    // text, while standard error still gets the full message below.
    text.clear();
  }
  generic::logging::Log(generic::logging::GenericLogLevel::kError, text, kScope);
  // Written in pieces straight from the stored message, so this output needs no formatting step
  // that could fail.
  std::fwrite(kPrefix, 1, std::strlen(kPrefix), stderr);
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace quor::appcore
