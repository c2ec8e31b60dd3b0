// The word-wrapping multi-line box: its token split, wrapping and positions on their own, and
// the box on headless frames with the real Inter face.
#define IMGUI_DEFINE_MATH_OPERATORS
#include "appcore/graphics/text_input_wrapped.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "appcore/graphics/shaped_text.h"
#include "appcore/graphics/tests/text_input_test_support.h"
#include "appcore/graphics/text_input.h"

namespace quor::appcore {
namespace {

using testing::TextInputFixture;

// The table fixes four rules. Repeated delimiters stay separate tokens, so "ab  c" gives four. An
// empty text gives none. '\r' and '\v' vanish without splitting, so "b\vc" comes back as "bc". An
// empty delimiter splits into UTF-8 characters, and a stray byte such as \xFF still counts as one,
// so no input byte of a broken sequence is lost.
TEST(SplitTokensTest, DelimitersAreTokensAndSoftBreaksAndCarriageReturnsGo) {
  struct Case {
    const char* text;
    const char* delimiter;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"ab  c", " ", {"ab", " ", " ", "c"}},
      {"", " ", {}},
      {" lead", " ", {" ", "lead"}},
      {"one\ntwo\n\n", "\n", {"one", "\n", "two", "\n", "\n"}},
      {"a\r\nb\vc", "\n", {"a", "\n", "bc"}},
      {"ab\xD0\x96", "", {"a", "b", "\xD0\x96"}},
      {"\xE2\x82\xAC\xF0\x9F\x98\x80\xFF", "", {"\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF"}},
      // A lead byte without its continuation is a character of its own.
      {"\xD0x", "", {"\xD0", "x"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ui::SplitTokens(c.text, c.delimiter), c.tokens) << c.text;
  }
}

// Ten pixels per character, the text from "##" on not counted.
int TenPerCharacter(std::string_view text) {
  // Follows ImGui's label rule that "##" starts a hidden part, so "ab##cdefghijkl" measures 20 and
  // not 140.
  const std::size_t hash = text.find("##");
  if (hash != std::string_view::npos) text = text.substr(0, hash);
  int characters = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so skipping them counts "\xD0\xB4"
  // once, as 10 pixels.
  for (const char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return 10 * characters;
}

// Passing the measure in as a function lets these cases run without a font or a frame. With "hello
// world" at 60, "hello " fills the row exactly and "world" would make it 110, so the soft break
// '\v' goes between them.
TEST(WrapTextTest, RowsHoldWholeWordsElseWholeCharacters) {
  struct Case {
    const char* text;
    int width;
    const char* marked;
  };
  // Widths are taken of the row as a whole, not summed over its tokens. In "ab cd##efgh ijkl" at
  // 20, the row that starts with "cd##efgh" still measures 20 after " ijkl" is added, because
  // everything after "##" is hidden, so it never breaks again.
  const Case cases[] = {
      {"", 100, ""},
      {"hello world", 60, "hello \vworld"},
      {"hello world", 110, "hello world"},
      // A space that does not fit begins the next row.
      {"hello world", 50, "hello\v \vworld"},
      {"abcdefghij", 30, "abc\vdef\vghi\vj"},
      {"\xD0\xB4\xD0\xBE\xD0\xBC\xD0\xB8\xD0\xBA", 20,
       "\xD0\xB4\xD0\xBE\v\xD0\xBC\xD0\xB8\v\xD0\xBA"},
      // Nothing fits: one character per row.
      {"abc", 0, "a\vb\vc"},
      {"ab\r\ncd\r", 100, "ab\ncd"},
      {"one\n\ntwo three", 50, "one\n\ntwo \vthree"},
      {"ab##cdefghijkl", 20, "ab##cdefghijkl"},
      {"ab cd##efgh ijkl", 20, "ab\v \vcd##efgh ijkl"},
      // A long word after a short one: the short one keeps its row.
      {"a verylongword b", 40, "a \vvery\vlong\vword\v b"},
  };
  for (const Case& c : cases) {
    const std::string marked = ui::WrapText(c.text, c.width, TenPerCharacter);
    EXPECT_EQ(marked, c.marked) << c.text << " at " << c.width;
    // The display text is the marked text with each '\v' turned into '\n'. Both have the same
    // length, so one index means the same place in either.
    std::string display = c.marked;
    for (char& ch : display) ch = ch == '\v' ? '\n' : ch;
    EXPECT_EQ(ui::DisplayText(marked), display);
  }
}

// One ImWchar per byte, which is right only for ASCII input. A '\v' takes up an index like any
// other character.
std::vector<ImWchar> Wide(const char* ascii) {
  return std::vector<ImWchar>(ascii, ascii + std::strlen(ascii));
}

TEST(WrapPositionsTest, PlainPositionsMapBackBeforeASoftBreak) {
  const std::vector<ImWchar> marked = Wide("hello \vworld\nok");
  const ui::WideView text(marked.data(), marked.size());
  // The soft break sits at index 6 and has no place in the plain text, so indexes 6 and 7 both map
  // to plain position 6 and each later index is one higher than its plain position. The line feed
  // at index 12 is real text and does count.
  const int plains[] = {0, 5, 6, 6, 7, 11, 12, 14};
  const int indexes[] = {0, 5, 6, 7, 8, 12, 13, 15};
  for (std::size_t k = 0; k < std::size(indexes); ++k) {
    EXPECT_EQ(ui::PlainPosition(text, indexes[k]), plains[k]) << indexes[k];
  }
  EXPECT_EQ(ui::MarkedIndex(text, 6), 6);  // at the break: the end of the upper row
  EXPECT_EQ(ui::MarkedIndex(text, 7), 8);
  EXPECT_EQ(ui::MarkedIndex(text, 14), 15);
  // A position past the end is held to the end of the text, index 15 here.
  EXPECT_EQ(ui::MarkedIndex(text, 99), 15);
}

TEST(WrapPositionsTest, WordMovesTreatASoftBreakAfterABlankAsASeparator) {
  // The soft breaks are at 8 and 14. From 4 a move right passes "two", the blank at 7 and the
  // break at 8, and lands on 9. From 9 it runs through the break at 14 and both blanks to 21, the
  // start of "five".
  const std::vector<ImWchar> marked = Wide("one two \vthree\vfour  five");
  const ui::WideView text(marked.data(), marked.size());
  struct Case {
    int caret;
    int left;
    int right;
  };
  // "three\vfour" is one word: the break inside it follows no blank.
  const Case cases[] = {{0, 0, 4}, {4, 0, 9}, {6, 4, 9}, {9, 4, 21}, {12, 9, 21},
                        {20, 9, 21}, {21, 9, 25}, {25, 21, 25}};
  for (const Case& c : cases) {
    EXPECT_EQ(ui::WordLeftTarget(text, c.caret), c.left) << c.caret;
    EXPECT_EQ(ui::WordRightTarget(text, c.caret), c.right) << c.caret;
  }
  // With nothing but separators to the left, the move has no word to stop at and must end at 0.
  const std::vector<ImWchar> blanks = Wide("  \n ");
  EXPECT_EQ(ui::WordLeftTarget(ui::WideView(blanks.data(), blanks.size()), 4), 0);
}

// Box() returns a function that draws the box once, and the fixture runs it on every frame. Each
// run refreshes box_id_, result_ and origin_ and may raise changes_, so a test has to draw at
// least one frame before it reads them or calls Copies().
class WrappedBoxTest : public TextInputFixture {
 protected:
  // A wrapping box of the given width over buf.
  std::function<void()> Box(char* buf, int size, const float& width, ImGuiInputTextFlags flags = 0) {
    // The width is captured by reference so that a test can resize the box between frames by
    // assigning to its own variable. That variable must outlive the returned function. buf and
    // size are copied, so another buffer needs another call of Box().
    return [=, this, &width] {
      // The id depends on the window's id stack, so it is taken inside the frame, next to the call
      // that draws the box.
      box_id_ = ImGui::GetID("##box");
      result_ = ui::InputTextMultilineWrapped("##box", buf, static_cast<std::size_t>(size),
                                              ImVec2(width, box_height_), flags, nullptr, nullptr,
                                              true, &rewrap_);
      if (result_) ++changes_;
      origin_ = ImGui::GetItemRectMin() + ImGui::GetStyle().FramePadding;
      origin_ = ImVec2(IM_FLOOR(origin_.x), IM_FLOOR(origin_.y));
    };
  }
  // The whole-pixel width of text, as wrapping measures it.
  float Measure(const char* text) {
    // Rounded up, so a text 40.2 pixels wide counts as 41 and needs a row of at least that.
    return std::ceil(ui::CalcTextSizeA(Font(), 16.0f, FLT_MAX, 0.0f, text).x);
  }
  // A box width whose rows take `fits` but not `whole`.
  float WidthFitting(const char* fits, const char* whole) {
    const float padding = ImGui::GetStyle().FramePadding.x;
    // The padding on both sides is not available to the text. If `fits` measures 40 and the
    // padding is 4, the box is 49 wide with 41 for a row, and `whole` must then measure at least
    // 42 or the check below fails.
    const float width = Measure(fits) + 2.0f * padding + 1.0f;
    EXPECT_LT(width - 2.0f * padding, Measure(whole));
    return width;
  }
  ui::WrappedBoxCopies Copies() {
    ui::WrappedBoxCopies copies;
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed lookup is
    // recorded and empty copies go back to the caller.
    EXPECT_TRUE(ui::FindWrappedBoxCopies(box_id_, copies));
    return copies;
  }
  // The selection as plain positions, through the marked copy.
  std::pair<int, int> PlainSelection() {
    const ui::TextInputView view = ui::GetTextInputView();
    const std::string marked = Copies().marked;
    // The view counts in wide characters while the marked copy is UTF-8. A text never has more
    // characters than bytes, so its byte count plus one for the terminator is always enough room.
    std::vector<ImWchar> wide(marked.size() + 1);
    const int count = ImTextStrFromUtf8(wide.data(), static_cast<int>(wide.size()), marked.c_str(), nullptr);
    const ui::WideView text(wide.data(), static_cast<std::size_t>(count));
    // A selection made leftwards has its start after its end, hence the min and max.
    return {ui::PlainPosition(text, std::min(view.select_start, view.select_end)),
            ui::PlainPosition(text, std::max(view.select_start, view.select_end))};
  }
  // Activates the box with a click at the end of its text.
  void ActivateAtEnd(const std::function<void()>& box) {
    // Boxes here share the id "##box", so a test that goes on to a second buffer must first end
    // the edit of the former one and then ask for a rewrap.
    ImGui::ClearActiveID();
    rewrap_ = true;
    Frame(box);
    // The click lands near the bottom of the box, below the last row of the short texts used here,
    // which puts the caret at the end of the text.
    Click(origin_ + ImVec2(2.0f, box_height_ - 12.0f), box);
    ASSERT_NE(ui::GetTextInputView().id, 0u);
  }

  // Handed to the box by pointer as its rewrap request. The box sets it back to false once served,
  // so each request has to be set anew.
  bool rewrap_ = false;
  bool result_ = false;
  int changes_ = 0;
  float box_height_ = 200.0f;
  ImGuiID box_id_ = 0;
  ImVec2 origin_;
};

TEST_F(WrappedBoxTest, TheCopiesOfTheEdgeCases) {
  const float padding = ImGui::GetStyle().FramePadding.x;
  struct Case {
    const char* name;
    const char* text;
    float width;
    const char* marked;
  };
  // A width of twice the padding leaves 0 for the text, and a width of 1 leaves less than nothing.
  // Both must still give one character per row instead of an endless split.
  const Case cases[] = {
      {"empty", "", 200.0f, ""},
      {"hello world", "hello world", WidthFitting("hello ", "hello world"), "hello \vworld"},
      {"narrow", "abc", 2.0f * padding, "a\vb\vc"},
      {"narrower", "abc", 1.0f, "a\vb\vc"},
      {"carriage returns", "ab\r\ncd\r", 200.0f, "ab\ncd"},
      {"double hash", "ab##cdefghijkl", WidthFitting("ab", "abc"), "ab##cdefghijkl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s", c.text);
    const float width = c.width;
    const auto box = Box(buf, sizeof buf, width);
    // Text or width differs from the case before while rewrap_ stays false, so the copies have to
    // follow without a request.
    Frame(box);
    const ui::WrappedBoxCopies copies = Copies();
    EXPECT_EQ(copies.marked, c.marked);
    std::string display = c.marked;
    for (char& ch : display) ch = ch == '\v' ? '\n' : ch;
    EXPECT_EQ(copies.display, display);
    // Drawing never writes to buf.
    EXPECT_STREQ(buf, c.text);
    EXPECT_FALSE(result_);
  }
}

TEST_F(WrappedBoxTest, AWordWiderThanTheBoxBreaksBetweenWholeCharacters) {
  for (const char* word : {"Supercalifragilistic", "\xD0\x94\xD0\xBE\xD1\x81\xD1\x82\xD0\xBE\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x87\xD0\xB0\xD1\x82\xD0\xB5\xD0\xBB\xD1\x8C\xD0\xBD\xD0\xBE\xD1\x81\xD1\x82\xD1\x8C"}) {
    SCOPED_TRACE(word);
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s", word);
    const float width = 60.0f;
    rewrap_ = true;
    Frame(Box(buf, sizeof buf, width));
    const std::string marked = Copies().marked;
    const std::vector<std::string> rows = [&] {
      // Starts with one empty row, so a text without any soft break still yields a row.
      std::vector<std::string> parts(1);
      for (const char c : marked) {
        if (c == '\v') {
          parts.emplace_back();
        } else {
          parts.back() += c;
        }
      }
      return parts;
    }();
    ASSERT_GT(rows.size(), 2u);
    std::string joined;
    const int wrap_width = static_cast<int>(60.0f - 2.0f * ImGui::GetStyle().FramePadding.x);
    for (const std::string& row : rows) {
      ASSERT_FALSE(row.empty());
      // Whole characters: no row starts with a continuation byte.
      EXPECT_NE(static_cast<unsigned char>(row[0]) & 0xC0, 0x80) << row;
      EXPECT_LE(Measure(row.c_str()), wrap_width) << row;
      joined += row;
    }
    // Joining the rows gives the word back, which shows that breaking neither dropped nor repeated
    // a byte.
    EXPECT_EQ(joined, word);
  }
}

TEST_F(WrappedBoxTest, ACaretAfterTheFirstRowsSpaceShowsAtTheEndOfThatRow) {
  char buf[64] = "hello world";
  float width = WidthFitting("hello ", "hello world");
  const auto box = Box(buf, sizeof buf, width);
  Frame(box);
  // A click right of the first row: before its soft break.
  Click(origin_ + ImVec2(Measure("hello "), 5.0f), box);
  // Index 6 is before the soft break and 7 after it, though both are plain position 6. A rebuild
  // that chose 7 would move the caret down to the next row.
  ASSERT_EQ(ui::GetTextInputView().cursor, 6);
  // Another width rebuilds the copies; the caret stays after "hello ".
  width += 1.0f;
  Frame(box);
  Frame(box);
  const ui::TextInputView view = ui::GetTextInputView();
  EXPECT_EQ(view.cursor, 6);
  EXPECT_FLOAT_EQ(view.caret_pos.y, origin_.y);
  EXPECT_NEAR(view.caret_pos.x - origin_.x,
              ui::CalcTextSizeA(Font(), 16.0f, FLT_MAX, 0.0f, "hello ").x, 0.05f);
  EXPECT_EQ(changes_, 0);
}

TEST_F(WrappedBoxTest, TypingWritesThePlainTextAndWrapsAgain) {
  char buf[64] = "hello world";
  // Rows of "hello " and "world!".
  const float width = std::max(WidthFitting("hello ", "hello world"), WidthFitting("world!", "hello world"));
  const auto box = Box(buf, sizeof buf, width);
  ActivateAtEnd(box);
  // Eleven characters plus one soft break. After "!" the same count gives 13.
  EXPECT_EQ(ui::GetTextInputView().cursor, 12);
  Type("!", box);
  EXPECT_TRUE(result_);
  EXPECT_STREQ(buf, "hello world!");
  EXPECT_EQ(Copies().marked, "hello \vworld!");
  EXPECT_EQ(ui::GetTextInputView().text, "hello \nworld!");
  EXPECT_EQ(ui::GetTextInputView().cursor, 13);
  // Enter adds one line feed and no soft break reaches buf.
  PressKey(ImGuiKey_Enter, box);
  EXPECT_STREQ(buf, "hello world!\n");
  Type("x", box);
  EXPECT_STREQ(buf, "hello world!\nx");
  EXPECT_EQ(Copies().marked, "hello \vworld!\nx");
  // Undo works on the plain text.
  PressKey(ImGuiKey_Z, box, true);
  EXPECT_STREQ(buf, "hello world!\n");
}

TEST_F(WrappedBoxTest, CarriageReturnsLeaveBufAtTheFirstWriteBack) {
  char buf[64] = "ab\r\ncd";
  const float width = 200.0f;
  const auto box = Box(buf, sizeof buf, width);
  ActivateAtEnd(box);
  Type("x", box);
  EXPECT_STREQ(buf, "ab\ncdx");
}

TEST_F(WrappedBoxTest, MovesWriteNothingAndPagesAndCopiesWriteThePlainText) {
  char buf[64] = "hello world";
  const float width = WidthFitting("hello ", "hello world");
  const auto box = Box(buf, sizeof buf, width);
  ActivateAtEnd(box);
  struct Step {
    const char* what;
    ImGuiKey key;
    bool ctrl;
    bool shift;
    bool writes;
  };
  // The steps run in sequence on one box, so each starts from the caret and selection the last one
  // left. The last four report a change although the text stays the same, so a true result does
  // not mean that buf differs.
  const Step steps[] = {
      {"Left", ImGuiKey_LeftArrow, false, false, false},
      {"Shift+Left", ImGuiKey_LeftArrow, false, true, false},
      {"Right", ImGuiKey_RightArrow, false, false, false},
      {"Up", ImGuiKey_UpArrow, false, false, false},
      {"Down", ImGuiKey_DownArrow, false, false, false},
      {"Shift+Up", ImGuiKey_UpArrow, false, true, false},
      {"Home", ImGuiKey_Home, false, false, false},
      {"End", ImGuiKey_End, false, false, false},
      {"Shift+Home", ImGuiKey_Home, false, true, false},
      {"Ctrl+Left", ImGuiKey_LeftArrow, true, false, false},
      {"Page Up", ImGuiKey_PageUp, false, false, true},
      {"Page Down", ImGuiKey_PageDown, false, false, true},
      {"Ctrl+Home", ImGuiKey_Home, true, false, true},
      {"Ctrl+End", ImGuiKey_End, true, false, true},
  };
  for (const Step& step : steps) {
    changes_ = 0;
    PressKey(step.key, box, step.ctrl, step.shift);
    EXPECT_EQ(changes_, step.writes ? 1 : 0) << step.what;
    EXPECT_STREQ(buf, "hello world") << step.what;
    EXPECT_EQ(Copies().marked, "hello \vworld") << step.what;
  }
  // A copy across the soft break: no line feed there.
  changes_ = 0;
  PressKey(ImGuiKey_A, box, true);
  PressKey(ImGuiKey_C, box, true);
  EXPECT_EQ(clipboard_, "hello world");
  // One report in total over the two key presses, again with buf unchanged.
  EXPECT_EQ(changes_, 1);
  EXPECT_STREQ(buf, "hello world");
  // The selection is still the whole text, now in the wrapped copy.
  EXPECT_EQ(PlainSelection(), std::make_pair(0, 11));
}

TEST_F(WrappedBoxTest, UpAtTheEndOfTheTextKeepsTheColumnInCharacters) {
  char buf[64] = "hello world";
  float width = WidthFitting("hello ", "hello world");
  auto box = Box(buf, sizeof buf, width);
  ActivateAtEnd(box);
  ASSERT_EQ(ui::GetTextInputView().cursor, 12);
  PressKey(ImGuiKey_UpArrow, box);
  // The caret was five characters into the lower row, which starts at index 7, so it goes to index
  // 5 of the upper row whatever the glyph widths are.
  EXPECT_EQ(ui::GetTextInputView().cursor, 5);
  // A longer last row: the end of the row above.
  char longer[64] = "ab cdefg";
  width = WidthFitting("cdefg", "ab cdefg");
  box = Box(longer, sizeof longer, width);
  ActivateAtEnd(box);
  PressKey(ImGuiKey_UpArrow, box);
  // Column 5 does not exist in "ab ", so the caret stops at 3, before the soft break.
  EXPECT_EQ(ui::GetTextInputView().cursor, 3);
  // One row: the caret stays at the end.
  char one[8] = "hi";
  width = 200.0f;
  box = Box(one, sizeof one, width);
  ActivateAtEnd(box);
  PressKey(ImGuiKey_UpArrow, box);
  EXPECT_EQ(ui::GetTextInputView().cursor, 2);
  EXPECT_STREQ(one, "hi");
}

TEST_F(WrappedBoxTest, AWidthChangeKeepsCaretAndSelectionOnTheSameCharacters) {
  char buf[128] = "one two three four five six seven";
  float width = WidthFitting("one two ", "one two three");
  const auto box = Box(buf, sizeof buf, width);
  ActivateAtEnd(box);
  PressKey(ImGuiKey_Home, box, true);  // Ctrl+Home
  for (int i = 0; i < 4; ++i) PressKey(ImGuiKey_RightArrow, box);
  for (int i = 0; i < 7; ++i) PressKey(ImGuiKey_RightArrow, box, false, true);
  // "two \vth": the soft break is a character of the wrapped copy.
  const std::pair<int, int> selected = PlainSelection();
  // Seven moves from index 4 reach index 11, but one of them only crossed the soft break, so the
  // plain selection ends at 10.
  ASSERT_EQ(selected, std::make_pair(4, 10));
  const std::string before = Copies().marked;
  // One narrower and one wider width, so the soft breaks shift both ways around the selected
  // characters.
  for (const float new_width : {WidthFitting("one ", "one two"), WidthFitting("one two three four ", "one two three four five")}) {
    width = new_width;
    Frame(box);
    EXPECT_NE(Copies().marked, before);
    EXPECT_EQ(PlainSelection(), selected) << width;
    EXPECT_EQ(changes_, 1);  // only Ctrl+Home wrote
  }
}

TEST_F(WrappedBoxTest, ARequestCutsAnOverlongBufAtACharacterAndScrollsToTheTop) {
  struct Case {
    const char* text;
    int buf_size;
    const char* cut;
  };
  // A size of 8 leaves 7 bytes beside the terminator. The two-byte letters would be split at 7, so
  // the cut falls back to 6 bytes, three whole letters.
  const Case cases[] = {
      {"abcdefghijklmno", 8, "abcdefg"},
      {"\xD0\xB0\xD0\xB1\xD0\xB2\xD0\xB3\xD0\xB4", 8, "\xD0\xB0\xD0\xB1\xD0\xB2"},
      {"short", 8, "short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The storage is larger than the size told to the box, so the overlong text is still valid
    // memory to read.
    std::vector<char> storage(32, '\0');
    std::memcpy(storage.data(), c.text, std::strlen(c.text));
    const float width = 300.0f;
    const auto box = Box(storage.data(), c.buf_size, width);
    Frame(box);
    rewrap_ = true;
    Frame(box);
    EXPECT_FALSE(rewrap_);
    EXPECT_STREQ(storage.data(), c.cut);
    EXPECT_EQ(Copies().display, c.cut);
  }
  // A box showing its scrollbar, scrolled down: the request scrolls it to the top.
  std::string lines;
  for (int i = 0; i < 40; ++i) lines += "line " + std::to_string(i) + "\n";
  std::vector<char> storage(lines.begin(), lines.end());
  storage.resize(1024, '\0');
  const float width = 300.0f;
  box_height_ = 100.0f;
  const auto box = Box(storage.data(), static_cast<int>(storage.size()), width);
  rewrap_ = true;  // buf changed under the box
  Frame(box);
  Frame(box);
  ImGuiWindow* child = nullptr;
  // The multi-line box scrolls in a child window of its own, which is looked up here because its
  // scroll position has to be set and read directly.
  for (ImGuiWindow* window : GImGui->Windows) {
    if ((window->Flags & ImGuiWindowFlags_ChildWindow) != 0) child = window;
  }
  ASSERT_NE(child, nullptr);
  ASSERT_TRUE(child->ScrollbarY);
  child->Scroll.y = 200.0f;
  Frame(box);
  // An ordinary frame keeps the scroll position, so the return to 0 below comes from the request
  // alone.
  EXPECT_GT(child->Scroll.y, 0.0f);
  rewrap_ = true;
  Frame(box);
  EXPECT_EQ(child->Scroll.y, 0.0f);
}

TEST_F(WrappedBoxTest, TheBoxNeverWritesMoreThanBufSize) {
  // Exactly buf_size bytes on the heap: an overrun is an ASan error.
  constexpr int kSize = 12;
  auto buf = std::make_unique<char[]>(kSize);
  std::snprintf(buf.get(), kSize, "%s", "hello world");
  const float width = WidthFitting("hello ", "hello world");
  const auto box = Box(buf.get(), kSize, width);
  ActivateAtEnd(box);
  Type("!", box);
  // Eleven characters and the terminator fill all 12 bytes, so "!" is refused.
  EXPECT_STREQ(buf.get(), "hello world");
  PressKey(ImGuiKey_Backspace, box);
  // Backspace freed one byte and this letter needs two. It must be refused whole, since half of it
  // would leave broken UTF-8, while the one-byte "d" afterwards fits.
  Type("\xD0\x96", box);
  EXPECT_STREQ(buf.get(), "hello worl");
  Type("d", box);
  EXPECT_STREQ(buf.get(), "hello world");
  EXPECT_EQ(Copies().marked, "hello \vworld");
}

TEST_F(WrappedBoxTest, CopiesOfABoxNoLongerDrawnAreReleased) {
  char buf[16] = "abc";
  const float width = 200.0f;
  const auto box = Box(buf, sizeof buf, width);
  Frame(box);
  ui::WrappedBoxCopies copies;
  EXPECT_TRUE(ui::FindWrappedBoxCopies(box_id_, copies));
  // Frames that do not draw the box. By the end of the second one its copies must be gone, so
  // nothing may hold on to them across frames without the box.
  Frame([] {});
  Frame([] {});
  EXPECT_FALSE(ui::FindWrappedBoxCopies(box_id_, copies));
}

}  // namespace
}  // namespace quor::appcore
