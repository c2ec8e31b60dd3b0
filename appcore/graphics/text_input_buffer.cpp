// The toolkit's text input: the edit buffer in characters and UTF-8, the caller's buffer it is
// loaded from and written back to, and the caller's filter, always and resize callbacks.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "appcore/graphics/detail/text_input_state.h"

namespace quor::appcore::ui::textedit {

namespace {

// Writes text to a buffer of capacity bytes (terminator included), cut at a character boundary.
void WriteText(char* buf, int capacity, const char* text, int length) {
  if (capacity <= 0) return;
  const int fitting = FittingLength(text, length, capacity);
  std::memmove(buf, text, static_cast<std::size_t>(fitting));
  buf[fitting] = '\0';
}

// The edit buffer's UTF-8 copy and both lengths from its characters.
void RefreshUtf8(EditState& state) {
  const int bytes = ImTextCountUtf8BytesFromStr(state.TextW.Data, state.TextW.Data + state.CurLenW);
  if (state.TextA.Size < bytes + 1) state.TextA.resize(bytes + 1);
  ImTextStrToUtf8(state.TextA.Data, state.TextA.Size, state.TextW.Data,
                  state.TextW.Data + state.CurLenW);
  state.CurLenA = bytes;
}

// Runs the callback with the edit buffer; takes over what it changed.
void RunAlwaysCallback(EditState& state, ImGuiInputTextFlags flags, ImGuiInputTextCallback callback,
                       void* user_data) {
  ImGuiInputTextCallbackData data;
  data.EventFlag = ImGuiInputTextFlags_CallbackAlways;
  data.Flags = flags;
  data.UserData = user_data;
  if (state.TextA.Size < state.BufCapacityA + 1) state.TextA.resize(state.BufCapacityA + 1);
  data.Buf = state.TextA.Data;
  data.BufTextLen = state.CurLenA;
  data.BufSize = state.BufCapacityA;
  data.BufDirty = false;
  const ImWchar* text = state.TextW.Data;
  const int cursor = ImTextCountUtf8BytesFromStr(text, text + state.Stb.cursor);
  const int select_start = ImTextCountUtf8BytesFromStr(text, text + state.Stb.select_start);
  const int select_end = ImTextCountUtf8BytesFromStr(text, text + state.Stb.select_end);
  data.CursorPos = cursor;
  data.SelectionStart = select_start;
  data.SelectionEnd = select_end;

  // The record's InsertChars grows the library's own edit state when resizing is allowed: lend it
  // this buffer for the call.
  ImGuiContext& g = *GImGui;
  ImGuiInputTextState& library = g.InputTextState;
  const ImGuiID library_id = library.ID;
  const int library_capacity = library.BufCapacityA;
  library.ID = state.ID;
  library.BufCapacityA = state.BufCapacityA;
  library.TextA.swap(state.TextA);
  callback(&data);
  library.TextA.swap(state.TextA);
  state.BufCapacityA = library.BufCapacityA;
  library.ID = library_id;
  library.BufCapacityA = library_capacity;

  if (data.Buf != state.TextA.Data) return;  // a callback may not replace the buffer here
  data.BufTextLen = ImClamp(data.BufTextLen, 0, ImMax(data.BufSize - 1, 0));
  if (data.BufDirty) {
    const int capacity = ImMax(state.TextW.Size, data.BufTextLen + 1);
    FillText(state, capacity - 1, data.Buf, data.Buf + data.BufTextLen);
    state.CursorClamp();
  }
  const char* utf8 = state.TextA.Data;
  const auto to_index = [&](int bytes) {
    bytes = ImClamp(bytes, 0, state.CurLenA);
    return ImTextCountCharsFromUtf8(utf8, utf8 + bytes);
  };
  if (data.CursorPos != cursor) {
    state.Stb.cursor = to_index(data.CursorPos);
    state.CursorFollow = true;
  }
  if (data.SelectionStart != select_start) state.Stb.select_start = to_index(data.SelectionStart);
  if (data.SelectionEnd != select_end) state.Stb.select_end = to_index(data.SelectionEnd);
  state.CursorClamp();
}

}  // namespace

int BufLength(const char* buf, int buf_size) {
  return buf_size > 0 ? static_cast<int>(strnlen(buf, static_cast<std::size_t>(buf_size))) : 0;
}

int FittingLength(const char* text, int length, int capacity) {
  if (length < capacity) return length;
  int cut = ImMax(capacity - 1, 0);
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

std::string ToUtf8(const ImWchar* begin, const ImWchar* end) {
  std::string text(static_cast<std::size_t>(ImTextCountUtf8BytesFromStr(begin, end)), '\0');
  ImTextStrToUtf8(text.data(), static_cast<int>(text.size()) + 1, begin, end);
  return text;
}

std::vector<ImWchar> ToWide(std::string_view text) {
  std::vector<ImWchar> wide(text.size() + 1);
  const int count = ImTextStrFromUtf8(wide.data(), static_cast<int>(wide.size()), text.data(),
                                      text.data() + text.size());
  wide.resize(static_cast<std::size_t>(count));
  return wide;
}

void FillText(EditState& state, int characters, const char* text, const char* text_end) {
  state.TextW.resize(characters + 1);
  state.CurLenW = ImTextStrFromUtf8(state.TextW.Data, characters + 1, text, text_end);
  state.TextW[state.CurLenW] = 0;
  RefreshUtf8(state);
  state.Touch();
}

bool FilterCharacter(unsigned* c, ImGuiInputTextFlags flags, ImGuiInputTextCallback callback,
                     void* user_data) {
  const unsigned ch = *c;
  if (ch < 0x20) {
    const bool pass = (ch == '\n' && (flags & ImGuiInputTextFlags_Multiline) != 0) ||
                      (ch == '\t' && (flags & ImGuiInputTextFlags_AllowTabInput) != 0);
    if (!pass) return false;
  }
  // DEL as some keyboards send it for Backspace; the private-use range, where some platforms put
  // their special keys; and what does not fit a 16-bit character.
  if (ch == 0x7F || (ch >= 0xE000 && ch <= 0xF8FF) || ch > IM_UNICODE_CODEPOINT_MAX) return false;
  if ((flags & ImGuiInputTextFlags_CharsNoBlank) != 0 && ImCharIsBlankW(ch)) return false;
  if ((flags & ImGuiInputTextFlags_CallbackCharFilter) != 0 && callback != nullptr) {
    ImGuiInputTextCallbackData data;
    data.EventFlag = ImGuiInputTextFlags_CallbackCharFilter;
    data.EventChar = static_cast<ImWchar>(ch);
    data.Flags = flags;
    data.UserData = user_data;
    if (callback(&data) != 0) return false;
    *c = data.EventChar;
    if (data.EventChar == 0) return false;
  }
  return true;
}

void WriteBack(EditState& state, const FieldOptions& options, FieldBuffer& buffer, WrapBox* box,
               EditOutcome& outcome) {
  std::string restored;
  bool apply = false;
  const char* apply_text = nullptr;
  int apply_length = 0;
  if (outcome.cancel_edit) {
    // Escape: back to the text from the activation.
    if (!options.read_only && CallerText(buffer) != state.InitialText) {
      restored = state.InitialText;
      apply_text = restored.c_str();
      apply_length = static_cast<int>(restored.size());
      apply = true;
    }
  }
  const bool apply_edit =
      !outcome.cancel_edit ||
      (outcome.enter_pressed && (options.flags & ImGuiInputTextFlags_EnterReturnsTrue) != 0);
  if (apply_edit) {
    if (!options.read_only) RefreshUtf8(state);
    if ((options.flags & ImGuiInputTextFlags_CallbackAlways) != 0 && options.callback != nullptr) {
      RunAlwaysCallback(state, options.flags, options.callback, options.user_data);
    }
    if (!options.read_only) {
      const std::string_view copy(state.TextA.Data, static_cast<std::size_t>(state.CurLenA));
      if (options.wrapping) {
        const std::string_view display = box->display;
        if (copy == display) {
        } else if (static_cast<int>(copy.size()) == buffer.size + 99 &&
                   display.substr(0, copy.size()) == copy) {
          box->display.assign(copy);
        } else {
          apply_text = state.TextA.Data;
          apply_length = state.CurLenA;
          apply = true;
        }
      } else if (copy != CallerText(buffer)) {
        apply_text = state.TextA.Data;
        apply_length = state.CurLenA;
        apply = true;
      }
    }
  }
  if (apply) {
    if (options.resizable && buffer.size < apply_length + 1) {
      ImGuiInputTextCallbackData data;
      data.EventFlag = ImGuiInputTextFlags_CallbackResize;
      data.Flags = options.flags;
      data.Buf = buffer.buf;
      data.BufTextLen = apply_length;
      data.BufSize = ImMax(buffer.size, apply_length + 1);
      data.UserData = options.user_data;
      options.callback(&data);
      buffer.buf = data.Buf;
      buffer.size = data.BufSize;
    }
    WriteText(buffer.buf, buffer.size, apply_text, apply_length);
    outcome.value_changed = true;
    if (options.wrapping) SavePositionsUnconverted(state);
    // The user's edit (not Escape's restore) reached the buffer: tell the caller once a frame.
    if (!outcome.cancel_edit && (options.flags & ImGuiInputTextFlags_CallbackEdit) != 0 &&
        options.callback != nullptr) {
      ImGuiInputTextCallbackData data;
      data.EventFlag = ImGuiInputTextFlags_CallbackEdit;
      data.Flags = options.flags;
      data.UserData = options.user_data;
      data.Buf = buffer.buf;
      data.BufTextLen = BufLength(buffer.buf, buffer.size);
      data.BufSize = buffer.size;
      options.callback(&data);
    }
  }
  // A wrapping box whose breaks are out must get its wrapped buffer back at the end of the frame.
  if (options.wrapping && state.WrapActive && state.WrapBreaksRemoved &&
      !state.WrapPositionsSaved) {
    SavePositionsUnconverted(state);
  }
}

}  // namespace quor::appcore::ui::textedit
