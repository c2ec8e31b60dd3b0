// The page context: posting a signal crosses to the logic thread with the payload taken at the
// click, the task outlives the view, and the page fields keep the path buffer within its capacity.
#include "installer/pages/page_context.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "installer/pages/tests/support/page_harness.h"

namespace quor::shared::setup::web::installer::pages {
namespace {

namespace Signal = WindowViewEvents::Signal;

class PostingTest : public testing::PageHarness {};

// Each posting action: one emission of its type and payload, on the logic thread.
TEST_F(PostingTest, EachPostingActionEmitsOnceOnTheLogicThread) {
  struct Case {
    std::function<void(const PageContext&)> post;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {[](const PageContext& c) { PostSignal<Signal::SetInstallType>(c, true); },
       "SetInstallType:true"},
      {[](const PageContext& c) { PostSignal<Signal::SetInstallType>(c, false); },
       "SetInstallType:false"},
      {[](const PageContext& c) { PostSignal<Signal::AutoStart>(c, !c.Model->IsAutoStart); },
       "AutoStart:false"},
      {[](const PageContext& c) {
         PostSignal<Signal::CreateShortcut>(c, !c.Model->IsCreateShortcut);
       },
       "CreateShortcut:false"},
      {[](const PageContext& c) {
         PostSignal<Signal::SetupDefender>(c, !c.Model->IsSetupDefender);
       },
       "SetupDefender:true"},
      {[](const PageContext& c) {
         PostSignal<Signal::ReplaceUserInit>(c, !c.Model->IsReplaceUserInit);
       },
       "ReplaceUserInit:true"},
      {[](const PageContext& c) {
         PostSignal<Signal::ShowDangerCloud>(c, !c.Model->DangerCloudShown);
       },
       "ShowDangerCloud:true"},
      {[](const PageContext& c) { PostSignal<Signal::ShowDangerCloud>(c, false); },
       "ShowDangerCloud:false"},
      {[](const PageContext& c) { PostSignal<Signal::SelectFolderClickedEvent>(c); },
       "SelectFolderClickedEvent"},
      {[](const PageContext& c) {
         PostSignal<Signal::SetInstallPath>(c, std::string(c.Fields->PathText()));
       },
       "SetInstallPath:/opt/путь"},
      {[](const PageContext& c) { PostSignal<Signal::InstallPathBufferUpdated>(c); },
       "InstallPathBufferUpdated"},
      {[](const PageContext& c) { PostSignal<Signal::LicenseAgreementClickedEvent>(c); },
       "LicenseAgreementClickedEvent"},
      {[](const PageContext& c) { PostSignal<Signal::PersonalDataClickedEvent>(c); },
       "PersonalDataClickedEvent"},
      {[](const PageContext& c) { PostSignal<Signal::StartInstallClicked>(c); },
       "StartInstallClicked"},
      {[](const PageContext& c) {
         PostSignal<Signal::ShowLowSpeedCloud>(c, !c.Model->LowSpeedCloudShown);
       },
       "ShowLowSpeedCloud:true"},
      {[](const PageContext& c) { PostSignal<Signal::RetryInstallClicked>(c); },
       "RetryInstallClicked"},
      {[](const PageContext& c) { PostSignal<appcore::Events::System::RedrawUiEvent>(c); },
       "quor::appcore::Events::System::RedrawUiEvent"},
  };
  fields_.SetPathText("/opt/путь");
  for (const Case& c : cases) {
    recorder_.Clear();
    c.post(Context());
    EXPECT_TRUE(recorder_.Emissions().empty()) << c.expected << ": emitted while posting";
    RunLogic();
    EXPECT_EQ(recorder_.Names(), (std::vector<std::string>{c.expected}));
    ASSERT_EQ(recorder_.Emissions().size(), 1u);
    EXPECT_EQ(recorder_.Emissions()[0].Thread, LogicThread());
    EXPECT_NE(recorder_.Emissions()[0].Thread, std::this_thread::get_id());
  }
}

// Two toggles before the controller answers carry the same payload: the option switches once.
TEST_F(PostingTest, TwoClicksBeforeHandlingCarryOnePayload) {
  model_.IsAutoStart = true;
  PostSignal<Signal::AutoStart>(Context(), !model_.IsAutoStart);
  PostSignal<Signal::AutoStart>(Context(), !model_.IsAutoStart);
  RunLogic();
  EXPECT_EQ(recorder_.Names(), (std::vector<std::string>{"AutoStart:false", "AutoStart:false"}));
}

// The task holds the bus and the payload only: the view and its fields may be gone before it
// runs (under ASan a read of them would show).
TEST_F(PostingTest, ATaskOutlivesTheViewThatPostedIt) {
  {
    auto fields = std::make_unique<PageFields>();
    fields->SetPathText("/home/user/app");
    auto model = std::make_unique<WindowModel>(&bus_);
    PageContext context = Context();
    context.Fields = fields.get();
    context.Model = model.get();
    PostSignal<Signal::SetInstallPath>(context, std::string(context.Fields->PathText()));
    PostSignal<Signal::RetryInstallClicked>(context);
  }
  RunLogic();
  EXPECT_EQ(recorder_.Names(),
            (std::vector<std::string>{"SetInstallPath:/home/user/app", "RetryInstallClicked"}));
}

TEST(PageFieldsTest, ThePathBufferKeepsWholeCharactersWithinItsCapacity) {
  PageFields fields;
  EXPECT_EQ(fields.PathText(), "");
  fields.SetPathText("/opt/app");
  EXPECT_EQ(fields.PathText(), "/opt/app");
  EXPECT_EQ(fields.PathEditLength, 8);
  // 4095 bytes and a two-byte character: the character does not fit whole and is left out.
  const std::string long_path = std::string(PageFields::kPathCapacity - 1, 'a') + "ж";
  fields.SetPathText(long_path);
  EXPECT_EQ(fields.PathText(), std::string(PageFields::kPathCapacity - 1, 'a'));
  fields.SetPathText(std::string(PageFields::kPathCapacity + 10, 'b'));
  EXPECT_EQ(fields.PathText().size(), PageFields::kPathCapacity);
  EXPECT_EQ(fields.PathEditBuffer[PageFields::kPathCapacity], '\0');
}

TEST(PageFieldsTest, AnUnmeasuredSizeIsZero) {
  PageFields fields;
  fields.MeasuredSizes["Card"] = ImVec2(120, 40);
  EXPECT_EQ(fields.MeasuredSize("Card").x, 120);
  EXPECT_EQ(fields.MeasuredSize("Other").x, 0);
}

}  // namespace
}  // namespace quor::shared::setup::web::installer::pages
