// The immediate-mode interface contexts: set-up, the window switcher kept off, the circle error on
// scaled displays, and the forwarding to the font context and atlas.
#include "appcore/graphics/imgui_context.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "appcore/graphics/font_atlas.h"
#include "appcore/graphics/font_resources.h"

namespace quor::appcore {
namespace {

// Makes a font context with one atlas for each test, builds an interface context on top of the
// two, and drives it through Setup, NewFrame and Render. Much of what is checked lives in the
// library's global state, so those tests first make the interface's library context the current
// one. The two window-switching tests play one key script, once through the interface context and
// once through the bare library, so the second shows that the script does switch windows. Tests
// that need a settled atlas call UpdateAtlases first; the rebuild test leaves that out.
class InterfaceContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fonts_ = ImGuiFontContext::Create();
    ASSERT_NE(fonts_, nullptr);
    // The cast gives null for any other atlas type, and the assertion then stops the test before
    // its body runs.
    atlas_ = dynamic_cast<ImGuiFontAtlas*>(fonts_->GetAtlas(fonts_->CreateAtlas(0)));
    ASSERT_NE(atlas_, nullptr);
  }

  // The interface contexts are locals of the test bodies, so they are destroyed before the fonts
  // they refer to.
  std::unique_ptr<ImGuiFontContext> fonts_;
  ImGuiFontAtlas* atlas_ = nullptr;
};

TEST_F(InterfaceContextTest, SetupLeavesOnlyKeyboardNavigationAndNoFiles) {
  for (const bool headless : {false, true}) {
    SCOPED_TRACE(headless ? "null" : "windowed");
    std::unique_ptr<ImGuiContextZozi> ui = headless ? ImGuiContextNull::Create(*fonts_, *atlas_)
                                                    : ImGuiContextZozi::Create(*fonts_, *atlas_);
    // GetIO and GetStyle act on the current context, so each pass has to switch to its own before
    // reading them.
    ImGui::SetCurrentContext(ui->LibraryContext());
    // The windowed context draws with the atlas's fonts; the headless one has an atlas of its own.
    EXPECT_EQ(ImGui::GetIO().Fonts == atlas_->GetImFontAtlas(), !headless);
    EXPECT_EQ(ui->GetDrawData(), nullptr);
    ui->Setup();
    const ImGuiIO& io = ImGui::GetIO();
    // Compared as a whole rather than by bit, so any further flag fails the test too.
    EXPECT_EQ(io.ConfigFlags, ImGuiConfigFlags_NavEnableKeyboard);
    EXPECT_EQ(io.IniFilename, nullptr);
    EXPECT_EQ(io.LogFilename, nullptr);
    EXPECT_FALSE(io.WantSaveIniSettings);
    EXPECT_TRUE(io.ConfigWindowsResizeFromEdges);
    EXPECT_TRUE(io.ConfigWindowsMoveFromTitleBarOnly);
    EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg].w, 0.0f);
    EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_NavWindowingDimBg].w, 0.0f);
    EXPECT_FLOAT_EQ(ImGui::GetStyle().CircleTessellationMaxError, 0.30f);
  }
}

TEST_F(InterfaceContextTest, FontOperationsGoToTheFontContextAndAtlas) {
  auto ui = ImGuiContextNull::Create(*fonts_, *atlas_);
  EXPECT_EQ(&ui->GetFontCache(), &atlas_->GetFontCache());
  // Clears the atlas's initial dirty state; otherwise the rebuild flag seen after SetFontScale
  // would prove nothing.
  EXPECT_TRUE(fonts_->UpdateAtlases());
  EXPECT_FALSE(ui->NeedsFontRebuild());
  ui->SetFontScale(1.5f);
  EXPECT_EQ(atlas_->Scale(), 1.5f);
  EXPECT_TRUE(ui->NeedsFontRebuild());
  // Cleared again, so that the last check can only answer to SetFontResources.
  EXPECT_TRUE(fonts_->UpdateAtlases());
  ui->SetFontResources(GetInterFontResources());
  EXPECT_EQ(fonts_->Resources().size(), 5u);
  EXPECT_TRUE(ui->NeedsFontRebuild());
}

// Focus moves from window A to B when Ctrl+Tab is pressed and Ctrl let go.
class WindowSwitchTest : public InterfaceContextTest {
 protected:
  static void Windows() {
    for (const char* name : {"A", "B"}) {
      ImGui::SetNextWindowPos(ImVec2(name[0] == 'A' ? 10.0f : 300.0f, 10.0f));
      ImGui::Begin(name);
      ImGui::Button("button");
      ImGui::End();
    }
  }

