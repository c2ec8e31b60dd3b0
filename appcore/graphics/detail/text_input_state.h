// The toolkit's text input inside: the shared edit state, the per-call layout of the edit text,
// the wrapping boxes' copies, the parts of one call, and the steps the call takes. The widget's
// parts share them: text_input.cpp (the call, the field's state and its activation),
// text_input_layout.cpp (measuring and wrapping), text_input_mouse.cpp and text_input_keys.cpp
// (the field's mouse and keys), text_input_editing.cpp (the text editor they drive),
// text_input_buffer.cpp (the caller's buffer and callbacks) and text_input_draw.cpp (drawing).
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "appcore/graphics/shaped_text.h"
#include "appcore/graphics/text_input_wrapped.h"
#include "appcore/graphics/text_shaper.h"

namespace quor::appcore::ui::textedit {

struct EditState;

// The advances of the edit text for one widget call.
class EditLayout {
 public:
  void Begin(const ImFont* font, float size, bool password) noexcept {
    font_ = font;
    size_ = size;
    scale_ = size / font->FontSize;
    password_ = password;
    spacing_ = password ? 0.0f : GetLetterSpacing(font);
    shaper_ = password ? nullptr : FindShaper(font);
    measured_revision_ = ~0u;
    widths_.clear();
  }

  // The width of character i of the text, which must be below its length.
  float Width(const EditState& state, int i);
  float LineHeight() const noexcept { return size_; }
  float Size() const noexcept { return size_; }
  const ImFont* Font() const noexcept { return font_; }
  // A character's plain width at the call's size, with the letter spacing of the font.
  float PlainWidth(unsigned c) const noexcept {
    const float advance = static_cast<int>(c) < font_->IndexAdvanceX.Size ? font_->IndexAdvanceX[c]
                                                                          : font_->FallbackAdvanceX;
    return (advance + spacing_) * scale_;
  }

 private:
  void Measure(const EditState& state);
  // The widths from the advances of the text's characters (line breaks stay 0).
  void Fill(const ImWchar* text, const std::vector<float>& advances);

  const ImFont* font_ = nullptr;
  float size_ = 0.0f;
  float scale_ = 1.0f;
  float spacing_ = 0.0f;
  bool password_ = false;
  Shaper* shaper_ = nullptr;
  unsigned measured_revision_ = ~0u;
  std::vector<float> widths_;
};

// The shared edit state of the toolkit's text inputs: the input being edited, its text as
// characters and as UTF-8, the editor's caret, selection and undo, and the wrapping box's extras.
struct EditState {
  ImGuiID ID = 0;
  int CurLenW = 0;
  int CurLenA = 0;
  // Capacity: TextW.Size - 1 characters, and a terminating zero.
  ImVector<ImWchar> TextW;
  // UTF-8 of the text after the last refresh; room for BufCapacityA bytes.
  ImVector<char> TextA;
  std::string InitialText;
  int BufCapacityA = 0;
  float ScrollX = 0.0f;
  ImStb::STB_TexteditState Stb{};
  float CursorAnim = 0.0f;
  bool CursorFollow = false;
  bool SelectedAllMouseLock = false;
  bool Edited = false;
  // Characters typed before a focus request made the input active: typed in the frame after,
  // once the owner placed the caret.
  std::vector<unsigned> PendingChars;
  ImGuiInputTextFlags Flags = 0;
  // Bumped with every change of TextW; the layout measures again after one.
  unsigned Revision = 0;
  EditLayout* Layout = nullptr;

  // The wrapping box's extras: saved positions (plain), the caller's size, and which box's marked
  // copy the buffer was loaded from.
  int WrapSavedCursor = 0;
  int WrapSavedSelectStart = 0;
  int WrapSavedSelectEnd = 0;
  int WrapUserBufSize = 0;
  bool WrapBreaksRemoved = false;
  bool WrapActive = false;
  bool WrapPositionsSaved = false;
  ImGuiID WrapBoxId = 0;

  // What the last drawing showed.
  ImVec2 CaretPos;
  float SelectionX = 0.0f;

