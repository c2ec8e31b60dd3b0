// The toolkit's text input: the keyboard on a field being edited. Typed characters (a
// shortcut's letter is no text), the caret's moves, Delete and Backspace, Enter and Escape,
// undo and redo, select all, and the clipboard's cut, copy and paste.
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "appcore/graphics/detail/text_input_state.h"

namespace quor::appcore::ui::textedit {

// Characters pass through `PendingChars` instead of going straight to the editor, so that they can
// outlast a frame in which the field may not take them yet.
void TypeCharacters(InputContext& inputs, const FieldOptions& options,
                    const FieldActivation& activation) {
  ImGuiContext& g = *GImGui;
  ImGuiIO& io = g.IO;
  EditState* state = &inputs.state;
  // Typed characters; a shortcut's letter is not text.
  const bool is_osx = io.ConfigMacOSXBehaviors;
  // Ctrl together with Alt is let through, since AltGr arrives that way on many keyboards and
  // types characters such as "@".
  const bool ignore_chars = (io.KeyCtrl && !io.KeyAlt) || (is_osx && io.KeySuper);
  // Made active by a focus request in this frame: the owner's callback places the caret after the
  // typing, so what was typed meanwhile waits a frame instead of landing before the caret.
  // A request of ActivateNextInput placed the caret already.
  const bool focused_now = g.ActiveIdIsJustActivated && !io.MouseClicked[0] &&
                           !activation.activated_by_key && !activation.activated_on_request;
  // Characters that come with the key that activated the field are not kept, so that key does not
  // type into it.
  if (io.InputQueueCharacters.Size > 0 && !ignore_chars && !options.read_only &&
      !activation.activated_by_key) {
    state->PendingChars.insert(state->PendingChars.end(), io.InputQueueCharacters.begin(),
                               io.InputQueueCharacters.end());
  }
  // Emptied whether or not the characters were kept, so those refused here are dropped and do not
  // turn up later.
  io.InputQueueCharacters.resize(0);
  if (!focused_now && !state->PendingChars.empty()) {
    // `c` is a copy, and the filter takes its address: it may replace the character as well as
    // refuse it, and what it leaves is what gets typed.
    for (unsigned c : state->PendingChars) {
      // Shift+Tab is not typed as a tab.
      if (c == '\t' && io.KeyShift) continue;
      if (FilterCharacter(&c, options.flags, options.callback, options.user_data)) {
        OnKeyPressedWrapped(inputs, static_cast<int>(c));
      }
    }
    // Cleared only here, after all have been typed; while `focused_now` holds, they stay for a
    // later frame.
    state->PendingChars.clear();
  }
}

namespace {

// The arrows, page keys, Home and End: true when one of them moved the caret or the view.
bool MoveCaret(InputContext& inputs, const FieldOptions& options, const FieldPlace& place) {
  // The keys form one chain, so at most one of them is handled per frame. Up, Down and the page
  // keys count only in a multi-line box; in a single-line field they return false and leave the
  // frame to the other keys.
  ImGuiContext& g = *GImGui;
  ImGuiIO& io = g.IO;
  EditState* state = &inputs.state;
  const bool is_osx = io.ConfigMacOSXBehaviors;
  // Combined with a key, this bit makes the move extend the selection instead of dropping it.
  const int k_mask = io.KeyShift ? kKeyShift : 0;
  const bool word_move_down = is_osx ? io.KeyAlt : io.KeyCtrl;
  const bool start_end_down = is_osx && io.KeySuper && !io.KeyCtrl && !io.KeyAlt;
  // Read before any move, as it decides whether Up needs the special step from the end of the
  // text.
  const bool at_text_end = state->Stb.cursor == state->CurLenW;
  if (ImGui::IsKeyPressedMap(ImGuiKey_LeftArrow)) {
    if (start_end_down) {
      OnKeyPressedWrapped(inputs, kKeyLineStart | k_mask);
    } else if (word_move_down && options.wrapping) {
      // A wrapping box gets its own word move, which keeps the soft breaks in place; the editor's
      // word keys would take them out.
      WordMoveWrapped(*state, true, k_mask != 0);
    } else if (word_move_down) {
      OnKeyPressedWrapped(inputs, kKeyWordLeft | k_mask);
    } else {
      OnKeyPressedWrapped(inputs, kKeyLeft | k_mask);
    }
  } else if (ImGui::IsKeyPressedMap(ImGuiKey_RightArrow)) {
    if (start_end_down) {
      OnKeyPressedWrapped(inputs, kKeyLineEnd | k_mask);
    } else if (word_move_down && options.wrapping) {
      WordMoveWrapped(*state, false, k_mask != 0);
    } else if (word_move_down) {
      OnKeyPressedWrapped(inputs, kKeyWordRight | k_mask);
    } else {
      OnKeyPressedWrapped(inputs, kKeyRight | k_mask);
    }
  } else if (ImGui::IsKeyPressedMap(ImGuiKey_UpArrow) && options.multiline) {
    // Ctrl+Up scrolls the view by one row and leaves the caret where it is, stopping at the top.
    // It still counts as handled.
    if (io.KeyCtrl) {
      ImGui::SetScrollY(place.draw_window,
                        ImMax(place.draw_window->Scroll.y - place.font_size, 0.0f));
    } else if (start_end_down) {
      OnKeyPressedWrapped(inputs, kKeyTextStart | k_mask);
    } else if (options.wrapped_body && at_text_end) {
      // Tested before the general wrapping case, which would otherwise take this key as well.
      UpFromTextEnd(*state, k_mask != 0);
    } else if (options.wrapping) {
      OnNavKeyPressedWrapped(*state, kKeyUp, k_mask);
    } else {
      OnKeyPressedWrapped(inputs, kKeyUp | k_mask);
    }
  } else if (ImGui::IsKeyPressedMap(ImGuiKey_DownArrow) && options.multiline) {
    if (io.KeyCtrl) {
      ImGui::SetScrollY(place.draw_window, ImMin(place.draw_window->Scroll.y + place.font_size,
                                                 ImGui::GetScrollMaxY()));
    } else if (start_end_down) {
      OnKeyPressedWrapped(inputs, kKeyTextEnd | k_mask);
    } else if (options.wrapping) {
      OnNavKeyPressedWrapped(*state, kKeyDown, k_mask);
    } else {
      OnKeyPressedWrapped(inputs, kKeyDown | k_mask);
    }
  } else if (ImGui::IsKeyPressedMap(ImGuiKey_PageUp) && options.multiline) {
    // Page keys are not among those `IsNavKey` lists, so in a wrapping box they take the soft
    // breaks out before the caret moves. Ctrl+Home and Ctrl+End do the same.
    OnKeyPressedWrapped(inputs, kKeyPageUp | k_mask);
  } else if (ImGui::IsKeyPressedMap(ImGuiKey_PageDown) && options.multiline) {
    OnKeyPressedWrapped(inputs, kKeyPageDown | k_mask);
  } else if (ImGui::IsKeyPressedMap(ImGuiKey_Home)) {
    if (io.KeyCtrl) {
      OnKeyPressedWrapped(inputs, kKeyTextStart | k_mask);
    } else if (options.wrapping) {
      // Home goes to the start of the row shown, and keeps the soft breaks, so it stays within one
      // wrapped row.
      OnNavKeyPressedWrapped(*state, kKeyLineStart, k_mask);
    } else {
      OnKeyPressedWrapped(inputs, kKeyLineStart | k_mask);
    }
  } else if (ImGui::IsKeyPressedMap(ImGuiKey_End)) {
    if (io.KeyCtrl) {
      OnKeyPressedWrapped(inputs, kKeyTextEnd | k_mask);
    } else if (options.wrapping) {
      OnNavKeyPressedWrapped(*state, kKeyLineEnd, k_mask);
    } else {
      OnKeyPressedWrapped(inputs, kKeyLineEnd | k_mask);
    }
  } else {
    // Tells `EditWithKeys` that it may look at the remaining keys.
    return false;
  }
  return true;
}

// The selection (or a single-line field's whole text) to the clipboard; a cut removes it too.
void CutOrCopy(InputContext& inputs, const FieldOptions& options, bool is_cut) {
  EditState* state = &inputs.state;
  // Done for a copy as well as a cut: the selection is moved to plain positions, so the clipboard
  // gets the caller's text without the soft breaks. The positions are then saved as they are,
  // being plain already.
  if (options.wrapping) {
    RemoveSoftBreaks(inputs);
    SavePositionsUnconverted(*state);
  }
  if (state->HasSelection() || !options.multiline) {
    const int begin =
        state->HasSelection() ? ImMin(state->Stb.select_start, state->Stb.select_end) : 0;
    // With no selection, a single-line field gives its whole text, from 0 to its length. A
    // multi-line box without one puts nothing on the clipboard.
    const int end = state->HasSelection() ? ImMax(state->Stb.select_start, state->Stb.select_end)
                                          : state->CurLenW;
    const std::string copied = ToUtf8(state->TextW.Data + begin, state->TextW.Data + end);
    ImGui::SetClipboardText(copied.c_str());
  }
  if (is_cut) {
    // `EditorCut` removes only what is selected, so the whole text just copied has to be selected
    // first.
    if (!state->HasSelection()) state->SelectAll();
    state->CursorFollow = true;
    EditorCut(*state);
  }
}

// How many of the characters, from the first, fit in place of the selection: all of them in a
// buffer that grows, else as many whole characters as the field's bytes and characters hold.
int FittingCount(const EditState& state, const ImWchar* text, int count) {
  // `InsertChars` enlarges such a buffer as needed, so nothing has to be cut off.
  if ((state.Flags & ImGuiInputTextFlags_CallbackResize) != 0) return count;
  const int begin = ImClamp(ImMin(state.Stb.select_start, state.Stb.select_end), 0, state.CurLenW);
  const int end = ImClamp(ImMax(state.Stb.select_start, state.Stb.select_end), 0, state.CurLenW);
  const ImWchar* selected = state.TextW.Data + begin;
  // The selection is replaced, so its bytes count as free. With a capacity of 10, 8 bytes used and
  // 3 of them selected, 5 are kept and 10 - 1 - 5 = 4 remain. Of "abcé" the first three fit, as
  // the last needs two bytes and one is left.
  const int kept_bytes =
      state.CurLenA - ImTextCountUtf8BytesFromStr(selected, selected + (end - begin));
  // The wide buffer is a limit of its own, apart from the bytes, with one place kept for the
  // terminator. It has to match the check in `InsertChars`, or a count accepted here would be
  // refused there.
  const int room_characters = state.TextW.Size - 1 - (state.CurLenW - (end - begin));
  int room_bytes = state.BufCapacityA - 1 - kept_bytes;
  int fit = 0;
  while (fit < count && fit < room_characters) {
    // Each character is charged whole before it is counted, so the cut falls between characters
    // and not inside one.
    room_bytes -= ImTextCountUtf8BytesFromStr(text + fit, text + fit + 1);
    if (room_bytes < 0) break;
    ++fit;
  }
  return fit;
}

// The clipboard's text at the caret, its characters filtered as typed ones are. A text longer
// than the field holds is cut to what fits; when nothing fits, the field keeps its text.
void Paste(InputContext& inputs, const FieldOptions& options) {
  EditState* state = &inputs.state;
  // With no text on the clipboard nothing happens, and a selection stays as it is.
  if (const char* clipboard = ImGui::GetClipboardText(); clipboard != nullptr) {
    // Filtered as typed characters are.
    const std::vector<ImWchar> wide = ToWide(clipboard);
    std::vector<ImWchar> filtered;
    filtered.reserve(wide.size());
    for (const ImWchar w : wide) {
      unsigned c = w;
      if (FilterCharacter(&c, options.flags, options.callback, options.user_data))
        filtered.push_back(static_cast<ImWchar>(c));
    }
    // When the filter refuses every character, the selection is not deleted and the soft breaks
    // stay.
    if (!filtered.empty()) {
      if (options.wrapping) {
        RemoveSoftBreaks(inputs);
        SavePositionsUnconverted(*state);
      }
      // Measured after the soft breaks are out, since that changes the text, the selection's
      // positions and the capacity this reads.
      const int fit = FittingCount(*state, filtered.data(), static_cast<int>(filtered.size()));
      // Returning here is what keeps the selected text: `EditorPaste` would delete it before
      // finding that nothing can be inserted.
      if (fit == 0) return;
      EditorPaste(*state, filtered.data(), fit);
      state->CursorFollow = true;
    }
  }
}

}  // namespace

// Works out which shortcuts are pressed, then takes the first branch that applies, so one frame
// performs one action. Finishing or cancelling the edit is only reported through `outcome`, for
// the caller to act on.
void EditWithKeys(InputContext& inputs, const FieldOptions& options, const FieldPlace& place,
                  EditOutcome& outcome) {
  ImGuiContext& g = *GImGui;
  ImGuiIO& io = g.IO;
  EditState* state = &inputs.state;

  IM_ASSERT(state != nullptr);
  const bool is_osx = io.ConfigMacOSXBehaviors;
  const int k_mask = io.KeyShift ? kKeyShift : 0;
  const bool word_move_down = is_osx ? io.KeyAlt : io.KeyCtrl;
  // These demand one modifier and no other, so that Ctrl+Shift+V or Ctrl+Alt+C, for instance, is
  // not taken for a paste or a copy.
  const bool ctrl_only = io.KeyCtrl && !io.KeyShift && !io.KeyAlt && !io.KeySuper;
  const bool shift_only = io.KeyShift && !io.KeyCtrl && !io.KeyAlt && !io.KeySuper;
  const bool super_only = io.KeySuper && !io.KeyCtrl && !io.KeyShift && !io.KeyAlt;
  const bool shortcut_only = is_osx ? super_only : ctrl_only;
  const bool has_selection = state->HasSelection();

  // A password is neither cut nor copied. In a multi-line box both need a selection; a single-line
  // field without one offers its whole text.
  const bool is_cut = ((shortcut_only && ImGui::IsKeyPressedMap(ImGuiKey_X)) ||
                       (shift_only && ImGui::IsKeyPressedMap(ImGuiKey_Delete))) &&
                      !options.read_only && !options.password &&
                      (!options.multiline || has_selection);
  // Allowed in a read-only field too, as it leaves the text's content as it is.
  const bool is_copy = ((shortcut_only && ImGui::IsKeyPressedMap(ImGuiKey_C)) ||
                        (ctrl_only && ImGui::IsKeyPressedMap(ImGuiKey_Insert))) &&
                       !options.password && (!options.multiline || has_selection);
  const bool is_paste = ((shortcut_only && ImGui::IsKeyPressedMap(ImGuiKey_V)) ||
                         (shift_only && ImGui::IsKeyPressedMap(ImGuiKey_Insert))) &&
                        !options.read_only;
  const bool is_undo =
      shortcut_only && ImGui::IsKeyPressedMap(ImGuiKey_Z) && !options.read_only && options.undoable;
  // With the macOS behaviours on, Shift+Cmd+Z is a redo as well. It does not clash with undo,
  // which requires the shortcut's modifier alone.
  const bool is_redo = ((shortcut_only && ImGui::IsKeyPressedMap(ImGuiKey_Y)) ||
                        (is_osx && io.KeyShift && io.KeySuper && !io.KeyCtrl && !io.KeyAlt &&
                         ImGui::IsKeyPressedMap(ImGuiKey_Z))) &&
                       !options.read_only && options.undoable;
  const bool is_select_all = shortcut_only && ImGui::IsKeyPressedMap(ImGuiKey_A);

  // Comes first, so when a caret key and a shortcut are pressed in the same frame, the caret key
  // wins.
  if (MoveCaret(inputs, options, place)) {
    // A move of the caret or the view.
  } else if (ImGui::IsKeyPressedMap(ImGuiKey_Delete) && !options.read_only && !is_cut) {
    // Selects up to the next word, so that the Delete after it removes that selection: in "foo
    // bar" with the caret at 0 it takes "foo " with its blank. In a wrapped body this is left out,
    // and one character goes.
    if (!options.wrapped_body && !state->HasSelection() && word_move_down) {
      OnKeyPressedWrapped(inputs, kKeyWordRight | kKeyShift);
    }
    OnKeyPressedWrapped(inputs, kKeyDelete | k_mask);
  } else if (ImGui::IsKeyPressedMap(ImGuiKey_Backspace) && !options.read_only) {
    // The same by selection, to the left: a word, or on macOS with Cmd everything back to the
    // row's start. An existing selection is deleted as it stands.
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
    const bool ctrl_enter_for_new_line =
        (options.flags & ImGuiInputTextFlags_CtrlEnterForNewLine) != 0;
    // Enter finishes a single-line field at once. In a multi-line box plain Enter makes a new line
    // and Ctrl+Enter finishes; the `CtrlEnterForNewLine` flag swaps the two.
    if (!options.multiline || (ctrl_enter_for_new_line && !io.KeyCtrl) ||
        (!ctrl_enter_for_new_line && io.KeyCtrl)) {
      outcome.enter_pressed = outcome.clear_active_id = true;
    } else if (!options.read_only) {
      // The newline passes the same filter as typed characters, so the flags or the callback can
      // refuse or replace it.
      unsigned c = '\n';
      if (FilterCharacter(&c, options.flags, options.callback, options.user_data)) {
        OnKeyPressedWrapped(inputs, static_cast<int>(c));
      }
    }
  } else if (ImGui::IsKeyPressedMap(ImGuiKey_Escape)) {
    // Both are set: the field is left, and `cancel_edit` tells the caller that this was Escape and
    // not Enter.
    outcome.clear_active_id = outcome.cancel_edit = true;
  } else if (is_undo || is_redo) {
    // Neither key is a caret move, so a wrapping box gives up its soft breaks first. The selection
    // is dropped afterwards because its positions belong to the text before the step.
    OnKeyPressedWrapped(inputs, is_undo ? kKeyUndo : kKeyRedo);
    state->ClearSelection();
  } else if (is_select_all) {
    state->SelectAll();
    state->CursorFollow = true;
  } else if (is_cut || is_copy) {
    CutOrCopy(inputs, options, is_cut);
  } else if (is_paste) {
    Paste(inputs, options);
  }
}

}  // namespace quor::appcore::ui::textedit
