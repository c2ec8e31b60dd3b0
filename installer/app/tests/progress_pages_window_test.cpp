// The workplace check, the download and the installation pages of the built installer on a screen
// of its own: `--ui_testing --page=0`, `--page=4 --progress=37` and `--page=5` (whose slides come
// from the default configuration) in Russian, English and Kazakh, the frame the test probe
// captured compared with the pages' references (QUOR_UPDATE_REFERENCES=1 rewrites them) once the
// slide's picture is made.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "appcore/graphics/tests/support/reference_image.h"
#include "installer/app/tests/installer_window_run.h"

namespace {

using quor::testing::InstallerWindowRun;

const std::string kProgressPageReferences = QUOR_PAGES_REFERENCES;

struct ProgressScreenCase {
  const char* name;
  const char* page;
  // Besides the page, an option or none.
  const char* option;
  // An element only that page draws.
  const char* marker;
};

const ProgressScreenCase kProgressScreenCases[] = {
    {"progress_check", "0", nullptr, "ContentChildEnv"},
    {"progress_download", "4", "--progress=37", "PageDots"},
    {"progress_setup", "5", nullptr, "PageDots"},
};

struct ProgressScreenParam {
  const ProgressScreenCase* page;
  const char* lang;
};

std::string ProgressScreenName(const ::testing::TestParamInfo<ProgressScreenParam>& info) {
  return std::string(info.param.page->name) + "_" + info.param.lang;
}

std::vector<ProgressScreenParam> ProgressScreenParams() {
  std::vector<ProgressScreenParam> params;
  for (const ProgressScreenCase& page : kProgressScreenCases) {
    for (const char* lang : {"ru", "en", "kk"}) params.push_back({&page, lang});
  }
  return params;
}

class ProgressPagesWindowTest : public ::testing::TestWithParam<ProgressScreenParam> {};

TEST_P(ProgressPagesWindowTest, TheFrameMatchesItsReference) {
  const ProgressScreenCase& page = *GetParam().page;
  const std::string lang = GetParam().lang;
  std::vector<std::string> options = {"--ui_testing", std::string("--page=") + page.page,
                                      "--lang=" + lang};
  if (page.option != nullptr) options.emplace_back(page.option);
  InstallerWindowRun run(options);
  ASSERT_TRUE(run.Started()) << run.Failure();
  ASSERT_TRUE(run.WaitUntilViewable()) << run.Failure();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  } while (run.ElementsJson().find(page.marker) == std::string::npos &&
           std::chrono::steady_clock::now() < give_up);
  ASSERT_NE(run.ElementsJson().find(page.marker), std::string::npos) << run.Failure();
  // The slide's picture is made on the frame that first draws it.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  const std::string reference = kProgressPageReferences + "/" + page.name + "_" + lang + ".png";
  EXPECT_TRUE(quor::appcore::test::MatchesReference(run.FramePath(), reference));
}

INSTANTIATE_TEST_SUITE_P(Pages, ProgressPagesWindowTest,
                         ::testing::ValuesIn(ProgressScreenParams()), ProgressScreenName);

}  // namespace
