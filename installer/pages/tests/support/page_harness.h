// The pages' test harness: a page drawn through its page context over a fixture model, in the
// frame's content zone (560 × 480 at the origin) on the null GUI context with the real fonts,
// under the test theme, which gives every colour key a colour of its own, so a key mix-up shows in
// the vertex colours of an element. Input goes through the library's io, a press and its release
// in separate frames; the signals a page posts go through a real logic queue, run on a thread of
// their own, to a recording subscriber on a real bus.
//   class ErrorPageTest : public pages::testing::PageHarness {};
//   model_.PageState = PageState::Fail;
//   RunFrame([&] { pages::DrawErrorPage(Context()); });
//   ClickAt(Center("RetryButton"), [&] { pages::DrawErrorPage(Context()); });
//   RunLogic();
//   EXPECT_EQ(recorder_.Names(), (std::vector<std::string>{"RetryInstallClicked"}));
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "appcore/framework/event_bus.h"
#include "appcore/framework/events.h"
#include "appcore/framework/resource_manager.h"
#include "appcore/framework/task_queue.h"
#include "appcore/framework/type_identity.h"
#include "appcore/graphics/controls_button.h"
#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/element.h"
#include "appcore/graphics/font_cache.h"
#include "appcore/graphics/gui_context.h"
#include "appcore/graphics/theme.h"
#include "installer/pages/page_context.h"
#include "installer/pages/window_model.h"
#include "installer/pages/window_pictures.h"
#include "installer/pages/window_view_events.h"

namespace quor::shared::setup::web::installer::pages::testing {

// The test theme's colour tables, by the order of the theme's tables.
enum class ColorTable { kText = 0, kIcon = 1, kBorder = 2, kBackground = 3, kOther = 4 };

// The theme in which every key of the installer's themes has its own opaque colour (alpha 0xFF,
// so the frame's disabled alpha of 1.0 leaves it exact); sizes, offsets and fonts as the LIGHT
// theme's.
const appcore::ui::Theme& DistinctTheme();
// The test theme's colour of the key in the table; fails the test for a key it does not hold.
ImU32 TestColor(ColorTable table, std::string_view key);
inline ImU32 TextColor(std::string_view key) { return TestColor(ColorTable::kText, key); }
inline ImU32 IconColor(std::string_view key) { return TestColor(ColorTable::kIcon, key); }
inline ImU32 BorderColor(std::string_view key) { return TestColor(ColorTable::kBorder, key); }
inline ImU32 BackgroundColor(std::string_view key) {
  return TestColor(ColorTable::kBackground, key);
}
// "text:hover_text-color" for a colour of the test theme, else "#AABBGGRR"; for messages.
std::string DescribeColor(ImU32 color);

// One emission the recorder saw.
struct Emission {
  // The signal's name after "WindowViewEvents::Signal::", or the full type name of another event.
  std::string Name;
  // "" without payload; "true"/"false"; the text; the number; fields joined by ",".
  std::string Payload;
  std::thread::id Thread;
};

// Subscribes to the signals and records each emission with its payload and thread.
class SignalRecorder {
 public:
  explicit SignalRecorder(appcore::EventBus& bus) : connections_(bus) {}

  // Every signal of WindowViewEvents and the redraw event.
  void ListenToAll();
  template <class Signal>
  void Listen() {
    appcore::Subscribe<Signal>(connections_, [this](const Signal& signal) {
      emissions_.push_back({ShortName(appcore::TypeName<Signal>()), Describe(signal),
                            std::this_thread::get_id()});
    });
  }

  const std::vector<Emission>& Emissions() const noexcept { return emissions_; }
  // "Name" or "Name:payload" for each emission, in order.
  std::vector<std::string> Names() const;
  void Clear() { emissions_.clear(); }

 private:
  static std::string ShortName(std::string_view type_name);
  template <class Signal>
  static std::string Describe(const Signal& signal) {
    if constexpr (requires { signal.Value; }) {
      return signal.Value ? "true" : "false";
    } else if constexpr (requires { signal.LeftChosen; }) {
      return signal.LeftChosen ? "true" : "false";
    } else if constexpr (requires { signal.Path; }) {
      return signal.Path;
    } else if constexpr (requires { signal.Code; }) {
      return signal.Code;
    } else if constexpr (requires { signal.Index; }) {
      return std::to_string(signal.Index) + "," + signal.Text;
    } else if constexpr (requires { signal.Option; }) {
      return std::to_string(signal.Option);
    } else if constexpr (requires { signal.Type; }) {
      return std::to_string(signal.Type);
    } else {
      return {};
    }
  }

  appcore::ScopedConnections connections_;
  std::vector<Emission> emissions_;
};

// A resource manager over named byte blocks given by the test; anything else is missing.
class TestResources final : public appcore::IResourceManager {
 public:
  void Add(std::wstring name, std::vector<unsigned char> bytes);
  // The bytes of a file of the source tree ("resources/images/x.png"); false when unreadable.
  bool AddFromSource(std::wstring name, std::string_view path_in_repository);
  std::span<const unsigned char> GetData(std::wstring_view name) override;

 private:
  std::vector<std::pair<std::wstring, std::vector<unsigned char>>> blocks_;
};

// The pages' fixture.
class PageHarness : public ::testing::Test {
 protected:
  static constexpr float kContentWidth = 560.0f;
  static constexpr float kContentHeight = 480.0f;
  // The name of the content zone's window and of its element.
  static constexpr std::string_view kContentName = "InstallerWindowContent";

