// The toolkit's text input and its word-wrapping multi-line form.
//
// The widget is the toolkit's own, built on the library's item, active-id and focus functions and
// on the text editor state machine the library ships (imstb_textedit.h), with layout callbacks
// that measure with the advances the text is drawn with: the shaped advance of the character in a
// run of the whole edit text, else the atlas's, plus the font's letter spacing. One run is shaped
// per widget call and kept until the text changes; nothing outlives the call.
//
// The widget's parts, by job: this file (the call, its item, the field's state and its
// activation), text_input_layout.cpp (measuring and wrapping), text_input_mouse.cpp and
// text_input_keys.cpp (the field's mouse and keys), text_input_editing.cpp (the editor both
// drive), text_input_buffer.cpp (the caller's buffer and callbacks) and text_input_draw.cpp,
// sharing the state in detail/text_input_state.h. Each step takes the parts of the call it uses.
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

// Whether a request of ActivateNextInput is the field's in this frame.
bool TakeActivationRequest(InputContext& inputs, ImGuiID id) {
  if (inputs.activate_frame != GImGui->FrameCount) return false;
  if (inputs.activate_id != 0 && inputs.activate_id != id) return false;
  inputs.activate_frame = -1;
  inputs.activate_id = 0;
  return true;
}

// A field that could not take its request in this frame (clipped, or its window skips its items,
// as a popup's first frame does) takes it in the next one.
void KeepActivationRequest(InputContext& inputs, ImGuiID id) {
  inputs.activate_frame = GImGui->FrameCount + 1;
  inputs.activate_id = id;
}

// The field's item: its size, its place and, for a multi-line box, the child window that
// scrolls it. False when the item is clipped or its box is hidden: the call draws nothing.
bool AddFieldItem(const FieldOptions& options, FieldPlace& place, const ImVec2& size_arg,
                  ImGuiItemStatusFlags& item_status) {
  ImGuiContext& g = *GImGui;
  const ImGuiStyle& style = g.Style;
  ImGuiWindow* window = place.window;
  place.label_end = ImGui::FindRenderedTextEnd(options.label);
  place.label_size =
      CalcTextSizeA(place.font, place.font_size, FLT_MAX, 0.0f, options.label, place.label_end);
  const ImVec2 frame_size =
      ImGui::CalcItemSize(size_arg, ImGui::CalcItemWidth(),
                          (options.multiline ? place.font_size * 8.0f : place.label_size.y) +
                              style.FramePadding.y * 2.0f);
  place.frame_bb = ImRect(window->DC.CursorPos, window->DC.CursorPos + frame_size);
  const ImRect total_bb(
      place.frame_bb.Min,
      place.frame_bb.Max +
          ImVec2(place.label_size.x > 0.0f ? style.ItemInnerSpacing.x + place.label_size.x : 0.0f,
                 0.0f));

  place.id = window->GetID(options.label);
  place.draw_window = window;
  place.inner_size = frame_size;
  const ImVec2 backup_pos = window->DC.CursorPos;
  ImGui::ItemSize(total_bb, style.FramePadding.y);
  if (!ImGui::ItemAdd(total_bb, place.id, &place.frame_bb, ImGuiItemFlags_Inputable)) return false;
  item_status = g.LastItemData.StatusFlags;
  if (!options.multiline) return true;
  window->DC.CursorPos = backup_pos;
  ImGui::BeginGroup();
  // The box is a child window with the frame's look, so that it scrolls.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, style.Colors[ImGuiCol_FrameBg]);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, style.FrameRounding);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, style.FrameBorderSize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, style.FramePadding);
  const bool child_visible = ImGui::BeginChildEx(options.label, place.id, place.frame_bb.GetSize(),
                                                 true, ImGuiWindowFlags_NoMove);
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor();
  if (!child_visible) {
    ImGui::EndChild();
    ImGui::EndGroup();
    return false;
  }
  ImGuiWindow* draw_window = g.CurrentWindow;
  place.draw_window = draw_window;
  draw_window->DC.NavLayersActiveMaskNext |= (1 << draw_window->DC.NavLayerCurrent);
  draw_window->DC.CursorPos += style.FramePadding;
  place.inner_size.x -= draw_window->ScrollbarSizes.x;
  return true;
}

