// The welcome page (page state 3): the title, the choice area (feature grid, install-type cards
// and install options), the install directory block, the footer with the licence line and the
// install button, and on demand the install directory's warning cloud. It reads the model, keeps
// the path field's buffer in the page fields and posts every user action as a signal.
//   pages::DrawWelcomePage(context);          // every frame while the model's state is 3
#pragma once

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "appcore/graphics/font_cache.h"
#include "appcore/graphics/function_ref.h"
#include "installer/pages/page_context.h"
#include "installer/pages/welcome_layout.h"

namespace quor::shared::setup::web::installer::pages {

// The install directory block's state.
enum PathState : std::int32_t {
  kPathChangeable = 0,
  kPathFixed = 1,
  // Only the field is fixed; the welcome page never asks for it.
  kPathFieldFixed = 2,
  kPathWarning = 3,
};

// First rule that applies: fixed for an update or a path that may not change, warning for an
// invalid or empty path, else changeable.
PathState WelcomePathState(const WindowModel& model) noexcept;

// While the model's InstallPathChanged is set: copies InstallDirectory into the path buffer (a
// path longer than the buffer is not copied; the field keeps its text) and posts
// InstallPathBufferUpdated, which makes the controller clear the flag.
void CopyInstallPath(const PageContext& context);

// "Установить", or "Обновить" for an update, translated.
std::string InstallButtonLabel(const WindowModel& model);
// The translated licence line with the button label as %1%; its links' targets are "License"
// and "PersonalData".
std::string LicenceText(std::string_view button_label);
// Disabled while the path is invalid or empty, whatever the path block shows.
bool InstallButtonDisabled(const WindowModel& model) noexcept;
// A click on a licence link: "License" and "PersonalData" (byte for byte) post their signals;
// any other target posts nothing.
void OnLicenceLink(const PageContext& context, std::string_view target);

// What the page hands to the install directory block each frame.
struct InstallPathBlockDesc {
  std::string_view name{};
  ImVec2 alignment{};
  ImVec2 offset{};
  std::int32_t pathState = kPathChangeable;
  float width = 0.0f;
  std::size_t capacity = 0;
  char* buffer = nullptr;
  bool focusRequest = false;
  bool editMode = false;
  appcore::ui::FunctionRef<void()> clearFocusRequest{};
  appcore::ui::FunctionRef<void()> toggleDangerCloud{};
  appcore::ui::FunctionRef<void()> beginEdit{};
  appcore::ui::FunctionRef<void()> selectFolder{};
  appcore::ui::FunctionRef<void()> requestRedraw{};
  appcore::ui::FunctionRef<void()> commitOnDeactivate{};
  appcore::ui::FunctionRef<void()> commitOnEnter{};
};

// What the page hands to the install directory's warning cloud while it is shown.
struct DangerCloudDesc {
  std::string_view name{};
  // Region coordinates.
  ImVec2 anchor{};
  // Translated.
  std::string_view text{};
  appcore::ui::FontDescription font{};
  float letterSpacing = 0.0f;
  // 1: the danger colours.
  std::int32_t kind = 0;
  // Horizontal, vertical.
  ImVec2 padding{};
  float maxWidth = 0.0f;
  // 4: above the anchor, its right edge on the anchor's x.
  std::int32_t placement = 0;
  ImVec2 pointerSize{};
  float pointerInset = 0.0f;
  float cornerRadius = 0.0f;
  appcore::ui::FunctionRef<void()> onClose{};
};

// The actions the page binds into the install directory block's settings, over one page context;
// the descriptors it makes refer to the object, which outlives them.
class InstallPathActions {
 public:
  explicit InstallPathActions(const PageContext& context) : context_(context) {}
  InstallPathActions(const InstallPathActions&) = delete;
  InstallPathActions& operator=(const InstallPathActions&) = delete;