  PageHarness();
  ~PageHarness() override;
  void SetUp() override;
  void TearDown() override;

  // The fonts the pages use (Inter, QUOR_ICONS and SVG_ICONS in their sizes, and the base font).
  std::vector<appcore::ui::FontDescription> PageFonts() const;
  // Frames until the fonts are in the atlas with the pages' glyphs.
  void BuildFonts(const std::vector<appcore::ui::FontDescription>& wanted);

  // The context the pages draw from.
  PageContext Context();

  // One frame: the library's new frame, the content zone's window with the frame's scopes (test
  // theme, font cache, redraw flag, element root, the window's base font) and the page inside it,
  // then the render. The content zone's size may be changed for a test.
  void RunFrame(const std::function<void()>& page);
  // Frames until the page draws the same elements twice (clouds and measured sizes settle).
  void RunFrames(const std::function<void()>& page, int count);

  // Input for the next frame; a click is three frames: move, press, release.
  static void MouseAt(ImVec2 position);
  static void MouseDown(bool down);
  static void EnterDown(bool down);
  void ClickAt(ImVec2 position, const std::function<void()>& page);
  // Press at one point and release at another, a frame each.
  void PressAndReleaseAt(ImVec2 press, ImVec2 release, const std::function<void()>& page);
  // Gives the keyboard focus to the item of the element (its recorded item id), drawn by the page.
  void FocusItem(std::string_view name, const std::function<void()>& page);

  // Runs the logic queue's tasks on a thread of its own (the logic thread) and waits for it.
  void RunLogic();
  // Runs the logic queue, then hands over the recorded names ("Name" or "Name:payload") and
  // forgets them.
  std::vector<std::string> Posted();
  // How many of the names start with the prefix.
  static int CountOf(const std::vector<std::string>& names, std::string_view prefix);
  std::thread::id LogicThread() const noexcept { return logic_thread_; }

  // The element of that name drawn in the last frame (the first one in walk order), or null;
  // a path with "/" is looked up below the content zone.
  appcore::Element* Find(std::string_view name) const;
  // Its state record; fails the test (and returns an empty record) when there is none.
  const appcore::ui::ElementState& State(std::string_view name) const;
  // The element's rectangle on the screen (its global position and size).
  ImVec2 Min(std::string_view name) const;
  ImVec2 Max(std::string_view name) const;
  ImVec2 Center(std::string_view name) const;
  // Its position relative to the content zone.
  ImVec2 Local(std::string_view name) const;

  // The labels the last frame's items reported to the UI-testing seam (a text's label is the text
  // as drawn), in drawing order, and whether one of them is exactly the text.
  const std::vector<std::string>& Labels() const noexcept { return labels_; }
  // The rectangle the last frame reported for the item id through the same seam, where the
  // UI-testing layer finds what it clicks; none when the item reported no place.
  std::optional<ImRect> ReportedPlace(ImGuiID id) const;
  bool Drew(std::string_view text) const;
  // The text's size in the font with the letter spacing, measured in a frame of its own.
  ImVec2 MeasureText(std::string_view text, const appcore::ui::FontDescription& font,
                     float letter_spacing);

  // The colours of the last frame's vertices inside the rectangle (or the element's).
  std::set<ImU32> ColorsIn(ImVec2 min, ImVec2 max) const;
  std::set<ImU32> ColorsOf(std::string_view name) const;
  // The box of the last frame's vertices of that colour inside the rectangle; (0,0,0,0) when none.
  ImVec4 BoxOfColor(ImU32 color, ImVec2 min = {-1e6f, -1e6f}, ImVec2 max = {1e6f, 1e6f}) const;
  // The number of vertices in the last frame's draw data.
  int VertexCount() const;

  // The mouse cursor the last frame asked for.
  ImGuiMouseCursor Cursor() const noexcept { return cursor_; }
  // Whether the last frame asked for one more frame.
  bool RedrawAsked() const noexcept { return redraw_; }

  std::optional<appcore::GUIContext> gui_;
  appcore::EventBus bus_;
  appcore::task_queue::TaskQueueSystem queue_;
  WindowModel model_{&bus_};
  PageFields fields_;
  TestResources resources_;
  std::optional<WindowPictures> pictures_;
  SignalRecorder recorder_{bus_};
  ImVec2 content_size_{kContentWidth, kContentHeight};
  // The window's base font, as the frame pushes it.
  appcore::ui::FontDescription base_font_{"Maison Neue", 20, 300, 1.0f};

 private:
  static void HookItemAdd(ImGuiID id, ImVec2 min, ImVec2 max);
  static void HookItemInfo(ImGuiID id, std::string_view label, int flags);

  std::thread::id logic_thread_{};
  std::vector<std::string> labels_;
  std::vector<std::string> frame_labels_;
  std::map<ImGuiID, ImRect> places_;
  std::map<ImGuiID, ImRect> frame_places_;
  const appcore::ui::TestEngineItemHooks* saved_hooks_ = nullptr;
  ImGuiMouseCursor cursor_ = ImGuiMouseCursor_Arrow;
  bool redraw_ = false;
};

}  // namespace quor::shared::setup::web::installer::pages::testing
