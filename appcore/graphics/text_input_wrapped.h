// The word-wrapping multi-line text box: the multi-line text input with a wrapping layer on top.
// The box edits and draws a wrapped copy of the caller's text, in which every line break that
// wrapping inserted (a soft break) is a vertical tab; the caller's buffer only ever receives the
// plain text, with the caller's own line feeds alone.
//   static char notes[4096] = "";
//   bool rewrap = false;                  // set after changing notes from outside
//   if (ui::InputTextMultilineWrapped("##notes", notes, sizeof notes, ImVec2(400, 120), 0,
//                                     nullptr, nullptr, true, &rewrap)) { Save(notes); }
// The box never writes more than buf_size bytes (terminator included) and never splits a UTF-8
// character; its wrapped copies live in the toolkit's own storage, one pair per box, released
// when the box's child window is gone.
#pragma once

#include <imgui.h>

#include <string>
#include <string_view>
#include <vector>

#include "appcore/graphics/function_ref.h"

namespace quor::appcore::ui {

// The mark of a soft break in the marked copy.
inline constexpr char kSoftBreak = '\v';

// True in a frame in which text was written back to buf (with EnterReturnsTrue: when Enter
// validated). size.x is the box width, which wrapping needs to be positive. After changing buf from
// outside, set *rewrap_request: the box shows its wrapped copy, not buf, until the next rebuild.
bool InputTextMultilineWrapped(const char* label, char* buf, std::size_t buf_size,
                               const ImVec2& size = ImVec2(0, 0), ImGuiInputTextFlags flags = 0,
                               ImGuiInputTextCallback callback = nullptr,
                               void* user_data = nullptr, bool wrap = true,
                               bool* rewrap_request = nullptr);

// The body: wraps when wrap is set and the flags hold ImGuiInputTextFlags_Multiline.
bool InputTextWrappedEx(const char* label, const char* hint, char* buf, int buf_size,
                        const ImVec2& size, ImGuiInputTextFlags flags,
                        ImGuiInputTextCallback callback, void* user_data, bool wrap,
                        bool* rewrap_request);

// Splits text into tokens, dropping every vertical tab and carriage return: with a one-character
// delimiter a run of other bytes is one token and each delimiter a token of its own; with the
// empty delimiter every UTF-8 character is a token ("ab  c" by " ": "ab", " ", " ", "c").
std::vector<std::string> SplitTokens(std::string_view text, std::string_view delimiter);

// The marked copy of text wrapped at wrap_width: every line broken into rows of whole words (a row
// ends with the last word or single space that fits), a word wider than a row broken between
// whole characters, every row at least one character, each continuation row after a kSoftBreak.
// measure gives a candidate row's width in whole pixels.
std::string WrapText(std::string_view text, int wrap_width,
                     FunctionRef<int(std::string_view)> measure);

// The display copy: the marked copy with every soft break a line feed.
std::string DisplayText(std::string_view marked);

using WideView = std::basic_string_view<ImWchar>;

// The plain position of index: the characters before it that are not soft breaks.
int PlainPosition(WideView marked, int index) noexcept;
// The first index whose plain position is plain; the end when there is none. A place at a soft
// break lands before it, at the end of the upper row.
int MarkedIndex(WideView marked, int plain) noexcept;

// Word moves over the marked copy. A separator is a space or a line feed, or a soft break after a
// space or a line feed; a blank is a space, a line feed or a soft break.
int WordLeftTarget(WideView text, int caret) noexcept;
int WordRightTarget(WideView text, int caret) noexcept;

// The copies a box holds, for whoever inspects it. item_id is the box's label id in the window
// that holds it (ImGui::GetID(label) there).
struct WrappedBoxCopies {
  std::string marked;
  std::string display;
  int last_width = 0;
};
bool FindWrappedBoxCopies(ImGuiID item_id, WrappedBoxCopies& copies);

}  // namespace quor::appcore::ui
