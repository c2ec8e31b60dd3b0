// The pages' test harness.
#include "installer/pages/tests/support/page_harness.h"

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <utility>

#include "appcore/graphics/context_stack.h"
#include "appcore/graphics/element_scope.h"
#include "appcore/graphics/element_tree_view.h"
#include "appcore/graphics/font_resources.h"
#include "appcore/framework/events.h"
#include "appcore/graphics/gui_context_null.h"
#include "appcore/graphics/imgui_context.h"
#include "appcore/graphics/layout.h"
#include "appcore/graphics/scoped_font.h"
#include "installer/pages/installer_themes.h"

namespace quor::shared::setup::web::installer::pages::testing {

namespace {

namespace ui = appcore::ui;
namespace Signal = WindowViewEvents::Signal;

// A theme's colour tables, in the order of ColorTable.
std::array<const ui::TokenTable<ui::PackedColor>*, 5> ColorTablesOf(const ui::Theme& theme) {
  // This order is the table index used throughout: TestColor casts a ColorTable to it, and
  // MakeDistinctTheme and DescribeColor list their tables the same way. Change one and the others
  // must follow.
  return {&theme.textColors, &theme.iconColors, &theme.borderColors, &theme.backgroundColors,
          &theme.otherColors};
}

using TableKeys = std::array<std::vector<std::string_view>, 5>;

// Every colour key of the installer's four themes, by table, each once (a key only some themes
// hold included), in the tables' order: the themes' own key list, so the two cannot part.
const TableKeys& InstallerColorKeys() {
  // Built once, on first use. The lists hold views and not copies, so the themes' key text has to
  // outlive them.
  static const TableKeys keys = [] {
    // A set drops the keys that several themes share and sorts the rest, so a key's index does not
    // depend on the order in which a theme's table is walked.
    std::array<std::set<std::string_view>, 5> sets;
    // Both ends are included, so the theme ids between them have to be consecutive.
    for (std::int32_t id = kLightTheme; id <= kMorwentTheme; ++id) {
      const auto tables = ColorTablesOf(*InstallerTheme(id));
      for (std::size_t t = 0; t < tables.size(); ++t) {
        for (const auto& [key, color] : *tables[t]) sets[t].insert(key);
      }
    }
    TableKeys lists;
    for (std::size_t t = 0; t < sets.size(); ++t) lists[t].assign(sets[t].begin(), sets[t].end());
    return lists;
  }();
  return keys;
}

// Red counts the keys of a table, green tells the tables apart, blue and alpha are fixed: no two
// keys share a colour, and each colour is opaque.
constexpr ImU32 MakeTestColor(std::size_t table, std::size_t index) {
  // Key 4 of table 3 gets green (3 + 1) * 40 = 0xA0 and red 4 + 1 = 5, which makes 0xFF80A005. Red
  // has one byte, so a table may hold at most 255 keys before the count runs into green.
  return 0xFF800000u | static_cast<ImU32>((table + 1) * 40) << 8 | static_cast<ImU32>(index + 1);
}

// The LIGHT theme's sizes and fonts, its colours replaced.
ui::Theme MakeDistinctTheme() {
  ui::Theme theme = *MakeLightTheme();
  ui::TokenTable<ui::PackedColor>* tables[] = {&theme.textColors, &theme.iconColors,
                                               &theme.borderColors, &theme.backgroundColors,
                                               &theme.otherColors};
  const TableKeys& keys = InstallerColorKeys();
  for (std::size_t t = 0; t < keys.size(); ++t) {
    // Emptied first so that none of the LIGHT theme's real colours remain. The table is then
    // filled with the keys of all four themes, including those LIGHT itself lacks.
    tables[t]->clear();
    for (std::size_t i = 0; i < keys[t].size(); ++i) (*tables[t])[keys[t][i]] = MakeTestColor(t, i);
  }
  return theme;
}

// Names both the ImGui window and the element below the root, the place from which pages hang
// their own elements.
constexpr char kHarnessContentName[] = "InstallerWindowContent";

ImVec4 HarnessFloats(ImU32 color) {
  return ImGui::ColorConvertU32ToFloat4(color);
}

// The content zone's window with the frame's style, scopes and element; undone in reverse order.
class HarnessFrameScope {
 public:
  // The context scopes are opened by the initialisers, in the order of the members' declaration.
  // The body then pushes the style, opens the window, and only then makes the element and the font
  // that belong inside it.
  HarnessFrameScope(appcore::GUIContext& gui, ImVec2 size, const ui::FontDescription& base_font,
                    bool& redraw)
      : theme_(&DistinctTheme()),
        redraw_(&redraw),
        fonts_(&gui.Interface().GetFontCache()),
        root_pointer_(&gui.Root()),
        root_(root_pointer_) {
    const ui::ThemeRef theme(&DistinctTheme(), 1.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, HarnessFloats(theme.GetTextColor("text-color")));
    ImGui::PushStyleColor(ImGuiCol_Border, HarnessFloats(theme.GetBorderColor("border-color")));
    ImGui::PushStyleColor(ImGuiCol_WindowBg,
                          HarnessFloats(theme.GetBackgroundColor("background-color")));
    // Child windows get no background of their own, so they add no theme colour that a page did
    // not ask for.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_NavHighlight, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    // Together with the zero paddings this puts a page's first item exactly at (0, 0) and leaves
    // no gap between items that the page did not make itself.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
    // ImGui multiplies the alpha of disabled items by this value. Below 1 it would change the
    // packed colours, and a search for an exact test colour would miss them.
    ImGui::PushStyleVar(ImGuiStyleVar_DisabledAlpha, 1.0f);
    // With the window at the screen's origin, screen and page coordinates are the same, which
    // Local() relies on.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(size);
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration |
                                        ImGuiWindowFlags_NoSavedSettings |
                                        ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                        ImGuiWindowFlags_NoScrollWithMouse;
    ImGui::Begin(kHarnessContentName, nullptr, kFlags);
    element_.emplace(kHarnessContentName);
    font_.emplace(base_font);
  }
  HarnessFrameScope(const HarnessFrameScope&) = delete;
  HarnessFrameScope& operator=(const HarnessFrameScope&) = delete;
  // The font and the element go while the window is still open. End is called whatever Begin
  // returned, as ImGui requires. The context scopes close last, when the members are destroyed in
  // reverse order.
  ~HarnessFrameScope() {
    font_.reset();
    element_.reset();
    ImGui::End();
    // Must equal the number of pushes in the constructor: six style variables here and five
    // colours below. A push added there needs its count raised here.
    ImGui::PopStyleVar(6);
    ImGui::PopStyleColor(5);
  }

