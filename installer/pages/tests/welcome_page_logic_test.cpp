// The welcome page's values without drawing: the path state, the path copy into the field's
// buffer, the button's label and state, the licence line and its links' signals.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "appcore/framework/event_bus.h"
#include "appcore/framework/task_queue.h"
#include "installer/pages/page_context.h"
#include "installer/pages/welcome_page.h"

namespace quor::shared::setup::web::installer::pages {
namespace {

namespace Signal = WindowViewEvents::Signal;

// A page context over a model, with a subscriber that records what reached the bus.
class WelcomeLogicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    appcore::Subscribe<Signal::InstallPathBufferUpdated>(
        connections_,
        [this](const Signal::InstallPathBufferUpdated&) { seen_.push_back("copied"); });
    appcore::Subscribe<Signal::LicenseAgreementClickedEvent>(
        connections_,
        [this](const Signal::LicenseAgreementClickedEvent&) { seen_.push_back("licence"); });
    appcore::Subscribe<Signal::PersonalDataClickedEvent>(
        connections_,
        [this](const Signal::PersonalDataClickedEvent&) { seen_.push_back("personal"); });
    appcore::Subscribe<Signal::SetInstallPath>(
        connections_,
        [this](const Signal::SetInstallPath& s) { seen_.push_back("path:" + s.Path); });
  }

  // Runs the posted tasks and hands over what they emitted.
  std::vector<std::string> Emitted() {
    queue_.ProcessTasks();
    return std::exchange(seen_, {});
  }

  PageContext Context() {
    PageContext context;
    context.Model = &model_;
    context.LogicQueue = &queue_;
    context.Bus = &bus_;
    context.Fields = &fields_;
    return context;
  }

  appcore::EventBus bus_;
  appcore::task_queue::TaskQueueSystem queue_;
  WindowModel model_{&bus_};
  PageFields fields_;
  appcore::ScopedConnections connections_{bus_};
  std::vector<std::string> seen_;
};

TEST_F(WelcomeLogicTest, ThePathStateTakesTheFirstRuleThatApplies) {
  struct Case {
    bool update;
    bool changeable;
    bool valid;
    const char* path;
    PathState state;
  };
  const Case cases[] = {
      {true, true, true, "/opt", kPathFixed},
      {false, false, true, "/opt", kPathFixed},
      // Fixed wins over the warning, whatever the path.
      {true, true, false, "", kPathFixed},
      {false, false, false, "", kPathFixed},
      {false, true, false, "/opt", kPathWarning},
      {false, true, true, "", kPathWarning},
      {false, true, false, "", kPathWarning},
      {false, true, true, "/opt", kPathChangeable},
  };
  for (const Case& c : cases) {
    model_.Reinstall = c.update;
    model_.CanSelectInstallPath = c.changeable;
    model_.InstallPathValid = c.valid;
    model_.InstallDirectory = c.path;
    EXPECT_EQ(WelcomePathState(model_), c.state)
        << c.update << c.changeable << c.valid << " '" << c.path << "'";
  }
}

TEST_F(WelcomeLogicTest, TheInstallButtonFollowsOnlyTheValidityAndTheEmptinessOfThePath) {
  struct Case {
    bool update;
    bool changeable;
    bool valid;
    const char* path;
    bool disabled;
  };
  const Case cases[] = {
      {false, true, true, "/opt", false},
      {false, true, true, "", true},
      {false, true, false, "/opt", true},
      {false, true, false, "", true},
      // The path block is fixed for these; the button does not care.
      {true, true, true, "/opt", false},
      {true, true, false, "/opt", true},
      {false, false, true, "/opt", false},
      {false, false, true, "", true},
  };
  for (const Case& c : cases) {
    model_.Reinstall = c.update;
    model_.CanSelectInstallPath = c.changeable;
    model_.InstallPathValid = c.valid;
    model_.InstallDirectory = c.path;
    EXPECT_EQ(InstallButtonDisabled(model_), c.disabled)
        << c.update << c.changeable << c.valid << " '" << c.path << "'";
  }
}

TEST_F(WelcomeLogicTest, AnUpdateNamesItsButtonAndTheLicenceLineAfterTheUpdate) {
  model_.Reinstall = false;
  EXPECT_EQ(InstallButtonLabel(model_), "Установить");
  EXPECT_EQ(LicenceText(InstallButtonLabel(model_)),
            "Нажимая «Установить», вы соглашаетесь с [лицензионным соглашением](License) и "
            "[обработкой персональных данных](PersonalData)");
  model_.Reinstall = true;
  EXPECT_EQ(InstallButtonLabel(model_), "Обновить");
  EXPECT_EQ(LicenceText(InstallButtonLabel(model_)),
            "Нажимая «Обновить», вы соглашаетесь с [лицензионным соглашением](License) и "
            "[обработкой персональных данных](PersonalData)");
  // A label that is not valid UTF-8 shows "?" where it breaks; a "%" in it stays as it is.
  EXPECT_EQ(LicenceText("a\xFF%1%").substr(0, 24), "Нажимая «a?%1%»");
}

