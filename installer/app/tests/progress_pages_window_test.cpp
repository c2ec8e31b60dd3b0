// The workplace check, the download and the installation pages of the built installer on a screen
// of its own: `--ui_testing --page=0`, `--page=4 --progress=37` and `--page=5` (whose slides come
// from the default configuration) in Russian, English and Kazakh, the frame the test probe
// captured compared with the pages' references (QUOR_UPDATE_REFERENCES=1 rewrites them) once the
// slide's picture is made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/app/tests/page_references.h"

namespace {

using quor::testing::ExpectPageMatchesReference;
using quor::testing::kPageReferences;
using quor::testing::PageLanguageName;
using quor::testing::PageLanguageParam;
using quor::testing::PageLanguageParams;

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

class ProgressPagesWindowTest
    : public ::testing::TestWithParam<PageLanguageParam<ProgressScreenCase>> {};

TEST_P(ProgressPagesWindowTest, TheFrameMatchesItsReference) {
  const ProgressScreenCase& page = *GetParam().page;
  const std::string lang = GetParam().lang;
  std::vector<std::string> options = {"--ui_testing", std::string("--page=") + page.page,
                                      "--lang=" + lang};
  if (page.option != nullptr) options.emplace_back(page.option);
  ExpectPageMatchesReference(options, page.marker,
                             kPageReferences + "/" + page.name + "_" + lang + ".png");
}

INSTANTIATE_TEST_SUITE_P(Pages, ProgressPagesWindowTest,
                         ::testing::ValuesIn(PageLanguageParams(kProgressScreenCases)),
                         PageLanguageName<ProgressScreenCase>);

}  // namespace
