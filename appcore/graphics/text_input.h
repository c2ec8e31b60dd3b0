// The toolkit's text input: single-line fields and multi-line boxes whose caret, selection
// highlight, mouse hit-testing and row moves use the same shaped advances and letter spacing the
// text is drawn with (shaped_text.h). Arguments and results follow the library's InputText.
//   static char path[512] = "/opt/app";
//   if (ui::InputText("##path", path, sizeof path, ImGuiInputTextFlags_EnterReturnsTrue)) Go(path);
// Offered flags: Password, ReadOnly, EnterReturnsTrue, AutoSelectAll, CallbackCharFilter,
// CallbackAlways, CallbackResize, CallbackEdit (after a frame's edit reached buf; what the
// callback writes into the data is not read back), Multiline (and NoUndoRedo, NoHorizontalScroll).
// buf receives at most buf_size bytes, its terminator included, and never half a UTF-8 character;
// invalid UTF-8 in buf is edited (and written back) as U+FFFD. The clipboard is the library's.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <string>

namespace quor::appcore::ui {

// True in a frame in which text was written back to buf; with EnterReturnsTrue, when Enter
// validated the field.
bool InputText(const char* label, char* buf, std::size_t buf_size, ImGuiInputTextFlags flags = 0,
               ImGuiInputTextCallback callback = nullptr, void* user_data = nullptr);
// The hint is shown, dimmed, while the text is empty.
bool InputTextWithHint(const char* label, const char* hint, char* buf, std::size_t buf_size,
                       ImGuiInputTextFlags flags = 0, ImGuiInputTextCallback callback = nullptr,
                       void* user_data = nullptr);
bool InputTextMultiline(const char* label, char* buf, std::size_t buf_size,
                        const ImVec2& size = ImVec2(0, 0), ImGuiInputTextFlags flags = 0,
                        ImGuiInputTextCallback callback = nullptr, void* user_data = nullptr);
// The body of the three above.
bool InputTextEx(const char* label, const char* hint, char* buf, int buf_size,
                 const ImVec2& size_arg, ImGuiInputTextFlags flags,
                 ImGuiInputTextCallback callback = nullptr, void* user_data = nullptr);

// The next text input drawn in this context becomes the active, focused item in that very call,
// with the caret after its text: the keys and characters of the frame it first shows in are its
// own, in their order. An input that cannot take it in that frame (clipped, or its window skips
// its items, as a popup's first frame does) takes it in the next frame, when it is drawn then; a
// request that no input takes lapses.
void ActivateNextInput();

// What the shared edit state holds for the input being edited; id 0 when none is. Positions are
// character indexes into text; the screen positions are those of the last drawing.
struct TextInputView {
  ImGuiID id = 0;
  std::string text;
  int cursor = 0;
  int select_start = 0;
  int select_end = 0;
  // The caret's top left corner, and the left edge of the first selected character's highlight.
  ImVec2 caret_pos;
  float selection_x = 0.0f;
  float scroll_x = 0.0f;
  int undo_count = 0;
  int redo_count = 0;
};
TextInputView GetTextInputView();

}  // namespace quor::appcore::ui
