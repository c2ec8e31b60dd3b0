// The window's single-line text input: a named region with the toolkit's input inside, its text
// placed by an alignment, a hint while the text is empty and an underline along the region's
// bottom. The callbacks run synchronously in the frame, in the order enter, deactivate, edit.
//   ui::TextInput({.name = "##path", .capacity = 4096, .buffer = buffer, .hint = "Каталог",
//                  .size = {530, 32}, .font = {"Inter", 16, 400, 1.0f}, ...,
//                  .onEnter = commit, .onDeactivate = commit});
#pragma once

#include <imgui.h>

#include <array>
#include <cstddef>
#include <string_view>

#include "appcore/graphics/font_cache.h"
#include "appcore/graphics/function_ref.h"

namespace quor::appcore::ui {

struct TextInputColor {
  ImGuiCol index = ImGuiCol_Text;
  ImU32 color = 0;
};

struct TextInputDesc {
  // The region's child window and element.
  std::string_view name{};
  // With the NUL: the input holds capacity − 1 bytes, never half a UTF-8 character.
  std::size_t capacity = 0;
  // NUL-terminated UTF-8, edited in place.
  char* buffer = nullptr;
  // Shown while the buffer is empty; may be null.
  const char* hint = nullptr;
  ImVec2 size{};
  FontDescription font{};
  // A factor of the font's pixel size.
  float letterSpacing = 0.0f;
  // The text, the hint (ImGuiCol_TextDisabled) and the frame background colours.
  std::array<TextInputColor, 3> colors{};
  // After a frame in which the user's edit changed the text.
  FunctionRef<void()> onEdit{};
  // Of the region in the enclosing region's content.
  ImVec2 alignment{};
  float underlineThickness = 1.0f;
  ImVec2 underlineOffset{};
  ImU32 underlineColor = 0;
  // Of the text inside the region.
  ImVec2 textAlignment{};
  // In the frame in which Enter ended the input.
  FunctionRef<void()> onEnter{};
  // In the frame in which the input stopped being the active item (Enter's frame included).
  FunctionRef<void()> onDeactivate{};
  // Makes the input active in this frame, the caret after its text: the keys typed with the
  // frame are its own (see ui::ActivateNextInput). The region is a window of its own, so the
  // caller's SetKeyboardFocusHere would not reach the input.
  bool focus = false;
};

// Receives the library's callback data for the extra flags' events (a character filter, ...)
// and returns what the library expects of it.
using TextInputCallback = FunctionRef<int(ImGuiInputTextCallbackData*)>;

void TextInput(const TextInputDesc& desc, ImGuiInputTextFlags extra_flags = 0,
               TextInputCallback input_callback = {});

}  // namespace quor::appcore::ui
