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
  const ImGuiStyle& style = g.Style;
  InputContext& inputs = CurrentInputs();
  SweepBoxes(inputs, g.FrameCount);

  const bool multiline = (flags & ImGuiInputTextFlags_Multiline) != 0;
  const bool wrapping = wrap && multiline;
  const bool read_only = (flags & ImGuiInputTextFlags_ReadOnly) != 0;
  const bool password = (flags & ImGuiInputTextFlags_Password) != 0 && !multiline;
  const bool undoable = (flags & ImGuiInputTextFlags_NoUndoRedo) == 0;
  const bool resizable = (flags & ImGuiInputTextFlags_CallbackResize) != 0;
  if (resizable) IM_ASSERT(callback != nullptr);

  const ImFont* font = g.Font;
  const float font_size = g.FontSize;
  const char* label_end = ImGui::FindRenderedTextEnd(label);
  const ImVec2 label_size = CalcTextSizeA(font, font_size, FLT_MAX, 0.0f, label, label_end);
  const ImVec2 frame_size = ImGui::CalcItemSize(
      size_arg, ImGui::CalcItemWidth(),
      (multiline ? font_size * 8.0f : label_size.y) + style.FramePadding.y * 2.0f);
  const ImRect frame_bb(window->DC.CursorPos, window->DC.CursorPos + frame_size);
  const ImRect total_bb(
      frame_bb.Min,
      frame_bb.Max +
          ImVec2(label_size.x > 0.0f ? style.ItemInnerSpacing.x + label_size.x : 0.0f, 0.0f));

  const ImGuiID id = window->GetID(label);
  ImGuiWindow* draw_window = window;
  ImVec2 inner_size = frame_size;
  ImGuiItemStatusFlags item_status = 0;
  if (multiline) {
    const ImVec2 backup_pos = window->DC.CursorPos;
    ImGui::ItemSize(total_bb, style.FramePadding.y);
    if (!ImGui::ItemAdd(total_bb, id, &frame_bb, ImGuiItemFlags_Inputable)) return false;
    item_status = g.LastItemData.StatusFlags;
    window->DC.CursorPos = backup_pos;
    ImGui::BeginGroup();
    // The box is a child window with the frame's look, so that it scrolls.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, style.Colors[ImGuiCol_FrameBg]);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, style.FrameRounding);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, style.FrameBorderSize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, style.FramePadding);
    const bool child_visible =
        ImGui::BeginChildEx(label, id, frame_bb.GetSize(), true, ImGuiWindowFlags_NoMove);
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();
    if (!child_visible) {
      ImGui::EndChild();
      ImGui::EndGroup();
      return false;
    }
    draw_window = g.CurrentWindow;
    draw_window->DC.NavLayersActiveMaskNext |= (1 << draw_window->DC.NavLayerCurrent);
    draw_window->DC.CursorPos += style.FramePadding;
    inner_size.x -= draw_window->ScrollbarSizes.x;
  } else {
    ImGui::ItemSize(total_bb, style.FramePadding.y);
    if (!ImGui::ItemAdd(total_bb, id, &frame_bb, ImGuiItemFlags_Inputable)) return false;
    item_status = g.LastItemData.StatusFlags;
  }

  // The wrapping box: a rebuild request, then this frame's wrap width.
  WrapBox* box = nullptr;
  int wrap_width = 0;
  if (wrapping) {
    box = &inputs.boxes[draw_window->ID];
    box->item_id = id;
    box->last_frame = g.FrameCount;
    wrap_width = static_cast<int>(size_arg.x - 2.0f * style.FramePadding.x);
    if (draw_window->ScrollbarY) {
      wrap_width = static_cast<int>(static_cast<float>(wrap_width) - style.ScrollbarSize);
      if (!box->scrollbar_shown) box->last_width = -1;
      box->scrollbar_shown = true;
    } else {
      if (box->scrollbar_shown) box->last_width = -1;
      box->scrollbar_shown = false;
    }
    if (rewrap_request != nullptr && *rewrap_request) {
      *rewrap_request = false;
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

  EditState& state_storage = inputs.state;
  EditLayout& layout = inputs.layout;
  layout.Begin(font, font_size, password);
  state_storage.Layout = &layout;

  const bool hovered = ImGui::ItemHoverable(frame_bb, id);
  if (hovered) g.MouseCursor = ImGuiMouseCursor_TextInput;

  EditState* state = state_storage.ID == id ? &state_storage : nullptr;
  const bool requested_by_tabbing = (item_status & ImGuiItemStatusFlags_FocusedByTabbing) != 0;
  const bool requested_by_nav =
      g.ActiveId != id &&
      (g.NavActivateInputId == id ||
       (g.NavActivateId == id && g.NavInputSource == ImGuiInputSource_Keyboard));
  const bool user_clicked = hovered && io.MouseClicked[0];
  const ImGuiID scrollbar_id =
      multiline ? ImGui::GetWindowScrollbarID(draw_window, ImGuiAxis_Y) : 0;
  const bool user_scroll_finish =
      multiline && state != nullptr && g.ActiveId == 0 && g.ActiveIdPreviousFrame == scrollbar_id;
  const bool user_scroll_active = multiline && state != nullptr && g.ActiveId == scrollbar_id;
  bool clear_active_id = false;
  bool select_all = false;

  const bool init_make_active =
      user_clicked || user_scroll_finish || requested_by_nav || requested_by_tabbing;
  const bool init_state = init_make_active || user_scroll_active;
  if (init_state && g.ActiveId != id) {
    // Loading: the buffer takes the caller's text (a wrapping box: its display copy).
    state = &state_storage;
    const int buf_length = BufLength(buf, buf_size);
    state->InitialText.assign(buf, static_cast<std::size_t>(buf_length));
    const std::string previous(
        state->TextA.Data != nullptr ? state->TextA.Data : "",
        static_cast<std::size_t>(state->TextA.Data != nullptr ? state->CurLenA : 0));
    if (wrapping) {
      FillText(*state, buf_size + 99, box->display.data(),
               box->display.data() + box->display.size());
      state->BufCapacityA = buf_size + 100;
      state->WrapBoxId = draw_window->ID;
      state->WrapActive = true;
    } else {
      FillText(*state, buf_size > 0 ? buf_size - 1 : 0, buf, buf + buf_length);
      state->BufCapacityA = buf_size;
      state->WrapActive = false;
    }
    if (wrapping && box->rebuilt) {
      state->WrapPositionsSaved = false;
      state->WrapBreaksRemoved = false;
      state->ClearSelection();
      ResetUndo(*state);
      box->rebuilt = false;
    }
    // The same input with the same text keeps its caret, selection and undo.
    const bool recycle =
        state->ID == id &&
        previous == std::string(state->TextA.Data, static_cast<std::size_t>(state->CurLenA));
    if (recycle) {
      state->CursorClamp();
    } else {
      state->ID = id;
      state->ScrollX = 0.0f;
      InitializeEditor(*state, !multiline);
      state->WrapPositionsSaved = false;
      state->WrapBreaksRemoved = false;
    }
    state->PendingChars.clear();
    if (!multiline && (requested_by_tabbing || (user_clicked && io.KeyCtrl))) select_all = true;
    if ((flags & ImGuiInputTextFlags_AutoSelectAll) != 0) select_all = true;
  }

  if (g.ActiveId != id && init_make_active) {
    IM_ASSERT(state != nullptr && state->ID == id);
    ImGui::SetActiveID(id, window);
    ImGui::SetFocusID(id, window);
    ImGui::FocusWindow(window);
    // Arrows, Home, End and Escape are the field's while it is active, not the navigation's.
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

  // A click elsewhere ends the editing.
  if (g.ActiveId == id && state == nullptr) ImGui::ClearActiveID();
  if (g.ActiveId == id && io.MouseClicked[0] && !init_state && !init_make_active) {
    clear_active_id = true;
  }

  FieldCall call{.label = label,
                 .hint = hint,
                 .buf = buf,
                 .buf_size = buf_size,
                 .flags = flags,
                 .callback = callback,
                 .user_data = user_data,
                 .wrapped_body = wrapped_body,
                 .multiline = multiline,
                 .wrapping = wrapping,
                 .read_only = read_only,
                 .password = password,
                 .undoable = undoable,
                 .resizable = resizable,
                 .id = id,
                 .window = window,
                 .draw_window = draw_window,
                 .font = font,
                 .font_size = font_size,
                 .label_end = label_end,
                 .label_size = label_size,
                 .frame_bb = frame_bb,
                 .inner_size = inner_size,
                 .inputs = &inputs,
                 .box = box,
                 .wrap_width = wrap_width,
                 .state = state,
                 .hovered = hovered,
                 .activated_by_key = requested_by_nav && g.NavActivateInputId != id,
                 .user_scroll_active = user_scroll_active,
                 .select_all = select_all,
                 .clear_active_id = clear_active_id};
  if (g.ActiveId == id) EditWithMouseAndTyping(call);
  if (g.ActiveId == id && !g.ActiveIdIsJustActivated && !call.clear_active_id) EditWithKeys(call);
  if (g.ActiveId == id) WriteBack(call);
  if (wrapping) EndWrapBoxFrame(call);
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
