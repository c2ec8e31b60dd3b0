// The finish, update, actual-version and OS-support pages of the built installer on a screen of
// its own: `--ui_testing --page=N` in Russian, English and Kazakh, the frame the test probe
// captured compared with the pages' references (QUOR_UPDATE_REFERENCES=1 rewrites them), after
// the measured blocks have settled.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "appcore/graphics/tests/support/reference_image.h"
#include "installer/app/tests/installer_window_run.h"

namespace {

namespace fs = std::filesystem;
using quor::testing::InstallerWindowRun;

const std::string kNoticePageReferences = QUOR_PAGES_REFERENCES;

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
    char pattern[] = "/tmp/quor-notice-pages-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    folder_ = pattern;
    ::chmod(folder_.c_str(), 0755);
    std::ifstream in(QUOR_DEFAULT_CONFIG);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string off = "\"DrawRestartOS\": false";
    const std::size_t at = text.find(off);
    if (at == std::string::npos) return;
    text.replace(at, off.size(), "\"DrawRestartOS\": true");
    std::ofstream(folder_ / "config.json") << text;
    ::chmod((folder_ / "config.json").c_str(), 0644);
    ready_ = true;
  }
  ~RestartConfig() {
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }
  bool Ready() const { return ready_; }
  std::string Path() const { return (folder_ / "config.json").string(); }

 private:
  fs::path folder_;
  bool ready_ = false;
};

struct NoticeScreenParam {
  const NoticeScreenCase* page;
  const char* lang;
};

std::string NoticeScreenName(const ::testing::TestParamInfo<NoticeScreenParam>& info) {
  return std::string(info.param.page->name) + "_" + info.param.lang;
}

std::vector<NoticeScreenParam> NoticeScreenParams() {
  std::vector<NoticeScreenParam> params;
  for (const NoticeScreenCase& page : kNoticeScreenCases) {
    for (const char* lang : {"ru", "en", "kk"}) params.push_back({&page, lang});
  }
  return params;
}

class NoticePagesWindowTest : public ::testing::TestWithParam<NoticeScreenParam> {};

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
  InstallerWindowRun run(options);
  ASSERT_TRUE(run.Started()) << run.Failure();
  ASSERT_TRUE(run.WaitUntilViewable()) << run.Failure();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  } while (run.ElementsJson().find(page.marker) == std::string::npos &&
           std::chrono::steady_clock::now() < give_up);
  ASSERT_NE(run.ElementsJson().find(page.marker), std::string::npos) << run.Failure();
  // The measured blocks take their size one frame after the first; pictures load meanwhile.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  const std::string reference = kNoticePageReferences + "/" + page.name + "_" + lang + ".png";
  EXPECT_TRUE(quor::appcore::test::MatchesReference(run.FramePath(), reference));
}

INSTANTIATE_TEST_SUITE_P(Pages, NoticePagesWindowTest, ::testing::ValuesIn(NoticeScreenParams()),
                         NoticeScreenName);

}  // namespace
