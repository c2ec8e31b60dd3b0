// The proxy menu in the page harness: its layout and place, the take-over of the stored texts,
// the fields' character filters, focus requests and underlines, the order of an edit and leaving
// a field, the masked password, and the signals of its options, type radios and close button.
#include "installer/pages/proxy_menu.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "appcore/graphics/text_input.h"
#include "core/log/log_pipeline.h"
#include "core/log/tests/support/captured_log.h"
#include "installer/pages/tests/support/page_harness.h"

namespace quor::shared::setup::web::installer::pages {
namespace {

using testing::BorderColor;
using testing::IconColor;

// Key of the popup's own state, and the first part of the full paths built for the radio rows,
// since several of them end in the same RadioButton.
constexpr char kProxyMenuName[] = "popup#ProxyMenu";

// No controller runs here. Drawing the menu only reads the model and posts signals, so each test
// plays the controller by setting the model's fields between frames. Posted() gives what came
// since its previous call, so a bare Posted() discards earlier signals before the step under test.
class ProxyMenuTest : public testing::PageHarness {
 protected:
  void SetUp() override {
    PageHarness::SetUp();
    // No focus request unless a test makes one.
    model_.ProxyFocusInput = 7;
  }

  // Context() is built inside the call, so each frame sees the model as the test last left it.
  std::function<void()> Menu() {
    return [this] { DrawProxyMenu(Context()); };
  }
  void Draw() { RunFrame(Menu()); }
  // The link followed, the opening frames, then the controller's answers.
  void OpenMenu() {
    // The request stays set for two frames while the inputs count as not loaded, so the model's
    // texts go into the field buffers here; a test that wants stored texts sets them before this
    // call. Once ProxyInputsLoaded is true, later changes to the model's texts no longer reach the
    // buffers. The last call drops the opening's own signals.
    model_.ProxyMenuOpenRequest = true;
    model_.ProxyMenuCloseRequest = false;
    RunFrames(Menu(), 2);
    model_.ProxyMenuOpenRequest = false;
    model_.ProxyInputsLoaded = true;
    RunFrames(Menu(), 3);
    Posted();
  }
  // Option 0 is the one whose fields can be edited. The option and the disabled flag are separate
  // model fields, so both are set here to agree.
  void EnableInputs() {
    model_.ProxyOption = 0;
    model_.ProxyInputsDisabled = false;
  }
  // The header is found only when the last drawn frame contained the popup, so a frame must be
  // drawn after a request before asking.
  bool Open() const { return Find("HeaderChild") != nullptr; }
  // KeysDown is indexed by the backend's key numbers, hence the lookup through KeyMap. The state
  // lasts until it is changed, so each press needs its own release.
  static void Key(ImGuiKey key, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[io.KeyMap[key]] = down;
  }
  // The characters wait in ImGui's queue for the next frame, and that frame's active field takes
  // them. With no active field they are lost, so a test calls Activate or makes a focus request
  // first.
  void Type(const char* text) {
    ImGui::GetIO().AddInputCharactersUTF8(text);
    Draw();
  }
  // Ctrl held with the key for one frame, then both released.
  void Shortcut(ImGuiKey key) {
    // The frame drawn after the release lets the next shortcut count as a new press and not as a
    // key still held.
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = true;
    Key(key, true);
    Draw();
    Key(key, false);
    io.KeyCtrl = false;
    Draw();
  }
  // A click into the field: it takes the keyboard.
  void Activate(std::string_view field) {
    ClickAt(Center(field), Menu());
    Draw();
  }
  // A click on the popup's empty bottom strip: the active field is left.
  void LeaveField() {
    // The credentials end at y 302 and the popup at 318, so a click at (340, 310) is inside the
    // popup but on no control.
    const ImVec2 popup = State(kProxyMenuName).globalPosition.value_or(ImVec2(0, 0));
    ClickAt(ImVec2(popup.x + 340, popup.y + 310), Menu());
    Draw();
  }
  // Reads up to the first zero byte, which is why tests empty a field by zeroing only its first
  // byte.
  std::string Buffer(int index) const { return fields_.ProxyBuffers[index].data(); }
  ImVec2 PopupOrigin() const { return State(kProxyMenuName).globalPosition.value_or(ImVec2()); }
  // Min is in window coordinates; taking away the popup's origin makes the result independent of
  // the anchor.
  ImVec2 InPopup(std::string_view name) const {
    const ImVec2 origin = PopupOrigin();
    return ImVec2(Min(name).x - origin.x, Min(name).y - origin.y);
  }
  // Looks for the exact colour anywhere in the field's lowest 1.5 px, so the text above cannot be
  // taken for the underline.
  bool UnderlinedIn(std::string_view field, ImU32 colour) const {
    return ColorsIn(ImVec2(Min(field).x, Max(field).y - 1.5f), Max(field)).contains(colour);
  }
};

TEST_F(ProxyMenuTest, TheBlocksStandWhereTheyShouldAndThePopupIs350By318) {
  model_.ProxyMenuAnchor = {20, 30};
  OpenMenu();
  ASSERT_TRUE(Open());
  struct Place {
    const char* name;
    ImVec2 at;
  };
  for (const Place& place :
       {Place{"HeaderChild", {0, 0}}, Place{"ProxyOptionChild", {12, 44}},
        Place{"SystemProxyChild", {12, 48}}, Place{"DisableProxyChild", {12, 76}},
        Place{"ProxyServerChild", {12, 104}}, Place{"InputServerPortChild", {12, 140}},
        Place{"ProxyTypeChild", {12, 180}}, Place{"AuthChild", {12, 220}}}) {
    SCOPED_TRACE(place.name);
    EXPECT_FLOAT_EQ(InPopup(place.name).x, place.at.x);
    EXPECT_FLOAT_EQ(InPopup(place.name).y, place.at.y);
  }
  const appcore::ui::ElementState& popup = State(kProxyMenuName);
  ASSERT_TRUE(popup.size);
  EXPECT_FLOAT_EQ(popup.size->x, 350);
  EXPECT_FLOAT_EQ(popup.size->y, 318) << "the spacer's 16 px after the credentials at 302";
  // The anchor moved by (160, 46).
  EXPECT_FLOAT_EQ(PopupOrigin().x, 180);
  EXPECT_FLOAT_EQ(PopupOrigin().y, 76);
  // Near the window's corner it is moved back inside, whole, with the popups' 18 px from the
  // edges.
  model_.ProxyMenuAnchor = {5000, 5000};
  RunFrames(Menu(), 2);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // The far corner is compared, origin plus size, so both the popup's full size and the 18 px
  // margin have to hold.
  EXPECT_FLOAT_EQ(PopupOrigin().x + 350, viewport->Pos.x + viewport->Size.x - 18);
  EXPECT_FLOAT_EQ(PopupOrigin().y + 318, viewport->Pos.y + viewport->Size.y - 18);
}

TEST_F(ProxyMenuTest, OpeningPostsShowedAndARedrawOnceAndTheCloseButtonAsksToClose) {
  model_.ProxyInputsLoaded = true;
  model_.ProxyMenuOpenRequest = true;
  RunFrames(Menu(), 3);
  std::vector<std::string> posted = Posted();
  EXPECT_EQ(CountOf(posted, "ProxyMenuShowed"), 1) << "the request still set opens it once";
  EXPECT_GE(CountOf(posted, "quor::appcore::Events::System::RedrawUiEvent"), 1);
  model_.ProxyMenuOpenRequest = false;
  Draw();
  Posted();
  ClickAt(Center("CloseButton"), Menu());
  // The button only posts its signal. The menu stays open until the model carries the close
  // request, which the next lines set as the controller would.
  EXPECT_EQ(Posted(), (std::vector<std::string>{"CloseProxyMenu"}));
  model_.ProxyMenuCloseRequest = true;
  RunFrames(Menu(), 2);
  EXPECT_FALSE(Open());
  // Two frames were drawn with the close request set, yet one redraw is expected: closing happens
  // once, however long the request stays.
  EXPECT_EQ(Posted(), (std::vector<std::string>{"quor::appcore::Events::System::RedrawUiEvent"}));
}

TEST_F(ProxyMenuTest, TheStoredTextsAreTakenOverAtTheFirstOpeningOnly) {
  model_.ProxyServer = "proxy.example";
  model_.ProxyPort = "3128";
  model_.ProxyLogin = "user";
  model_.ProxyPassword = "pa55";
  // Closed and not asked for: nothing is taken.
  Draw();
  EXPECT_EQ(Buffer(0), "");
  model_.ProxyMenuOpenRequest = true;
  RunFrames(Menu(), 3);
  EXPECT_EQ(Buffer(0), "proxy.example");
  EXPECT_EQ(Buffer(1), "3128");
  EXPECT_EQ(Buffer(2), "user");
  EXPECT_EQ(Buffer(3), "pa55");
  EXPECT_EQ(CountOf(Posted(), "ResetStorageInit"), 3) << "every frame until it is handled";
  model_.ProxyInputsLoaded = true;
  model_.ProxyMenuOpenRequest = false;
  Draw();
  EXPECT_EQ(CountOf(Posted(), "ResetStorageInit"), 0);

  // Typed since; the model reloaded from the stored choice at the next opening.
  EnableInputs();
  Activate("##server");
  // Held for a single frame, so exactly one character goes: "proxy.example" becomes
  // "proxy.exampl".
  Key(ImGuiKey_Backspace, true);
  Draw();
  Key(ImGuiKey_Backspace, false);
  Draw();
  // The model and the buffer now differ. As ProxyInputsLoaded is still true, the reopening must
  // keep the typed text and not bring in "other.example".
  model_.ProxyServer = "other.example";
  model_.ProxyMenuCloseRequest = true;
  RunFrames(Menu(), 2);
  model_.ProxyMenuCloseRequest = false;
  model_.ProxyMenuOpenRequest = true;
  RunFrames(Menu(), 2);
  EXPECT_EQ(Buffer(0), "proxy.exampl");
  EXPECT_EQ(CountOf(Posted(), "ResetStorageInit"), 0);
}

TEST_F(ProxyMenuTest, AStoredTextTooLongForItsFieldIsCutOnAWholeCharacterWithOneWarning) {
  auto captured = std::make_shared<testing_support::CapturedLog>();
  auto pipeline = std::make_shared<log::Pipeline>();
  pipeline->Add(std::make_unique<testing_support::CaptureSink>(captured));
  // The log holder is global, so an empty pipeline is put back right after the frames, before the
  // checks, and later tests do not write into this capture.
  log::GetLogPipelineHolder().Replace(std::move(pipeline));
  // 5,000 bytes of two-byte letters after two ASCII bytes: byte 4095 is the middle of a letter.
  std::string login = "uu";
  while (login.size() < 5000) login += "ж";
  model_.ProxyLogin = login;
  model_.ProxyPassword = "s3cr3t";
  model_.ProxyMenuOpenRequest = true;
  // The inputs stay unloaded for all four frames, so the single warning counted below also shows
  // that it is not repeated per frame.
  RunFrames(Menu(), 4);
  log::GetLogPipelineHolder().Replace(std::make_shared<log::Pipeline>());
  EXPECT_EQ(Buffer(2).size(), 4094u);
  EXPECT_TRUE(Buffer(2) == login.substr(0, 4094)) << "cut before the letter it would split";
  EXPECT_EQ(captured->Count(L"is longer than its field takes"), 1u);
  EXPECT_EQ(captured->Count(L"login"), 1u) << "the field is named";
  EXPECT_EQ(captured->Count(L"жж"), 0u) << "never the text";
  EXPECT_EQ(captured->Count(L"s3cr3t"), 0u);
  EXPECT_TRUE(Open());
}

TEST_F(ProxyMenuTest, TheServerTakesHostCharactersAndThePortDigitsTypedOrPasted) {
  struct Case {
    const char* field;
    int index;
    const char* input;
    const char* kept;
  };
  // Filtering is by character, and the rest closes up: the first server text loses the slash, the
  // at sign, the underscore, the space and both non-ASCII letters, while colons stay. The port
  // keeps digits alone, so its text ends as 3128.
  const Case cases[] = {
      {"##server", 0, "a:b/c@d_e f\xC3\xA9g\xD0\xB6h", "a:bcdefgh"},
      {"##server", 0, "Proxy-1.example", "Proxy-1.example"},
      // An IPv6 address in brackets.
      {"##server", 0, "[fd00::1]", "[fd00::1]"},
      {"##port", 1, "3a1:2 8\xD0\xB6-.", "3128"},
  };
  model_.ProxyServer = "x";
  model_.ProxyPort = "1";
  OpenMenu();
  EnableInputs();
  for (const bool pasted : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.input << (pasted ? " pasted" : " typed"));
      // Emptied while no field is active; LeaveField at the end of each round keeps this true for
      // the next one.
      fields_.ProxyBuffers[c.index][0] = '\0';
      Activate(c.field);
      if (pasted) {
        ImGui::SetClipboardText(c.input);
        Shortcut(ImGuiKey_V);
      } else {
        Type(c.input);
      }
      EXPECT_EQ(Buffer(c.index), c.kept);
      LeaveField();
      Posted();
    }
  }
}

