// The toolkit's text input and its word-wrapping multi-line form.
//
// The widget is the toolkit's own, built on the library's item, active-id and focus functions and
// on the text editor state machine the library ships (imstb_textedit.h), with layout callbacks
// that measure with the advances the text is drawn with: the shaped advance of the character in a
// run of the whole edit text, else the atlas's, plus the font's letter spacing. One run is shaped
// per widget call and kept until the text changes; nothing outlives the call.
//
// The widget's parts: this file (the call, its item and its activation), text_input_editing.cpp
// (mouse, keys and the editor), text_input_buffer.cpp (the caller's buffer and callbacks),
// text_input_layout.cpp (measuring and wrapping) and text_input_draw.cpp, sharing the state in
// detail/text_input_state.h.
#include "appcore/graphics/text_input.h"

#include <imgui_internal.h>

#include <cfloat>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "appcore/graphics/detail/text_input_state.h"
#include "appcore/graphics/shaped_text.h"
#include "appcore/graphics/text_input_wrapped.h"

namespace quor::appcore::ui {

namespace {

using namespace textedit;  // the widget's state and steps

using InputContexts = std::unordered_map<ImGuiContext*, std::unique_ptr<InputContext>>;

InputContexts& Contexts() {
  static InputContexts contexts;
  return contexts;
}

// The current library context's inputs, released when the context shuts down.
InputContext& CurrentInputs() {
  ImGuiContext* context = ImGui::GetCurrentContext();
  auto [found, inserted] = Contexts().try_emplace(context);
  if (inserted) {
    found->second = std::make_unique<InputContext>();
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = [](ImGuiContext* gone, ImGuiContextHook*) { Contexts().erase(gone); };
    ImGui::AddContextHook(context, &hook);
  }
  return *found->second;
}

// Copies of boxes not drawn in the last frame go: their child windows are gone.
void SweepBoxes(InputContext& inputs, int frame) {
  if (inputs.swept_frame == frame) return;
  inputs.swept_frame = frame;
  for (auto it = inputs.boxes.begin(); it != inputs.boxes.end();) {
    if (it->second.last_frame < frame - 1) {
      if (inputs.state.WrapBoxId == it->first) inputs.state.WrapActive = false;
      it = inputs.boxes.erase(it);
    } else {
      ++it;
    }
  }
}

// The field's item: its size, its place and, for a multi-line box, the child window that
// scrolls it. False when the item is clipped or its box is hidden: the call draws nothing.
bool AddFieldItem(FieldCall& call, const ImVec2& size_arg, ImGuiItemStatusFlags& item_status) {
  ImGuiContext& g = *GImGui;
  const ImGuiStyle& style = g.Style;
  ImGuiWindow* window = call.window;
  call.label_end = ImGui::FindRenderedTextEnd(call.label);
  call.label_size =
      CalcTextSizeA(call.font, call.font_size, FLT_MAX, 0.0f, call.label, call.label_end);
  const ImVec2 frame_size = ImGui::CalcItemSize(
      size_arg, ImGui::CalcItemWidth(),
      (call.multiline ? call.font_size * 8.0f : call.label_size.y) + style.FramePadding.y * 2.0f);
  call.frame_bb = ImRect(window->DC.CursorPos, window->DC.CursorPos + frame_size);
  const ImRect total_bb(
      call.frame_bb.Min,
      call.frame_bb.Max +
          ImVec2(call.label_size.x > 0.0f ? style.ItemInnerSpacing.x + call.label_size.x : 0.0f,
                 0.0f));

  call.id = window->GetID(call.label);
  call.draw_window = window;
  call.inner_size = frame_size;
  const ImVec2 backup_pos = window->DC.CursorPos;
  ImGui::ItemSize(total_bb, style.FramePadding.y);
  if (!ImGui::ItemAdd(total_bb, call.id, &call.frame_bb, ImGuiItemFlags_Inputable)) return false;
  item_status = g.LastItemData.StatusFlags;
  if (!call.multiline) return true;
  window->DC.CursorPos = backup_pos;
  ImGui::BeginGroup();
  // The box is a child window with the frame's look, so that it scrolls.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, style.Colors[ImGuiCol_FrameBg]);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, style.FrameRounding);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, style.FrameBorderSize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, style.FramePadding);
  const bool child_visible = ImGui::BeginChildEx(call.label, call.id, call.frame_bb.GetSize(), true,
                                                 ImGuiWindowFlags_NoMove);
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor();
  if (!child_visible) {
    ImGui::EndChild();
    ImGui::EndGroup();
    return false;
  }
  ImGuiWindow* draw_window = g.CurrentWindow;
  call.draw_window = draw_window;
  draw_window->DC.NavLayersActiveMaskNext |= (1 << draw_window->DC.NavLayerCurrent);
  draw_window->DC.CursorPos += style.FramePadding;
  call.inner_size.x -= draw_window->ScrollbarSizes.x;
  return true;
}

// The wrapping box of this frame: its copies, its wrap width, and a rebuild when asked.
void BeginWrapBox(FieldCall& call, const ImVec2& size_arg, bool* rewrap_request) {
  const ImGuiStyle& style = GImGui->Style;
  ImGuiWindow* draw_window = call.draw_window;
  WrapBox* box = &call.inputs->boxes[draw_window->ID];
  call.box = box;
  box->item_id = call.id;
  box->last_frame = GImGui->FrameCount;
  int wrap_width = static_cast<int>(size_arg.x - 2.0f * style.FramePadding.x);
  if (draw_window->ScrollbarY) {
    wrap_width = static_cast<int>(static_cast<float>(wrap_width) - style.ScrollbarSize);
    if (!box->scrollbar_shown) box->last_width = -1;
    box->scrollbar_shown = true;
  } else {
    if (box->scrollbar_shown) box->last_width = -1;
    box->scrollbar_shown = false;
  }
  call.wrap_width = wrap_width;
  if (rewrap_request != nullptr && *rewrap_request) {
    *rewrap_request = false;
    char* buf = call.buf;
    const int buf_size = call.buf_size;
    const int length = BufLength(buf, buf_size);
    // A text that fills the whole buffer has no room for its terminator: cut it whole.
    if (length >= buf_size && buf_size > 0) buf[FittingLength(buf, length, buf_size)] = '\0';
    box->rebuilt = true;
    box->last_width = 0;
    if (draw_window->ScrollbarY) {
      draw_window->Scroll.y = 0.0f;
      draw_window->ScrollTarget.y = 0.0f;
    }
    RebuildWrappedText(*box, buf, BufLength(buf, buf_size), wrap_width);
  }
}

// Loading: the shared edit state takes the caller's text (a wrapping box: its display copy) and
// becomes this input's; the same input with the same text keeps its caret, selection and undo.
void LoadEditState(FieldCall& call, bool requested_by_tabbing, bool user_clicked) {
  ImGuiIO& io = GImGui->IO;
  EditState* state = &call.inputs->state;
  call.state = state;
  char* buf = call.buf;
  const int buf_size = call.buf_size;
  WrapBox* box = call.box;
  const int buf_length = BufLength(buf, buf_size);
  state->InitialText.assign(buf, static_cast<std::size_t>(buf_length));
  const std::string previous(
      state->TextA.Data != nullptr ? state->TextA.Data : "",
      static_cast<std::size_t>(state->TextA.Data != nullptr ? state->CurLenA : 0));
  if (call.wrapping) {
    FillText(*state, buf_size + 99, box->display.data(), box->display.data() + box->display.size());
    state->BufCapacityA = buf_size + 100;
    state->WrapBoxId = call.draw_window->ID;
    state->WrapActive = true;
  } else {
    FillText(*state, buf_size > 0 ? buf_size - 1 : 0, buf, buf + buf_length);
    state->BufCapacityA = buf_size;
    state->WrapActive = false;
  }
  if (call.wrapping && box->rebuilt) {
    state->WrapPositionsSaved = false;
    state->WrapBreaksRemoved = false;
    state->ClearSelection();
    ResetUndo(*state);
    box->rebuilt = false;
  }
  const bool recycle =
      state->ID == call.id &&
      previous == std::string(state->TextA.Data, static_cast<std::size_t>(state->CurLenA));
  if (recycle) {
    state->CursorClamp();
  } else {
    state->ID = call.id;
    state->ScrollX = 0.0f;
    InitializeEditor(*state, !call.multiline);
    state->WrapPositionsSaved = false;
    state->WrapBreaksRemoved = false;
  }
  state->PendingChars.clear();
  if (!call.multiline && (requested_by_tabbing || (user_clicked && io.KeyCtrl))) {
    call.select_all = true;
  }
  if ((call.flags & ImGuiInputTextFlags_AutoSelectAll) != 0) call.select_all = true;
}

// Makes the input the active, focused item. Arrows, Home, End and Escape are the field's while it
// is active, not the navigation's.
void ActivateField(const FieldCall& call) {
  ImGuiContext& g = *GImGui;
  IM_ASSERT(call.state != nullptr && call.state->ID == call.id);
  ImGui::SetActiveID(call.id, call.window);
  ImGui::SetFocusID(call.id, call.window);
  ImGui::FocusWindow(call.window);
  g.ActiveIdUsingNavDirMask |= (1 << ImGuiDir_Left) | (1 << ImGuiDir_Right);
  if (call.multiline) g.ActiveIdUsingNavDirMask |= (1 << ImGuiDir_Up) | (1 << ImGuiDir_Down);
  g.ActiveIdUsingNavInputMask |= (1 << ImGuiNavInput_Cancel);
  g.ActiveIdUsingKeyInputMask |=
      (static_cast<ImU64>(1) << ImGuiKey_Home) | (static_cast<ImU64>(1) << ImGuiKey_End);
  if (call.multiline) {
    g.ActiveIdUsingKeyInputMask |=
        (static_cast<ImU64>(1) << ImGuiKey_PageUp) | (static_cast<ImU64>(1) << ImGuiKey_PageDown);
  }
}

// The body. `wrapped_body` is the wrapping box's form of the widget (its own Up and Delete rules);
// `wrap` turns wrapping on for a multi-line box.
bool InputTextBody(const char* label, const char* hint, char* buf, int buf_size,
                   const ImVec2& size_arg, ImGuiInputTextFlags flags,
                   ImGuiInputTextCallback callback, void* user_data, bool wrapped_body, bool wrap,
                   bool* rewrap_request) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  IM_ASSERT(buf != nullptr && buf_size >= 0);

