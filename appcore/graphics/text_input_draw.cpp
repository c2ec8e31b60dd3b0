// The toolkit's text input: drawing. The frame, the selection highlight, the text (or its
// asterisks), the caret kept in view, the hint while there is no text, and the label.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <string>
#include <string_view>

#include "appcore/graphics/animation_frames.h"
#include "appcore/graphics/detail/text_input_state.h"
#include "appcore/graphics/shaped_text.h"

namespace quor::appcore::ui::textedit {

namespace {

// Where the field's text may be drawn: its inner box, within the child window of a multi-line box.
ImVec4 FieldClipRect(const FieldOptions& options, const FieldPlace& place) {
  // The rectangle starts at the frame's corner, not at the padded text position, so text scrolled
  // across may run through the padding up to the frame's edge. Its size is `inner_size`, which can
  // be less than the frame's.
  const ImRect& frame_bb = place.frame_bb;
  ImVec4 clip_rect(frame_bb.Min.x, frame_bb.Min.y, frame_bb.Min.x + place.inner_size.x,
                   frame_bb.Min.y + place.inner_size.y);
  if (options.multiline) {
    const ImGuiWindow* draw_window = place.draw_window;
    // Intersects the box with the child window's own clip rectangle. The text, highlight and caret
    // are all tested against this result, so without it a partly hidden box would draw outside the
    // part that shows.
    clip_rect.x = ImMax(clip_rect.x, draw_window->ClipRect.Min.x);
    clip_rect.y = ImMax(clip_rect.y, draw_window->ClipRect.Min.y);
    clip_rect.z = ImMin(clip_rect.z, draw_window->ClipRect.Max.x);
    clip_rect.w = ImMin(clip_rect.w, draw_window->ClipRect.Max.y);
  }
  return clip_rect;
}

// A read-only field shows the caller's text as it is now.
void RefreshReadOnlyText(EditState* state, const FieldOptions& options, const FieldPlace& place,
                         const FieldBuffer& buffer) {
  // A wrapping box is compared with its display copy, because that is the text with the row breaks
  // the field shows; any other field is compared with the caller's buffer.
  const std::string_view source =
      options.wrapping
          ? std::string_view(place.box->display)
          : std::string_view(buffer.buf,
                             static_cast<std::size_t>(BufLength(buffer.buf, buffer.size)));
  // Refilling only on a difference leaves the state alone in frames where nothing changed. `TextA`
  // may have no storage yet, hence the empty string in place of a null pointer.
  if (source != std::string_view(state->TextA.Data != nullptr ? state->TextA.Data : "",
                                 static_cast<std::size_t>(state->CurLenA))) {
    // The size passed is at least what the state has now and grows to the source's byte count. A
    // UTF-8 text has no more characters than bytes, so that count is enough for the wide copy too.
    FillText(*state, ImMax(state->TextW.Size - 1, static_cast<int>(source.size())), source.data(),
             source.data() + source.size());
    // The new text may be shorter than the old one, which would leave the caret or the selection
    // past its end.
    state->CursorClamp();
  }
}

// Keeps the caret in view: scrolls the field across, and a multi-line box down or up, moving
// where the text is drawn by the box's scroll.
void KeepCaretInView(EditState* state, const FieldOptions& options, const FieldPlace& place,
                     const ImVec2& cursor_offset, const ImVec2& text_size, ImVec2& draw_pos) {
  const ImGuiStyle& style = GImGui->Style;
  const ImVec2& inner_size = place.inner_size;
  const float font_size = place.font_size;
  if ((options.flags & ImGuiInputTextFlags_NoHorizontalScroll) == 0) {
    // Scrolling goes a quarter of the width further than needed, so the view does not creep with
    // each character. With a width of 200 and a padding of 4, a caret at 300 and no scroll gives
    // 300 - 196 + 50 = 154; going back to 100 then gives 100 - 50 = 50.
    const float scroll_increment_x = inner_size.x * 0.25f;
    const float visible_width = inner_size.x - style.FramePadding.x;
    if (cursor_offset.x < state->ScrollX) {
      state->ScrollX = IM_FLOOR(ImMax(0.0f, cursor_offset.x - scroll_increment_x));
    } else if (cursor_offset.x - visible_width >= state->ScrollX) {
      state->ScrollX = IM_FLOOR(cursor_offset.x - visible_width + scroll_increment_x);
    }
  } else {
    // With horizontal scrolling turned off, any offset left from before is dropped, so the text
    // starts at its left edge.
    state->ScrollX = 0.0f;
  }
  if (options.multiline) {
    ImGuiWindow* draw_window = place.draw_window;
    float scroll_y = draw_window->Scroll.y;
    // The furthest scroll that still fills the box. Ten rows of 13 with a padding of 3 in a box
    // 100 high give 130 + 6 - 100 = 36; a text shorter than the box gives 0.
    const float scroll_max_y =
        ImMax((text_size.y + style.FramePadding.y * 2.0f) - inner_size.y, 0.0f);
    // `cursor_offset.y` is the bottom of the caret's row, so the row's top is one font size above
    // it. The first case brings that top into view, the second the bottom: for a bottom at 130 in
    // the box above, 130 - 100 + 6 = 36.
    if (cursor_offset.y - font_size < scroll_y) {
      scroll_y = ImMax(0.0f, cursor_offset.y - font_size);
    } else if (cursor_offset.y - (inner_size.y - style.FramePadding.y * 2.0f) >= scroll_y) {
      scroll_y = cursor_offset.y - inner_size.y + style.FramePadding.y * 2.0f;
    }
    scroll_y = ImClamp(scroll_y, 0.0f, scroll_max_y);
    // `draw_pos` was taken from the window's cursor under the old scroll. Moving it by the
    // difference draws this frame's text at the new scroll already; a scroll from 0 to 36 moves
    // the text up by 36. It must be done before `Scroll.y` is overwritten.
    draw_pos.y += draw_window->Scroll.y - scroll_y;
    draw_window->Scroll.y = scroll_y;
  }
  // The request is met once. Until an edit or a caret move sets it again, the user can scroll away
  // from the caret without being pulled back.
  state->CursorFollow = false;
}

// The selection's highlight, a rectangle per row; an empty row shows half a space.
void DrawSelection(EditState* state, EditLayout& layout, const FieldPlace& place,
                   const ImVec2& origin, const ImVec4& clip_rect, bool render_cursor) {
  ImDrawList* draw_list = place.draw_window->DrawList;
  const float font_size = place.font_size;
  // The selection's start is its anchor and may lie after its end when it was made backwards, so
  // the two are put in order for the walk.
  const int begin = ImMin(state->Stb.select_start, state->Stb.select_end);
  const int end = ImMax(state->Stb.select_start, state->Stb.select_end);
  const CharPlace first = PlaceOf(*state, begin);
  state->SelectionX = origin.x + first.x;
  const ImU32 bg = ImGui::GetColorU32(ImGuiCol_TextSelectedBg, render_cursor ? 1.0f : 0.6f);
  const float half_space = IM_FLOOR(layout.PlainWidth(' ') * 0.5f);
  float x = first.x;
  // The walk keeps its own row position instead of asking for the place of each character: `y`
  // goes down by one font size per newline, and `x` sums character widths.
  float y = origin.y + static_cast<float>(first.line) * font_size;
  float row_start_x = x;
  // The loop runs up to and including `end`, so that the last row is closed and drawn too. With
  // "ab\n\ncd" selected from 1 to 5, it draws "b" at index 2, half a space for the empty row at
  // index 3, and "c" at index 5.
  for (int i = begin; i <= end; ++i) {
    // `i == end` is tested first, so the character after the selection is not read.
    const bool row_end = i == end || state->TextW[i] == '\n';
    if (row_end) {
      float width = x - row_start_x;
      // Only a row closed by a newline gets the half space. A selection ending right at the start
      // of a row draws nothing there.
      if (width <= 0.0f && i != end) width = half_space;
      if (y + font_size >= clip_rect.y && y <= clip_rect.w && width > 0.0f) {
        const ImRect rect(ImVec2(origin.x + row_start_x, y),
                          ImVec2(origin.x + row_start_x + width, y + font_size));
        // `ClipWith` may leave an inverted rectangle when the row lies wholly to one side of the
        // clip rectangle; the overlap test after it rejects that case.
        ImRect clipped = rect;
        clipped.ClipWith(ImRect(clip_rect));
        if (clipped.Overlaps(ImRect(clip_rect)))
          draw_list->AddRectFilled(clipped.Min, clipped.Max, bg);
      }
      if (i == end) break;
      y += font_size;
      // Rows after the first are highlighted from the left edge of the text, not from the column
      // where the selection began.
      x = row_start_x = 0.0f;
    } else {
      x += layout.Width(*state, i);
    }
  }
}

// The caret, blinking, and where an input method puts its window.
void DrawCaret(EditState* state, bool read_only, const FieldPlace& place, const ImVec2& origin,
               const ImVec2& cursor_offset, const ImVec4& clip_rect) {
  ImGuiContext& g = *GImGui;
  ImGuiIO& io = g.IO;
  const float font_size = place.font_size;
  // The blink runs on a 1.2 second cycle, shown for the first 0.8 and hidden for the rest: at 1.0
  // the caret is hidden, at 1.3 it is back. At zero or below it is shown, and with blinking turned
  // off it shows at all times.
  state->CursorAnim += io.DeltaTime;
  const bool visible = !io.ConfigInputTextCursorBlink || state->CursorAnim <= 0.0f ||
                       ImFmod(state->CursorAnim, 1.20f) <= 0.80f;
  // `cursor_offset.y` is the bottom of the row, so the caret's top is one font size higher. The
  // position is stored in the state even in the frames where the caret is hidden.
  const ImVec2 top(origin.x + cursor_offset.x, origin.y + cursor_offset.y - font_size);
  state->CaretPos = top;
  const float line_x = IM_FLOOR(top.x) + 0.5f;
  const ImRect caret_rect(ImVec2(line_x, top.y + 0.5f),
                          ImVec2(line_x + 1.0f, top.y + font_size - 1.5f));
  // A disabled input takes no typing, so it shows no caret where typing would go.
  const bool disabled = (g.CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
  // A blinking caret changes the picture with time alone: frames must keep coming.
  if (io.ConfigInputTextCursorBlink && !disabled) NoteAnimatedFrame();
  if (visible && !disabled && caret_rect.Overlaps(ImRect(clip_rect))) {
    place.draw_window->DrawList->AddLine(caret_rect.Min, ImVec2(caret_rect.Min.x, caret_rect.Max.y),
                                         ImGui::GetColorU32(ImGuiCol_Text));
  }
  // A read-only field takes no input from an input method, so it leaves the position alone.
  // Otherwise the position is set one row above the caret's top and one pixel to its left.
  if (!read_only) {
    g.PlatformImePos = ImVec2(top.x - 1.0f, top.y - font_size);
  }
}

// The text being edited, from the edit state: kept in view, with its selection and caret.
// Returns the text drawn (UTF-8) and sets its size.
std::string DrawEditedText(EditState* state, EditLayout& layout, const FieldOptions& options,
                           const FieldPlace& place, ImVec2& draw_pos, const ImVec4& clip_rect,
                           bool render_cursor, bool render_selection, ImVec2& text_size) {
  ImDrawList* draw_list = place.draw_window->DrawList;
  const float font_size = place.font_size;
  const ImU32 text_col = ImGui::GetColorU32(ImGuiCol_Text);
  // The state keeps a plain pointer to the caller's layout, set again at each drawing, so it is
  // good only as long as that layout lives.
  state->Layout = &layout;
  std::string shown = ToUtf8(state->TextW.Data, state->TextW.Data + state->CurLenW);
  const CharPlace caret = PlaceOf(*state, state->Stb.cursor);
  // One row is added so that the offset gives the bottom of the caret's row, which is what
  // `KeepCaretInView` and `DrawCaret` count from.
  const ImVec2 cursor_offset(caret.x, static_cast<float>(caret.line + 1) * font_size);
  text_size = EditTextSize(*state);

  if (render_cursor && state->CursorFollow)
    KeepCaretInView(state, options, place, cursor_offset, text_size, draw_pos);
  // Worked out after `KeepCaretInView`, which may change both `ScrollX` and `draw_pos`. Highlight,
  // text and caret share this origin and so stay in line; rounding down keeps it on whole pixels.
  const ImVec2 origin(IM_FLOOR(draw_pos.x - state->ScrollX), IM_FLOOR(draw_pos.y));

  // The highlight goes into the draw list before the text, so the text lies on top of it.
  if (render_selection) DrawSelection(state, layout, place, origin, clip_rect, render_cursor);

  if (options.password) {
    float x = origin.x;
    const float asterisk = layout.PlainWidth('*');
    // One asterisk per wide character, in a single row. Those wholly outside the clip rectangle
    // are skipped, but `x` still advances for each.
    for (int i = 0; i < state->CurLenW; ++i, x += asterisk) {
      if (x + asterisk < clip_rect.x - 1.0f || x > clip_rect.z + 1.0f) continue;
      RenderChar(place.font, draw_list, font_size, ImVec2(x, origin.y), text_col, '*');
    }
  } else if (!shown.empty()) {
    RenderText(place.font, draw_list, font_size, origin, text_col, clip_rect, shown.data(),
               shown.data() + shown.size(), 0.0f, !options.multiline);
  }

  if (render_cursor) DrawCaret(state, options.read_only, place, origin, cursor_offset, clip_rect);
  return shown;
}

// Not being edited: the caller's text, or the box's display copy. Returns the text drawn and sets
// its size.
std::string DrawIdleText(const EditLayout& layout, const FieldOptions& options,
                         const FieldPlace& place, const FieldBuffer& buffer, const ImVec2& draw_pos,
                         const ImVec4& clip_rect, ImVec2& text_size) {
  ImDrawList* draw_list = place.draw_window->DrawList;
  const float font_size = place.font_size;
  const ImU32 text_col = ImGui::GetColorU32(ImGuiCol_Text);
  const char* text = buffer.buf;
  int length = BufLength(buffer.buf, buffer.size);
  if (options.wrapping) {
    text = place.box->display.data();
    length = static_cast<int>(place.box->display.size());
  }
  // The width reported is the box's own, so an idle box gets no content wider than itself; the
  // height is the row count times the font size, 39 for three rows of 13. A single-line field
  // leaves `text_size` as the caller set it.
  if (options.multiline)
    text_size =
        ImVec2(place.inner_size.x, static_cast<float>(CountLines(text, text + length)) * font_size);
  const ImVec2 origin(IM_FLOOR(draw_pos.x), IM_FLOOR(draw_pos.y));
  if (options.password) {
    // Counts characters rather than bytes, so that "é", two bytes in UTF-8, shows one asterisk, as
    // it does while the field is edited.
    const int characters = ImTextCountCharsFromUtf8(text, text + length);
    const float asterisk = layout.PlainWidth('*');
    float x = origin.x;
    for (int i = 0; i < characters; ++i, x += asterisk) {
      if (x > clip_rect.z + 1.0f) break;
      RenderChar(place.font, draw_list, font_size, origin + ImVec2(x - origin.x, 0.0f), text_col,
                 '*');
    }
  } else if (length > 0) {
    RenderText(place.font, draw_list, font_size, origin, text_col, clip_rect, text, text + length,
               0.0f, !options.multiline);
  }
  return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace

// The caller has opened the group and the child window of a multi-line box before this, since both
// are closed here. `state` may be null when the field is not being edited, and then the caller's
// text is drawn.
void DrawField(const FieldOptions& options, const FieldPlace& place, const FieldBuffer& buffer,
               EditState* state, EditLayout& layout, bool user_scroll_active) {
  ImGuiContext& g = *GImGui;
  const ImGuiStyle& style = g.Style;

  ImDrawList* draw_list = place.draw_window->DrawList;
  if (!options.multiline) {
    ImGui::RenderNavHighlight(place.frame_bb, place.id);
    ImGui::RenderFrame(place.frame_bb.Min, place.frame_bb.Max, ImGui::GetColorU32(ImGuiCol_FrameBg),
                       true, style.FrameRounding);
  }
  const ImVec4 clip_rect = FieldClipRect(options, place);
  // A multi-line box starts at the child window's cursor, which already includes its scroll; a
  // single-line field starts inside its frame by the padding. `DrawEditedText` takes this by
  // reference and may move it.
  ImVec2 draw_pos =
      options.multiline ? place.draw_window->DC.CursorPos : place.frame_bb.Min + style.FramePadding;
  ImVec2 text_size(0.0f, 0.0f);
  const ImU32 text_col = ImGui::GetColorU32(ImGuiCol_Text);

  // The field counts as edited when it is the active item, or while the user scrolls it. Without a
  // state both flags are false, which is what lets `DrawEditedText` use the pointer without a
  // check.
  const bool render_cursor = state != nullptr && (g.ActiveId == place.id || user_scroll_active);
  const bool render_selection = state != nullptr && state->HasSelection() && render_cursor;
  if (state != nullptr && render_cursor && options.read_only) {
    RefreshReadOnlyText(state, options, place, buffer);
  }

  const std::string shown =  // the text drawn, UTF-8
      render_cursor || render_selection
          ? DrawEditedText(state, layout, options, place, draw_pos, clip_rect, render_cursor,
                           render_selection, text_size)
          : DrawIdleText(layout, options, place, buffer, draw_pos, clip_rect, text_size);

  // The hint, while there is no text.
  if (options.hint != nullptr && shown.empty() &&
      (state == nullptr || state->CurLenW == 0 || !render_cursor)) {
    // The hint goes where the text would begin, in the disabled text colour and under the same
    // clip rectangle.
    const ImU32 hint_col = ImGui::GetColorU32(ImGuiCol_TextDisabled);
    RenderText(place.font, draw_list, place.font_size,
               ImVec2(IM_FLOOR(draw_pos.x), IM_FLOOR(draw_pos.y)), hint_col, clip_rect,
               options.hint, options.hint + std::strlen(options.hint), 0.0f, !options.multiline);
  }

  if (options.multiline) {
    // Text put straight into the draw list does not count as window content. This item gives the
    // child window the text's height plus the padding, from which its scroll range comes, and so
    // must precede `EndChild`.
    ImGui::Dummy(ImVec2(text_size.x, text_size.y + style.FramePadding.y));
    ImGui::EndChild();
    ImGui::EndGroup();
  }

  if (place.label_size.x > 0.0f) {
    // Drawn after the child window is closed, into the parent window's list and under its clip
    // rectangle, since the label lies to the right of the frame, outside the box. It ends at
    // `label_end`, which may come before the string's end.
    const ImVec2 label_pos(place.frame_bb.Max.x + style.ItemInnerSpacing.x,
                           place.frame_bb.Min.y + style.FramePadding.y);
    RenderText(place.font, place.window->DrawList, place.font_size, label_pos, text_col,
               place.window->ClipRect.ToVec4(), options.label, place.label_end);
  }
}

}  // namespace quor::appcore::ui::textedit