  void Touch() noexcept { ++Revision; }
  bool HasSelection() const noexcept { return Stb.select_start != Stb.select_end; }
  void ClearSelection() noexcept { Stb.select_start = Stb.select_end = Stb.cursor; }
  void SelectAll() noexcept {
    Stb.select_start = 0;
    Stb.cursor = Stb.select_end = CurLenW;
    Stb.has_preferred_x = 0;
  }
  void CursorClamp() noexcept {
    Stb.cursor = ImMin(Stb.cursor, CurLenW);
    Stb.select_start = ImMin(Stb.select_start, CurLenW);
    Stb.select_end = ImMin(Stb.select_end, CurLenW);
  }
  void CursorAnimReset() noexcept { CursorAnim = -0.30f; }
  void MoveCaretToEnd() noexcept {
    Stb.cursor = Stb.select_start = Stb.select_end = CurLenW;
    Stb.has_preferred_x = 0;
  }
  int UndoCount() const noexcept { return Stb.undostate.undo_point; }
  int RedoCount() const noexcept { return STB_TEXTEDIT_UNDOSTATECOUNT - Stb.undostate.redo_point; }
  WideView Text() const noexcept { return WideView(TextW.Data, static_cast<std::size_t>(CurLenW)); }
};

// The editor's key codes: beyond every character, with one bit for Shift.
enum : int {
  kKeyLeft = 0x200000,
  kKeyRight,
  kKeyUp,
  kKeyDown,
  kKeyLineStart,
  kKeyLineEnd,
  kKeyTextStart,
  kKeyTextEnd,
  kKeyDelete,
  kKeyBackspace,
  kKeyUndo,
  kKeyRedo,
  kKeyWordLeft,
  kKeyWordRight,
  kKeyPageUp,
  kKeyPageDown,
  kKeyShift = 0x400000,
};

// A box's wrapped copies, in the toolkit's storage beside the library's windows.
struct WrapBox {
  ImGuiID item_id = 0;
  std::string marked;
  std::string display;
  int last_width = 0;
  bool rebuilt = false;
  bool scrollbar_shown = false;
  int last_frame = -1;
};

// Everything the inputs keep in one library context.
struct InputContext {
  EditState state;
  EditLayout layout;
  std::unordered_map<ImGuiID, WrapBox> boxes;
  int swept_frame = -1;
  // The frame in which the next input drawn (that one input, when the id is not 0) is to become
  // active; -1 when none asked.
  int activate_frame = -1;
  ImGuiID activate_id = 0;
};

// One call of the widget, by what each step needs of it: what the caller asked, the caller's
// buffer, where the field stands, how the frame found it, and what its keys decided.

// What the caller asked of the call, fixed for it.
struct FieldOptions {
  const char* label = nullptr;
  const char* hint = nullptr;
  ImGuiInputTextFlags flags = 0;
  ImGuiInputTextCallback callback = nullptr;
  void* user_data = nullptr;
  // The wrapping box's form of the widget: its own Up and Delete rules.
  bool wrapped_body = false;
  bool multiline = false;
  bool wrapping = false;
  bool read_only = false;
  bool password = false;
  bool undoable = false;
  bool resizable = false;
};

// The caller's buffer; a resize callback may replace it during the write-back.
struct FieldBuffer {
  char* buf = nullptr;
  int size = 0;
};

// Where the field stands in this frame: its item, the window it is in and the one its text is
// drawn in (a multi-line box's own child), its font, its boxes, and a wrapping box's copies with
// this frame's wrap width.
struct FieldPlace {
  ImGuiID id = 0;
  ImGuiWindow* window = nullptr;
  ImGuiWindow* draw_window = nullptr;
  const ImFont* font = nullptr;
  float font_size = 0.0f;
  const char* label_end = nullptr;
  ImVec2 label_size{};
  ImRect frame_bb{};
  ImVec2 inner_size{};
  WrapBox* box = nullptr;
  int wrap_width = 0;
};

// How the frame found the field.
struct FieldActivation {
  bool hovered = false;
  // Activated by the navigation's activate key (Space), whose character is not text. A focus
  // request or the input key asks for typing: the characters that came with it are kept.
  bool activated_by_key = false;
  // Made active by ActivateNextInput in this call: what was typed is its own at once.
  bool activated_on_request = false;
  bool user_scroll_active = false;
  bool select_all = false;
};

// What the field's keys decided in this frame, and whether the text reached the buffer.
struct EditOutcome {
  bool clear_active_id = false;
  bool enter_pressed = false;
  bool cancel_edit = false;
  bool value_changed = false;
};

// The edit buffer and the caller's buffer (text_input_buffer.cpp).

// The length of the caller's text, never reading past its buffer.
int BufLength(const char* buf, int buf_size);
inline std::string_view CallerText(const FieldBuffer& buffer) {
  return {buffer.buf, static_cast<std::size_t>(BufLength(buffer.buf, buffer.size))};
}
// The bytes of text that fit in capacity bytes with a terminator, cut before a character that
// would not fit whole.
int FittingLength(const char* text, int length, int capacity);
std::string ToUtf8(const ImWchar* begin, const ImWchar* end);
std::vector<ImWchar> ToWide(std::string_view text);
// Fills the edit buffer (sized `characters` + 1) from UTF-8 text: at most `characters` of it.
void FillText(EditState& state, int characters, const char* text, const char* text_end);
// Whether the character passes the field's filters; the filter callback may replace it.
bool FilterCharacter(unsigned* c, ImGuiInputTextFlags flags, ImGuiInputTextCallback callback,
                     void* user_data);
// Write-back: the UTF-8 copy goes to the caller's buffer when it differs from what the caller has.
void WriteBack(EditState& state, const FieldOptions& options, FieldBuffer& buffer, WrapBox* box,
               EditOutcome& outcome);

// The editor (text_input_editing.cpp).

void InitializeEditor(EditState& state, bool single_line);
void ResetUndo(EditState& state);
// The wrapping box's caret and selection, saved as plain positions: converted from the marked
// copy, or taken as they are.
void SaveWrapPositions(InputContext& inputs);
void SavePositionsUnconverted(EditState& state);
// A wrapping box's text without its soft breaks, the caret and selection on the same characters.
void RemoveSoftBreaks(InputContext& inputs);
// The editor's steps: a key code (or a character), that key after taking the soft breaks out
// when it may change the text, a caret move that keeps them (Shift extending the selection from
// its anchor), a word move in a wrapping box, and Up from the end of a wrapping box's text.
void OnKeyPressed(EditState& state, int key);
void OnKeyPressedWrapped(InputContext& inputs, int key);
void OnNavKeyPressedWrapped(EditState& state, int key, int shift_mask);
void WordMoveWrapped(EditState& state, bool left, bool shift);
void UpFromTextEnd(EditState& state, bool shift);
// The word at a position (or the separator there, alone): begin and end.
std::pair<int, int> WordAt(const EditState& state, int at);
// A click and a drag at a point of the text, a cut of the selection and a paste of characters
// in its place.
void EditorClick(EditState& state, float x, float y);
void EditorDrag(EditState& state, float x, float y);
void EditorCut(EditState& state);
void EditorPaste(EditState& state, const ImWchar* text, int count);

// The mouse (text_input_mouse.cpp) and the keys (text_input_keys.cpp) of a field being edited.

void EditWithMouse(InputContext& inputs, const FieldOptions& options, const FieldPlace& place,
                   const FieldActivation& activation);
void TypeCharacters(InputContext& inputs, const FieldOptions& options,
                    const FieldActivation& activation);
void EditWithKeys(InputContext& inputs, const FieldOptions& options, const FieldPlace& place,
                  EditOutcome& outcome);

// Measuring and wrapping (text_input_layout.cpp).

// The editor's layout callbacks.
void LayoutRow(ImStb::StbTexteditRow* row, EditState* state, int line_start);
float GetWidth(EditState* state, int line_start, int index);
// The x of character i within its line, the line's start and its number (0 for the first).
struct CharPlace {
  float x = 0.0f;
  int line_start = 0;
  int line = 0;
};
CharPlace PlaceOf(EditState& state, int index);
// The widest line and the height of the edit text.
ImVec2 EditTextSize(EditState& state);
int CountLines(const char* text, const char* end);
// Rebuilds a box's copies from the caller's text at the wrap width, measuring rows in the current
// font as the toolkit measures text (whole pixels, nothing from "##" on).
void RebuildWrappedText(WrapBox& box, const char* text, int length, int wrap_width);
// End of frame for a wrapping box: rebuild after a width change or a write-back, and put the
// wrapped buffer back with the caret and selection on the same characters.
void EndWrapBoxFrame(InputContext& inputs, const FieldPlace& place, const FieldBuffer& buffer);

// Drawing (text_input_draw.cpp): the frame, selection, text, caret, hint and label.
// `state` is the shared edit state when it is this field's, else null.
void DrawField(const FieldOptions& options, const FieldPlace& place, const FieldBuffer& buffer,
               EditState* state, EditLayout& layout, bool user_scroll_active);

}  // namespace quor::appcore::ui::textedit
