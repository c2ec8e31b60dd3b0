// What a control publishes about itself to the UI element tree, for the UI tests that search it:
// one element state record per named element, rewritten every frame that draws the control.
//   Element* element = nullptr;
//   ui::ScopedElement scope(name, &element);
//   if (element != nullptr) ui::ControlStateMap::TryEmplace(*element).SetText(name);
#pragma once

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "appcore/graphics/element.h"

namespace quor::appcore::ui {

// The key of the element state record, shared with the UI inspection side.
inline constexpr std::uint64_t kElementStateKey = 0xA7358D208FC41241ULL;

// The state values of the toolkit's controls.
enum ControlState : std::int32_t {
  kControlNormal = 0,
  kControlHidden = 1,
  kControlDisabled = 2,
};

// The button flag bits the toolkit records for a control: the left mouse button.
inline constexpr int DefaultButtonFlags = ImGuiButtonFlags_MouseButtonLeft;

// Every field is absent until a control writes it.
struct ElementState {
  std::optional<ImGuiID> itemId{};
  std::optional<std::string> text{};
  std::optional<ImVec2> size{};
  // Window-local, written by clickable controls and texts.
  std::optional<ImVec2> localPosition{};
  // The screen position of the top-left corner.
  std::optional<ImVec2> globalPosition{};
  // A ControlState value.
  std::optional<std::int32_t> state{};
  std::optional<bool> checked{};
  // On texts: the screen box (x0, y0, x1, y1) of the glyphs drawn, and the clip rectangle they
  // were drawn in; UI tests check that the ink lies whole inside both and inside the text's box.
  std::optional<ImVec4> ink{};
  std::optional<ImVec4> inkClip{};
  // Button flag bits a control may record; no control of the toolkit writes them yet.
  std::optional<int> buttonFlags{};
  // On window elements: the native window handle shown and focused for the element, and the
  // mark that makes the element a window.
  void* nativeWindow = nullptr;
  bool isWindow = false;

  // Copies the text only when it differs from the stored one.
  void SetText(std::string_view value);
};

// The element's state record, null when no control has written one.
const ElementState* FindElementState(const Element& element);

class ControlStateMap {
 public:
  // The record of that type under the key, added when absent. One key always holds one type.
  template <class Record = ElementState>
  static Record& TryEmplace(Element& element, std::uint64_t key = kElementStateKey) {
    if (void* found = element.FindRecord(key)) return *static_cast<Record*>(found);
    auto record = std::make_unique<Record>();
    element.SetRecord(key,
                      {record.get(), [](void* object) { delete static_cast<Record*>(object); }});
    return *record.release();
  }
};

// Inside a library window's Begin/End: writes the element's state as that window's for the UI
// tests (the window mark, the native window, which may be null, the title as text, the library
// window's id, position and size).
ElementState& WriteWindowElementState(Element& element, std::string_view title,
                                      void* native_window);

// kControlDisabled when the last submitted item is disabled, else kControlNormal.
std::int32_t LastItemState();

}  // namespace quor::appcore::ui