  ImGuiContext& g = *GImGui;
  ImGuiIO& io = g.IO;
  InputContext& inputs = CurrentInputs();
  SweepBoxes(inputs, g.FrameCount);
  const bool activate_now = inputs.activate_next_frame == g.FrameCount;
  inputs.activate_next_frame = -1;

  const bool multiline = (flags & ImGuiInputTextFlags_Multiline) != 0;
  FieldCall call{.label = label,
                 .hint = hint,
                 .buf = buf,
                 .buf_size = buf_size,
                 .flags = flags,
                 .callback = callback,
                 .user_data = user_data,
                 .wrapped_body = wrapped_body,
                 .multiline = multiline,
                 .wrapping = wrap && multiline,
                 .read_only = (flags & ImGuiInputTextFlags_ReadOnly) != 0,
                 .password = (flags & ImGuiInputTextFlags_Password) != 0 && !multiline,
                 .undoable = (flags & ImGuiInputTextFlags_NoUndoRedo) == 0,
                 .resizable = (flags & ImGuiInputTextFlags_CallbackResize) != 0,
                 .window = window,
                 .font = g.Font,
                 .font_size = g.FontSize,
                 .inputs = &inputs};
  if (call.resizable) IM_ASSERT(callback != nullptr);

  ImGuiItemStatusFlags item_status = 0;
  if (!AddFieldItem(call, size_arg, item_status)) return false;
  const ImGuiID id = call.id;
  ImGuiWindow* draw_window = call.draw_window;
  if (call.wrapping) BeginWrapBox(call, size_arg, rewrap_request);