TEST_F(ProxyMenuTest, AFocusRequestFocusesItsFieldAndIsAnsweredAlsoWhileDisabled) {
  OpenMenu();
  // Disabled: the request is still made and answered.
  model_.ProxyFocusInput = 0;
  // The inputs have not been enabled yet, so this frame shows that the answer does not depend on
  // the field being editable.
  Draw();
  EXPECT_GE(CountOf(Posted(), "InputFocused"), 1);
  model_.ProxyFocusInput = 7;
  Draw();
  Type("x");
  EXPECT_EQ(Buffer(0), "") << "no typing reaches a disabled field";
  Posted();
  for (const int index : {0, 1}) {
    SCOPED_TRACE(index);
    LeaveField();
    EnableInputs();
    fields_.ProxyBuffers[0][0] = fields_.ProxyBuffers[1][0] = '\0';
    model_.ProxyFocusInput = index;
    Draw();
    std::vector<std::string> posted = Posted();
    EXPECT_EQ(CountOf(posted, "InputFocused"), 1);
    // This is the controller's reply to InputFocused: 7 matches neither field, so the request is
    // over and the signal must stop.
    model_.ProxyFocusInput = 7;
    Draw();
    Draw();
    // A digit passes both the server's and the port's filter, so the same key works for either
    // index.
    Type("7");
    EXPECT_EQ(Buffer(index), "7") << "the field of the request has the keyboard";
    EXPECT_EQ(Buffer(1 - index), "");
    EXPECT_EQ(CountOf(Posted(), "InputFocused"), 0) << "no more once answered";
  }
}

