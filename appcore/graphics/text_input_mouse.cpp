// The toolkit's text input: the mouse on a field being edited. A click places the caret (with
// Shift it extends the selection), a drag selects, a double click selects a word and a triple
// click a row; a field made active with its whole text selected keeps the selection until the
// button goes up.
#include <imgui.h>
#include <imgui_internal.h>

#include "appcore/graphics/detail/text_input_state.h"

namespace quor::appcore::ui::textedit {

// Mouse: click, drag, double click for a word, triple click for a row.
void EditWithMouse(InputContext& inputs, const FieldOptions& options, const FieldPlace& place,
                   const FieldActivation& activation) {
  ImGuiContext& g = *GImGui;
  ImGuiIO& io = g.IO;
  const ImGuiStyle& style = g.Style;
  EditState* state = &inputs.state;
  const float mouse_x =
      io.MousePos.x - place.frame_bb.Min.x - style.FramePadding.x + state->ScrollX;
  const float mouse_y = options.multiline ? io.MousePos.y - place.draw_window->DC.CursorPos.y
                                          : place.font_size * 0.5f;
  const int clicks = io.MouseClickedCount[0];
  if (activation.select_all) {
    state->SelectAll();
    state->SelectedAllMouseLock = true;
  } else if (activation.hovered && io.MouseClicked[0] && clicks >= 2 &&
             !state->SelectedAllMouseLock) {
    EditorClick(*state, mouse_x, mouse_y);
    if (clicks % 2 == 0) {
      // The word under the pointer, in the plain text of a wrapping box.
      if (state->WrapActive && options.wrapping) RemoveSoftBreaks(inputs);
      const auto [begin, end] = WordAt(*state, state->Stb.cursor);
      state->Stb.select_start = begin;
      state->Stb.cursor = state->Stb.select_end = end;
      state->Stb.has_preferred_x = 0;
      state->CursorFollow = true;
    } else {
      // The row under the pointer.
      OnKeyPressed(*state, kKeyLineStart);
      OnKeyPressedWrapped(inputs, kKeyLineEnd | kKeyShift);
    }
    state->CursorAnimReset();
  } else if (io.MouseClicked[0] && !state->SelectedAllMouseLock) {
    if (activation.hovered) {
      if (io.KeyShift) {
        EditorDrag(*state, mouse_x, mouse_y);
      } else {
        EditorClick(*state, mouse_x, mouse_y);
      }
      state->CursorAnimReset();
    }
  } else if (io.MouseDown[0] && !state->SelectedAllMouseLock &&
             (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f)) {
    EditorDrag(*state, mouse_x, mouse_y);
    state->CursorAnimReset();
    state->CursorFollow = true;
  }
  if (state->SelectedAllMouseLock && !io.MouseDown[0]) state->SelectedAllMouseLock = false;
}

}  // namespace quor::appcore::ui::textedit
