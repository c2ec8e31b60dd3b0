// The text inputs in a real window on the test's private Xvfb with openbox: text typed with
// xdotool reaches the caller's buffers, and the window shows it as the reference pictures do.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "appcore/graphics/font_cache.h"
#include "appcore/graphics/font_resources.h"
#include "appcore/graphics/gui_context_factory.h"
#include "appcore/graphics/screen_capture.h"
#include "appcore/graphics/tests/gl_test_support.h"
#include "appcore/graphics/tests/openbox_fixture.h"
#include "appcore/graphics/tests/support/reference_image.h"
#include "appcore/graphics/tests/window_support.h"
#include "appcore/graphics/tests/xvfb_fixture.h"
#include "appcore/graphics/text_input.h"
#include "appcore/graphics/text_input_wrapped.h"
#include "appcore/graphics/viewport_window.h"
#include "core/text/tests/support/eventually.h"

// Xlib's macros clash with project names: it comes last.
#include <X11/Xlib.h>

namespace quor::appcore {
namespace {

using window_testing::DrawFrame;
using window_testing::RunTool;

constexpr GUIContextBackend kSoftware{WindowBackendType::kGlfw, GraphicsBackendType::kOpenGl2,
                                      RenderingType::kSoftware};
constexpr int kWidth = 360;
constexpr int kHeight = 200;
const std::string kReferences = QUOR_SOURCE_DIR "/appcore/graphics/tests/references";

class TextInputWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::PrivateXvfb::Ensure()) << test::PrivateXvfb::Failure();
    openbox_.emplace();
    ASSERT_TRUE(openbox_->Ready()) << openbox_->Failure();
    ResetProcTablesForTesting();
    GuiContextDescription description;
    description.title = "text input";
    description.width = kWidth;
    description.height = kHeight;
    description.vsync = false;
    std::optional<GUIContext> made = GUIContextFactory::Create(description, kSoftware);
    ASSERT_TRUE(made.has_value());
    gui_.emplace(std::move(*made));
    gui_->Interface().SetFontResources(GetInterFontResources());
    ui::FontCache& cache = gui_->Interface().GetFontCache();
    inter_ = cache.Intern({"Inter", 16, 400, 1.0f});
    cache.Request(inter_);
    IWindow& window = gui_->Window();
    window.ShowAndFocus(window.GetHandle());
    ImGui::GetIO().ConfigInputTextCursorBlink = false;
    ASSERT_TRUE(Pump([&] { return Viewable() && Font() != nullptr; }));
  }

  void TearDown() override {
    gui_.reset();
    openbox_.reset();
    ResetProcTablesForTesting();
  }

  ImFont* Font() {
    ui::FontCache& cache = gui_->Interface().GetFontCache();
    const auto found = cache.fonts.find(inter_);
    return found != cache.fonts.end() ? found->second : nullptr;
  }

  bool Viewable() {
    return test::IsWindowViewable("", GetViewportNativeHandle(ImGui::GetMainViewport()));
  }

  // The field above the box, in a window filling the OS window.
  void Body() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("inputs", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImFont* font = Font();
    if (font != nullptr) ImGui::PushFont(font);
    ImGui::SetNextItemWidth(kWidth - 16.0f);
    ui::InputText("##field", field_, sizeof field_);
    field_rect_ = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    box_id_ = ImGui::GetID("##box");
    ui::InputTextMultilineWrapped("##box", box_, sizeof box_, ImVec2(200, 120), 0, nullptr, nullptr,
                                  true, &rewrap_);
    box_rect_ = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    if (font != nullptr) ImGui::PopFont();
    ImGui::End();
  }

  bool Pump(const std::function<bool()>& condition) {
    return window_testing::DrawUntil(
        *gui_, [&] { Body(); }, condition);
  }

  void Settle() {
    window_testing::Settle(*gui_, [&] { Body(); });
  }

  void ClickAt(ImVec2 point) {
    ASSERT_TRUE(window_testing::ClickAt(
        *gui_, [&] { Body(); }, point));
  }

  test::RgbaPicture Capture() { return window_testing::CaptureMainViewport(0, 0, kWidth, kHeight); }

  std::optional<test::PrivateOpenbox> openbox_;
  std::optional<GUIContext> gui_;
  ui::FontDescription inter_;
  char field_[64] = "";
  char box_[256] = "";
  bool rewrap_ = false;
  ImGuiID box_id_ = 0;
  ImRect field_rect_;
  ImRect box_rect_;
};