 private:
  ui::ContextStack<ui::ThemeRef>::Scope theme_;
  ui::ContextStack<ui::NeedRedrawOut>::Scope redraw_;
  ui::ContextStack<ui::FontCache>::Scope fonts_;
  // Declared before root_, which is constructed from it.
  appcore::Element* root_pointer_;
  ui::ScopedElementRoot root_;
  // Optional, because this and the font can be made only after Begin and must be gone before End.
  std::optional<ui::ScopedElement> element_;
  std::optional<ui::ScopedFont> font_;
};

}  // namespace

// One theme for the whole run, so its address stays valid for the frame scopes that take it.
const ui::Theme& DistinctTheme() {
  static const ui::Theme theme = MakeDistinctTheme();
  return theme;
}

// The colour is computed from the key's place in the sorted list. An unknown key fails the test
// and yields 0, which no key can have because every test colour is opaque.
ImU32 TestColor(ColorTable table, std::string_view key) {
  const auto t = static_cast<std::size_t>(table);
  const auto& keys = InstallerColorKeys()[t];
  const auto found = std::find(keys.begin(), keys.end(), key);
  if (found == keys.end()) {
    ADD_FAILURE() << "the test theme has no key " << key;
    return 0;
  }
  return MakeTestColor(t, static_cast<std::size_t>(found - keys.begin()));
}

// Searches the keys for the one whose computed colour matches, so a failure message shows the
// table and the key instead of a number.
std::string DescribeColor(ImU32 color) {
  constexpr std::string_view kTableNames[] = {"text", "icon", "border", "background", "other"};
  const TableKeys& keys = InstallerColorKeys();
  for (std::size_t t = 0; t < keys.size(); ++t) {
    for (std::size_t i = 0; i < keys[t].size(); ++i) {
      if (MakeTestColor(t, i) == color) {
        return std::string(kTableNames[t]) + ":" + std::string(keys[t][i]);
      }
    }
  }
  // A colour that belongs to no key is shown as its packed hex value: 0 becomes "#00000000", nine
  // characters and the terminator.
  char text[16];
  std::snprintf(text, sizeof text, "#%08X", color);
  return text;
}

// Posted() can report only the types named here, so a new signal needs its own line. Each instance
// of CancelInstallDecision is a separate type and is listed separately. The redraw event is not a
// window signal but is recorded with them.
void SignalRecorder::ListenToAll() {
  Listen<Signal::LanguageSelected>();
  Listen<Signal::CancelInstallClicked>();
  Listen<Signal::CancelInstallDecision<true>>();
  Listen<Signal::CancelInstallDecision<false>>();
  Listen<Signal::LicenseAgreementClickedEvent>();
  Listen<Signal::PersonalDataClickedEvent>();
  Listen<Signal::WhatReadClickedEvent>();
  Listen<Signal::RequirementsClickedEvent>();
  Listen<Signal::AttemptSetupClicked>();
  Listen<Signal::StartSetupClicked>();
  Listen<Signal::SetInstallType>();
  Listen<Signal::AutoStart>();
  Listen<Signal::ReplaceUserInit>();
  Listen<Signal::RestartOS>();
  Listen<Signal::CreateShortcut>();
  Listen<Signal::SetupDefender>();
  Listen<Signal::ShowDangerCloud>();
  Listen<Signal::SelectFolderClickedEvent>();
  Listen<Signal::SelectFolderCancelled>();
  Listen<Signal::SetInstallPath>();
  Listen<Signal::InstallPathBufferUpdated>();
  Listen<Signal::StartInstallClicked>();
  Listen<Signal::ShowLowSpeedCloud>();
  Listen<Signal::RetryInstallClicked>();
  Listen<Signal::FinishInstallClicked>();
  Listen<Signal::HoldOverClicked>();
  Listen<Signal::UpdateClicked>();
  Listen<Signal::WhatNewClicked>();
  Listen<Signal::ResetStorageInit>();
  Listen<Signal::ProxyMenuShowed>();
  Listen<Signal::CloseProxyMenu>();
  Listen<Signal::ProxyOptionClicked>();
  Listen<Signal::ProxyTypeClicked>();
  Listen<Signal::InputChanged>();
  Listen<Signal::InputDeactivated>();
  Listen<Signal::InputFocused>();
  Listen<appcore::Events::System::RedrawUiEvent>();
}

// An emission with a payload becomes "Name:payload", one without is the bare name. The order of
// emission is kept, so tests can compare whole sequences.
std::vector<std::string> SignalRecorder::Names() const {
  std::vector<std::string> names;
  for (const Emission& emission : emissions_) {
    names.push_back(emission.Payload.empty() ? emission.Name
                                             : emission.Name + ":" + emission.Payload);
  }
  return names;
}

// Only the window signals' namespace is cut off. A type from elsewhere, such as the redraw event,
// keeps its full name.
std::string SignalRecorder::ShortName(std::string_view type_name) {
  constexpr std::string_view kPrefix =
      "quor::shared::setup::web::installer::WindowViewEvents::Signal::";
  if (type_name.starts_with(kPrefix)) type_name.remove_prefix(kPrefix.size());
  return std::string(type_name);
}

// Names are not checked for duplicates. GetData returns the first match, so a second block of the
// same name is not reached.
void TestResources::Add(std::wstring name, std::vector<unsigned char> bytes) {
  blocks_.emplace_back(std::move(name), std::move(bytes));
}

// Returns false and adds nothing when the file cannot be opened. The path is taken from the root
// of the source tree, so the working directory does not matter.
bool TestResources::AddFromSource(std::wstring name, std::string_view path_in_repository) {
  std::ifstream file(std::string(QUOR_SOURCE_DIR) + "/" + std::string(path_in_repository),
                     std::ios::binary);
  if (!file) return false;
  // The extra parentheses keep the compiler from reading this line as a function declaration.
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
  Add(std::move(name), std::move(bytes));
  return true;
}

// The span views the stored bytes and is valid only as long as they are. An unknown name gives an
// empty span, the same answer as a block with no bytes.
std::span<const unsigned char> TestResources::GetData(std::wstring_view name) {
  for (const auto& [block_name, bytes] : blocks_) {
    if (block_name == name) return bytes;
  }
  return {};
}

namespace {
// The labels and places of the frame being drawn; frames run on the test's thread, one at a time.
std::vector<std::string>* drawing_labels = nullptr;
// The hooks are plain functions without a harness pointer, so RunFrame publishes its targets here
// and clears them afterwards. Null means no frame is being recorded.
std::map<ImGuiID, ImRect>* drawing_places = nullptr;
}  // namespace

// Creation may leave gui_ empty. SetUp tests for that, because a fatal assertion cannot be used in
// a constructor.
PageHarness::PageHarness() : gui_(appcore::GuiContextNull::Create({})) {}

// An id added twice in one frame keeps the later rectangle.
void PageHarness::HookItemAdd(ImGuiID id, ImVec2 min, ImVec2 max) {
  if (drawing_places != nullptr) (*drawing_places)[id] = ImRect(min, max);
}

// Answers for the last finished frame; an id that was not added in it gives nullopt.
std::optional<ImRect> PageHarness::ReportedPlace(ImGuiID id) const {
  const auto found = places_.find(id);
  if (found == places_.end()) return std::nullopt;
  return found->second;
}

// Repeated labels are all kept, in drawing order.
void PageHarness::HookItemInfo(ImGuiID, std::string_view label, int) {
  if (drawing_labels != nullptr) drawing_labels->emplace_back(label);
}

// Text is measured inside a frame because the font scope needs the frame's contexts. That frame
// replaces the last one, so a test must draw its page again before asking about it.
ImVec2 PageHarness::MeasureText(std::string_view text, const appcore::ui::FontDescription& font,
                                float letter_spacing) {
  ImVec2 size(0, 0);
  RunFrame([&] {
    appcore::ui::ScopedFont scoped(font);
    appcore::ui::ScopedLetterSpacing spacing(letter_spacing);
    size = appcore::ui::CalcTextSize(text);
  });
  return size;
}

// Matches a whole label of the last finished frame; part of a caption is not found.
bool PageHarness::Drew(std::string_view text) const {
  return std::find(labels_.begin(), labels_.end(), text) != labels_.end();
}

PageHarness::~PageHarness() = default;

void PageHarness::SetUp() {
  ASSERT_TRUE(gui_.has_value());
  // ImGui's free functions work on the current context, and each harness has its own. This has to
  // come before the first GetIO(), which MouseAt below calls.
  ImGui::SetCurrentContext(
      dynamic_cast<appcore::ImGuiContextZozi&>(gui_->Interface()).LibraryContext());
  pictures_.emplace(resources_);
  recorder_.ListenToAll();
  // Just outside the window, which begins at (0, 0), so nothing is hovered until a test moves the
  // pointer.
  MouseAt(ImVec2(-1, -1));
  // The application's fonts: the basic faces, then Inter.
  appcore::FontResources fonts = appcore::GetBasicFontResources();
  const appcore::FontResources inter = appcore::GetInterFontResources();
  fonts.insert(fonts.end(), inter.begin(), inter.end());
  gui_->Interface().SetFontResources(std::move(fonts));
  // Comes after SetFontResources, since the requested fonts are built from those faces.
  BuildFonts(PageFonts());
  // The library hovers windows by the previous frame's: one frame to make them.
  RunFrame([] {});
}

// The fonts that BuildFonts prepares with the full character set. A page that draws with another
// size or weight needs it added here to have its glyphs from the first frame.
std::vector<appcore::ui::FontDescription> PageHarness::PageFonts() const {
  std::vector<appcore::ui::FontDescription> fonts = {base_font_};
  for (std::uint8_t size : {14, 15, 16, 18, 24}) fonts.push_back({"Inter", size, 400, 1.0f});
  for (std::uint8_t size : {14, 16}) fonts.push_back({"Inter", size, 600, 1.0f});
  for (std::uint8_t size : {14, 16, 18, 20, 24}) {
    fonts.push_back({"QUOR_ICONS", size, 400, 1.0f});
  }
  for (std::uint8_t size : {14, 16, 17, 72}) fonts.push_back({"SVG_ICONS", size, 400, 1.0f});
  return fonts;
}

// Repeats three steps until nothing is left to do: request the fonts the cache lacks, mark the
// characters in each font's glyph set, and run a frame.
void PageHarness::BuildFonts(const std::vector<appcore::ui::FontDescription>& wanted) {
  appcore::ui::FontCache& cache = gui_->Interface().GetFontCache();
  // Every glyph the pages draw is in the atlas from their first frame on: Latin, Russian and
  // Kazakh letters, the ellipsis and the window's icon glyphs.
  std::string characters;
  // Printable ASCII, from the space to the tilde.
  for (char c = ' '; c <= '~'; ++c) characters.push_back(c);
  characters +=
      "абвгдеёжзийклмнопрстуфхцчшщъыьэюяАБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ«»…—–№"
      "әғқңөұүһіӘҒҚҢӨҰҮҺІ"
      "\xEE\xAB\xA5\xEE\x99\xAC\xEE\xA7\x99\xEE\xAD\x96\xEE\x8C\xA6\xEE\x8C\x97"
      // The low-speed glyph and the install directory's select glyphs.
      "\xEE\x8C\xA3\xEE\xAD\x81\xEE\x99\x87";
  // Bounded, so a font that never reaches the cache cannot hang the test run.
  for (int i = 0; i < 8; ++i) {
    bool missing = false;
    for (const appcore::ui::FontDescription& description : wanted) {
      if (!cache.fonts.contains(description)) {
        cache.Request(description);
        missing = true;
      }
      cache.glyph_sets[cache.Intern(description)].MarkText(characters);
    }
    // Tested before the frame is run, so fonts that are already complete cost no frame at all.
    // Both conditions count: a font may be in the cache while the atlas still waits for its new
    // glyphs.
    if (!missing && !gui_->Interface().NeedsFontRebuild()) return;
    RunFrame([] {});
  }
}

void PageHarness::TearDown() {
  // Whatever a page did, the shared layout state is back where it started.
  EXPECT_EQ(appcore::ui::LayoutState::Get().level, 0);
  EXPECT_TRUE(appcore::ui::LayoutState::Get().separatorsAfter.empty());
  // A current element left over here would mean that a scope was opened and not closed.
  EXPECT_EQ(appcore::ui::CurrentElement(), nullptr);
  // Dropped while the resources it was made from and the GUI are still alive; those go later, with
  // the fixture's members.
  pictures_.reset();
}

// Hands out pointers to the fixture's own members, so a context must not outlive its test. The
// picture pointer is null before SetUp and after TearDown.
PageContext PageHarness::Context() {
  return {&model_, &queue_, &bus_, &*gui_, &resources_, pictures_ ? &*pictures_ : nullptr,
          &fields_};
}

// Draws one complete frame: clear the records, install the hooks, run the page inside the harness
// window, remove the hooks, publish the records and render. It must not be called from a page
// callback, where a frame is already open.
void PageHarness::RunFrame(const std::function<void()>& page) {
  // Static because its address is handed to the library and has to stay valid beyond this call's
  // locals.
  static constexpr appcore::ui::TestEngineItemHooks kHooks{&HookItemAdd, &HookItemInfo};
  appcore::IInterfaceContext& ui = gui_->Interface();
  ui.NewFrame();
  redraw_ = false;
  frame_labels_.clear();
  frame_places_.clear();
  drawing_labels = &frame_labels_;
  drawing_places = &frame_places_;
  saved_hooks_ = appcore::ui::SetTestEngineItemHooks(&kHooks);
  // ImGui calls the item hooks only while this flag is set. It goes on after NewFrame and off
  // before Render, so the records cover the harness window and the page.
  ImGui::GetCurrentContext()->TestEngineHookItems = true;
  {
    // The inner block ends this scope, and with it the window, while the hooks are still in place
    // and before Render.
    HarnessFrameScope frame(*gui_, content_size_, base_font_, redraw_);
    page();
    // Read while the frame is open, because ImGui sets the cursor back at the start of each frame.
    cursor_ = ImGui::GetMouseCursor();
  }
  ImGui::GetCurrentContext()->TestEngineHookItems = false;
  appcore::ui::SetTestEngineItemHooks(saved_hooks_);
  drawing_labels = nullptr;
  drawing_places = nullptr;
  // Copied only once the page is done, so while a page is running Drew and ReportedPlace still
  // answer for the frame before.
  labels_ = frame_labels_;
  places_ = frame_places_;
  // Produces the draw data that ColorsIn, BoxOfColor and VertexCount read.
  ui.Render();
}

void PageHarness::RunFrames(const std::function<void()>& page, int count) {
  for (int i = 0; i < count; ++i) RunFrame(page);
}

// Only sets the input state; widgets see it in the next frame. The same holds for the button and
// the Enter key below.
void PageHarness::MouseAt(ImVec2 position) { ImGui::GetIO().MousePos = position; }

void PageHarness::MouseDown(bool down) { ImGui::GetIO().MouseDown[0] = down; }

void PageHarness::EnterDown(bool down) {
  ImGuiIO& io = ImGui::GetIO();
  // KeysDown is indexed by native key codes, so ImGui's own key name is translated through KeyMap
  // first.
  io.KeysDown[io.KeyMap[ImGuiKey_Enter]] = down;
}

// Press and release at one point, over the same four frames, with the page drawn in each of them.
void PageHarness::ClickAt(ImVec2 position, const std::function<void()>& page) {
  PressAndReleaseAt(position, position, page);
}

// The four frames let the page see the pointer arrive, the press, the move with the button held
// and the release. Actions that run on release have happened by the time this returns, and the
// pointer stays at the release point.
void PageHarness::PressAndReleaseAt(ImVec2 press, ImVec2 release,
                                    const std::function<void()>& page) {
  MouseAt(press);
  RunFrame(page);
  MouseDown(true);
  RunFrame(page);
  MouseAt(release);
  RunFrame(page);
  MouseDown(false);
  RunFrame(page);
}

// Gives an item the keyboard focus without a click. The item must have been drawn in the last
// frame with an item id. The assertion leaves only this function, so the calling test goes on
// after a failure.
void PageHarness::FocusItem(std::string_view name, const std::function<void()>& page) {
  const std::optional<ImGuiID> id = State(name).itemId;
  ASSERT_TRUE(id.has_value()) << name << " has no item id";
  // Taken from the finished frame, before the next one starts to build its own elements.
  const ImVec2 center = Center(name);
  RunFrame([&] {
    page();
    // The item's window: the deepest window drawn in this frame that holds its centre.
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ImGuiWindow* found = nullptr;
    int found_depth = -1;
    for (ImGuiWindow* window : g.Windows) {
      // Windows not submitted in this frame stay in the list, so the inactive ones are skipped.
      if (!window->Active || !window->Rect().Contains(center)) continue;
      int depth = 0;
      for (ImGuiWindow* parent = window->ParentWindow; parent != nullptr;
           parent = parent->ParentWindow) {
        ++depth;
      }
      // A child lies inside its parent, so both can hold the centre: the content window has depth
      // 0, a child in it 1, and the child wins. At equal depth the first one found stays.
      if (depth > found_depth) {
        found = window;
        found_depth = depth;
      }
    }
    // ImGui records the focus together with a window, which is why the owning window had to be
    // found.
    if (found != nullptr) ImGui::SetFocusID(*id, found);
  });
  // Draws the item once with the focus already set, so a key pressed next reaches it.
  RunFrame(page);
}

// Runs the waiting tasks first, since signals reach the recorder through them. Clearing afterwards
// means each call returns only what has come since the call before.
std::vector<std::string> PageHarness::Posted() {
  RunLogic();
  std::vector<std::string> names = recorder_.Names();
  recorder_.Clear();
  return names;
}

// Matching by prefix finds a name with or without its payload. It also joins longer names:
// "SelectFolder" counts both SelectFolderClickedEvent and SelectFolderCancelled.
int PageHarness::CountOf(const std::vector<std::string>& names, std::string_view prefix) {
  return static_cast<int>(std::count_if(names.begin(), names.end(), [&](const std::string& name) {
    return name.starts_with(prefix);
  }));
}

// The queue is drained on a thread of its own, whose id is kept so that a test can tell where a
// handler ran. The join makes the results visible to the test's thread without a lock.
void PageHarness::RunLogic() {
  std::thread logic([this] {
    logic_thread_ = std::this_thread::get_id();
    queue_.ProcessTasks();
  });
  logic.join();
}

// A name with a slash is an exact path below the content element. A bare name is looked for in the
// whole tree, and the first match wins, so repeated names need the path.
appcore::Element* PageHarness::Find(std::string_view name) const {
  const appcore::ElementTreeView tree(gui_->Root());
  if (name.find('/') != std::string_view::npos) {
    return tree.FindByPath("/" + std::string(kContentName) + "/" + std::string(name));
  }
  appcore::Element* found = nullptr;
  tree.Walk([&](const std::string&, appcore::Element& element) {
    // True carries the walk on and false ends it at the first match.
    if (element.Name() != name) return true;
    found = &element;
    return false;
  });
  return found;
}

// A missing element or record fails the test but still returns a valid, empty record, so the
// caller can read on without a null check.
const appcore::ui::ElementState& PageHarness::State(std::string_view name) const {
  static const appcore::ui::ElementState kNone;
  appcore::Element* element = Find(name);
  if (element == nullptr) {
    ADD_FAILURE() << "no element " << name << " in the last frame";
    return kNone;
  }
  const appcore::ui::ElementState* state = appcore::ui::FindElementState(*element);
  if (state == nullptr) {
    ADD_FAILURE() << "the element " << name << " has no state record";
    return kNone;
  }
  return *state;
}

// An element without a recorded position counts as standing at (0, 0).
ImVec2 PageHarness::Min(std::string_view name) const {
  return State(name).globalPosition.value_or(ImVec2(0, 0));
}

// Position plus size: a row at (4, 6) of 16 by 16 ends at (20, 22), and Center then gives (12,
// 14).
ImVec2 PageHarness::Max(std::string_view name) const {
  const appcore::ui::ElementState& state = State(name);
  const ImVec2 min = state.globalPosition.value_or(ImVec2(0, 0));
  const ImVec2 size = state.size.value_or(ImVec2(0, 0));
  return ImVec2(min.x + size.x, min.y + size.y);
}

ImVec2 PageHarness::Center(std::string_view name) const {
  const ImVec2 min = Min(name);
  const ImVec2 max = Max(name);
  return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2);
}

