// The welcome page's install directory block under the page harness, typing through the library's
// io: the press that turns the field into an input, the commits of Enter, Escape and a click
// elsewhere, the capacity, the path states' glyphs, colours and disabled parts, the warning's
// exclamation button and cloud, and the cut path's tooltip.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <set>
#include <string>
#include <vector>

#include "appcore/graphics/text_input.h"
#include "installer/pages/tests/support/page_harness.h"
#include "installer/pages/welcome_page.h"

namespace quor::shared::setup::web::installer::pages {
namespace {

// Drives the install path field of the welcome page through ImGui's input state and checks the
// drawn result, the edit state and the posted signals. The path has two homes: the model's
// directory, which a frame takes over when InstallPathChanged is set, and the text in fields_,
// which typing changes. A click on the field switches to edit mode, the next frame brings the
// input, and Enter, Escape or a click elsewhere ends it with a SetInstallPath. Posted() hands out
// the signals gathered so far and forgets them, so a bare call drops the noise of earlier steps.
constexpr std::string_view kPathFolderGlyph = "\xEE\xAD\x81";
constexpr std::string_view kPathLockedGlyph = "\xEE\x99\x87";

class InstallPathBlockTest : public testing::PageHarness {
 protected:
  // Brings the field to a known start: one frame takes over the path, then the signals of that
  // frame are delivered and discarded. Each test so begins with an empty recorder.
  void SetUp() override {
    PageHarness::SetUp();
    model_.WelcomeTitle = "Установка";
    SetModelPath("/opt/kavro");
    Draw();
    RunLogic();
    recorder_.Clear();
    // Lowered by hand once the path has been taken over, so that later frames keep what is typed
    // and do not go back to the model's path.
    model_.InstallPathChanged = false;
  }
  // The field shows the path only after the next frame. Tests that want to skip the model write to
  // fields_.SetPathText instead.
  void SetModelPath(std::string path) {
    model_.InstallDirectory = std::move(path);
    model_.InstallPathChanged = true;
  }
  std::function<void()> Page() {
    return [&] { DrawWelcomePage(Context()); };
  }
  void Draw() { RunFrame(Page()); }
  // Sets the raw key state, with the ImGui key translated to its native index by KeyMap. ImGui
  // finds presses by comparing frames, so a change without a frame after it goes unseen.
  static void Key(ImGuiKey key, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[io.KeyMap[key]] = down;
  }
  // One frame with the key down and one with it up: the first makes the press, the second lets a
  // later press of the same key count as new.
  void PressKey(ImGuiKey key) {
    Key(key, true);
    Draw();
    Key(key, false);
    Draw();
  }
  // The characters wait in ImGui's queue until the next frame, so one call makes exactly one
  // edited frame however long the text is.
  void Type(const char* text) {
    ImGui::GetIO().AddInputCharactersUTF8(text);
    Draw();
  }
  // A press on the field and the frame after it: edit mode with the input active.
  void BeginEditing() {
    ClickAt(Center("PathChild"), Page());
    Draw();
  }
};

TEST_F(InstallPathBlockTest, APressOpensTheInputWithTheCaretAndTypingOnlyAsksForFrames) {
  EXPECT_TRUE(Drew("/opt/kavro"));
  EXPECT_EQ(Find("##internal_input"), nullptr);
  BeginEditing();
  ASSERT_NE(Find("##internal_input"), nullptr);
  EXPECT_TRUE(fields_.PathEditMode);
  EXPECT_FALSE(fields_.PathFocusRequest) << "the focus request is used once";
  EXPECT_NE(appcore::ui::GetTextInputView().id, 0u) << "the caret is in the input";
  // Keyboard input goes to the input without a further click.
  Type("/a");
  Type("b");
  Draw();  // a frame without an edit asks for nothing
  // The field held "/opt/kavro" and the caret stood at its end, so "/a" and "b" are appended.
  EXPECT_EQ(fields_.PathText(), "/opt/kavro/ab");
  const std::vector<std::string> posted = Posted();
  EXPECT_EQ(CountOf(posted, "SetInstallPath"), 0);
  // Counted from the end of SetUp: two calls of Type give two redraws, and neither the opening
  // press nor the frame without an edit adds one. The path itself is not posted before a commit.
  EXPECT_EQ(posted.size(), 2u) << "one redraw per edited frame";
  for (const std::string& name : posted) EXPECT_NE(name.find("RedrawUiEvent"), std::string::npos);
}

// A quick typist: the first characters come with the frame in which the input takes the keyboard.
TEST_F(InstallPathBlockTest, TextTypedRightAfterThePressIsKeptWhole) {
  // The click is made step by step instead of through BeginEditing, whose last frame would pass
  // before the characters are queued. Here they arrive in that very frame.
  MouseAt(Center("PathChild"));
  Draw();
  MouseDown(true);
  Draw();
  MouseDown(false);
  Draw();
  ImGui::GetIO().AddInputCharactersUTF8("/x");
  Draw();
  Type("y");
  EXPECT_EQ(fields_.PathText(), "/opt/kavro/xy");
}

// The UI-testing layer types into the field by the input's record: its Id is the item the input
// reported with its place, and its text (a password elsewhere) is not in it.
TEST_F(InstallPathBlockTest, TheInputsRecordNamesTheReportedItemWithoutItsText) {
  BeginEditing();
  ASSERT_NE(Find("##internal_input"), nullptr);
  const appcore::ui::ElementState& input = State("##internal_input");
  ASSERT_TRUE(input.itemId);
  EXPECT_EQ(*input.itemId, appcore::ui::GetTextInputView().id);
  // Looks the place up by the item's id and compares it with the record, so that something that
  // finds the input by its record reaches the same rectangle.
  const std::optional<ImRect> place = ReportedPlace(*input.itemId);
  ASSERT_TRUE(place);
  ASSERT_TRUE(input.globalPosition && input.size);
  EXPECT_EQ(place->Min.x, input.globalPosition->x);
  EXPECT_EQ(place->Min.y, input.globalPosition->y);
  EXPECT_EQ(place->GetWidth(), input.size->x);
  EXPECT_EQ(place->GetHeight(), input.size->y);
  EXPECT_EQ(input.state, appcore::ui::kControlNormal);
  // The record carries no text, so the content of an input cannot be read from it.
  EXPECT_FALSE(input.text);
}

// Enter posts the typed path twice, a click elsewhere posts it once, and Escape drops the edit and
// posts the path from before it.
TEST_F(InstallPathBlockTest, EnterEscapeAndAClickElsewhereCommit) {
  enum class End { kEnter, kEscape, kClickElsewhere };
  struct Case {
    std::string name;
    End end;
    std::vector<std::string> commits;
  };
  const Case cases[] = {
      {"Enter", End::kEnter, {"SetInstallPath:/opt/kavro/x", "SetInstallPath:/opt/kavro/x"}},
      {"Escape", End::kEscape, {"SetInstallPath:/opt/kavro"}},
      {"click elsewhere", End::kClickElsewhere, {"SetInstallPath:/opt/kavro/x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the text back for each case; without it the second case would start from
    // "/opt/kavro/x".
    fields_.SetPathText("/opt/kavro");
    BeginEditing();
    Type("/x");
    // Drops the redraws from typing, so that what follows comes from the ending alone.
    Posted();
    switch (c.end) {
      case End::kEnter:
        PressKey(ImGuiKey_Enter);
        break;
      case End::kEscape:
        PressKey(ImGuiKey_Escape);
        break;
      case End::kClickElsewhere:
        // A point 100 above the block and so outside the field; the click takes the keyboard from
        // the input.
        ClickAt(ImVec2(Min("InstallPath").x + 300, Min("InstallPath").y - 100), Page());
        break;
    }
    std::vector<std::string> posted = Posted();
    // Redraw requests may come with the commit; only the commits and their number are compared.
    std::erase_if(posted, [](const std::string& n) { return !n.starts_with("SetInstallPath"); });
    EXPECT_EQ(posted, c.commits);
    EXPECT_FALSE(fields_.PathEditMode);
    // Edit mode is already off, but the input was still drawn in the frame that ended it. It takes
    // one more frame for the display to return.
    Draw();
    EXPECT_EQ(Find("##internal_input"), nullptr) << "display mode again";
  }
}

// In ImGui pressing and releasing Alt can move the keyboard to the menu layer, which would take it
// from the input and commit a half-typed path. The last frame is there to catch a change that
// comes late.
TEST_F(InstallPathBlockTest, AltWhileTypingKeepsTheInputActive) {
  BeginEditing();
  ImGuiIO& io = ImGui::GetIO();
  io.KeyAlt = true;
  Draw();
  io.KeyAlt = false;
  Draw();
  Draw();
  EXPECT_NE(appcore::ui::GetTextInputView().id, 0u);
  EXPECT_TRUE(fields_.PathEditMode);
  EXPECT_EQ(CountOf(Posted(), "SetInstallPath"), 0);
}

// Two limits are tried: a full field refuses one more byte, and a paste that is too long is
// shortened rather than refused.
TEST_F(InstallPathBlockTest, TheInputHolds4095BytesAndCutsAPasteOnAWholeCharacter) {
  SetModelPath(std::string(4095, 'a'));
  Draw();
  model_.InstallPathChanged = false;
  BeginEditing();
  Type("b");
  EXPECT_EQ(fields_.PathText().size(), 4095u);
  EXPECT_EQ(fields_.PathText().back(), 'a');

  // Leaves edit mode first, so that the emptied text is picked up by a newly opened input and not
  // by the one still active.
  PressKey(ImGuiKey_Escape);
  fields_.SetPathText("");
  BeginEditing();
  std::string cyrillic;
  for (int i = 0; i < 2500; ++i) cyrillic += "я";
  // Two bytes for each letter, 5000 in all. At most 2047 whole letters, 4094 bytes, fit into 4095;
  // a cut at the byte limit would leave half a letter.
  ASSERT_EQ(cyrillic.size(), 5000u);
  Type(cyrillic.c_str());
  const std::string_view text = fields_.PathText();
  EXPECT_LE(text.size(), 4095u);
  // Guards against a paste that was dropped altogether, which the upper limit alone would let
  // pass.
  EXPECT_GT(text.size(), 4000u);
  EXPECT_EQ(text.size() % 2, 0u) << "never half a character";
  EXPECT_EQ(text.substr(text.size() - 2), "я");
}

// Two different flags lead to the fixed state, a reinstall and a path that may not be chosen.
// Fixed, the underline keeps its colour under the pointer and neither the field nor the folder
// button reacts; an invalid path stays editable.
TEST_F(InstallPathBlockTest, EachPathStateHasItsGlyphUnderlineAndDisabledParts) {
  struct Case {
    std::string name;
    std::function<void(WindowModel&)> set;
    std::int32_t state;
    std::string_view glyph;
    ImU32 idle;
    ImU32 hovered;
    bool press_edits;
  };
  using testing::BackgroundColor;
  using testing::IconColor;
  const Case cases[] = {
      {"changeable", [](WindowModel&) {}, kPathChangeable, kPathFolderGlyph,
       IconColor("label_icon-color"), IconColor("label_hover_icon-color"), true},
      {"update", [](WindowModel& m) { m.Reinstall = true; }, kPathFixed, kPathLockedGlyph,
       BackgroundColor("contrast_pale_active_background-color"),
       BackgroundColor("contrast_pale_active_background-color"), false},
      {"not changeable", [](WindowModel& m) { m.CanSelectInstallPath = false; }, kPathFixed,
       kPathLockedGlyph, BackgroundColor("contrast_pale_active_background-color"),
       BackgroundColor("contrast_pale_active_background-color"), false},
      {"invalid", [](WindowModel& m) { m.InstallPathValid = false; }, kPathWarning,
       kPathFolderGlyph, IconColor("danger_icon-color"), IconColor("danger_hover_icon-color"),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes at most one flag, so all of them are reset here, or the fixed state of one
    // case would carry over into the next.
    model_.Reinstall = false;
    model_.CanSelectInstallPath = true;
    model_.InstallPathValid = true;
    fields_.PathEditMode = false;
    c.set(model_);
    ASSERT_EQ(WelcomePathState(model_), c.state);
    // The pointer rests in the window's corner, away from the field, so that the idle colour is
    // what gets drawn.
    MouseAt(ImVec2(1, 1));
    Draw();
    Draw();
    EXPECT_TRUE(Drew(c.glyph));
    const ImVec2 min = Min("PathChild");
    const ImVec2 max = Max("PathChild");
    // Only a strip from 2 px above the field's lower edge to 1 px below it is searched, which
    // keeps the colours of the text and the icon out of the result.
    const ImVec2 line_min(min.x, max.y - 2);
    EXPECT_TRUE(ColorsIn(line_min, ImVec2(max.x, max.y + 1)).contains(c.idle));
    MouseAt(Center("PathChild"));
    Draw();
    Draw();
    EXPECT_TRUE(ColorsIn(line_min, ImVec2(max.x, max.y + 1)).contains(c.hovered));
    EXPECT_EQ(Find("DangerExclamationButton") != nullptr, c.state == kPathWarning);
    Posted();
    ClickAt(Center("PathChild"), Page());
    Draw();
    EXPECT_EQ(fields_.PathEditMode, c.press_edits);
    EXPECT_EQ(CountOf(Posted(), "SetInstallPath"), 0);
    // The field is left before the folder button is tried, and the commit that Escape posts is
    // dropped with it.
    if (fields_.PathEditMode) {
      PressKey(ImGuiKey_Escape);
      Posted();
    }
    ClickAt(Center("SelectFolderButton"), Page());
    // The button answers in the warning state too, so a wrong path can be replaced by choosing
    // another folder.
    EXPECT_EQ(CountOf(Posted(), "SelectFolderClickedEvent"), c.state == kPathFixed ? 0 : 1);
  }
}

// The select button shows its state's icon, the folder or the lock, as the atlas's glyph of that
// code point drawn whole: one quad with the glyph's texture corners and full extent, inside the
// clip rectangle. A glyph missing from the atlas draws the font's fallback, and an icon wider than
// its button drawn cut to an ellipsis draws the fallback glyph for the dots: neither passes.
TEST_F(InstallPathBlockTest, TheSelectButtonDrawsItsStatesIconWholeFromTheAtlas) {
  struct Case {
    const char* name;
    std::function<void(WindowModel&)> set;
    ImWchar code_point;
    ImU32 color;
  };
  // An invalid path does not colour the button: it keeps the ordinary icon colour, while the
  // field's underline turns to the danger colour. The lock takes the placeholder's colour.
  const Case cases[] = {
      {"changeable", [](WindowModel&) {}, 0xEB41, testing::IconColor("label_icon-color")},
      {"invalid", [](WindowModel& m) { m.InstallPathValid = false; }, 0xEB41,
       testing::IconColor("label_icon-color")},
      {"not changeable", [](WindowModel& m) { m.CanSelectInstallPath = false; }, 0xE647,
       testing::TextColor("place_holder_input_text-color")},
  };
  const ImFont* font =
      gui_->Interface().GetFontCache().fonts.at(appcore::ui::FontDescription{"QUOR_ICONS", 20});
  ASSERT_NE(font, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model_.CanSelectInstallPath = true;
    model_.InstallPathValid = true;
    c.set(model_);
    MouseAt(ImVec2(1, 1));
    Draw();
    Draw();
    // Asks without the fallback, so a missing icon gives null here instead of a substitute glyph
    // that would then be compared with itself.
    const ImFontGlyph* glyph = font->FindGlyphNoFallback(c.code_point);
    ASSERT_NE(glyph, nullptr) << "the icon is not in the atlas";
    // The textured vertices of the button's colour around the button, with their clip rectangles.
    const ImVec2 min(Min("SelectFolderButton").x - 3, Min("SelectFolderButton").y - 3);
    const ImVec2 max(Max("SelectFolderButton").x + 3, Max("SelectFolderButton").y + 3);
    // ImGui draws untextured shapes with the atlas's white pixel. Vertices at that point are lines
    // or fills, not the icon, and are skipped below.
    const ImVec2 white = font->ContainerAtlas->TexUvWhitePixel;
    // Starts inside out, with the minimum above the maximum, so the first point added sets both
    // corners. The texture rectangle starts from the same value.
    ImRect drawn(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
    ImRect uv = drawn;
    // A quad is two triangles and so six indices on four vertices; the set of pointers counts each
    // vertex once.
    std::set<const ImDrawVert*> vertices;
    const ImDrawData* data = gui_->Interface().GetDrawData();
    ASSERT_NE(data, nullptr);
    for (int l = 0; l < data->CmdListsCount; ++l) {
      const ImDrawList& list = *data->CmdLists[l];
      for (const ImDrawCmd& command : list.CmdBuffer) {
        for (unsigned i = command.IdxOffset; i < command.IdxOffset + command.ElemCount; ++i) {
          // Indices are relative to the command's own vertex offset; without it, a command with an
          // offset would read the vertices of another.
          const ImDrawVert& v = list.VtxBuffer[command.VtxOffset + list.IdxBuffer[i]];
          if (v.col != c.color || (v.uv.x == white.x && v.uv.y == white.y) || v.pos.x < min.x ||
              v.pos.y < min.y || v.pos.x > max.x || v.pos.y > max.y) {
            continue;
          }
          vertices.insert(&v);
          drawn.Add(v.pos);
          uv.Add(v.uv);
          const ImRect clip(command.ClipRect);
          EXPECT_TRUE(clip.Contains(v.pos)) << "cut at " << v.pos.x << "," << v.pos.y;
        }
      }
    }
    EXPECT_EQ(vertices.size(), 4u) << "one quad";
    EXPECT_EQ(uv.Min.x, glyph->U0);
    EXPECT_EQ(uv.Min.y, glyph->V0);
    EXPECT_EQ(uv.Max.x, glyph->U1);
    EXPECT_EQ(uv.Max.y, glyph->V1);
    // The drawn size equals the glyph's own size in the atlas, so the icon is neither scaled nor
    // cut.
    EXPECT_FLOAT_EQ(drawn.GetWidth(), glyph->X1 - glyph->X0);
    EXPECT_FLOAT_EQ(drawn.GetHeight(), glyph->Y1 - glyph->Y0);
  }
}

TEST_F(InstallPathBlockTest, TheExclamationButtonSitsInTheFreedRoomAndTogglesTheCloud) {
  model_.InstallPathValid = false;
  model_.InstallPathWarning = "Максимальная длина пути - 200 символов";
  MouseAt(ImVec2(1, 1));
  Draw();
  const ImVec2 field = Local("PathChild");
  const ImVec2 button = Local("DangerExclamationButton");
  // The field is 530 wide and 32 high. The button starts 26 before its right end, at 504, and
  // being 20 high it sits 6 below the top.
  EXPECT_EQ(button.x - field.x, 530 - 26);
  EXPECT_EQ(button.y - field.y, (32 - 20) / 2);
  // The underline under the button, from m.x − 28.5.
  const ImVec4 line = BoxOfColor(testing::IconColor("danger_icon-color"),
                                 ImVec2(Min("PathChild").x + 500, Max("PathChild").y - 2),
                                 ImVec2(Max("PathChild").x + 1, Max("PathChild").y + 1));
  EXPECT_NEAR(line.x, Min("PathChild").x + 530 - 28.5f, 0.6f);

  const std::string tip = "Нажмите, чтобы показать подробности";
  MouseAt(Center("DangerExclamationButton"));
  Draw();
  Draw();
  EXPECT_TRUE(Drew(tip));
  MouseDown(true);
  Draw();
  EXPECT_FALSE(Drew(tip)) << "no tooltip while held";
  MouseDown(false);
  Draw();
  // One click posts one request to show the cloud. The earlier hovering and holding add nothing to
  // the list.
  EXPECT_EQ(Posted(), (std::vector<std::string>{"ShowDangerCloud:true"}));

  // The click only posts; the test sets the model's flag itself, in place of whatever handles the
  // signal. With the flag set the same button asks to hide the cloud.
  model_.DangerCloudShown = true;
  RunFrames(Page(), 3);
  ASSERT_NE(Find("DangerCloudInfo"), nullptr);
  EXPECT_TRUE(Drew(model_.InstallPathWarning));
  ClickAt(Center("DangerExclamationButton"), Page());
  EXPECT_EQ(Posted(), (std::vector<std::string>{"ShowDangerCloud:false"}));
}

TEST_F(InstallPathBlockTest, ACutPathShowsItsFullTextAsWrittenInATooltip) {
  for (bool fixed : {false, true}) {
    SCOPED_TRACE(fixed);
    model_.Reinstall = fixed;
    // 96 characters, too long for the field, with printf codes near the front: both the field and
    // the tooltip have to show them as they are.
    const std::string path = "/opt/%n%s%s/" + std::string(80, 'x') + "/end";
    fields_.SetPathText(path);
    MouseAt(ImVec2(1, 1));
    Draw();
    // The label is recorded with its full text even though it is drawn cut, so the field alone
    // counts as one and the tooltip as the second.
    EXPECT_EQ(std::count(Labels().begin(), Labels().end(), path), 1);
    MouseAt(Center("PathChild"));
    Draw();
    Draw();
    EXPECT_EQ(std::count(Labels().begin(), Labels().end(), path), 2) << "the text and its tooltip";
  }
  // The pointer is on the field as before, but this path fits, so the hover brings up no second
  // copy.
  fields_.SetPathText("/opt/short");
  MouseAt(Center("PathChild"));
  Draw();
  Draw();
  EXPECT_EQ(std::count(Labels().begin(), Labels().end(), "/opt/short"), 1) << "no tooltip";
}

}  // namespace
}  // namespace quor::shared::setup::web::installer::pages