  EditState& state_storage = inputs.state;
  inputs.layout.Begin(call.font, call.font_size, call.password);
  state_storage.Layout = &inputs.layout;

  call.hovered = ImGui::ItemHoverable(call.frame_bb, id);
  if (call.hovered) g.MouseCursor = ImGuiMouseCursor_TextInput;

  call.state = state_storage.ID == id ? &state_storage : nullptr;
  const bool requested_by_tabbing = (item_status & ImGuiItemStatusFlags_FocusedByTabbing) != 0;
  const bool requested_by_nav =
      g.ActiveId != id &&
      (g.NavActivateInputId == id ||
       (g.NavActivateId == id && g.NavInputSource == ImGuiInputSource_Keyboard));
  const bool user_clicked = call.hovered && io.MouseClicked[0];
  const ImGuiID scrollbar_id =
      multiline ? ImGui::GetWindowScrollbarID(draw_window, ImGuiAxis_Y) : 0;
  const bool user_scroll_finish = multiline && call.state != nullptr && g.ActiveId == 0 &&
                                  g.ActiveIdPreviousFrame == scrollbar_id;
  call.user_scroll_active = multiline && call.state != nullptr && g.ActiveId == scrollbar_id;
  call.activated_by_key = requested_by_nav && g.NavActivateInputId != id;

  call.activated_on_request = activate_now && g.ActiveId != id;

  const bool init_make_active = user_clicked || user_scroll_finish || requested_by_nav ||
                                requested_by_tabbing || call.activated_on_request;
  const bool init_state = init_make_active || call.user_scroll_active;
  if (init_state && g.ActiveId != id) LoadEditState(call, requested_by_tabbing, user_clicked);
  if (call.activated_on_request) call.state->MoveCaretToEnd();
  if (g.ActiveId != id && init_make_active) ActivateField(call);

  // A click elsewhere ends the editing.
  if (g.ActiveId == id && call.state == nullptr) ImGui::ClearActiveID();
  if (g.ActiveId == id && io.MouseClicked[0] && !init_state && !init_make_active) {
    call.clear_active_id = true;
  }