TEST_F(ProxyMenuTest, TheUnderlineShowsDisabledDangerHoverAndTheTooltipOnlyOnABadField) {
  struct Case {
    const char* name;
    int option;
    const char* server;
    const char* port;
    bool hovered;
    const char* field;
    ImU32 underline;
    const char* tooltip;
  };
  const ImU32 danger = IconColor("danger_underline-color");
  // A refused value: the error colour itself.
  const ImU32 refused = IconColor("danger_icon-color");
  const ImU32 plain = BorderColor("unaccented_border-color");
  const ImU32 hover = BorderColor("unaccented_hover_border-color");
  const ImU32 disabled = BorderColor("disabled_border-color");
  const char* bad_server = "Неверный адрес прокси-сервера";
  const char* bad_port = "Порт — число от 1 до 65535";
  // The rows fix the precedence: disabled wins over everything, then empty, then a refused value,
  // then hover, then plain. The bad values sit just past the limits: 256 in an address part, ports
  // 0 and 65536. The last two rows show that a bad server or port leaves the other fields'
  // underlines alone.
  const Case cases[] = {
      {"disabled, empty", 1, "", "", false, "##server", disabled, nullptr},
      {"disabled, bad, hovered", 2, "a_b", "0", true, "##port", disabled, nullptr},
      {"empty server", 0, "", "3128", false, "##server", danger, nullptr},
      {"empty port", 0, "proxy", "", false, "##port", danger, nullptr},
      {"empty server, hovered", 0, "", "3128", true, "##server", danger, nullptr},
      {"bad server", 0, "1.2.3.256", "3128", true, "##server", refused, bad_server},
      {"bad port 0", 0, "proxy", "0", true, "##port", refused, bad_port},
      {"bad port 65536", 0, "proxy", "65536", true, "##port", refused, bad_port},
      {"bad port, not hovered", 0, "proxy", "99999", false, "##port", refused, nullptr},
      {"good server", 0, "proxy", "3128", false, "##server", plain, nullptr},
      {"good server, hovered", 0, "proxy", "3128", true, "##server", hover, nullptr},
      {"good port, hovered", 0, "proxy", "3128", true, "##port", hover, nullptr},
      {"user name with a bad server", 0, "", "", false, "##username", plain, nullptr},
      {"password with a bad port", 0, "proxy", "0", true, "##password", hover, nullptr},
  };
  OpenMenu();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model_.ProxyOption = c.option;
    model_.ProxyInputsDisabled = c.option != 0;
    model_.ProxyServer = c.server;
    model_.ProxyPort = c.port;
    // The pointer leaves first, so neither hover nor a tooltip carries over from the previous
    // case.
    MouseAt(ImVec2(-100, -100));
    RunFrames(Menu(), 2);
    if (c.hovered) {
      MouseAt(Center(c.field));
      RunFrames(Menu(), 2);
    }
    EXPECT_TRUE(UnderlinedIn(c.field, c.underline)) << testing::DescribeColor(c.underline);
    // Finding the expected colour is not enough, since two underlines could be drawn over each
    // other; the other four must be absent.
    for (const ImU32 other : {danger, refused, plain, hover, disabled}) {
      if (other != c.underline) {
        EXPECT_FALSE(UnderlinedIn(c.field, other)) << testing::DescribeColor(other);
      }
    }
    for (const char* tooltip : {bad_server, bad_port}) {
      EXPECT_EQ(Drew(tooltip), c.tooltip != nullptr && std::string_view(tooltip) == c.tooltip)
          << tooltip;
    }
  }
}

