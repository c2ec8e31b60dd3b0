// The package tools' standard output as the output pump hands it on: lines without their line
// feed, invalid UTF-8 as '?', to the rpm, dpkg and shell-package progress readers in turn. The
// rpm percentages rise strictly and the dpkg ones never pass 100.
#include "appcore/deploy/progress_lines.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/text/encoding.h"
#include "fuzz/fuzz_support.h"

namespace quor::fuzz::progress_lines {

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  int rpm_last = 0;
  remotehelper::RpmPercentLines rpm([&](int percent) {
    if (percent <= rpm_last) __builtin_trap();
    rpm_last = percent;
  });
  remotehelper::DebStatusLines deb([](int percent) {
    if (percent < 0 || percent > 100) __builtin_trap();
  });
  bool sh_ended = false;
  const remotehelper::ShProgressLines sh([](int) {});
  std::string_view rest = Bytes(data, size);
  for (int number = 1; !rest.empty(); ++number) {
    const std::size_t end = rest.find('\n');
    const std::string_view bytes = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    const std::wstring line =
        DecodeToString<Encoding::Utf8>(BinaryStringView(bytes.data(), bytes.size()),
                                       quor::detail::BaseReplacePolicy<wchar_t>(L'?'));
    rpm(number, line);
    deb(number, line);
    // An exception ends the shell package's reports, as the pump then drops its callback.
    if (!sh_ended) {
      try {
        sh(number, line);
      } catch (const std::exception&) {
        sh_ended = true;
      }
    }
  }
  return 0;
}

}  // namespace quor::fuzz::progress_lines