ImVec2 PageHarness::Local(std::string_view name) const {
  // The content zone stands at the origin of the screen.
  return Min(name);
}

// Looks at vertices, edges included, and not at pixels. A shape that covers the area but has its
// corners outside is not seen, and clipping is not considered.
std::set<ImU32> PageHarness::ColorsIn(ImVec2 min, ImVec2 max) const {
  std::set<ImU32> colors;
  const ImDrawData* data = gui_->Interface().GetDrawData();
  if (data == nullptr) return colors;
  for (int l = 0; l < data->CmdListsCount; ++l) {
    for (const ImDrawVert& vertex : data->CmdLists[l]->VtxBuffer) {
      if (vertex.pos.x >= min.x && vertex.pos.x <= max.x && vertex.pos.y >= min.y &&
          vertex.pos.y <= max.y) {
        colors.insert(vertex.col);
      }
    }
  }
  return colors;
}

std::set<ImU32> PageHarness::ColorsOf(std::string_view name) const {
  return ColorsIn(Min(name), Max(name));
}

ImVec4 PageHarness::BoxOfColor(ImU32 color, ImVec2 min, ImVec2 max) const {
  // Starts inside out, so the first matching vertex sets all four sides.
  ImVec4 box(1e9f, 1e9f, -1e9f, -1e9f);
  bool any = false;
  const ImDrawData* data = gui_->Interface().GetDrawData();
  if (data == nullptr) return ImVec4(0, 0, 0, 0);
  for (int l = 0; l < data->CmdListsCount; ++l) {
    for (const ImDrawVert& vertex : data->CmdLists[l]->VtxBuffer) {
      if (vertex.col != color || vertex.pos.x < min.x || vertex.pos.x > max.x ||
          vertex.pos.y < min.y || vertex.pos.y > max.y) {
        continue;
      }
      any = true;
      box.x = std::min(box.x, vertex.pos.x);
      box.y = std::min(box.y, vertex.pos.y);
      box.z = std::max(box.z, vertex.pos.x);
      box.w = std::max(box.w, vertex.pos.y);
    }
  }
  // Without the flag an unmatched colour would return the inside-out start values; zeros let
  // callers test for "not drawn".
  return any ? box : ImVec4(0, 0, 0, 0);
}

// Counts every window of the frame, so a number means something only when compared with another
// frame's.
int PageHarness::VertexCount() const {
  const ImDrawData* data = gui_->Interface().GetDrawData();
  return data == nullptr ? 0 : data->TotalVtxCount;
}

}  // namespace quor::shared::setup::web::installer::pages::testing