  // The block's settings from the model and the page fields as they are now.
  InstallPathBlockDesc Describe() const;
  // The warning cloud's settings, anchored 4 px right of the content's right edge and 93 px above
  // the cursor after the footer.
  DangerCloudDesc DescribeDangerCloud(ImVec2 cursor, ImVec2 content_max,
                                      std::string_view text) const;

  static void ClearFocusRequest(const PageContext& context);
  // ShowDangerCloud with the negation of the model's value.
  static void ToggleDangerCloud(const PageContext& context);
  static void BeginEdit(const PageContext& context);
  static void SelectFolder(const PageContext& context);
  static void RequestRedraw(const PageContext& context);
  // Leaves edit mode and posts SetInstallPath with the field's text, or with the bytes of the path
  // last copied into the field when the text is still the one shown for it.
  static void Commit(const PageContext& context);
  // ShowDangerCloud with false.
  static void CloseDangerCloud(const PageContext& context);

 private:
  struct Bound {
    const PageContext* context;
    void (*run)(const PageContext&);
    void operator()() const { run(*context); }
  };

  PageContext context_;
  Bound clear_focus_request_{&context_, &ClearFocusRequest};
  Bound toggle_danger_cloud_{&context_, &ToggleDangerCloud};
  Bound begin_edit_{&context_, &BeginEdit};
  Bound select_folder_{&context_, &SelectFolder};
  Bound request_redraw_{&context_, &RequestRedraw};
  Bound commit_{&context_, &Commit};
  Bound close_danger_cloud_{&context_, &CloseDangerCloud};
};

// The install directory block and its warning cloud (install_path_block.cpp), and the height of
// the block's row.
inline constexpr float kInstallPathRowHeight = 32.0f;
void DrawInstallPathBlock(const PageContext& context, const InstallPathBlockDesc& block);
void DrawDangerCloud(const PageContext& context, const DangerCloudDesc& cloud);

// The height the blocks below the title take in that spacing, from the first block's top to the
// last option's bottom.
//   WelcomeBlocksHeight(model, kWelcomeSpacing);  // 3 features, 2 types, 3 options: 205.0f
float WelcomeBlocksHeight(const WindowModel& model, const WelcomeSpacing& spacing);

// The spacing in which the title and the blocks take at most `room` (from the title's top), giving
// no more than that: the room above the title first (down to 22 px), then the gaps between the
// blocks and the feature cards' height together, then the rest above the title, down to the
// compact spacing, which stands when even it does not fit. Worked out afresh; the page keeps its
// layout (WelcomeLayoutCache) instead. Inside a frame.
WelcomeSpacing FitWelcomeSpacing(const WindowModel& model, float room);

// The inputs of the page's layout as the model, the window's language and the frame's fonts give
// them now, for `room` from the title's top. Inside a frame.
WelcomeLayoutInputs WelcomeLayoutInputsOf(const WindowModel& model, float room);

// The page and its blocks.
void DrawWelcomePage(const PageContext& context);
// The feature grid (reserving its height), the install-type row when both version infos are
// given, and the options group, in the roomy spacing.
void DrawInstallTypeCards(const PageContext& context);
// The cards of the features, two a row, each row as tall as FeatureRowHeights gives it.
void DrawFeatureGrid(const PageContext& context, const std::vector<float>& rows);
void DrawInstallTypeRow(const PageContext& context);
// The licence region on the left, the install button on the right.
void DrawWelcomeFooter(const PageContext& context, std::string_view licence_text,
                       std::string_view button_label);
void DrawLicenseText(const PageContext& context, std::string_view licence_text);

// The height of each row of the feature grid: the card height given, or more where a card's
// translated text needs it (both cards of a row take the taller one's height). Inside a frame.
std::vector<float> FeatureRowHeights(const WindowModel& model, float card_height);
// The feature grid's size for its rows: two columns of 276 px, the rows 8 px apart.
ImVec2 FeatureGridSize(const std::vector<float>& rows) noexcept;

}  // namespace quor::shared::setup::web::installer::pages
