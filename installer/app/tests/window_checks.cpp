#include "installer/app/tests/window_checks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "core/text/tests/support/python_oracle.h"
#include "rpc/tests/support/test_servers.h"

namespace quor::testing {

std::string ElementText(const InstallerWindowRun& run, const std::string& suffix) {
  static const char kScript[] =
      "import json, sys\n"
      "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
      "found = [e for e in d['elements'] if e['frame'] == d['frame']\n"
      "         and e['path'].endswith('/' + sys.argv[2])]\n"
      "if found:\n"
      "    sys.stdout.write(found[-1].get('text', ''))\n";
  std::string output;
  shared::setup::web::testing::RunTool({quor::testing_support::Python(), "-c", kScript,
                                        (run.ProbeFolder() / "elements.json").string(), suffix},
                                       &output);
  return output;
}

bool WaitUntilSettled(InstallerWindowRun& run, const std::string& path_suffix) {
  std::optional<InstallerWindowRun::ElementRect> last;
  int still = 0;
  for (int frame = 0; frame < 60 && still < 3; ++frame) {
    if (!run.RequestFrame()) return false;
    const std::optional<InstallerWindowRun::ElementRect> rect = run.FindElement(path_suffix);
    if (!rect) return false;
    const bool same = last && last->x == rect->x && last->y == rect->y &&
                      last->width == rect->width && last->height == rect->height;
    still = same ? still + 1 : 0;
    last = rect;
  }
  return still >= 3;
}

bool ShowsColour(const appcore::test::RgbaPicture& picture, std::pair<float, float> at,
                 std::pair<float, float> size, std::uint32_t colour) {
  const int r = static_cast<int>(colour & 0xFF);
  const int g = static_cast<int>((colour >> 8) & 0xFF);
  const int b = static_cast<int>((colour >> 16) & 0xFF);
  for (int y = static_cast<int>(at.second); y < static_cast<int>(at.second + size.second); ++y) {
    for (int x = static_cast<int>(at.first); x < static_cast<int>(at.first + size.first); ++x) {
      if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) continue;
      const std::size_t i = (static_cast<std::size_t>(y) * picture.width + x) * 4;
      if (std::abs(picture.pixels[i] - r) <= 2 && std::abs(picture.pixels[i + 1] - g) <= 2 &&
          std::abs(picture.pixels[i + 2] - b) <= 2) {
        return true;
      }
    }
  }
  return false;
}

void ExpectProxyMenuWholeInside(const InstallerWindowRun& run,
                                const InstallerWindowRun::ElementRect& menu) {
  EXPECT_FLOAT_EQ(menu.width, 350);
  EXPECT_FLOAT_EQ(menu.height, 318);
  // The room a popup's shadow keeps from the window's edges.
  constexpr float kMargin = 18;
  EXPECT_GE(menu.x, kMargin);
  EXPECT_GE(menu.y, kMargin);
  EXPECT_LE(menu.x + menu.width, run.WindowFact("width") - kMargin);
  EXPECT_LE(menu.y + menu.height, run.WindowFact("height") - kMargin);
}

}  // namespace quor::testing
