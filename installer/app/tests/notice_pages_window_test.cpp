// The finish, update, actual-version and OS-support pages of the built installer on a screen of
// its own: `--ui_testing --page=N` in Russian, English and Kazakh, the frame the test probe
// captured compared with the pages' references (QUOR_UPDATE_REFERENCES=1 rewrites them), after
// the measured blocks have settled.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "installer/app/tests/page_references.h"
#include "installer/app/tests/readable_folder.h"

namespace {

using quor::testing::ExpectPageMatchesReference;
using quor::testing::kPageReferences;
using quor::testing::PageLanguageName;
using quor::testing::PageLanguageParam;
using quor::testing::PageLanguageParams;
using quor::testing::ReadableFolder;

struct NoticeScreenCase {
  const char* name;
  const char* page;
  // Besides the page, an option or none.
  const char* option;
  bool restartOffered;
  // An element only that page draws.
  const char* marker;
};

const NoticeScreenCase kNoticeScreenCases[] = {
    {"actual_version", "1", nullptr, false, "ActualVersionTextChild"},
    {"os_support", "2", nullptr, false, "OSUnsupportTextChild"},
    {"finish", "8", nullptr, false, "FinishedChild"},
    {"finish_restart", "8", nullptr, true, "CheckBoxRestartOS"},
    {"update", "9", nullptr, false, "HoldOverButton"},
    {"update_important", "10", "--important", false, "NewVersionFooter"},
    {"update_obsolete", "11", "--obsolete", false, "NewVersionFooter"},
};

// The default configuration with the restart offered, in a folder any user may read (a run as
// root runs the installer as nobody).
class RestartConfig {
 public:
  RestartConfig() {
    std::ifstream in(QUOR_DEFAULT_CONFIG);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string off = "\"DrawRestartOS\": false";
    const std::size_t at = text.find(off);
    if (at == std::string::npos) return;
    text.replace(at, off.size(), "\"DrawRestartOS\": true");
    folder_.Write("config.json", text);
    ready_ = true;
  }
  bool Ready() const { return ready_; }
  std::string Path() const { return folder_.File("config.json"); }

 private:
  ReadableFolder folder_{"quor-notice-pages"};
  bool ready_ = false;
};

class NoticePagesWindowTest
    : public ::testing::TestWithParam<PageLanguageParam<NoticeScreenCase>> {};

TEST_P(NoticePagesWindowTest, TheFrameMatchesItsReference) {
  const NoticeScreenCase& page = *GetParam().page;
  const std::string lang = GetParam().lang;
  RestartConfig config;
  std::vector<std::string> options = {"--ui_testing", std::string("--page=") + page.page,
                                      "--lang=" + lang};
  if (page.option != nullptr) options.emplace_back(page.option);
  if (page.restartOffered) {
    ASSERT_TRUE(config.Ready());
    options.push_back("--config_path=" + config.Path());
  }
  ExpectPageMatchesReference(options, page.marker,
                             kPageReferences + "/" + page.name + "_" + lang + ".png");
}

INSTANTIATE_TEST_SUITE_P(Pages, NoticePagesWindowTest,
                         ::testing::ValuesIn(PageLanguageParams(kNoticeScreenCases)),
                         PageLanguageName<NoticeScreenCase>);

}  // namespace
