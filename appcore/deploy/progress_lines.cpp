// The package tools' progress lines.
#include "appcore/deploy/progress_lines.h"

#include <cerrno>
#include <climits>
#include <cwchar>
#include <stdexcept>
#include <string_view>

#include "appcore/deploy/error_sink.h"
#include "core/text/encoding.h"

namespace quor::remotehelper {

namespace {

constexpr std::wstring_view kRpmPrefix = L"%% ";
constexpr std::wstring_view kDebPrefix = L"status: ";
constexpr std::wstring_view kShPrefix = L"install progress: ";
constexpr int kDebStep = 20;
constexpr int kDebLastStep = 80;
constexpr int kFull = 100;

std::string Quoted(std::wstring_view text) { return "\"" + ToUtf8(text) + "\""; }

}  // namespace

void RpmPercentLines::operator()(int, const std::wstring& line) {
  if (!progress_ || !line.starts_with(kRpmPrefix)) return;
  try {
    // rpm writes a fraction too ("52.985073"); its whole number is the percentage.
    const std::wstring_view rest = std::wstring_view(line).substr(kRpmPrefix.size());
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= L'0' && rest[digits] <= L'9') ++digits;
    if (digits == 0) throw std::invalid_argument("no percentage in " + Quoted(line));
    long long value = 0;
    // Checking after every digit keeps value within INT_MAX before the next multiplication, so
    // even a very long run of digits cannot overflow long long.
    for (std::size_t i = 0; i < digits; ++i) {
      value = value * 10 + (rest[i] - L'0');
      if (value > INT_MAX) throw std::out_of_range("percentage out of range in " + Quoted(line));
    }
    // With last_ at 52, "52.9" is cut to 52 and dropped, while "53.1" passes as 53.
    if (value <= last_) return;
    // Stored before the call, so a callback that throws is not given the same percentage again.
    last_ = static_cast<int>(value);
    progress_(last_);
  } catch (...) {
    deployers::ReportCurrentException("RpmInstall::Run");
  }
}

void DebStatusLines::operator()(int, const std::wstring& line) {
  if (!progress_ || !line.starts_with(kDebPrefix)) return;
  // The step is taken before the callback runs, so one that throws still uses it up; 60 becomes
  // 80, and 80 becomes 100.
  value_ = value_ < kDebLastStep ? value_ + kDebStep : kFull;
  try {
    progress_(value_);
  } catch (...) {
    deployers::ReportCurrentException("DebInstall::Run");
  }
}

void ShProgressLines::operator()(int, const std::wstring& line) const {
  if (!line.starts_with(kShPrefix) || !progress_) return;
  // The prefix itself ends in a blank, so rfind cannot miss; a blank at the line's end leaves no
  // digits and the line throws below.
  const wchar_t* const number = line.c_str() + line.rfind(L' ') + 1;
  wchar_t* end = nullptr;
  // wcstol sets errno on overflow but does not clear it, so a stale ERANGE would reject a good
  // value.
  errno = 0;
  const long value = std::wcstol(number, &end, 10);
  if (end == number) throw std::invalid_argument("no progress value in " + Quoted(line));
  if (errno == ERANGE || value < INT_MIN || value > INT_MAX) {
    throw std::out_of_range("progress value out of range in " + Quoted(line));
  }
  progress_(static_cast<int>(value));
}

}  // namespace quor::remotehelper