TEST_F(ProxyMenuTest, AnEditAndLeavingInOneFramePostTheTextFirst) {
  OpenMenu();
  EnableInputs();
  Activate("##port");
  Posted();
  // The character and Enter, which ends the input, in the same frame.
  ImGui::GetIO().AddInputCharactersUTF8("8");
  Key(ImGuiKey_Enter, true);
  Draw();
  Key(ImGuiKey_Enter, false);
  Draw();
  std::vector<std::string> posted = Posted();
  // Redraws and other signals are dropped and the order of the rest is kept. The text has to come
  // first, so that whoever handles InputDeactivated already has the new value.
  std::erase_if(posted, [](const std::string& n) { return !n.starts_with("Input"); });
  EXPECT_EQ(posted, (std::vector<std::string>{"InputChanged:1,8", "InputDeactivated"}));
}

TEST_F(ProxyMenuTest, ThePasswordShowsAsBulletsAndIsNeitherCopiedNorCut) {
  OpenMenu();
  EnableInputs();
  // Writes straight into the password buffer, terminator included, and measures the width of the
  // pixels in the text colour inside the field.
  const auto text_width = [&](const char* password) {
    fields_.ProxyBuffers[3][0] = '\0';
    std::copy_n(password, std::strlen(password) + 1, fields_.ProxyBuffers[3].begin());
    RunFrames(Menu(), 2);
    const ImVec4 box =
        BoxOfColor(testing::TextColor("text-color"), Min("##password"), Max("##password"));
    return box.z - box.x;
  };
  // Masked, a narrow and a wide text of one length take the same room.
  const float narrow = text_width("iiii");
  const float wide = text_width("WWWW");
  // Without this, two empty boxes would also pass as equal widths.
  EXPECT_GT(narrow, 0);
  EXPECT_FLOAT_EQ(narrow, wide);
  Activate("##password");
  ImGui::SetClipboardText("clipboard");
  // Everything is selected first, so copy and cut have something to act on. The clipboard must
  // then still hold the marker text, and the buffer all four letters, as a cut that removed them
  // would lose the password.
  Shortcut(ImGuiKey_A);
  Shortcut(ImGuiKey_C);
  Shortcut(ImGuiKey_X);
  EXPECT_STREQ(ImGui::GetClipboardText(), "clipboard");
  EXPECT_EQ(Buffer(3), "WWWW");
}

