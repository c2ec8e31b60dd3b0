// The toolkit's text input: editing. The text editor state machine the library ships
// (imstb_textedit.h), compiled here with the toolkit's layout callbacks; the mouse, typed
// characters and keys of a field being edited; and the wrapping box's steps on the shared state.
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
ImWchar CharAt(const EditState* state, int i) { return state->TextW[i]; }

// Word moves stop at the start of a word: after blanks and punctuation that separate words.
bool IsWordSeparator(unsigned c) {
  return ImCharIsBlankW(c) || c == '\n' || c == ',' || c == ';' || c == '(' || c == ')' ||
         c == '{' || c == '}' || c == '[' || c == ']' || c == '|' || c == '/' || c == '\\' ||
         c == ':' || c == '.' || c == '"' || c == '\'';
}
bool IsWordStart(const EditState* state, int i) {
  if (i <= 0) return true;
  return IsWordSeparator(state->TextW[i - 1]) && !IsWordSeparator(state->TextW[i]);
}
int MoveWordLeft(EditState* state, int i) {
  --i;
  while (i >= 0 && !IsWordStart(state, i)) --i;
  return i < 0 ? 0 : i;
}
int MoveWordRight(EditState* state, int i) {
  ++i;
  const int length = state->CurLenW;
  while (i < length && !IsWordStart(state, i)) ++i;
  return i > length ? length : i;
}

void DeleteChars(EditState* state, int pos, int count) {
  // Undo records of a wrapped box may outlive the text they were made on: stay inside the text.
  pos = ImClamp(pos, 0, state->CurLenW);
  count = ImClamp(count, 0, state->CurLenW - pos);
  if (count == 0) return;
  ImWchar* at = state->TextW.Data + pos;
  state->CurLenA -= ImTextCountUtf8BytesFromStr(at, at + count);
  std::memmove(at, at + count,
               static_cast<std::size_t>(state->CurLenW - pos - count) * sizeof(ImWchar));
  state->CurLenW -= count;
  state->TextW[state->CurLenW] = 0;
  state->Edited = true;
  state->Touch();
}