// The wrapping box of this frame: its copies, its wrap width, and a rebuild when asked.
void BeginWrapBox(InputContext& inputs, FieldPlace& place, const FieldBuffer& buffer,
                  const ImVec2& size_arg, bool* rewrap_request) {
  const ImGuiStyle& style = GImGui->Style;
  ImGuiWindow* draw_window = place.draw_window;
  WrapBox* box = &inputs.boxes[draw_window->ID];
  place.box = box;
  box->item_id = place.id;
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
  place.wrap_width = wrap_width;
  if (rewrap_request != nullptr && *rewrap_request) {
    *rewrap_request = false;
    char* buf = buffer.buf;
    const int buf_size = buffer.size;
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
// True when the whole text is to be selected.
bool LoadEditState(EditState& state, const FieldOptions& options, const FieldPlace& place,
                   const FieldBuffer& buffer, bool requested_by_tabbing, bool user_clicked) {
  const int buf_size = buffer.size;
  WrapBox* box = place.box;
  const int buf_length = BufLength(buffer.buf, buf_size);
  state.InitialText.assign(buffer.buf, static_cast<std::size_t>(buf_length));
  const std::string previous(
      state.TextA.Data != nullptr ? state.TextA.Data : "",
      static_cast<std::size_t>(state.TextA.Data != nullptr ? state.CurLenA : 0));
  if (options.wrapping) {
    FillText(state, buf_size + 99, box->display.data(), box->display.data() + box->display.size());
    state.BufCapacityA = buf_size + 100;
    state.WrapBoxId = place.draw_window->ID;
    state.WrapActive = true;
  } else {
    FillText(state, buf_size > 0 ? buf_size - 1 : 0, buffer.buf, buffer.buf + buf_length);
    state.BufCapacityA = buf_size;
    state.WrapActive = false;
  }
  if (options.wrapping && box->rebuilt) {
    state.WrapPositionsSaved = false;
    state.WrapBreaksRemoved = false;
    state.ClearSelection();
    ResetUndo(state);
    box->rebuilt = false;
  }
  const bool recycle =
      state.ID == place.id &&
      previous == std::string(state.TextA.Data, static_cast<std::size_t>(state.CurLenA));
  if (recycle) {
    state.CursorClamp();
  } else {
    state.ID = place.id;
    state.ScrollX = 0.0f;
    InitializeEditor(state, !options.multiline);
    state.WrapPositionsSaved = false;
    state.WrapBreaksRemoved = false;
  }
  state.PendingChars.clear();
  if ((options.flags & ImGuiInputTextFlags_AutoSelectAll) != 0) return true;
  return !options.multiline && (requested_by_tabbing || (user_clicked && GImGui->IO.KeyCtrl));
}

// Makes the input the active, focused item. Arrows, Home, End and Escape are the field's while it
// is active, not the navigation's.
void ActivateField(bool multiline, const FieldPlace& place) {
  ImGuiContext& g = *GImGui;
  ImGui::SetActiveID(place.id, place.window);
  ImGui::SetFocusID(place.id, place.window);
  ImGui::FocusWindow(place.window);
  g.ActiveIdUsingNavDirMask |= (1 << ImGuiDir_Left) | (1 << ImGuiDir_Right);
  if (multiline) g.ActiveIdUsingNavDirMask |= (1 << ImGuiDir_Up) | (1 << ImGuiDir_Down);
  g.ActiveIdUsingNavInputMask |= (1 << ImGuiNavInput_Cancel);
  g.ActiveIdUsingKeyInputMask |=
      (static_cast<ImU64>(1) << ImGuiKey_Home) | (static_cast<ImU64>(1) << ImGuiKey_End);
  if (multiline) {
    g.ActiveIdUsingKeyInputMask |=
        (static_cast<ImU64>(1) << ImGuiKey_PageUp) | (static_cast<ImU64>(1) << ImGuiKey_PageDown);
  }
}

// The shared state at the start of an editing frame: the field's flags and capacity, and the
// rows a page key moves. The items drawn before the field in the next frame stay hoverable: a
// click on one of them (another field, a button, a radio row) reaches it and ends this editing
// in one press, instead of only ending the editing and being lost.
void BeginEditFrame(EditState& state, const FieldOptions& options, const FieldPlace& place,
                    int buf_size) {
  ImGuiContext& g = *GImGui;
  g.ActiveIdAllowOverlap = true;
  g.WantTextInputNextFrame = 1;
  state.Flags = options.flags;
  state.Edited = false;
  if (options.wrapping) {
    state.WrapUserBufSize = buf_size;
    state.WrapBreaksRemoved = false;
  }
  if (!state.WrapActive || !options.wrapping) {
    state.BufCapacityA = options.resizable ? ImMax(state.BufCapacityA, buf_size) : buf_size;
  }
  state.Stb.row_count_per_page =
      ImMax(static_cast<int>((place.inner_size.y - g.Style.FramePadding.y) / place.font_size), 1);
}

FieldOptions OptionsOf(const char* label, const char* hint, ImGuiInputTextFlags flags,
                       ImGuiInputTextCallback callback, void* user_data, bool wrapped_body,
                       bool wrap) {
  const bool multiline = (flags & ImGuiInputTextFlags_Multiline) != 0;
  return {.label = label,
          .hint = hint,
          .flags = flags,
          .callback = callback,
          .user_data = user_data,
          .wrapped_body = wrapped_body,
          .multiline = multiline,
          .wrapping = wrap && multiline,
          .read_only = (flags & ImGuiInputTextFlags_ReadOnly) != 0,
          .password = (flags & ImGuiInputTextFlags_Password) != 0 && !multiline,
          .undoable = (flags & ImGuiInputTextFlags_NoUndoRedo) == 0,
          .resizable = (flags & ImGuiInputTextFlags_CallbackResize) != 0};
}

// The body. `wrapped_body` is the wrapping box's form of the widget (its own Up and Delete rules);
// `wrap` turns wrapping on for a multi-line box.
bool InputTextBody(const char* label, const char* hint, char* buf, int buf_size,
                   const ImVec2& size_arg, ImGuiInputTextFlags flags,
                   ImGuiInputTextCallback callback, void* user_data, bool wrapped_body, bool wrap,
                   bool* rewrap_request) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  InputContext& inputs = CurrentInputs();
  const bool activate_now = TakeActivationRequest(inputs, window->GetID(label));
  if (window->SkipItems) {
    if (activate_now) KeepActivationRequest(inputs, window->GetID(label));
    return false;
  }
  IM_ASSERT(buf != nullptr && buf_size >= 0);

  ImGuiContext& g = *GImGui;
  SweepBoxes(inputs, g.FrameCount);

  const FieldOptions options =
      OptionsOf(label, hint, flags, callback, user_data, wrapped_body, wrap);
  if (options.resizable) IM_ASSERT(callback != nullptr);
  FieldBuffer buffer{buf, buf_size};
  FieldPlace place{.window = window, .font = g.Font, .font_size = g.FontSize};

  ImGuiItemStatusFlags item_status = 0;
  if (!AddFieldItem(options, place, size_arg, item_status)) {
    if (activate_now) KeepActivationRequest(inputs, place.id);
    return false;
  }
  const ImGuiID id = place.id;
  if (options.wrapping) BeginWrapBox(inputs, place, buffer, size_arg, rewrap_request);

  EditState& state = inputs.state;
  inputs.layout.Begin(place.font, place.font_size, options.password);
  state.Layout = &inputs.layout;

  FieldActivation activation;
  activation.hovered = ImGui::ItemHoverable(place.frame_bb, id);
  if (activation.hovered) g.MouseCursor = ImGuiMouseCursor_TextInput;

  const bool owns_state = state.ID == id;
  const bool requested_by_tabbing = (item_status & ImGuiItemStatusFlags_FocusedByTabbing) != 0;
  const bool requested_by_nav =
      g.ActiveId != id &&
      (g.NavActivateInputId == id ||
       (g.NavActivateId == id && g.NavInputSource == ImGuiInputSource_Keyboard));
  const bool user_clicked = activation.hovered && g.IO.MouseClicked[0];
  const ImGuiID scrollbar_id =
      options.multiline ? ImGui::GetWindowScrollbarID(place.draw_window, ImGuiAxis_Y) : 0;
  const bool user_scroll_finish =
      options.multiline && owns_state && g.ActiveId == 0 && g.ActiveIdPreviousFrame == scrollbar_id;
  activation.user_scroll_active = options.multiline && owns_state && g.ActiveId == scrollbar_id;
  activation.activated_by_key = requested_by_nav && g.NavActivateInputId != id;
  activation.activated_on_request = activate_now && g.ActiveId != id;

  const bool init_make_active = user_clicked || user_scroll_finish || requested_by_nav ||
                                requested_by_tabbing || activation.activated_on_request;
  const bool init_state = init_make_active || activation.user_scroll_active;
  bool loaded = owns_state;
  if (init_state && g.ActiveId != id) {
    activation.select_all =
        LoadEditState(state, options, place, buffer, requested_by_tabbing, user_clicked);
    loaded = true;
  }
  if (activation.activated_on_request) state.MoveCaretToEnd();
  if (g.ActiveId != id && init_make_active) ActivateField(options.multiline, place);

  // A click elsewhere ends the editing.
  EditOutcome outcome;
  if (g.ActiveId == id && !loaded) ImGui::ClearActiveID();
  if (g.ActiveId == id && g.IO.MouseClicked[0] && !init_state && !init_make_active) {
    outcome.clear_active_id = true;
  }

  if (g.ActiveId == id) {
    BeginEditFrame(state, options, place, buffer.size);
    EditWithMouse(inputs, options, place, activation);
    TypeCharacters(inputs, options, activation);
  }
  // The key that made the field active (Tab, the navigation's keys) is not the field's; in a
  // frame in which a click or a request made it active, the keys are.
  const bool activated_by_navigation =
      g.ActiveIdIsJustActivated && (requested_by_nav || requested_by_tabbing);
  if (g.ActiveId == id && !activated_by_navigation && !outcome.clear_active_id) {
    EditWithKeys(inputs, options, place, outcome);
  }
  if (g.ActiveId == id) WriteBack(state, options, buffer, place.box, outcome);
  if (options.wrapping) EndWrapBoxFrame(inputs, place, buffer);
  // Release the active id last, so that Enter still applied the text above.
  if (outcome.clear_active_id && g.ActiveId == id) ImGui::ClearActiveID();
  DrawField(options, place, buffer, loaded ? &state : nullptr, inputs.layout,
            activation.user_scroll_active);

  if (outcome.value_changed && (flags & ImGuiInputTextFlags_NoMarkEdited) == 0) {
    ImGui::MarkItemEdited(id);
  }
  if ((flags & ImGuiInputTextFlags_EnterReturnsTrue) != 0) return outcome.enter_pressed;
  return outcome.value_changed;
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
  InputContext& inputs = CurrentInputs();
  inputs.activate_frame = GImGui->FrameCount;
  inputs.activate_id = 0;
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