TEST_F(WelcomeLogicTest, OnlyTheTwoLicenceTargetsPostTheirSignalsByteForByte) {
  struct Case {
    const char* target;
    std::vector<std::string> emitted;
  };
  const Case cases[] = {
      {"License", {"licence"}},
      {"PersonalData", {"personal"}},
      {"license", {}},
      {"", {}},
      {"x", {}},
      {"License ", {}},
      {"PersonalDat", {}},
  };
  for (const Case& c : cases) {
    OnLicenceLink(Context(), c.target);
    EXPECT_EQ(Emitted(), c.emitted) << "'" << c.target << "'";
  }
}

TEST_F(WelcomeLogicTest, WhileThePathChangedItIsCopiedAndAnnouncedEveryFrame) {
  const PageContext context = Context();
  model_.InstallDirectory = "/opt/kavro";
  model_.InstallPathChanged = false;
  CopyInstallPath(context);
  EXPECT_TRUE(Emitted().empty());
  EXPECT_EQ(fields_.PathText(), "");

  model_.InstallPathChanged = true;
  CopyInstallPath(context);
  CopyInstallPath(context);
  EXPECT_EQ(fields_.PathText(), "/opt/kavro");
  EXPECT_EQ(fields_.PathEditLength, 10);
  // The flag is the controller's: the page announces every copy until it is cleared.
  EXPECT_EQ(Emitted(), (std::vector<std::string>{"copied", "copied"}));

  // A shorter path ends where it ends: nothing of the longer one shows behind it.
  model_.InstallDirectory = "/a";
  CopyInstallPath(context);
  EXPECT_EQ(fields_.PathText(), "/a");
  EXPECT_EQ(Emitted(), (std::vector<std::string>{"copied"}));
}

TEST_F(WelcomeLogicTest, APathThatFillsTheBufferIsCopiedAndALongerOneIsNot) {
  const PageContext context = Context();
  model_.InstallPathChanged = true;
  const std::string full(PageFields::kPathCapacity, 'a');
  model_.InstallDirectory = "/" + full.substr(1);
  CopyInstallPath(context);
  EXPECT_EQ(fields_.PathText().size(), 4096u);
  EXPECT_EQ(fields_.PathEditLength, 4096);
  EXPECT_EQ(fields_.PathEditBuffer[4096], '\0');

  model_.InstallDirectory = "/short";
  CopyInstallPath(context);
  model_.InstallDirectory = "/" + full;  // 4097 bytes
  CopyInstallPath(context);
  // The field keeps its text; the controller is still told, so that it clears its flag.
  EXPECT_EQ(fields_.PathText(), "/short");
  EXPECT_EQ(fields_.PathEditLength, 6);
  EXPECT_EQ(Emitted(), (std::vector<std::string>{"copied", "copied", "copied"}));
}

// Paths are bytes: a path that is not UTF-8 shows U+FFFD for each such byte, and the field left as
// it was shown commits the path's own bytes; an edited field commits what the user typed.
TEST_F(WelcomeLogicTest, AFieldLeftAsShownCommitsThePathsOwnBytes) {
  const PageContext context = Context();
  const std::string bytes = "/opt/caf\xE9-\xFF\xFE/Kavro";
  const std::string shown = "/opt/caf\xEF\xBF\xBD-\xEF\xBF\xBD\xEF\xBF\xBD/Kavro";
  struct Case {
    const char* name;
    std::string typed;  // the field's text at the commit; "" leaves it as shown
    std::string committed;
  };
  const Case cases[] = {
      {"left as shown", "", bytes},
      {"edited", "/opt/typed-caf\xC3\xA9", "/opt/typed-caf\xC3\xA9"},
      {"edited, keeping a replacement", shown + "/more", shown + "/more"},
      {"edited and put back", shown, bytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model_.InstallDirectory = bytes;
    model_.InstallPathChanged = true;
    CopyInstallPath(context);
    EXPECT_EQ(fields_.PathText(), shown);
    InstallPathActions::BeginEdit(context);
    if (!c.typed.empty()) fields_.SetPathText(c.typed);
    InstallPathActions::Commit(context);
    EXPECT_EQ(Emitted(), (std::vector<std::string>{"copied", "path:" + c.committed}));
  }
  // A UTF-8 path is its own text.
  model_.InstallDirectory = "/opt/caf\xC3\xA9";
  CopyInstallPath(context);
  EXPECT_EQ(fields_.PathText(), "/opt/caf\xC3\xA9");
  fields_.SetPathText("/opt/other");
  InstallPathActions::Commit(context);
  EXPECT_EQ(Emitted(), (std::vector<std::string>{"copied", "path:/opt/other"}));
}

TEST(WelcomeFeatureGridTest, TheGridIsTwoColumnsOfCardsEightPixelsApart) {
  EXPECT_EQ(FeatureGridSize({54.0f}).y, 54.0f);
  EXPECT_EQ(FeatureGridSize({54.0f, 54.0f}).y, 116.0f);
  EXPECT_EQ(FeatureGridSize({54.0f, 54.0f}).x, 560.0f);
  EXPECT_EQ(FeatureGridSize(std::vector<float>(6, 54.0f)).y, 6 * 54.0f + 5 * 8.0f);
  // A row that a long text made taller.
  EXPECT_EQ(FeatureGridSize({54.0f, 80.0f}).y, 142.0f);
  EXPECT_EQ(FeatureGridSize({}).y, 0.0f);
}

}  // namespace
}  // namespace quor::shared::setup::web::installer::pages