  if (g.ActiveId == id) EditWithMouseAndTyping(call);
  // The key that made the field active (Tab, the navigation's keys) is not the field's; in a
  // frame in which a click or a request made it active, the keys are.
  const bool activated_by_navigation =
      g.ActiveIdIsJustActivated && (requested_by_nav || requested_by_tabbing);
  if (g.ActiveId == id && !activated_by_navigation && !call.clear_active_id) EditWithKeys(call);
  if (g.ActiveId == id) WriteBack(call);
  if (call.wrapping) EndWrapBoxFrame(call);
  // Release the active id last, so that Enter still applied the text above.
  if (call.clear_active_id && g.ActiveId == id) ImGui::ClearActiveID();
  DrawField(call);

  if (call.value_changed && (flags & ImGuiInputTextFlags_NoMarkEdited) == 0) {
    ImGui::MarkItemEdited(id);
  }
  if ((flags & ImGuiInputTextFlags_EnterReturnsTrue) != 0) return call.enter_pressed;
  return call.value_changed;
}

}  // namespace

bool InputTextEx(const char* label, const char* hint, char* buf, int buf_size,
                 const ImVec2& size_arg, ImGuiInputTextFlags flags, ImGuiInputTextCallback callback,
                 void* user_data) {
  return InputTextBody(label, hint, buf, buf_size, size_arg, flags, callback, user_data, false,
                       false, nullptr);
}

bool InputText(const char* label, char* buf, std::size_t buf_size, ImGuiInputTextFlags flags,
               ImGuiInputTextCallback callback, void* user_data) {
  IM_ASSERT((flags & ImGuiInputTextFlags_Multiline) == 0);
  return InputTextEx(label, nullptr, buf, static_cast<int>(buf_size), ImVec2(0, 0), flags, callback,
                     user_data);
}

bool InputTextWithHint(const char* label, const char* hint, char* buf, std::size_t buf_size,
                       ImGuiInputTextFlags flags, ImGuiInputTextCallback callback,
                       void* user_data) {
  IM_ASSERT((flags & ImGuiInputTextFlags_Multiline) == 0);
  return InputTextEx(label, hint, buf, static_cast<int>(buf_size), ImVec2(0, 0), flags, callback,
                     user_data);
}

bool InputTextMultiline(const char* label, char* buf, std::size_t buf_size, const ImVec2& size,
                        ImGuiInputTextFlags flags, ImGuiInputTextCallback callback,
                        void* user_data) {
  return InputTextEx(label, nullptr, buf, static_cast<int>(buf_size), size,
                     flags | ImGuiInputTextFlags_Multiline, callback, user_data);
}

bool InputTextWrappedEx(const char* label, const char* hint, char* buf, int buf_size,
                        const ImVec2& size, ImGuiInputTextFlags flags,
                        ImGuiInputTextCallback callback, void* user_data, bool wrap,
                        bool* rewrap_request) {
  return InputTextBody(label, hint, buf, buf_size, size, flags, callback, user_data, true, wrap,
                       rewrap_request);
}

bool InputTextMultilineWrapped(const char* label, char* buf, std::size_t buf_size,
                               const ImVec2& size, ImGuiInputTextFlags flags,
                               ImGuiInputTextCallback callback, void* user_data, bool wrap,
                               bool* rewrap_request) {
  return InputTextWrappedEx(label, nullptr, buf, static_cast<int>(buf_size), size,
                            flags | ImGuiInputTextFlags_Multiline, callback, user_data, wrap,
                            rewrap_request);
}

void ActivateNextInput() {
  if (ImGui::GetCurrentContext() == nullptr) return;
  CurrentInputs().activate_next_frame = GImGui->FrameCount;
}

TextInputView GetTextInputView() {
  TextInputView view;
  if (ImGui::GetCurrentContext() == nullptr) return view;
  const EditState& state = CurrentInputs().state;
  if (state.ID == 0 || GImGui->ActiveId != state.ID) return view;
  view.id = state.ID;
  view.text = ToUtf8(state.TextW.Data, state.TextW.Data + state.CurLenW);
  view.cursor = state.Stb.cursor;
  view.select_start = state.Stb.select_start;
  view.select_end = state.Stb.select_end;
  view.caret_pos = state.CaretPos;
  view.selection_x = state.SelectionX;
  view.scroll_x = state.ScrollX;
  view.undo_count = state.UndoCount();
  view.redo_count = state.RedoCount();
  return view;
}

bool FindWrappedBoxCopies(ImGuiID item_id, WrappedBoxCopies& copies) {
  if (ImGui::GetCurrentContext() == nullptr) return false;
  InputContext& inputs = CurrentInputs();
  SweepBoxes(inputs, GImGui->FrameCount);
  for (const auto& [window_id, box] : inputs.boxes) {
    if (box.item_id != item_id) continue;
    copies.marked = box.marked;
    copies.display = box.display;
    copies.last_width = box.last_width;
    return true;
  }
  return false;
}

}  // namespace quor::appcore::ui