  // Runs the frames through new_frame and render; the name of the focused window at the end.
  template <class NewFrame, class Render>
  static std::string SwitchWithCtrlTab(NewFrame new_frame, Render render) {
    ImGuiIO& io = ImGui::GetIO();
    // KeysDown is indexed by the backend's key codes, so the key map must be filled before this
    // call.
    const int tab = io.KeyMap[ImGuiKey_Tab];
    struct Keys {
      bool ctrl;
      bool tab;
    };
    // Two idle frames, Ctrl alone, Ctrl with Tab, two more with Ctrl held, then the release and
    // one frame to settle.
    const Keys frames[] = {{false, false}, {false, false}, {true, false}, {true, true},
                           {true, false},  {true, false},  {false, false}, {false, false}};
    for (std::size_t i = 0; i < std::size(frames); ++i) {
      // Keys are written before new_frame because the library takes in its input there.
      io.KeyCtrl = frames[i].ctrl;
      io.KeysDown[tab] = frames[i].tab;
      new_frame();
      // A window can be focused by name only once it exists, so this waits for the second frame.
      if (i == 1) ImGui::SetWindowFocus("A");
      Windows();
      render();
    }
    const ImGuiWindow* focused = ImGui::GetCurrentContext()->NavWindow;
    return focused != nullptr ? focused->Name : "";
  }
};

TEST_F(WindowSwitchTest, CtrlTabMovesNoFocusBetweenWindows) {
  EXPECT_TRUE(fonts_->UpdateAtlases());
  auto ui = ImGuiContextNull::Create(*fonts_, *atlas_);
  ImGui::SetCurrentContext(ui->LibraryContext());
  ui->Setup();
  const std::string focused = SwitchWithCtrlTab([&] { ui->NewFrame(); }, [&] { ui->Render(); });
  EXPECT_EQ(focused, "A");
  // Tab alone still reaches the library, for keyboard navigation inside a window.
  ImGuiIO& io = ImGui::GetIO();
  io.KeyCtrl = false;
  io.KeysDown[io.KeyMap[ImGuiKey_Tab]] = true;
  ui->NewFrame();
  EXPECT_TRUE(ImGui::IsKeyDown(io.KeyMap[ImGuiKey_Tab]));
  ui->Render();
}

TEST_F(WindowSwitchTest, TheLibraryAloneWouldSwitch) {
  // The same frames without the interface context, to show that they do switch windows.
  ImGuiContext* context = ImGui::CreateContext();
  ImGui::SetCurrentContext(context);
  ImGuiIO& io = ImGui::GetIO();
  // The library offers Ctrl+Tab switching only with keyboard navigation enabled.
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(800, 600);
  io.DeltaTime = 1.0f / 60.0f;
  // An identity map, so the Tab constant itself indexes KeysDown in the script.
  for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  // Asking for the pixels builds the font atlas, which the library requires before its first
  // NewFrame.
  io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
  const std::string focused = SwitchWithCtrlTab([] { ImGui::NewFrame(); }, [] { ImGui::Render(); });
  EXPECT_EQ(focused, "B");
  ImGui::DestroyContext(context);
}

TEST_F(InterfaceContextTest, FramebufferScaleDividesTheCircleError) {
  EXPECT_TRUE(fonts_->UpdateAtlases());
  auto ui = ImGuiContextNull::Create(*fonts_, *atlas_);
  ImGui::SetCurrentContext(ui->LibraryContext());
  ui->Setup();
  // The error is 0.30 divided by the scale, but never raised: 3 gives 0.10, while 0.5 still gives
  // 0.30. The closing 1.0 shows that each division starts from the base value, not from the last
  // result.
  const std::pair<float, float> cases[] = {{1.0f, 0.30f}, {2.0f, 0.15f}, {0.5f, 0.30f},
                                           {3.0f, 0.10f}, {1.0f, 0.30f}};
  for (const auto& [scale, error] : cases) {
    ImGui::GetIO().DisplayFramebufferScale = ImVec2(scale, scale);
    ui->NewFrame();
    EXPECT_FLOAT_EQ(ImGui::GetStyle().CircleTessellationMaxError, error) << scale;
    ImGui::GetBackgroundDrawList()->AddCircle(ImVec2(50, 50), 40, 0xFFFFFFFF);
    EXPECT_TRUE(ui->Render());
  }
}

TEST_F(InterfaceContextTest, ARebuildMakesTheFrameStaleAndMovesTheDefaultFont) {
  auto ui = ImGuiContextNull::Create(*fonts_, *atlas_);
  ImGui::SetCurrentContext(ui->LibraryContext());
  ui->Setup();
  EXPECT_EQ(ImGui::GetIO().FontDefault, nullptr);
  ui->NewFrame();
  // The atlas starts dirty: the first frame rebuilds it.
  EXPECT_FALSE(ui->Render());
  // Render returned false, yet the stale frame still has its draw data.
  EXPECT_NE(ui->GetDrawData(), nullptr);
  EXPECT_EQ(ImGui::GetIO().FontDefault, atlas_->GetDefaultFont());
  ui->NewFrame();
  // The default font set by the rebuild becomes the current font with the next NewFrame.
  EXPECT_EQ(ImGui::GetFont(), atlas_->GetDefaultFont());
  EXPECT_TRUE(ui->Render());
}

}  // namespace
}  // namespace quor::appcore