TEST_F(TextInputWindowTest, TypedTextReachesBufAndIsDrawnAsTheReferencesShowIt) {
  test::PictureTolerance tolerance;
  tolerance.alpha = false;
  tolerance.channel = 24;
  tolerance.pixel_share = 0.01;

  ClickAt(field_rect_.GetCenter());
  ASSERT_TRUE(Pump([&] { return ui::GetTextInputView().id != 0; }));
  ASSERT_EQ(RunTool({"xdotool", "type", "--delay", "10", "proxy.local:3128"}).code, 0);
  EXPECT_TRUE(Pump([&] { return std::string(field_) == "proxy.local:3128"; })) << field_;
  Settle();
  EXPECT_TRUE(test::MatchesReference(Capture(), kReferences + "/text_input_field.png", tolerance));

  ClickAt(box_rect_.GetCenter());
  // Typed only once the box edits: characters that arrive with the click still go to the field.
  ASSERT_TRUE(Pump([&] { return ui::GetTextInputView().id == box_id_; }));
  ASSERT_EQ(RunTool({"xdotool", "type", "--delay", "10", "words that wrap at the box width"}).code,
            0);
  EXPECT_TRUE(Pump([&] { return std::string(box_) == "words that wrap at the box width"; }))
      << box_;
  // The box wrapped the text; buf has none of its breaks.
  ui::WrappedBoxCopies copies;
  ASSERT_TRUE(ui::FindWrappedBoxCopies(box_id_, copies));
  EXPECT_NE(copies.marked.find('\v'), std::string::npos) << copies.marked;
  EXPECT_EQ(std::string(box_).find('\n'), std::string::npos);
  // Enter adds a line feed of the text's own.
  // Held over frames: the library's keyboard state sees only keys down when a frame starts.
  ASSERT_EQ(RunTool({"xdotool", "keydown", "Return"}).code, 0);
  EXPECT_TRUE(Pump([&] { return std::strchr(box_, '\n') != nullptr; })) << box_;
  ASSERT_EQ(RunTool({"xdotool", "keyup", "Return"}).code, 0);
  ASSERT_EQ(RunTool({"xdotool", "type", "--delay", "10", "ok"}).code, 0);
  EXPECT_TRUE(Pump([&] { return std::string(box_) == "words that wrap at the box width\nok"; }))
      << box_;
  Settle();
  EXPECT_TRUE(
      test::MatchesReference(Capture(), kReferences + "/text_input_wrapped_box.png", tolerance));
  EXPECT_STREQ(field_, "proxy.local:3128");
}

// Keys and typing sent while the window draws no frame (xdotool ends before the next poll, which
// reads them all at once) reach the field in the order they were typed: the select-all replaces
// the text typed before it, Backspace takes the last character typed before it.
TEST_F(TextInputWindowTest, KeysReadInOnePollReachTheFieldInTheOrderTheyWereTyped) {
  ClickAt(field_rect_.GetCenter());
  ASSERT_TRUE(Pump([&] { return ui::GetTextInputView().id != 0; }));
  // One xdotool run a step (its "type" takes every word after it); no frame runs between them.
  const std::vector<std::vector<std::string>> steps = {
      {"xdotool", "type", "--delay", "0", "old"}, {"xdotool", "key", "ctrl+a"},
      {"xdotool", "type", "--delay", "0", "nex"}, {"xdotool", "key", "BackSpace"},
      {"xdotool", "type", "--delay", "0", "w!"},
  };
  for (const std::vector<std::string>& step : steps) ASSERT_EQ(RunTool(step).code, 0);
  EXPECT_TRUE(Pump([&] { return std::string(field_) == "new!"; })) << field_;
}

}  // namespace
}  // namespace quor::appcore
