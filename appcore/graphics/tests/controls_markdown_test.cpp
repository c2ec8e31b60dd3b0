// Markdown text with links: the parser as tables of texts and their blocks, and the layout in
// headless frames with real fonts and io input (wrapped link fragments as items, the link elements,
// alignment, hover and release), and the link control over it.
#include "appcore/graphics/controls_markdown.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "appcore/graphics/controls_button.h"
#include "appcore/graphics/controls_link.h"
#include "appcore/graphics/shaped_text.h"
#include "appcore/graphics/tests/text_controls_test_support.h"

namespace quor::appcore::ui {
namespace {

// The blocks in a short notation: "text" a segment, e2 emphasis level 2, h1 heading level 1, *
// a list start, s3 three leading spaces, [text](target) a link, ! an image, + a join, | the end
// of a line, --- a rule.
std::string Describe(std::string_view text, const std::vector<MarkdownBlock>& blocks) {
  // The output is built block by block, with one space before each block but the first, so "a\nb"
  // reads as "a" | "b" | and a missing or extra block shows up in the string comparison.
  std::string out;
  for (const MarkdownBlock& b : blocks) {
    if (!out.empty()) out += ' ';
    // These three kinds have no text to show. The continue inside the switch goes on with the next
    // block of the loop, so their offsets and flags are not read.
    switch (b.kind) {
      case kMarkdownRule:
        out += "---";
        continue;
      case kMarkdownJoin:
        out += '+';
        continue;
      case kMarkdownEndOfLine:
        out += '|';
        continue;
      default:
        break;
    }
    // The prefixes come in a fixed order: spaces, list start, heading, emphasis. A nested list
    // item therefore reads s4*"nested", and expected strings must keep that order.
    if (b.leadingSpaces > 0) out += "s" + std::to_string(b.leadingSpaces);
    if (b.listStart) out += '*';
    if (b.heading) out += "h" + std::to_string(b.headingLevel);
    if (b.emphasis) out += "e" + std::to_string(b.emphasisLevel);
    // A link is read through its record and not through start and end. The offsets count from the
    // beginning of the parsed text and the ends are exclusive: in "[a](1)" the text is 1 to 2 and
    // the target 4 to 5. The text given here must therefore be the one that was parsed.
    if (b.link) {
      const MarkdownLinkRecord& l = b.linkRecord;
      if (l.image) out += '!';
      out += "[" + std::string(text.substr(l.textStart, l.textEnd - l.textStart)) + "](" +
             std::string(text.substr(l.targetStart, l.targetEnd - l.targetStart)) + ")";
    } else {
      out += '"' + std::string(text.substr(b.start, b.end - b.start)) + '"';
    }
  }
  return out;
}

struct ParseCase {
  const char* text;
  const char* expected;
};

// A bracket pair is a link only when the parenthesis follows it directly and is closed again.
// Nested parentheses are balanced, so the target of "[a](b(c)(d)e)" is b(c)(d)e, while "[x](open
// (paren)" closes only the inner one and stays text. A failed link joins the text before it in one
// segment.
TEST(MarkdownParseTest, LinksAndTheTextsThatAreNone) {
  // The expected texts contain )" themselves, which would end a plain raw string, hence the ~ in
  // the delimiters.
  const ParseCase cases[] = {
      {"see [docs](http://x.org/a_(b)) now", R"~("see " + [docs](http://x.org/a_(b)) + " now" |)~"},
      {"[a](b(c)(d)e)", "[a](b(c)(d)e) |"},
      {"[docs] (url)", R"~("[docs] (url)" |)~"},
      {"an [open link", R"~("an [open link" |)~"},
      {"an [x](open", R"~("an [x](open" |)~"},
      {"an [x](open (paren)", R"~("an [x](open (paren)" |)~"},
      {"![logo](logo.png)", "![logo](logo.png) |"},
      {"look! [here](t)", R"~("look! " + [here](t) |)~"},
      {"[a](1) and [b](2)", R"~([a](1) + " and " + [b](2) |)~"},
      {"[]()", "[]() |"},
  };
  for (const ParseCase& c : cases)
    EXPECT_EQ(Describe(c.text, ParseMarkdown(c.text)), c.expected) << c.text;
}

// A heading needs a space after its # signs and a list item at least two spaces before its star;
// "* item" and " * item" stay plain text with the star kept. Emphasis that is never closed runs to
// the end, and underscores inside a word are ordinary characters. Three marks alone on a line make
// a rule, even with spaces around them, but two marks or marks followed by text do not.
TEST(MarkdownParseTest, HeadingsListsEmphasisAndRules) {
  const ParseCase cases[] = {
      {"# Title", R"~(h1"Title" |)~"},
      {"### Deep", R"~(h3"Deep" |)~"},
      {"#Title", R"~("#Title" |)~"},
      {"#", R"~("#" |)~"},
      {"  * item", R"~(s2*"item" |)~"},
      {"    * nested", R"~(s4*"nested" |)~"},
      {" * item", R"~(s1"* item" |)~"},
      {"* item", R"~("* item" |)~"},
      {"*one* and **two** __three__", R"~(e1"one" + " and " + e2"two" + " " + e2"three" |)~"},
      {"snake_case_name", R"~("snake_case_name" |)~"},
      {"a * b", R"~("a * b" |)~"},
      {"*open to the end", R"~(e1"open to the end" |)~"},
      {"***", "---"},
      {"  ___  ", "---"},
      {"**", R"~("**" |)~"},
      {"*** x", R"~("*** x" |)~"},
      {"# Read [more](m)", R"~(h1"Read " + h1[more](m) |)~"},
  };
  for (const ParseCase& c : cases)
    EXPECT_EQ(Describe(c.text, ParseMarkdown(c.text)), c.expected) << c.text;
}

// The last line gets its end block with or without a newline, so "a" and "a\n" give the same
// blocks and a trailing newline adds no empty line. A rule stands for its whole line and has no
// end block after it, and an empty text gives no blocks at all.
TEST(MarkdownParseTest, LinesEndInEndOfLineBlocksAndEmptyLinesKeepTheirPlace) {
  const ParseCase cases[] = {
      {"a\nb", R"~("a" | "b" |)~"},
      {"a\n\nb", R"~("a" | "" | "b" |)~"},
      {"a\n", R"~("a" |)~"},
      {"", ""},
      {"x\n***\ny", R"~("x" | --- "y" |)~"},
  };
  for (const ParseCase& c : cases)
    EXPECT_EQ(Describe(c.text, ParseMarkdown(c.text)), c.expected) << c.text;
}

TEST(MarkdownStyleTest, FormatsMapToStylesAndStates) {
  struct Case {
    MarkdownFormatInfo info;
    int style;
    int state;
  };
  // Levels above the last style share it: heading 5 takes the style of heading 3, and emphasis 3
  // that of emphasis 2. The state is 0 for everything that is not a link, so a link at rest (1)
  // can be told from plain text, and its last flag raises the state to 2.
  const Case cases[] = {
      {{kMarkdownNormal, 0, false, false}, kMarkdownStyleNormal, 0},
      {{kMarkdownHeading, 1, false, false}, kMarkdownStyleHeading1, 0},
      {{kMarkdownHeading, 2, false, false}, kMarkdownStyleHeading2, 0},
      {{kMarkdownHeading, 5, false, false}, kMarkdownStyleHeading3, 0},
      {{kMarkdownListItem, 0, false, false}, kMarkdownStyleListItem, 0},
      {{kMarkdownLink, 0, true, false}, kMarkdownStyleLink, 1},
      {{kMarkdownLink, 0, true, true}, kMarkdownStyleLink, 2},
      {{kMarkdownEmphasis, 1, false, false}, kMarkdownStyleEmphasis1, 0},
      {{kMarkdownEmphasis, 3, false, false}, kMarkdownStyleEmphasis2, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MarkdownStyleOf(c.info), c.style) << c.info.kind << " " << c.info.level;
    EXPECT_EQ(MarkdownStateOf(c.info), c.state) << c.info.kind << " " << c.info.level;
  }
}

// What the test engine's hooks saw of the link fragments.
struct Fragments {
  // The members are static because the hooks are plain function pointers without an object to
  // write to. Ids and rects are filled by one hook and labels by the other, so an index means the
  // same fragment in all three only while both hooks run for each fragment in the same order.
  static inline std::vector<ImGuiID> ids;
  static inline std::vector<ImRect> rects;
  static inline std::vector<std::string> labels;
  // Needed before a frame whose fragments are to be counted, since the hooks only append and a
  // second frame would otherwise add its boxes behind those of the first.
  static void Clear() {
    ids.clear();
    rects.clear();
    labels.clear();
  }
  static void ItemAdd(ImGuiID id, ImVec2 min, ImVec2 max) {
    ids.push_back(id);
    rects.emplace_back(min, max);
  }
  // The label is copied into a string so that it can still be compared after the frame has ended.
  static void ItemInfo(ImGuiID, std::string_view label, int) { labels.emplace_back(label); }
};

class MarkdownTest : public testing::TextControlsTest {
 protected:
  void SetUp() override {
    TextControlsTest::SetUp();
    // The hooks set before are kept so that TearDown can put them back.
    previous_ = SetTestEngineItemHooks(&hooks_);
    Fragments::Clear();
  }
  void TearDown() override {
    // The installed hooks are a member of this fixture, so they have to be taken out before the
    // fixture is destroyed, or the engine would be left with a dangling pointer.
    SetTestEngineItemHooks(previous_);
    TextControlsTest::TearDown();
  }

  // The markdown text at (0, 0) in a region of the size, with the engine's hooks on.
  void DrawText(std::string_view text, ImVec2 size, float alignment = 0.0f) {
    Fragments::Clear();
    Draw([&] {
      // The library reports items to the test hooks only while this flag is set; without it the
      // drawing would be the same but Fragments would stay empty.
      Library().TestEngineHookItems = true;
      MarkdownText(
          {.elementName = "Md",
           .text = text,
           .size = size,
           .alignment = alignment,
           .onLink = [&](const MarkdownLinkData& link) { clicked_.emplace_back(link.target); },
           .onTooltip = [&](const MarkdownLinkData& link,
                            std::string_view) { hovered_.emplace_back(link.text); }});
    });
  }

  // Text can be measured only with a current font, so this runs a whole frame of its own. Used as
  // an argument of DrawText it is finished before DrawText clears the fragments.
  float Width(std::string_view text) {
    float width = 0.0f;
    Draw([&] { width = CalcTextSize(text).x; });
    return width;
  }

  const TestEngineItemHooks hooks_{&Fragments::ItemAdd, &Fragments::ItemInfo};
  const TestEngineItemHooks* previous_ = nullptr;
  // Both lists grow from frame to frame and are not cleared by DrawText, so a test can tell one
  // call from a repeated one by their length.
  std::vector<std::string> clicked_;
  std::vector<std::string> hovered_;
};

TEST_F(MarkdownTest, ALinkThatWrapsIsTwoItemsAndItsElementDescribesTheFirstPiece) {
  const std::string text = "Read the [installation guide](guide) first";
  // Wide enough for "Read the installation", not for "guide".
  const float width = Width("Read the installation") + 4.0f;
  // The line breaks at the space inside the link, and that space belongs to neither piece: the
  // labels are "installation" and "guide".
  DrawText(text, ImVec2(width, 200.0f));
  ASSERT_EQ(Fragments::ids.size(), 2u);
  EXPECT_EQ(Fragments::labels, (std::vector<std::string>{"installation", "guide"}));
  EXPECT_NE(Fragments::ids[0], Fragments::ids[1]);
  EXPECT_GT(Fragments::rects[1].Min.y, Fragments::rects[0].Min.y);
  // The second piece starts at the left edge of the region and not under the first piece, which
  // has "Read the " before it.
  EXPECT_EQ(Fragments::rects[1].Min.x, 0.0f);
  const ElementState* link = StateOf({"Md", "link_0"});
  ASSERT_NE(link, nullptr);
  // The element has one id, position and size for a link of several pieces, and takes them from
  // the first. Its text is the whole link text, so a wrapped link can still be found by what it
  // says.
  EXPECT_EQ(link->itemId, Fragments::ids[0]);
  EXPECT_EQ(link->globalPosition->x, Fragments::rects[0].Min.x);
  EXPECT_EQ(link->globalPosition->y, Fragments::rects[0].Min.y);
  EXPECT_EQ(link->size->x, Fragments::rects[0].GetWidth());
  EXPECT_EQ(link->text, "installation guide");
  EXPECT_EQ(link->state, kControlNormal);
  // The control's own element holds the source.
  EXPECT_EQ(StateOf({"Md"})->text, text);
  // The ids stay from frame to frame.
  const std::vector<ImGuiID> first = Fragments::ids;
  // The same text at the same width must give the same ids, because the library follows hover and
  // press across frames by id.
  DrawText(text, ImVec2(width, 200.0f));
  EXPECT_EQ(Fragments::ids, first);
}

TEST_F(MarkdownTest, TwoLinksAreNumberedFromZeroInEveryDrawing) {
  // Three frames show that the numbering restarts: a counter that ran on would look for link_2 in
  // the second frame, and the child count would grow past two.
  for (int frame = 0; frame < 3; ++frame) {
    DrawText("[first](1) and [second](2)", ImVec2(500.0f, 100.0f));
    Element* md = Root().FindChild("Md");
    ASSERT_NE(md, nullptr);
    EXPECT_EQ(md->ChildCount(), 2u);
    ASSERT_NE(StateOf({"Md", "link_0"}), nullptr);
    ASSERT_NE(StateOf({"Md", "link_1"}), nullptr);
    EXPECT_EQ(StateOf({"Md", "link_0"})->text, "first");
    EXPECT_EQ(StateOf({"Md", "link_1"})->text, "second");
  }
  // An image link is parsed and not drawn, and takes no number.
  DrawText("![logo](l.png) [only](1)", ImVec2(500.0f, 100.0f));
  EXPECT_EQ(StateOf({"Md", "link_0"})->text, "only");
  EXPECT_EQ(Fragments::labels, (std::vector<std::string>{"only"}));
}

TEST_F(MarkdownTest, AlignmentCentresALineThatEndsInALinkAsAWhole) {
  const float text = Width("Read the ");
  const float link = Width("terms");
  DrawText("Read the [terms](t)", ImVec2(400.0f, 100.0f), 0.5f);
  ASSERT_EQ(Fragments::rects.size(), 1u);
  // The line is centred with the link included. With a text of 60 and a link of 40 pixels the
  // start is (400 - 60 - 40) / 2 = 150, and the link runs from 210 to 250, which is 400 - 150.
  const float start = (400.0f - text - link) / 2.0f;
  EXPECT_NEAR(Fragments::rects[0].Min.x, start + text, 1.5f);
  EXPECT_NEAR(Fragments::rects[0].Max.x, 400.0f - start, 1.5f);
  // Right-aligned: the link ends at the edge.
  DrawText("Read the [terms](t)", ImVec2(400.0f, 100.0f), 1.0f);
  EXPECT_NEAR(Fragments::rects[0].Max.x, 400.0f, 1.5f);
  // Without alignment the line starts at the left edge.
  DrawText("Read the [terms](t)", ImVec2(400.0f, 100.0f));
  EXPECT_NEAR(Fragments::rects[0].Min.x, text, 1.5f);
}

TEST_F(MarkdownTest, HoverRunsTheTooltipAndAReleaseOverALinkCallsBack) {
  const std::string text = "Open [the guide](https://example.org/guide) now";
  // The first frame is only there to find the link's box; the mouse is not over it yet, so the
  // tooltip must not run.
  DrawText(text, ImVec2(500.0f, 100.0f));
  ASSERT_EQ(Fragments::rects.size(), 1u);
  const ImVec2 centre = Fragments::rects[0].GetCenter();
  EXPECT_TRUE(hovered_.empty());
  MouseAt(centre.x, centre.y);
  DrawText(text, ImVec2(500.0f, 100.0f));
  EXPECT_EQ(hovered_, (std::vector<std::string>{"the guide"}));
  // The press alone calls nothing. The callback runs in the frame that sees the button go up over
  // the link, and the frame after that must not repeat it.
  MouseDown(true);
  DrawText(text, ImVec2(500.0f, 100.0f));
  EXPECT_TRUE(clicked_.empty());
  MouseDown(false);
  DrawText(text, ImVec2(500.0f, 100.0f));
  EXPECT_EQ(clicked_, (std::vector<std::string>{"https://example.org/guide"}));
  DrawText(text, ImVec2(500.0f, 100.0f));
  EXPECT_EQ(clicked_.size(), 1u);
  // A release over the plain text calls nothing.
  clicked_.clear();
  // Five pixels from the left at the link's height is inside "Open", so the release is on the
  // right line but beside the link.
  Click(ImVec2(5.0f, centre.y), [&] {
    MarkdownText(
        {.elementName = "Md",
         .text = text,
         .size = ImVec2(500.0f, 100.0f),
         .onLink = [&](const MarkdownLinkData& link) { clicked_.emplace_back(link.target); }});
  });
  EXPECT_TRUE(clicked_.empty());
}

TEST_F(MarkdownTest, WrapsAtSpacesAndAfterPunctuationAndSplitsLongWordsByWholeCharacters) {
  // One pixel more than "one two t" leaves no room for "three", so the break falls back to the
  // last space and not into the word.
  DrawText("[one two three](x)", ImVec2(Width("one two t") + 1.0f, 200.0f));
  EXPECT_EQ(Fragments::labels, (std::vector<std::string>{"one two", "three"}));
  // The comma is a place to break as well, but unlike a space it is kept, at the end of the first
  // piece.
  DrawText("[one,two](x)", ImVec2(Width("one,tw") + 1.0f, 200.0f));
  EXPECT_EQ(Fragments::labels, (std::vector<std::string>{"one,", "two"}));
  // Twelve letters of two bytes each and no place to break, so the word is cut where the width
  // ends. A cut at an odd byte would split a letter.
  const std::string word = "Безопасность";
  DrawText("[" + word + "](x)", ImVec2(Width("Безо") + 1.0f, 200.0f));
  ASSERT_GE(Fragments::labels.size(), 3u);
  // The pieces put together must give the word again, which shows that no letter is lost or drawn
  // twice at a cut.
  std::string joined;
  for (const std::string& label : Fragments::labels) {
    ASSERT_FALSE(label.empty());
    // Each fragment starts on a character's first byte.
    EXPECT_NE(static_cast<unsigned char>(label[0]) & 0xC0, 0x80) << label;
    joined += label;
  }
  EXPECT_EQ(joined, word);
  EXPECT_EQ(Fragments::labels[0], "Безо");
}

// Text that follows a link onto the next line starts there at its first word, not at the space
// the line broke at.
TEST_F(MarkdownTest, ALineBrokenAfterALinkStartsAtTheNextWord) {
  // The first line has room for the link and two pixels more, so " and " cannot follow it. The
  // second link must then stand at the width of "and ", without the space the line broke at.
  DrawText("[a longer link](1) and [two](2)", ImVec2(Width("a longer link") + 2.0f, 200.0f));
  ASSERT_EQ(Fragments::labels, (std::vector<std::string>{"a longer link", "two"}));
  EXPECT_GT(Fragments::rects[1].Min.y, Fragments::rects[0].Min.y);
  EXPECT_NEAR(Fragments::rects[1].Min.x, Width("and "), 1.0f);
  // Only a space: the link after it opens the next line.
  DrawText("[one](1) [two](2)", ImVec2(Width("one") + 2.0f, 200.0f));
  ASSERT_EQ(Fragments::labels, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(Fragments::rects[1].Min.x, 0.0f);
}

TEST_F(MarkdownTest, TheFormatCallbackSurroundsEveryRunWithItsKind) {
  std::vector<std::string> calls;
  // Each call is written as + or - for start or end, then the kind and the level, so "+4:2" opens
  // a run of strong text.
  const auto format = [&](const MarkdownFormatInfo& info, bool start) {
    calls.push_back(std::string(start ? "+" : "-") + std::to_string(info.kind) + ":" +
                    std::to_string(info.level));
  };
  Draw([&] {
    MarkdownText({.elementName = "Md",
                  .text = "## Title\n*soft* __strong__\n  * item [l](t)",
                  .size = ImVec2(500.0f, 200.0f),
                  .format = format});
  });
  // A run is closed before the next one opens; they are not nested. The bullet is a run of its own
  // with the list item kind, while the item's text after it is a normal run.
  EXPECT_EQ(calls, (std::vector<std::string>{"+1:2", "-1:2",                  // heading
                                             "+4:1", "-4:1", "+0:0", "-0:0",  // soft, space
                                             "+4:2", "-4:2",                  // strong
                                             "+2:0", "-2:0", "+0:0", "-0:0",  // bullet, item
                                             "+3:0", "-3:0"}));               // link
}

TEST_F(MarkdownTest, StylesGiveEachKindItsColourAndTheHoveredLinkItsOwn) {
  const ImU32 plain = IM_COL32(10, 10, 10, 255);
  const ImU32 link = IM_COL32(0, 0, 200, 255);
  const ImU32 hover = IM_COL32(200, 0, 0, 255);
  const ImU32 underline = IM_COL32(0, 200, 0, 255);
  MarkdownTextStyles styles;
  styles[kMarkdownStyleNormal].textColor[0] = plain;
  // The first slot is the colour at rest and the second the one under the mouse. The third stays
  // empty, as no button is pressed here. The underline is set for the second slot only, so it must
  // not appear before the hover.
  styles[kMarkdownStyleLink].textColor = {link, hover, std::nullopt};
  styles[kMarkdownStyleLink].underline[1] = true;
  styles[kMarkdownStyleLink].underlineColor[1] = underline;
  const auto colours = [&] {
    std::vector<ImU32> seen;
    Draw([&] {
      Library().TestEngineHookItems = true;
      ImGui::SetCursorPos(ImVec2(0.0f, 0.0f));
      MarkdownText({.elementName = "Md",
                    .text = "ab [cd](t)",
                    .size = ImVec2(300.0f, 50.0f),
                    .styles = styles});
    });
    // What the child windows (the control's region) drew.
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
      // Top-level windows are passed over, and so are windows not drawn in this frame, whose draw
      // lists may still hold the vertices of an earlier one.
      if (window->ParentWindow == nullptr || !window->Active) continue;
      for (const ImDrawVert& v : window->DrawList->VtxBuffer) {
        // The top byte of a packed colour is its alpha. The four colours of the test are opaque,
        // so translucent vertices can be left out.
        if ((v.col >> 24) == 0xff) seen.push_back(v.col);
      }
    }
    return seen;
  };
  const auto count = [](const std::vector<ImU32>& seen, ImU32 colour) {
    return std::count(seen.begin(), seen.end(), colour);
  };
  // The lambda does not clear the fragments itself, so this must come before the first drawing for
  // rects to hold that frame's single link.
  Fragments::Clear();
  std::vector<ImU32> seen = colours();
  // A glyph is a quad of four vertices, so two letters count 8; the space draws none.
  EXPECT_EQ(count(seen, plain), 8);  // "a" and "b"
  EXPECT_EQ(count(seen, link), 8);   // "c" and "d"
  EXPECT_EQ(count(seen, hover), 0);
  EXPECT_EQ(count(seen, underline), 0);
  ASSERT_EQ(Fragments::rects.size(), 1u);
  const ImVec2 centre = Fragments::rects[0].GetCenter();
  MouseAt(centre.x, centre.y);
  seen = colours();
  EXPECT_EQ(count(seen, link), 0);
  EXPECT_EQ(count(seen, hover), 8);
  EXPECT_GT(count(seen, underline), 0);
}

// ---------------------------------------------------------------------------------------------
// The link control

class LinkTest : public MarkdownTest {};

// The text begins with a letter of two bytes in UTF-8; the kept layout's "a letter" case replaces
// exactly those two bytes and depends on this beginning.
constexpr std::string_view kLicence =
    "Нажимая «Установить», вы соглашаетесь с [лицензионным соглашением](License) и "
    "[обработкой персональных данных](PersonalData)";

TEST_F(LinkTest, AClickOnALinkReportsItsTarget) {
  std::vector<std::string> targets;
  // The drawing is a lambda so that the frames of the click draw the same control as the frame
  // that found the link's box.
  const auto draw = [&] {
    Library().TestEngineHookItems = true;
    Link({.text = "Смотрите [инструкцией](url)",
          .font = kInter,
          .letterSpacing = -0.0141f,
          .onLink = [&](std::string_view target) { targets.emplace_back(target); }});
  };
  Fragments::Clear();
  Draw(draw);
  ASSERT_EQ(Fragments::rects.size(), 1u);
  EXPECT_EQ(Fragments::labels[0], "инструкцией");
  Click(Fragments::rects[0].GetCenter(), draw);
  EXPECT_EQ(targets, (std::vector<std::string>{"url"}));
  // Named by its text without an element name.
  EXPECT_NE(StateOf({"Смотрите [инструкцией](url)", "link_0"}), nullptr);
}

TEST_F(LinkTest, AHoveredLinkTakesTheHoverColour) {
  const ImU32 plain = IM_COL32(90, 90, 90, 255);
  const ImU32 link = IM_COL32(20, 80, 200, 255);
  const ImU32 hover = IM_COL32(200, 30, 30, 255);
  const auto draw = [&] {
    Library().TestEngineHookItems = true;
    Link({.elementName = "Line",
          .text = "go [here](h)",
          .size = ImVec2(300.0f, 40.0f),
          .font = kInter,
          .textColor = plain,
          .linkColor = link,
          .hoverColor = hover,
          .pressedColor = hover});
  };
  const auto colour_count = [&](ImU32 colour) {
    std::size_t n = 0;
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
      if (window->ParentWindow == nullptr || !window->Active) continue;
      // The comparison gives 0 or 1, so the sum is the number of vertices in exactly this colour.
      for (const ImDrawVert& v : window->DrawList->VtxBuffer) n += v.col == colour;
    }
    return n;
  };
  Fragments::Clear();
  Draw(draw);
  // Four vertices a letter: "here" gives 16 and "go" 8. The exact 16 in the hover colour later
  // also shows that nothing else, such as a line under the link, is drawn in it.
  EXPECT_EQ(colour_count(link), 16u);
  EXPECT_EQ(colour_count(hover), 0u);
  EXPECT_EQ(colour_count(plain), 8u);
  ASSERT_EQ(Fragments::rects.size(), 1u);
  const ImVec2 centre = Fragments::rects[0].GetCenter();
  MouseAt(centre.x, centre.y);
  Draw(draw);
  EXPECT_EQ(colour_count(hover), 16u);
  EXPECT_EQ(colour_count(link), 0u);
  // The library resets the cursor shape at the start of a frame, so the hand was asked for by the
  // drawing just made.
  EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
}

TEST_F(LinkTest, TheLicenceLineWrapsWithin560PixelsWithBothLinksClickable) {
  std::vector<std::string> targets;
  const auto draw = [&] {
    Library().TestEngineHookItems = true;
    Link({.elementName = "Text",
          .text = kLicence,
          .font = kInter14,
          .letterSpacing = -0.0141f,
          .wrapWidth = 560.0f,
          .onLink = [&](std::string_view target) { targets.emplace_back(target); }});
  };
  Fragments::Clear();
  Draw(draw);
  // At least two and not exactly two, because a link that wraps reports a box for each of its
  // pieces.
  ASSERT_GE(Fragments::rects.size(), 2u);
  float bottom = 0.0f;
  for (const ImRect& rect : Fragments::rects) {
    EXPECT_GE(rect.Min.x, 0.0f);
    EXPECT_LE(rect.Max.x, 560.0f);
    bottom = std::max(bottom, rect.Max.y);
  }
  // Two lines of 14 pixels.
  EXPECT_GT(bottom, 20.0f);
  const ElementState* licence = StateOf({"Text", "link_0"});
  const ElementState* personal = StateOf({"Text", "link_1"});
  ASSERT_NE(licence, nullptr);
  ASSERT_NE(personal, nullptr);
  EXPECT_EQ(licence->text, "лицензионным соглашением");
  EXPECT_EQ(personal->text, "обработкой персональных данных");
  // An element's position and size are those of the link's first piece, so this point is on the
  // link even when the rest of it is on the next line.
  const auto centre = [](const ElementState& state) {
    return ImVec2(state.globalPosition->x + state.size->x / 2.0f,
                  state.globalPosition->y + state.size->y / 2.0f);
  };
  Click(centre(*licence), draw);
  // The second element is read after the frames of the first click, so its state has to remain in
  // place while the control is drawn again.
  Click(centre(*personal), draw);
  EXPECT_EQ(targets, (std::vector<std::string>{"License", "PersonalData"}));
}


// ---------------------------------------------------------------------------------------------
// The kept layout

// What a drawing of the link control left: the glyph quads and the link fragments' boxes.
struct KeptLinkDrawing {
  // Five numbers a vertex: position, texture coordinates and colour, window after window in
  // drawing order. Two drawings are equal only if they have the same vertices in the same order.
  std::vector<float> vertices;
  std::vector<ImRect> rects;
};

// The inputs that the kept layout tests vary. A test copies a set and changes one member, so a new
// measurement can be put down to that member alone.
struct KeptLinkInputs {
  std::string text;
  FontDescription font;
  float letterSpacing = 0.0f;
  float width = 0.0f;
  float alignment = 0.0f;
};

class KeptMarkdownTest : public MarkdownTest {
 protected:
  // One frame of the control under the element name, with nothing else drawn.
  KeptLinkDrawing DrawLinkAs(std::string_view name, const KeptLinkInputs& in) {
    Fragments::Clear();
    Draw([&] {
      Library().TestEngineHookItems = true;
      // The same starting point for every element name; without it two drawings could differ by
      // their position alone.
      ImGui::SetCursorPos(ImVec2(0.0f, 0.0f));
      Link({.elementName = name,
            .text = in.text,
            .font = in.font,
            .letterSpacing = in.letterSpacing,
            .wrapWidth = in.width,
            .alignment = in.alignment});
    });
    KeptLinkDrawing drawing;
    drawing.rects = Fragments::rects;
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
      if (window->ParentWindow == nullptr || !window->Active) continue;
      for (const ImDrawVert& v : window->DrawList->VtxBuffer) {
        drawing.vertices.insert(drawing.vertices.end(),
                                {v.pos.x, v.pos.y, v.uv.x, v.uv.y, static_cast<float>(v.col)});
      }
    }
    return drawing;
  }

  void ExpectSame(const KeptLinkDrawing& got, const KeptLinkDrawing& want) {
    EXPECT_EQ(got.vertices, want.vertices);
    // An assertion that fails leaves only this helper, not the test that called it; here it keeps
    // the loop from indexing past the shorter list.
    ASSERT_EQ(got.rects.size(), want.rects.size());
    for (std::size_t i = 0; i < got.rects.size(); ++i) {
      EXPECT_EQ(got.rects[i].Min.x, want.rects[i].Min.x) << i;
      EXPECT_EQ(got.rects[i].Min.y, want.rects[i].Min.y) << i;
      EXPECT_EQ(got.rects[i].Max.x, want.rects[i].Max.x) << i;
      EXPECT_EQ(got.rects[i].Max.y, want.rects[i].Max.y) << i;
    }
  }

  // Narrower than the 560 pixels of the licence line test, with the same font and letter spacing.
  const KeptLinkInputs licence_{std::string(kLicence), kInter14, -0.0141f, 406.0f, 0.0f};
};

TEST_F(KeptMarkdownTest, AnUnchangedDrawingMeasuresNothingAndDrawsWhatAFreshOneDraws) {
  // The counter is compared before and after a drawing and not with fixed numbers, since other
  // drawings in the same process raise it too.
  std::uint64_t before = MarkdownFreshMeasures();
  const KeptLinkDrawing first = DrawLinkAs("Kept", licence_);
  EXPECT_GT(MarkdownFreshMeasures(), before);
  ASSERT_GE(first.rects.size(), 2u);
  for (int frame = 0; frame < 3; ++frame) {
    before = MarkdownFreshMeasures();
    const KeptLinkDrawing again = DrawLinkAs("Kept", licence_);
    // An unchanged counter shows that the whole drawing came from the kept layout, and the
    // comparison below that it is still exact to the vertex.
    EXPECT_EQ(MarkdownFreshMeasures(), before) << frame;
    ExpectSame(again, first);
  }
  // Another element keeps nothing yet: it measures, and draws the same.
  before = MarkdownFreshMeasures();
  ExpectSame(DrawLinkAs("Fresh", licence_), first);
  EXPECT_GT(MarkdownFreshMeasures(), before);
  // The links keep their elements and answer clicks.
  ASSERT_NE(StateOf({"Kept", "link_1"}), nullptr);
  EXPECT_EQ(StateOf({"Kept", "link_1"})->text, "обработкой персональных данных");
}

TEST_F(KeptMarkdownTest, EachChangedInputIsMeasuredAgainAndDrawsAsAFreshDrawing) {
  struct Case {
    const char* what;
    std::function<void(KeptLinkInputs&)> change;
  };
  const std::vector<Case> cases = {
      {"text",
       [](KeptLinkInputs& in) {
         in.text =
             "By pressing «Install» you accept the [licence agreement](License) and the "
             "[processing of personal data](PersonalData)";
       }},
      // "Н" to "Щ": as many bytes, another width.
      {"a letter", [](KeptLinkInputs& in) { in.text.replace(0, 2, "Щ"); }},
      {"width", [](KeptLinkInputs& in) { in.width = 250.0f; }},
      {"font", [](KeptLinkInputs& in) { in.font = kInter; }},
      {"letter spacing", [](KeptLinkInputs& in) { in.letterSpacing = 0.05f; }},
      {"alignment", [](KeptLinkInputs& in) { in.alignment = 0.5f; }},
      {"measures", [](KeptLinkInputs&) { ChangeTextMeasures(); }},
  };
  // Numbers the comparison elements Fresh0, Fresh1 and so on, so that each case is compared with
  // an element that has kept nothing from an earlier case.
  int fresh = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Drawn twice: the first drawing makes sure that the element keeps the layout of the base
    // inputs, the second is made from it.
    DrawLinkAs("Kept", licence_);
    const KeptLinkDrawing kept = DrawLinkAs("Kept", licence_);
    KeptLinkInputs changed = licence_;
    c.change(changed);
    std::uint64_t before = MarkdownFreshMeasures();
    const KeptLinkDrawing redrawn = DrawLinkAs("Kept", changed);
    // Holds for "measures" too, where no input differs: a change of the text measures alone must
    // make the kept layout be measured again.
    EXPECT_GT(MarkdownFreshMeasures(), before);
    // The changed drawing must match that of a new element, which would fail if a part of the old
    // layout were still used.
    ExpectSame(redrawn, DrawLinkAs("Fresh" + std::to_string(fresh++), changed));
    // Kept again from the next frame on.
    before = MarkdownFreshMeasures();
    ExpectSame(DrawLinkAs("Kept", changed), redrawn);
    EXPECT_EQ(MarkdownFreshMeasures(), before);
    // And back: the first inputs (after a new generation, the same ones) draw as before.
    before = MarkdownFreshMeasures();
    ExpectSame(DrawLinkAs("Kept", licence_), kept);
    // An element keeps the layout of its latest inputs only, so going back to the first ones
    // measures again. In the "measures" case the changed inputs equal the base ones, the layout
    // just kept still fits, and no new measurement is expected.
    if (std::string_view(c.what) != "measures") {
      EXPECT_GT(MarkdownFreshMeasures(), before);
    }
  }
}

}  // namespace
}  // namespace quor::appcore::ui