bool InsertChars(EditState* state, int pos, const ImWchar* text, int count) {
  pos = ImClamp(pos, 0, state->CurLenW);
  const bool resizable = (state->Flags & ImGuiInputTextFlags_CallbackResize) != 0;
  const int bytes = ImTextCountUtf8BytesFromStr(text, text + count);
  // Whole characters only: a character that does not fit is refused with all its bytes.
  if (!resizable && state->CurLenA + bytes + 1 > state->BufCapacityA) return false;
  if (state->CurLenW + count + 1 > state->TextW.Size) {
    if (!resizable) return false;
    state->TextW.resize(state->CurLenW + ImClamp(count * 4, 32, ImMax(256, count)) + 1);
  }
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
#define STB_TEXTEDIT_STRING EditState
#define STB_TEXTEDIT_STRINGLEN(obj) TextLength(obj)
#define STB_TEXTEDIT_LAYOUTROW(r, obj, n) LayoutRow(r, obj, n)
#define STB_TEXTEDIT_GETWIDTH(obj, n, i) GetWidth(obj, n, i)
#define STB_TEXTEDIT_KEYTOTEXT(key) ((key) >= 0x200000 ? 0 : (key))
#define STB_TEXTEDIT_GETCHAR(obj, i) CharAt(obj, i)
#define STB_TEXTEDIT_NEWLINE '\n'
#define STB_TEXTEDIT_MOVEWORDLEFT MoveWordLeft
#define STB_TEXTEDIT_MOVEWORDRIGHT MoveWordRight
#define STB_TEXTEDIT_DELETECHARS(obj, pos, n) DeleteChars(obj, pos, n)
#define STB_TEXTEDIT_INSERTCHARS(obj, pos, text, n) InsertChars(obj, pos, text, n)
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

void OnKeyPressed(EditState& state, int key) {
  stb_textedit_key(&state, &state.Stb, key);
  state.CursorFollow = true;
  state.CursorAnimReset();
}

// The wrapping box's steps on the shared state.

const std::string* MarkedText(InputContext& inputs) {
  const auto found = inputs.boxes.find(inputs.state.WrapBoxId);
  return found != inputs.boxes.end() ? &found->second.marked : nullptr;
}

void RemoveSoftBreaks(InputContext& inputs) {
  EditState& state = inputs.state;
  if (state.WrapBreaksRemoved) return;
  state.WrapBreaksRemoved = true;
  const std::string* marked = MarkedText(inputs);
  const std::string empty;
  if (marked == nullptr) marked = &empty;
  // The marked copy, with the caret and selection as plain positions in it.
  FillText(state, state.TextW.Size - 1, marked->data(), marked->data() + marked->size());
  const WideView text = state.Text();
  state.Stb.cursor = PlainPosition(text, state.Stb.cursor);
  if (state.HasSelection()) {
    state.Stb.select_start = PlainPosition(text, state.Stb.select_start);
    state.Stb.select_end = PlainPosition(text, state.Stb.select_end);
  } else {
    state.ClearSelection();
  }
  // The plain text, in a buffer of the caller's size.
  std::string plain(state.TextA.Data, static_cast<std::size_t>(state.CurLenA));
  plain.erase(std::remove(plain.begin(), plain.end(), kSoftBreak), plain.end());
  FillText(state, state.WrapUserBufSize, plain.data(), plain.data() + plain.size());
  state.BufCapacityA = state.WrapUserBufSize;
  state.CursorClamp();
}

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

// Every key that changes or may change the text takes the soft breaks out first.
void OnKeyPressedWrapped(InputContext& inputs, int key) {
  EditState& state = inputs.state;
  if (state.WrapActive && !state.WrapBreaksRemoved && !IsNavKey(key)) RemoveSoftBreaks(inputs);
  OnKeyPressed(state, key);
}

// A caret move that keeps the soft breaks, Shift extending the selection from its anchor.
void OnNavKeyPressedWrapped(EditState& state, int key, int shift_mask) {
  const int anchor = state.HasSelection() ? state.Stb.select_start : state.Stb.cursor;
  state.ClearSelection();
  OnKeyPressed(state, key);
  if (shift_mask == kKeyShift) {
    state.Stb.select_start = anchor;
    state.Stb.select_end = state.Stb.cursor;
  }
}

void WordMoveWrapped(EditState& state, bool left, bool shift) {
  const WideView text = state.Text();
  if (text.empty()) return;
  const int old_caret = state.Stb.cursor;
  const int target = left ? WordLeftTarget(text, old_caret) : WordRightTarget(text, old_caret);
  const int anchor = state.HasSelection() ? state.Stb.select_start : old_caret;
  state.Stb.select_start = state.Stb.select_end = old_caret;
  state.Stb.cursor = target;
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
  const int old_caret = state.Stb.cursor;
  OnKeyPressed(state, kKeyLineStart);
  const int row_start = state.Stb.cursor;
  OnKeyPressed(state, kKeyUp);
  for (int step = 0; step < old_caret - row_start; ++step) {
    const int at = state.Stb.cursor;
    if (at >= state.CurLenW || state.TextW[at] == '\n' || state.TextW[at] == kSoftBreak) break;
    OnKeyPressed(state, kKeyRight);
  }
  if (shift) {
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
  if ((at < length && in_word(at)) || (at > 0 && in_word(at - 1))) {
    while (begin > 0 && in_word(begin - 1)) --begin;
    while (end < length && in_word(end)) ++end;
  } else if (at < length) {
    end = at + 1;
  }
  return {begin, end};
}

}  // namespace

void ResetUndo(EditState& state) {
  state.Stb.undostate.undo_point = 0;
  state.Stb.undostate.undo_char_point = 0;
  state.Stb.undostate.redo_point = STB_TEXTEDIT_UNDOSTATECOUNT;
  state.Stb.undostate.redo_char_point = STB_TEXTEDIT_UNDOCHARCOUNT;
}

void SaveWrapPositions(InputContext& inputs) {
  EditState& state = inputs.state;
  state.WrapPositionsSaved = true;
  const std::string* marked = MarkedText(inputs);
  if (marked == nullptr || marked->empty()) {
    state.WrapSavedCursor = state.WrapSavedSelectStart = state.WrapSavedSelectEnd = 0;
    return;
  }
  const std::vector<ImWchar> wide = ToWide(*marked);
  const WideView text(wide.data(), wide.size());
  state.WrapSavedCursor = PlainPosition(text, state.Stb.cursor);
  state.WrapSavedSelectStart = PlainPosition(text, state.Stb.select_start);
  state.WrapSavedSelectEnd = PlainPosition(text, state.Stb.select_end);
}

void SavePositionsUnconverted(EditState& state) {
  state.WrapPositionsSaved = true;
  state.WrapSavedCursor = state.Stb.cursor;
  state.WrapSavedSelectStart = state.Stb.select_start;
  state.WrapSavedSelectEnd = state.Stb.select_end;
}

void InitializeEditor(EditState& state, bool single_line) {
  stb_textedit_initialize_state(&state.Stb, single_line);
}

namespace {

// Mouse: click, drag, double click for a word, triple click for a row.
void EditWithMouse(FieldCall& call) {
  ImGuiContext& g = *GImGui;
  ImGuiIO& io = g.IO;
  const ImGuiStyle& style = g.Style;
  InputContext& inputs = *call.inputs;
  EditState* state = call.state;
  const float mouse_x = io.MousePos.x - call.frame_bb.Min.x - style.FramePadding.x + state->ScrollX;
  const float mouse_y =
      call.multiline ? io.MousePos.y - call.draw_window->DC.CursorPos.y : call.font_size * 0.5f;
  const int clicks = io.MouseClickedCount[0];
  if (call.select_all) {
    state->SelectAll();
    state->SelectedAllMouseLock = true;
  } else if (call.hovered && io.MouseClicked[0] && clicks >= 2 && !state->SelectedAllMouseLock) {
    stb_textedit_click(state, &state->Stb, mouse_x, mouse_y);
    if (clicks % 2 == 0) {
      // The word under the pointer, in the plain text of a call.wrapping box.
      if (state->WrapActive && call.wrapping) RemoveSoftBreaks(inputs);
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
    if (call.hovered) {
      if (io.KeyShift) {
        stb_textedit_drag(state, &state->Stb, mouse_x, mouse_y);
      } else {
        stb_textedit_click(state, &state->Stb, mouse_x, mouse_y);
      }
      state->CursorAnimReset();
    }
  } else if (io.MouseDown[0] && !state->SelectedAllMouseLock &&
             (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f)) {
    stb_textedit_drag(state, &state->Stb, mouse_x, mouse_y);
    state->CursorAnimReset();
    state->CursorFollow = true;
  }
  if (state->SelectedAllMouseLock && !io.MouseDown[0]) state->SelectedAllMouseLock = false;
}

}  // namespace

void EditWithMouseAndTyping(FieldCall& call) {
  ImGuiContext& g = *GImGui;
  ImGuiIO& io = g.IO;
  const ImGuiStyle& style = g.Style;
  InputContext& inputs = *call.inputs;
  EditState* state = call.state;
  const ImGuiInputTextFlags flags = call.flags;
  const int buf_size = call.buf_size;
  const bool wrapping = call.wrapping;
  const bool read_only = call.read_only;
  const bool resizable = call.resizable;
  const bool activated_by_key = call.activated_by_key;
  const float font_size = call.font_size;
  const ImVec2& inner_size = call.inner_size;
  ImGuiInputTextCallback callback = call.callback;
  void* user_data = call.user_data;

  IM_ASSERT(state != nullptr);
  // The items drawn before the field in the next frame stay hoverable: a click on one of them
  // (another field, a button, a radio row) reaches it and ends this editing in one press,
  // instead of only ending the editing and being lost.
  g.ActiveIdAllowOverlap = true;
  g.WantTextInputNextFrame = 1;
  state->Flags = flags;
  state->Edited = false;
  if (wrapping) {
    state->WrapUserBufSize = buf_size;
    state->WrapBreaksRemoved = false;
  }
  if (!state->WrapActive || !wrapping) {
    state->BufCapacityA = ImMax(state->BufCapacityA, buf_size);
    if (!resizable) state->BufCapacityA = buf_size;
  }
  const int row_count_per_page =
      ImMax(static_cast<int>((inner_size.y - style.FramePadding.y) / font_size), 1);
  state->Stb.row_count_per_page = row_count_per_page;

  EditWithMouse(call);

  // Typed characters; a shortcut's letter is not text.
  const bool is_osx = io.ConfigMacOSXBehaviors;
  const bool ignore_chars = (io.KeyCtrl && !io.KeyAlt) || (is_osx && io.KeySuper);
  // Made active by a focus request in this frame: the owner's callback places the caret after
  // the typing, so what was typed meanwhile waits a frame instead of landing before the caret.
  // A request of ActivateNextInput placed the caret already.
  const bool focused_now = g.ActiveIdIsJustActivated && !io.MouseClicked[0] && !activated_by_key &&
                           !call.activated_on_request;
  if (io.InputQueueCharacters.Size > 0 && !ignore_chars && !read_only && !activated_by_key) {
    state->PendingChars.insert(state->PendingChars.end(), io.InputQueueCharacters.begin(),
                               io.InputQueueCharacters.end());
  }
  io.InputQueueCharacters.resize(0);
  if (!focused_now && !state->PendingChars.empty()) {
    for (unsigned c : state->PendingChars) {
      if (c == '\t' && io.KeyShift) continue;
      if (FilterCharacter(&c, flags, callback, user_data)) {
        OnKeyPressedWrapped(inputs, static_cast<int>(c));
      }
    }
    state->PendingChars.clear();
  }
}

namespace {

// The arrows, page keys, Home and End: true when one of them moved the caret or the view.
bool MoveCaret(FieldCall& call) {
  ImGuiContext& g = *GImGui;
  ImGuiIO& io = g.IO;
  InputContext& inputs = *call.inputs;
  EditState* state = call.state;
  const bool is_osx = io.ConfigMacOSXBehaviors;
  const int k_mask = io.KeyShift ? kKeyShift : 0;
  const bool word_move_down = is_osx ? io.KeyAlt : io.KeyCtrl;
  const bool start_end_down = is_osx && io.KeySuper && !io.KeyCtrl && !io.KeyAlt;
  const bool at_text_end = state->Stb.cursor == state->CurLenW;
  if (ImGui::IsKeyPressedMap(ImGuiKey_LeftArrow)) {
    if (start_end_down) {
      OnKeyPressedWrapped(inputs, kKeyLineStart | k_mask);
    } else if (word_move_down && call.wrapping) {
      WordMoveWrapped(*state, true, k_mask != 0);
    } else if (word_move_down) {
      OnKeyPressedWrapped(inputs, kKeyWordLeft | k_mask);
    } else {
      OnKeyPressedWrapped(inputs, kKeyLeft | k_mask);
    }
  } else if (ImGui::IsKeyPressedMap(ImGuiKey_RightArrow)) {
    if (start_end_down) {
      OnKeyPressedWrapped(inputs, kKeyLineEnd | k_mask);
    } else if (word_move_down && call.wrapping) {
      WordMoveWrapped(*state, false, k_mask != 0);
    } else if (word_move_down) {
      OnKeyPressedWrapped(inputs, kKeyWordRight | k_mask);
    } else {
      OnKeyPressedWrapped(inputs, kKeyRight | k_mask);
    }
  } else if (ImGui::IsKeyPressedMap(ImGuiKey_UpArrow) && call.multiline) {
    if (io.KeyCtrl) {
      ImGui::SetScrollY(call.draw_window, ImMax(call.draw_window->Scroll.y - call.font_size, 0.0f));
    } else if (start_end_down) {
      OnKeyPressedWrapped(inputs, kKeyTextStart | k_mask);
    } else if (call.wrapped_body && at_text_end) {
      UpFromTextEnd(*state, k_mask != 0);
    } else if (call.wrapping) {
      OnNavKeyPressedWrapped(*state, kKeyUp, k_mask);
    } else {
      OnKeyPressedWrapped(inputs, kKeyUp | k_mask);
    }
  } else if (ImGui::IsKeyPressedMap(ImGuiKey_DownArrow) && call.multiline) {
    if (io.KeyCtrl) {
      ImGui::SetScrollY(call.draw_window,
                        ImMin(call.draw_window->Scroll.y + call.font_size, ImGui::GetScrollMaxY()));
    } else if (start_end_down) {
      OnKeyPressedWrapped(inputs, kKeyTextEnd | k_mask);
    } else if (call.wrapping) {
      OnNavKeyPressedWrapped(*state, kKeyDown, k_mask);
    } else {
      OnKeyPressedWrapped(inputs, kKeyDown | k_mask);
    }
  } else if (ImGui::IsKeyPressedMap(ImGuiKey_PageUp) && call.multiline) {
    OnKeyPressedWrapped(inputs, kKeyPageUp | k_mask);
  } else if (ImGui::IsKeyPressedMap(ImGuiKey_PageDown) && call.multiline) {
    OnKeyPressedWrapped(inputs, kKeyPageDown | k_mask);
  } else if (ImGui::IsKeyPressedMap(ImGuiKey_Home)) {
    if (io.KeyCtrl) {
      OnKeyPressedWrapped(inputs, kKeyTextStart | k_mask);
    } else if (call.wrapping) {
      OnNavKeyPressedWrapped(*state, kKeyLineStart, k_mask);
    } else {
      OnKeyPressedWrapped(inputs, kKeyLineStart | k_mask);
    }
  } else if (ImGui::IsKeyPressedMap(ImGuiKey_End)) {
    if (io.KeyCtrl) {
      OnKeyPressedWrapped(inputs, kKeyTextEnd | k_mask);
    } else if (call.wrapping) {
      OnNavKeyPressedWrapped(*state, kKeyLineEnd, k_mask);
    } else {
      OnKeyPressedWrapped(inputs, kKeyLineEnd | k_mask);
    }
  } else {
    return false;
  }
  return true;
}

// The selection (or a single-line field's whole text) to the clipboard; a cut removes it too.
void CutOrCopy(FieldCall& call, bool is_cut) {
  InputContext& inputs = *call.inputs;
  EditState* state = call.state;
  if (call.wrapping) {
    RemoveSoftBreaks(inputs);
    SavePositionsUnconverted(*state);
  }
  if (state->HasSelection() || !call.multiline) {
    const int begin =
        state->HasSelection() ? ImMin(state->Stb.select_start, state->Stb.select_end) : 0;
    const int end = state->HasSelection() ? ImMax(state->Stb.select_start, state->Stb.select_end)
                                          : state->CurLenW;
    const std::string copied = ToUtf8(state->TextW.Data + begin, state->TextW.Data + end);
    ImGui::SetClipboardText(copied.c_str());
  }
  if (is_cut) {
    if (!state->HasSelection()) state->SelectAll();
    state->CursorFollow = true;
    stb_textedit_cut(state, &state->Stb);
  }
}

// How many of the characters, from the first, fit in place of the selection: all of them in a
// buffer that grows, else as many whole characters as the field's bytes and characters hold.
int FittingCount(const EditState& state, const ImWchar* text, int count) {
  if ((state.Flags & ImGuiInputTextFlags_CallbackResize) != 0) return count;
  const int begin = ImClamp(ImMin(state.Stb.select_start, state.Stb.select_end), 0, state.CurLenW);
  const int end = ImClamp(ImMax(state.Stb.select_start, state.Stb.select_end), 0, state.CurLenW);
  const ImWchar* selected = state.TextW.Data + begin;
  const int kept_bytes =
      state.CurLenA - ImTextCountUtf8BytesFromStr(selected, selected + (end - begin));
  const int room_characters = state.TextW.Size - 1 - (state.CurLenW - (end - begin));
  int room_bytes = state.BufCapacityA - 1 - kept_bytes;
  int fit = 0;
  while (fit < count && fit < room_characters) {
    room_bytes -= ImTextCountUtf8BytesFromStr(text + fit, text + fit + 1);
    if (room_bytes < 0) break;
    ++fit;
  }
  return fit;
}

// The clipboard's text at the caret, its characters filtered as typed ones are. A text longer
// than the field holds is cut to what fits; when nothing fits, the field keeps its text.
void Paste(FieldCall& call) {
  InputContext& inputs = *call.inputs;
  EditState* state = call.state;
  if (const char* clipboard = ImGui::GetClipboardText(); clipboard != nullptr) {
    // Filtered as typed characters are.
    const std::vector<ImWchar> wide = ToWide(clipboard);
    std::vector<ImWchar> filtered;
    filtered.reserve(wide.size());
    for (const ImWchar w : wide) {
      unsigned c = w;
      if (FilterCharacter(&c, call.flags, call.callback, call.user_data))
        filtered.push_back(static_cast<ImWchar>(c));
    }
    if (!filtered.empty()) {
      if (call.wrapping) {
        RemoveSoftBreaks(inputs);
        SavePositionsUnconverted(*state);
      }
      const int fit = FittingCount(*state, filtered.data(), static_cast<int>(filtered.size()));
      if (fit == 0) return;
      stb_textedit_paste(state, &state->Stb, filtered.data(), fit);
      state->CursorFollow = true;
    }
  }
}

}  // namespace

void EditWithKeys(FieldCall& call) {
  ImGuiContext& g = *GImGui;
  ImGuiIO& io = g.IO;
  InputContext& inputs = *call.inputs;
  EditState* state = call.state;
  const ImGuiInputTextFlags flags = call.flags;
  const bool wrapped_body = call.wrapped_body;
  const bool multiline = call.multiline;
  const bool read_only = call.read_only;
  const bool password = call.password;
  const bool undoable = call.undoable;
  ImGuiInputTextCallback callback = call.callback;
  void* user_data = call.user_data;
  bool& clear_active_id = call.clear_active_id;
  bool& enter_pressed = call.enter_pressed;
  bool& cancel_edit = call.cancel_edit;

  IM_ASSERT(state != nullptr);
  const bool is_osx = io.ConfigMacOSXBehaviors;
  const int k_mask = io.KeyShift ? kKeyShift : 0;
  const bool word_move_down = is_osx ? io.KeyAlt : io.KeyCtrl;
  const bool ctrl_only = io.KeyCtrl && !io.KeyShift && !io.KeyAlt && !io.KeySuper;
  const bool shift_only = io.KeyShift && !io.KeyCtrl && !io.KeyAlt && !io.KeySuper;
  const bool super_only = io.KeySuper && !io.KeyCtrl && !io.KeyShift && !io.KeyAlt;
  const bool shortcut_only = is_osx ? super_only : ctrl_only;
  const bool has_selection = state->HasSelection();

  const bool is_cut = ((shortcut_only && ImGui::IsKeyPressedMap(ImGuiKey_X)) ||
                       (shift_only && ImGui::IsKeyPressedMap(ImGuiKey_Delete))) &&
                      !read_only && !password && (!multiline || has_selection);
  const bool is_copy = ((shortcut_only && ImGui::IsKeyPressedMap(ImGuiKey_C)) ||
                        (ctrl_only && ImGui::IsKeyPressedMap(ImGuiKey_Insert))) &&
                       !password && (!multiline || has_selection);
  const bool is_paste = ((shortcut_only && ImGui::IsKeyPressedMap(ImGuiKey_V)) ||
                         (shift_only && ImGui::IsKeyPressedMap(ImGuiKey_Insert))) &&
                        !read_only;
  const bool is_undo =
      shortcut_only && ImGui::IsKeyPressedMap(ImGuiKey_Z) && !read_only && undoable;
  const bool is_redo = ((shortcut_only && ImGui::IsKeyPressedMap(ImGuiKey_Y)) ||
                        (is_osx && io.KeyShift && io.KeySuper && !io.KeyCtrl && !io.KeyAlt &&
                         ImGui::IsKeyPressedMap(ImGuiKey_Z))) &&
                       !read_only && undoable;
  const bool is_select_all = shortcut_only && ImGui::IsKeyPressedMap(ImGuiKey_A);

  if (MoveCaret(call)) {
    // A move of the caret or the view.
  } else if (ImGui::IsKeyPressedMap(ImGuiKey_Delete) && !read_only && !is_cut) {
    if (!wrapped_body && !state->HasSelection() && word_move_down) {
      OnKeyPressedWrapped(inputs, kKeyWordRight | kKeyShift);
    }
    OnKeyPressedWrapped(inputs, kKeyDelete | k_mask);
  } else if (ImGui::IsKeyPressedMap(ImGuiKey_Backspace) && !read_only) {
    if (!state->HasSelection()) {
      if (word_move_down) {
        OnKeyPressedWrapped(inputs, kKeyWordLeft | kKeyShift);
      } else if (is_osx && io.KeySuper && !io.KeyAlt && !io.KeyCtrl) {
        OnKeyPressedWrapped(inputs, kKeyLineStart | kKeyShift);
      }
    }
    OnKeyPressedWrapped(inputs, kKeyBackspace | k_mask);
  } else if (ImGui::IsKeyPressedMap(ImGuiKey_Enter) ||
             ImGui::IsKeyPressedMap(ImGuiKey_KeyPadEnter)) {
    const bool ctrl_enter_for_new_line = (flags & ImGuiInputTextFlags_CtrlEnterForNewLine) != 0;
    if (!multiline || (ctrl_enter_for_new_line && !io.KeyCtrl) ||
        (!ctrl_enter_for_new_line && io.KeyCtrl)) {
      enter_pressed = clear_active_id = true;
    } else if (!read_only) {
      unsigned c = '\n';
      if (FilterCharacter(&c, flags, callback, user_data)) {
        OnKeyPressedWrapped(inputs, static_cast<int>(c));
      }
    }
  } else if (ImGui::IsKeyPressedMap(ImGuiKey_Escape)) {
    clear_active_id = cancel_edit = true;
  } else if (is_undo || is_redo) {
    OnKeyPressedWrapped(inputs, is_undo ? kKeyUndo : kKeyRedo);
    state->ClearSelection();
  } else if (is_select_all) {
    state->SelectAll();
    state->CursorFollow = true;
  } else if (is_cut || is_copy) {
    CutOrCopy(call, is_cut);
  } else if (is_paste) {
    Paste(call);
  }
}

}  // namespace quor::appcore::ui::textedit