TEST_F(ProxyMenuTest, OneClickReachesWhatIsDrawnAboveTheFieldHoldingTheKeyboard) {
  // As a run opens the menu: the server field takes the keyboard while disabled.
  model_.ProxyFocusInput = 0;
  OpenMenu();
  model_.ProxyFocusInput = 7;
  Draw();
  ASSERT_NE(appcore::ui::GetTextInputView().id, 0u) << "the server field holds the keyboard";
  const std::string row =
      std::string(kProxyMenuName) + "/ProxyOptionChild/ProxyServerChild/ProxyServer/RadioButton";
  ClickAt(Center(row), Menu());
  EXPECT_EQ(CountOf(Posted(), "ProxyOptionClicked:0"), 1);

  // From the password up to the port, which takes the typing.
  EnableInputs();
  Activate("##password");
  Activate("##port");
  Type("8");
  // One click moved the keyboard: the digit is in the port, and the password field, active just
  // before, got nothing.
  EXPECT_EQ(Buffer(1), "8");
  EXPECT_EQ(Buffer(3), "");

  // From the password to the header's close button.
  Activate("##password");
  Posted();
  ClickAt(Center("CloseButton"), Menu());
  EXPECT_EQ(CountOf(Posted(), "CloseProxyMenu"), 1);
}

