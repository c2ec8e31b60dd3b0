// The toolkit's text input: the editor. The text editor state machine the library ships
// (imstb_textedit.h), compiled here with the toolkit's layout callbacks, its steps for the mouse
// and the keys (text_input_mouse.cpp, text_input_keys.cpp), and the wrapping box's steps on the
// shared state.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "appcore/graphics/detail/text_input_state.h"
#include "appcore/graphics/text_input_wrapped.h"

namespace quor::appcore::ui::textedit {

namespace {

// The editor's text callbacks.

int TextLength(const EditState* state) { return state->CurLenW; }
// No bounds check: the index must lie within `TextW`.
ImWchar CharAt(const EditState* state, int i) { return state->TextW[i]; }

// Word moves stop at the start of a word: after blanks and punctuation that separate words.
bool IsWordSeparator(unsigned c) {
  // Dots, colons, slashes and quotes separate words, while a hyphen and an underscore do not:
  // "a.b" is two words, "foo_bar" and "a-b" are one each. `WordAt` uses the same rule, so word
  // moves here and word selection agree.
  return ImCharIsBlankW(c) || c == '\n' || c == ',' || c == ';' || c == '(' || c == ')' ||
         c == '{' || c == '}' || c == '[' || c == ']' || c == '|' || c == '/' || c == '\\' ||
         c == ':' || c == '.' || c == '"' || c == '\'';
}
bool IsWordStart(const EditState* state, int i) {
  // The start of the text counts as a word start, which also keeps the read at `i - 1` inside the
  // text.
  if (i <= 0) return true;
  return IsWordSeparator(state->TextW[i - 1]) && !IsWordSeparator(state->TextW[i]);
}
int MoveWordLeft(EditState* state, int i) {
  // Steps back first, so a caret already at a word's start goes on to the word before. In "foo
  // bar", 7 goes to 4 and 4 goes to 0; from 0 the index becomes -1 and is returned as 0.
  --i;
  while (i >= 0 && !IsWordStart(state, i)) --i;
  return i < 0 ? 0 : i;
}
int MoveWordRight(EditState* state, int i) {
  // Steps forward first, for the same reason. In "foo, bar", 0 goes to 5, past the comma and the
  // blank, and 5 goes to the end at 8. From the end the index passes the length and is brought
  // back to it.
  ++i;
  const int length = state->CurLenW;
  while (i < length && !IsWordStart(state, i)) ++i;
  return i > length ? length : i;
}

void DeleteChars(EditState* state, int pos, int count) {
  // Undo records of a wrapped box may outlive the text they were made on: stay inside the text.
  pos = ImClamp(pos, 0, state->CurLenW);
  // Clamped against the position as already corrected. In a text of 5 characters, position 9 with
  // a count of 3 becomes position 5 with a count of 0, and the state is not marked as edited.
  count = ImClamp(count, 0, state->CurLenW - pos);
  if (count == 0) return;
  ImWchar* at = state->TextW.Data + pos;
  // The byte count is taken off before the characters are moved, since they are overwritten by the
  // move. `CurLenA` has to follow every change of `TextW`, because `InsertChars` checks the
  // field's capacity against it.
  state->CurLenA -= ImTextCountUtf8BytesFromStr(at, at + count);
  std::memmove(at, at + count,
               static_cast<std::size_t>(state->CurLenW - pos - count) * sizeof(ImWchar));
  state->CurLenW -= count;
  state->TextW[state->CurLenW] = 0;
  state->Edited = true;
  state->Touch();
}

// All or nothing: on false neither the text nor the lengths have changed, and the editor neither
// moves the caret nor records an undo step.
bool InsertChars(EditState* state, int pos, const ImWchar* text, int count) {
  pos = ImClamp(pos, 0, state->CurLenW);
  const bool resizable = (state->Flags & ImGuiInputTextFlags_CallbackResize) != 0;
  // The field's limit is in UTF-8 bytes, with one kept for the terminator. With a capacity of 8
  // and 6 bytes used, "a" fits (6 + 1 + 1 = 8) and "é" does not (6 + 2 + 1 = 9).
  const int bytes = ImTextCountUtf8BytesFromStr(text, text + count);
  // Whole characters only: a character that does not fit is refused with all its bytes.
  if (!resizable && state->CurLenA + bytes + 1 > state->BufCapacityA) return false;
  if (state->CurLenW + count + 1 > state->TextW.Size) {
    if (!resizable) return false;
    // Grows with room to spare, so that typing does not resize at each character: one character
    // makes room for 32, a hundred make room for 256, and a thousand for exactly that thousand,
    // each plus the terminator.
    state->TextW.resize(state->CurLenW + ImClamp(count * 4, 32, ImMax(256, count)) + 1);
  }
  // Taken only after the resize, which may move the storage. The tail is then shifted to open the
  // gap before the new characters are copied in.
  ImWchar* at = state->TextW.Data + pos;
  std::memmove(at + count, at, static_cast<std::size_t>(state->CurLenW - pos) * sizeof(ImWchar));
  std::memcpy(at, text, static_cast<std::size_t>(count) * sizeof(ImWchar));
  state->CurLenW += count;
  state->CurLenA += bytes;
  state->TextW[state->CurLenW] = 0;
  state->Edited = true;
  state->Touch();
  return true;
}

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif

using ImStb::STB_TexteditState;
using ImStb::StbTexteditRow;
using ImStb::StbUndoRecord;
using ImStb::StbUndoState;

#undef STB_TEXTEDIT_STRING
// `imgui_internal.h` has set this macro for the library's own input state, hence the `#undef`.
// From here on, the editor's functions take an `EditState`, and reach its text through the
// callbacks named below.
#define STB_TEXTEDIT_STRING EditState
#define STB_TEXTEDIT_STRINGLEN(obj) TextLength(obj)
#define STB_TEXTEDIT_LAYOUTROW(r, obj, n) LayoutRow(r, obj, n)
#define STB_TEXTEDIT_GETWIDTH(obj, n, i) GetWidth(obj, n, i)
// Typed characters and editing keys share one integer. A value of 0x200000 or above gives 0, which
// the editor does not insert; a lower one is the character itself.
#define STB_TEXTEDIT_KEYTOTEXT(key) ((key) >= 0x200000 ? 0 : (key))
#define STB_TEXTEDIT_GETCHAR(obj, i) CharAt(obj, i)
#define STB_TEXTEDIT_NEWLINE '\n'
// Defining these two makes the library leave out its own word moves and use the ones above.
#define STB_TEXTEDIT_MOVEWORDLEFT MoveWordLeft
#define STB_TEXTEDIT_MOVEWORDRIGHT MoveWordRight
#define STB_TEXTEDIT_DELETECHARS(obj, pos, n) DeleteChars(obj, pos, n)
#define STB_TEXTEDIT_INSERTCHARS(obj, pos, text, n) InsertChars(obj, pos, text, n)
// The editor uses the key values as labels of one `switch`, so they must be compile-time constants
// that differ from each other, also when combined with the shift bit.
#define STB_TEXTEDIT_K_LEFT kKeyLeft
#define STB_TEXTEDIT_K_RIGHT kKeyRight
#define STB_TEXTEDIT_K_UP kKeyUp
#define STB_TEXTEDIT_K_DOWN kKeyDown
#define STB_TEXTEDIT_K_LINESTART kKeyLineStart
#define STB_TEXTEDIT_K_LINEEND kKeyLineEnd
#define STB_TEXTEDIT_K_TEXTSTART kKeyTextStart
#define STB_TEXTEDIT_K_TEXTEND kKeyTextEnd
#define STB_TEXTEDIT_K_DELETE kKeyDelete
#define STB_TEXTEDIT_K_BACKSPACE kKeyBackspace
#define STB_TEXTEDIT_K_UNDO kKeyUndo
#define STB_TEXTEDIT_K_REDO kKeyRedo
#define STB_TEXTEDIT_K_WORDLEFT kKeyWordLeft
#define STB_TEXTEDIT_K_WORDRIGHT kKeyWordRight
#define STB_TEXTEDIT_K_PGUP kKeyPageUp
#define STB_TEXTEDIT_K_PGDOWN kKeyPageDown
#define STB_TEXTEDIT_K_SHIFT kKeyShift
#define STB_TEXTEDIT_memmove std::memmove
#define STB_TEXTEDIT_IMPLEMENTATION
#include <imstb_textedit.h>

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

}  // namespace

// Typed characters come through here as well as keys. Each one asks the next drawing to scroll to
// the caret, and restarts the blink.
void OnKeyPressed(EditState& state, int key) {
  stb_textedit_key(&state, &state.Stb, key);
  state.CursorFollow = true;
  state.CursorAnimReset();
}

// The wrapping box's steps on the shared state.

namespace {

// The result points into the map's entry, so it is good only while that box stays in the map. It
// is null when the state's box has no entry.
const std::string* MarkedText(InputContext& inputs) {
  const auto found = inputs.boxes.find(inputs.state.WrapBoxId);
  return found != inputs.boxes.end() ? &found->second.marked : nullptr;
}

}  // namespace

// Turns the edited text from the display form with soft breaks into the caller's plain text. It
// works once until the flag is reset, so callers may call it before each change without checking.
void RemoveSoftBreaks(InputContext& inputs) {
  EditState& state = inputs.state;
  if (state.WrapBreaksRemoved) return;
  state.WrapBreaksRemoved = true;
  const std::string* marked = MarkedText(inputs);
  // Declared outside the `if` because `marked` may point to it for the rest of the function. A box
  // without an entry is thus treated as an empty text.
  const std::string empty;
  if (marked == nullptr) marked = &empty;
  // The marked copy, with the caret and selection as plain positions in it.
  FillText(state, state.TextW.Size - 1, marked->data(), marked->data() + marked->size());
  const WideView text = state.Text();
  // The positions are converted while the state still holds the marked text, as they are counted
  // in it. Once the plain text is filled in, there are no breaks left to count.
  state.Stb.cursor = PlainPosition(text, state.Stb.cursor);
  if (state.HasSelection()) {
    state.Stb.select_start = PlainPosition(text, state.Stb.select_start);
    state.Stb.select_end = PlainPosition(text, state.Stb.select_end);
  } else {
    state.ClearSelection();
  }
  // The plain text, in a buffer of the caller's size.
  std::string plain(state.TextA.Data, static_cast<std::size_t>(state.CurLenA));
  // A text of "ab", a soft break and "cd" shrinks from five characters to four. A caret before the
  // "d" is at 4 in the marked text and at 3 in the plain one, hence the conversion above.
  plain.erase(std::remove(plain.begin(), plain.end(), kSoftBreak), plain.end());
  FillText(state, state.WrapUserBufSize, plain.data(), plain.data() + plain.size());
  // From now on `InsertChars` measures against the caller's buffer, not against the one that had
  // to hold the breaks too.
  state.BufCapacityA = state.WrapUserBufSize;
  state.CursorClamp();
}

namespace {

// Only moves by character, by row and to a row's ends count here, with or without Shift. Page
// keys, jumps to the text's start or end, word keys, undo and typed characters fall to the
// default, and so take the breaks out.
bool IsNavKey(int key) {
  switch (key) {
    case kKeyLeft:
    case kKeyRight:
    case kKeyUp:
    case kKeyDown:
    case kKeyLineStart:
    case kKeyLineEnd:
    case kKeyLeft | kKeyShift:
    case kKeyRight | kKeyShift:
    case kKeyUp | kKeyShift:
    case kKeyDown | kKeyShift:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Every key that changes or may change the text takes the soft breaks out first.
void OnKeyPressedWrapped(InputContext& inputs, int key) {
  EditState& state = inputs.state;
  // The breaks go before the key is handled, so that the editor changes the plain text, at plain
  // positions.
  if (state.WrapActive && !state.WrapBreaksRemoved && !IsNavKey(key)) RemoveSoftBreaks(inputs);
  OnKeyPressed(state, key);
}

// A caret move that keeps the soft breaks, Shift extending the selection from its anchor.
void OnNavKeyPressedWrapped(EditState& state, int key, int shift_mask) {
  // The anchor is read before the selection is cleared. The key is then passed without Shift: with
  // a selection still set, a plain move would begin at the selection's edge instead of the caret.
  // An anchor at 3 and a caret moved from 8 to 20 give a selection from 3 to 20.
  const int anchor = state.HasSelection() ? state.Stb.select_start : state.Stb.cursor;
  state.ClearSelection();
  OnKeyPressed(state, key);
  if (shift_mask == kKeyShift) {
    state.Stb.select_start = anchor;
    state.Stb.select_end = state.Stb.cursor;
  }
}

// Sets the caret directly instead of sending a word key, since `OnKeyPressedWrapped` would take
// the breaks out for one. It therefore has to ask for the scroll and the blink's restart itself.
void WordMoveWrapped(EditState& state, bool left, bool shift) {
  const WideView text = state.Text();
  if (text.empty()) return;
  const int old_caret = state.Stb.cursor;
  const int target = left ? WordLeftTarget(text, old_caret) : WordRightTarget(text, old_caret);
  const int anchor = state.HasSelection() ? state.Stb.select_start : old_caret;
  state.Stb.select_start = state.Stb.select_end = old_caret;
  state.Stb.cursor = target;
  // The editor remembers a column for moves up and down; after a sideways move that column is out
  // of date.
  state.Stb.has_preferred_x = 0;
  if (shift) {
    state.Stb.select_start = anchor;
    state.Stb.select_end = target;
  } else {
    state.ClearSelection();
  }
  state.CursorFollow = true;
  state.CursorAnimReset();
}

// Up from the end of the text: to the same column of the row above, counted in characters.
void UpFromTextEnd(EditState& state, bool shift) {
  // Expects the caret at the end of the text. If the last row starts at 10 and the caret is at 14,
  // it goes to 10, up to the start of the row above, and then right by up to four characters.
  const int old_caret = state.Stb.cursor;
  OnKeyPressed(state, kKeyLineStart);
  const int row_start = state.Stb.cursor;
  OnKeyPressed(state, kKeyUp);
  for (int step = 0; step < old_caret - row_start; ++step) {
    const int at = state.Stb.cursor;
    // A shorter row above ends the walk at its end, whether that is a newline or a soft break, so
    // the caret does not run on into the next row.
    if (at >= state.CurLenW || state.TextW[at] == '\n' || state.TextW[at] == kSoftBreak) break;
    OnKeyPressed(state, kKeyRight);
  }
  if (shift) {
    // The caret began at the end of the text, so that is the anchor. The moves above were sent
    // without Shift and left no selection of their own.
    state.Stb.select_start = state.CurLenW;
    state.Stb.select_end = state.Stb.cursor;
  } else {
    state.ClearSelection();
  }
}

// The word at a position (or the separator there, alone): begin and end.
std::pair<int, int> WordAt(const EditState& state, int at) {
  const int length = state.CurLenW;
  const auto in_word = [&](int i) { return !IsWordSeparator(state.TextW[i]); };
  int begin = at;
  int end = at;
  // A position just after a word still belongs to it. In "foo, bar", 3 gives 0 to 3 although a
  // comma stands there; 4, with separators on both sides, gives 4 to 5. At the end of an empty
  // text the range is empty.
  if ((at < length && in_word(at)) || (at > 0 && in_word(at - 1))) {
    while (begin > 0 && in_word(begin - 1)) --begin;
    while (end < length && in_word(end)) ++end;
  } else if (at < length) {
    end = at + 1;
  }
  return {begin, end};
}

// The editor's functions are compiled inside this file's unnamed namespace, so other files can
// reach them only through wrappers like this and the ones after it.
void EditorClick(EditState& state, float x, float y) {
  stb_textedit_click(&state, &state.Stb, x, y);
}
void EditorDrag(EditState& state, float x, float y) { stb_textedit_drag(&state, &state.Stb, x, y); }
// Removes the selection, and does nothing without one. Putting the text on the clipboard is left
// to the caller, which must do so first.
void EditorCut(EditState& state) { stb_textedit_cut(&state, &state.Stb); }
// The editor deletes the selection before it inserts, so if `InsertChars` then refuses the text,
// the selection is gone all the same. The caller has to make sure beforehand that the text fits.
void EditorPaste(EditState& state, const ImWchar* text, int count) {
  stb_textedit_paste(&state, &state.Stb, text, count);
}

void ResetUndo(EditState& state) {
  // The editor keeps undo records from the bottom of its arrays upwards and redo records from the
  // top downwards, so zero and the full count mean that both are empty.
  state.Stb.undostate.undo_point = 0;
  state.Stb.undostate.undo_char_point = 0;
  state.Stb.undostate.redo_point = STB_TEXTEDIT_UNDOSTATECOUNT;
  state.Stb.undostate.redo_char_point = STB_TEXTEDIT_UNDOCHARCOUNT;
}

// For a caret and selection still counted in the text with soft breaks: they are saved as
// positions in the plain text.
void SaveWrapPositions(InputContext& inputs) {
  EditState& state = inputs.state;
  state.WrapPositionsSaved = true;
  const std::string* marked = MarkedText(inputs);
  if (marked == nullptr || marked->empty()) {
    // With no marked text there is nothing to count in, so the saved positions go to the start;
    // they still count as saved.
    state.WrapSavedCursor = state.WrapSavedSelectStart = state.WrapSavedSelectEnd = 0;
    return;
  }
  // `text` is only a view of `wide`, which therefore has to stay alive through the conversions
  // below.
  const std::vector<ImWchar> wide = ToWide(*marked);
  const WideView text(wide.data(), wide.size());
  state.WrapSavedCursor = PlainPosition(text, state.Stb.cursor);
  state.WrapSavedSelectStart = PlainPosition(text, state.Stb.select_start);
  state.WrapSavedSelectEnd = PlainPosition(text, state.Stb.select_end);
}

// For positions that are plain already, as they are right after `RemoveSoftBreaks`; converting
// them a second time would shift them.
void SavePositionsUnconverted(EditState& state) {
  state.WrapPositionsSaved = true;
  state.WrapSavedCursor = state.Stb.cursor;
  state.WrapSavedSelectStart = state.Stb.select_start;
  state.WrapSavedSelectEnd = state.Stb.select_end;
}

// Puts the caret at the start and clears the selection and the undo records. In a single-line
// editor, up and down act as left and right, and a newline is not inserted.
void InitializeEditor(EditState& state, bool single_line) {
  stb_textedit_initialize_state(&state.Stb, single_line);
}

}  // namespace quor::appcore::ui::textedit