TEST_F(ProxyMenuTest, AClickWhileTheFocusRequestIsUnansweredStillReachesItsRow) {
  // A busy controller answers the opening's focus request late: the click on an option must not
  // lose its press to the field taking the keyboard again.
  model_.ProxyFocusInput = 0;
  OpenMenu();
  const std::string row =
      std::string(kProxyMenuName) + "/ProxyOptionChild/DisableProxyChild/DisableProxy/RadioButton";
  // The pointer comes with the press, as X delivers a quick click.
  MouseAt(Center(row));
  // No frame is drawn between moving the pointer and pressing, so the row gets the press without
  // having been hovered before. ProxyFocusInput stays 0 throughout, unlike in the test above, so
  // the field goes on asking for the keyboard during the click.
  MouseDown(true);
  Draw();
  MouseDown(false);
  Draw();
  Draw();
  EXPECT_EQ(CountOf(Posted(), "ProxyOptionClicked:1"), 1);
}

TEST_F(ProxyMenuTest, OptionsAndTypesPostTheirValuesAndDisabledTypesNothing) {
  OpenMenu();
  struct Case {
    std::string row;
    bool enabled;
    std::vector<std::string> posted;
  };
  const std::string options = std::string(kProxyMenuName) + "/ProxyOptionChild/";
  const std::string types = std::string(kProxyMenuName) + "/ProxyTypeChild/";
  // Repeated rows check that a second click on the same choice posts again, as nothing here
  // changes the model in answer. The enabled cases come last because EnableInputs is not undone
  // between cases.
  const Case cases[] = {
      {options + "SystemProxyChild/SystemProxy/RadioButton", false, {"ProxyOptionClicked:2"}},
      {options + "SystemProxyChild/SystemProxy/RadioButton", false, {"ProxyOptionClicked:2"}},
      {options + "DisableProxyChild/DisableProxy/RadioButton", false, {"ProxyOptionClicked:1"}},
      {options + "ProxyServerChild/ProxyServer/RadioButton", false, {"ProxyOptionClicked:0"}},
      {types + "ProxyTypeHTTPChild/HTTPRadioButton/RadioButton", false, {}},
      {types + "ProxyTypeSOCKSChild/SOCKSRadioButton/RadioButton", false, {}},
      {types + "ProxyTypeHTTPChild/HTTPRadioButton/RadioButton", true, {"ProxyTypeClicked:0"}},
      {types + "ProxyTypeHTTPChild/HTTPRadioButton/RadioButton", true, {"ProxyTypeClicked:0"}},
      {types + "ProxyTypeSOCKSChild/SOCKSRadioButton/RadioButton", true, {"ProxyTypeClicked:1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    if (c.enabled) EnableInputs();
    RunFrames(Menu(), 2);
    ClickAt(Center(c.row), Menu());
    std::vector<std::string> posted = Posted();
    // Only the menu's own Proxy signals are compared; redraws caused by the click are left out, so
    // an empty list means that no choice was posted.
    std::erase_if(posted, [](const std::string& n) { return !n.starts_with("Proxy"); });
    EXPECT_EQ(posted, c.posted);
  }
}

}  // namespace
}  // namespace quor::shared::setup::web::installer::pages
