// The text input on headless frames with the real Inter and DejaVu faces: caret, selection and
// clicks against the drawn text (and HarfBuzz's own hb-shape), capacity, flags, callbacks, keys
// and the clipboard.
#define IMGUI_DEFINE_MATH_OPERATORS
#include "appcore/graphics/text_input.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "appcore/graphics/shaped_text.h"
#include "appcore/graphics/tests/text_input_test_support.h"

namespace quor::appcore {
namespace {

using testing::TextInputFixture;

class TextInputTest : public TextInputFixture {
 protected:
  // A single-line field over buf; remembers where its text starts.
  std::function<void()> Field(char* buf, std::size_t size, ImGuiInputTextFlags flags = 0,
                              ImGuiInputTextCallback callback = nullptr, void* user_data = nullptr) {
    return [=, this] {
      ImGui::SetNextItemWidth(600.0f);
      result_ = ui::InputText("##field", buf, size, flags, callback, user_data);
      frame_min_ = ImGui::GetItemRectMin();
      if (result_) ++changes_;
    };
  }
  ImVec2 TextOrigin() const {
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    return ImVec2(IM_FLOOR(frame_min_.x + padding.x), IM_FLOOR(frame_min_.y + padding.y));
  }
  // Activates the field with a click at its text's start.
  void Activate(const std::function<void()>& field) {
    Frame(field);
    Click(ImVec2(TextOrigin().x - 2.0f, TextOrigin().y + 4.0f), field);
    ASSERT_NE(ui::GetTextInputView().id, 0u);
  }

  bool result_ = false;
  int changes_ = 0;
  ImVec2 frame_min_;
};

// The x advances of hb-shape, HarfBuzz's own tool, for the text at 16 px in 1/64 pixel.
std::vector<int> HbShapeAdvances(const std::string& font_file, const std::string& text) {
  const std::string command = "hb-shape --font-size=1024 --features=kern,-liga,-clig,-calt "
                              "--script=Cyrl --language=ru --direction=ltr --no-glyph-names "
                              "--no-clusters '" + font_file + "' '" + text + "'";
  std::vector<int> advances;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return advances;
  std::string output;
  char chunk[256];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
  pclose(pipe);
  // [gid+advance|gid+advance|...]
  for (std::size_t plus = output.find('+'); plus != std::string::npos;
       plus = output.find('+', plus + 1)) {
    advances.push_back(std::atoi(output.c_str() + plus + 1));
  }
  return advances;
}

TEST_F(TextInputTest, TheCaretStandsWhereTheDrawnCharacterEnds) {
  const std::string text = "AVATAR,Wolf.Tiny";
  const std::vector<int> hb = HbShapeAdvances(QUOR_SOURCE_DIR "/resources/fonts/Inter-Regular.otf", text);
  ASSERT_EQ(hb.size(), text.size()) << "hb-shape";
  for (const float spacing : {0.0f, 1.5f}) {
    SCOPED_TRACE(spacing);
    ASSERT_TRUE(ui::SetLetterSpacing(Font(), spacing));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s", text.c_str());
    const auto field = Field(buf, sizeof buf);
    const std::vector<float> pens = DrawnPens(text, 16.0f);
    ASSERT_EQ(pens.size(), text.size());
    Activate(field);
    PressKey(ImGuiKey_Home, field);
    float hb_pen = 0.0f;
    for (std::size_t n = 1; n < text.size(); ++n) {
      PressKey(ImGuiKey_RightArrow, field);
      const ui::TextInputView view = ui::GetTextInputView();
      ASSERT_EQ(view.cursor, static_cast<int>(n));
      hb_pen += static_cast<float>(hb[n - 1]) / 64.0f + spacing;
      EXPECT_NEAR(view.caret_pos.x - TextOrigin().x, pens[n], 1e-3) << n;
      EXPECT_NEAR(view.caret_pos.x - TextOrigin().x, hb_pen, 0.02) << n;
      EXPECT_FLOAT_EQ(view.caret_pos.y, TextOrigin().y);
    }
    // With no kerning pair at the caret, the caret is also where the prefix alone ends.
    const float prefix = ui::CalcTextSizeA(Font(), 16.0f, FLT_MAX, 0.0f, text.data(), text.data() + 10).x;
    EXPECT_NEAR(pens[10], prefix, 1e-3);
    ImGui::ClearActiveID();
  }
}

// The advances a field measured are kept with the font from frame to frame: a text edited into
// another of the same characters and length, another field's text, and another letter spacing
// are each measured as drawn, never with the advances kept for an earlier text.
TEST_F(TextInputTest, EachTextIsMeasuredAsDrawnWhateverWasMeasuredBefore) {
  // Inter kerns A beside V, so the two orders of one set of letters differ in width.
  const std::string kerned = "AVAVAV";
  const std::string grouped = "AAAVVV";
  // Where the drawn text puts each character, for each letter spacing: measured before a field
  // is active, since frames without the field end its editing.
  using Drawn = std::pair<std::string, float>;
  std::map<Drawn, std::vector<float>> drawn;
  for (const float spacing : {0.0f, 1.5f}) {
    ASSERT_TRUE(ui::SetLetterSpacing(Font(), spacing));
    for (const std::string& text : {kerned, grouped}) {
      const std::vector<float>& pens = drawn[Drawn(text, spacing)] = DrawnPens(text, 16.0f);
      ASSERT_EQ(pens.size(), text.size());
    }
  }
  ASSERT_NE(drawn[Drawn(kerned, 0.0f)], drawn[Drawn(grouped, 0.0f)]) << "the kerning the case needs";
  ASSERT_TRUE(ui::SetLetterSpacing(Font(), 0.0f));
  // The caret after each character stands where the drawn text puts the next one.
  const auto expect_pens = [&](const std::string& text, const std::function<void()>& field) {
    const std::vector<float>& pens = drawn[Drawn(text, ui::GetLetterSpacing(Font()))];
    PressKey(ImGuiKey_Home, field);
    for (std::size_t n = 1; n < text.size(); ++n) {
      PressKey(ImGuiKey_RightArrow, field);
      EXPECT_NEAR(ui::GetTextInputView().caret_pos.x - TextOrigin().x, pens[n], 1e-3)
          << text << " at " << n;
    }
  };
  char first[32];
  std::snprintf(first, sizeof first, "%s", kerned.c_str());
  char second[32];
  std::snprintf(second, sizeof second, "%s", grouped.c_str());
  const auto first_field = Field(first, sizeof first);

  Activate(first_field);
  expect_pens(kerned, first_field);
  // The same characters typed over in the other order.
  PressKey(ImGuiKey_End, first_field);
  for (std::size_t n = 0; n < kerned.size(); ++n) PressKey(ImGuiKey_Backspace, first_field);
  Type(grouped.c_str(), first_field);
  ASSERT_STREQ(first, grouped.c_str());
  expect_pens(grouped, first_field);
  ImGui::ClearActiveID();

  // Another field with the first text again.
  std::snprintf(first, sizeof first, "%s", kerned.c_str());
  const auto second_field = Field(first, sizeof first);
  Activate(second_field);
  expect_pens(kerned, second_field);
  ImGui::ClearActiveID();

  // Another letter spacing for the same text.
  ASSERT_TRUE(ui::SetLetterSpacing(Font(), 1.5f));
  std::snprintf(second, sizeof second, "%s", grouped.c_str());
  const auto third_field = Field(second, sizeof second);
  Activate(third_field);
  expect_pens(grouped, third_field);
  ImGui::ClearActiveID();
}

TEST_F(TextInputTest, AClickLeftOfACharactersMiddleLandsBeforeItElseAfterIt) {
  const std::string text = "WAVE,fly.Ты";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s", text.c_str());
  const auto field = Field(buf, sizeof buf);
  // Pens before each character, and the caret after the last for the last one's width.
  std::vector<float> pens = DrawnPens(text, 16.0f);
  Activate(field);
  PressKey(ImGuiKey_End, field);
  pens.push_back(ui::GetTextInputView().caret_pos.x - TextOrigin().x);
  const int characters = static_cast<int>(pens.size()) - 1;
  // The library puts the pointer on whole pixels: the pixel at or right of the middle, and the one
  // before it.
  for (int k = 0; k < characters; ++k) {
    const float middle = (pens[k] + pens[k + 1]) / 2.0f;
    const float y = TextOrigin().y + 5.0f;
    Click(ImVec2(TextOrigin().x + std::ceil(middle) - 1.0f, y), field);
    EXPECT_EQ(ui::GetTextInputView().cursor, k) << "left of the middle of " << k;
    Click(ImVec2(TextOrigin().x + std::ceil(middle), y), field);
    EXPECT_EQ(ui::GetTextInputView().cursor, k + 1) << "on or right of the middle of " << k;
  }
  // Above and below a single-line field's text: along the text still.
  Click(ImVec2(TextOrigin().x + std::ceil((pens[2] + pens[3]) / 2), TextOrigin().y - 2.0f), field);
  EXPECT_EQ(ui::GetTextInputView().cursor, 3);
}

TEST_F(TextInputTest, ClicksInAMultiLineTextFollowEachRowsOwnWidths) {
  // The second row starts with a kerning pair; a carriage return sits in the first.
  char buf[128] = "ab\rcd first\nAVAVAV,Wolf\nlast";
  ImVec2 origin;
  const auto box = [&] {
    ui::InputTextMultiline("##box", buf, sizeof buf, ImVec2(500, 200));
    origin = ImGui::GetItemRectMin() + ImGui::GetStyle().FramePadding;
    origin = ImVec2(IM_FLOOR(origin.x), IM_FLOOR(origin.y));
  };
  const std::vector<float> row = DrawnPens("AVAVAV,Wolf", 16.0f);
  const std::vector<float> first = DrawnPens("ab\rcd", 16.0f);
  Frame(box);
  Click(origin + ImVec2(1, 1), box);
  ASSERT_NE(ui::GetTextInputView().id, 0u);
  const float line = 16.0f;
  for (int k = 0; k + 1 < static_cast<int>(row.size()); ++k) {
    const float middle = (row[k] + row[k + 1]) / 2.0f;
    Click(origin + ImVec2(std::ceil(middle) - 1.0f, line * 1.5f), box);
    EXPECT_EQ(ui::GetTextInputView().cursor, 12 + k) << k;
    Click(origin + ImVec2(std::ceil(middle), line * 1.5f), box);
    EXPECT_EQ(ui::GetTextInputView().cursor, 13 + k) << k;
  }
  struct Case {
    const char* what;
    ImVec2 at;
    int cursor;
  };
  const Case cases[] = {
      {"above the first row", ImVec2(60, -2), 0},
      {"below the last row", ImVec2(5, line * 5), static_cast<int>(std::strlen(buf))},
      {"right of a row ending in a line feed", ImVec2(400, line * 1.5f), 23},
  };
  for (const Case& c : cases) {
    Click(origin + c.at, box);
    EXPECT_EQ(ui::GetTextInputView().cursor, c.cursor) << c.what;
  }
  // After the carriage return the caret keeps the advances the text is drawn with.
  PressKey(ImGuiKey_UpArrow, box, true);
  PressKey(ImGuiKey_Home, box, true);
  for (int i = 0; i < 4; ++i) PressKey(ImGuiKey_RightArrow, box);
  EXPECT_EQ(ui::GetTextInputView().cursor, 4);
  // Pens: a, b, (the carriage return draws nothing), c, d.
  EXPECT_NEAR(ui::GetTextInputView().caret_pos.x - origin.x, first[3], 1e-3);
}

TEST_F(TextInputTest, AClickInAMaskedPasswordLandsBetweenTheNearestAsterisks) {
  char buf[32] = "secret";
  const auto field = Field(buf, sizeof buf, ImGuiInputTextFlags_Password);
  Activate(field);
  const float asterisk = Font()->IndexAdvanceX['*'] * 16.0f / Font()->FontSize;
  for (const auto& [between, cursor] : std::vector<std::pair<float, int>>{{2.4f, 2}, {2.6f, 3}, {0.2f, 0}, {5.7f, 6}}) {
    Click(ImVec2(TextOrigin().x + between * asterisk, TextOrigin().y + 4), field);
    const ui::TextInputView view = ui::GetTextInputView();
    EXPECT_EQ(view.cursor, cursor) << between;
    EXPECT_NEAR(view.caret_pos.x - TextOrigin().x, cursor * asterisk, 1e-3) << between;
  }
  // The password is never copied.
  clipboard_ = "kept";
  PressKey(ImGuiKey_A, field, true);
  PressKey(ImGuiKey_C, field, true);
  EXPECT_EQ(clipboard_, "kept");
}

TEST_F(TextInputTest, TheSelectionStartsWhereItsFirstCharacterIsDrawn) {
  const std::string text = "TOWAVY,Tea";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s", text.c_str());
  const auto field = Field(buf, sizeof buf);
  const std::vector<float> pens = DrawnPens(text, 16.0f);
  Activate(field);
  PressKey(ImGuiKey_Home, field);
  PressKey(ImGuiKey_RightArrow, field);
  PressKey(ImGuiKey_RightArrow, field);
  for (int i = 0; i < 5; ++i) PressKey(ImGuiKey_RightArrow, field, false, true);
  const ui::TextInputView view = ui::GetTextInputView();
  EXPECT_EQ(view.select_start, 2);
  EXPECT_EQ(view.select_end, 7);
  // The selection start and the caret may differ by no more than one kerning value.
  EXPECT_NEAR(view.selection_x - TextOrigin().x, pens[2], 1.0f);
  EXPECT_NEAR(view.caret_pos.x - TextOrigin().x, pens[7], 1e-3);
}

TEST_F(TextInputTest, TheMonospacedDejaVuFaceGivesEqualSteps) {
  UseFont("Maison Neue MonoDigits", 16);
  char buf[32] = "0123456789";
  const auto field = Field(buf, sizeof buf);
  Activate(field);
  PressKey(ImGuiKey_End, field);
  const float whole = ui::GetTextInputView().caret_pos.x - TextOrigin().x;
  const std::vector<int> hb = HbShapeAdvances(QUOR_SOURCE_DIR "/resources/fonts/DejaVuSansMono.ttf", buf);
  ASSERT_EQ(hb.size(), 10u);
  EXPECT_NEAR(whole, 10.0f * static_cast<float>(hb[0]) / 64.0f, 0.02f);
  PressKey(ImGuiKey_LeftArrow, field);
  PressKey(ImGuiKey_LeftArrow, field);
  EXPECT_NEAR(ui::GetTextInputView().caret_pos.x - TextOrigin().x, whole * 0.8f, 0.02f);
}

// Typing and pasting into a buffer of exactly buf_size bytes, so that an overrun is an ASan error.
TEST_F(TextInputTest, TypingOrPastingPastTheCapacityIsRefusedWithWholeCharacters) {
  constexpr std::size_t kSize = 8;
  auto buf = std::make_unique<char[]>(kSize);
  buf[0] = '\0';
  const auto field = Field(buf.get(), kSize);
  Activate(field);
  Type("abcde", field);  // 5 bytes, 2 to spare
  Type("\xD0\x96\xD0\x96", field);  // the first Ж fits, the second not
  EXPECT_STREQ(buf.get(), "abcde\xD0\x96");
  Type("\xE2\x82\xAC", field);  // a 3-byte euro in 0 bytes: refused
  EXPECT_STREQ(buf.get(), "abcde\xD0\x96");
  // A paste that does not fit goes in as far as whole characters fit; one that fits goes in.
  PressKey(ImGuiKey_Backspace, field);
  PressKey(ImGuiKey_Backspace, field);
  EXPECT_STREQ(buf.get(), "abcd");
  clipboard_ = "\xD0\x96\xD0\x96";  // 4 bytes into 3 spare
  PressKey(ImGuiKey_V, field, true);
  EXPECT_STREQ(buf.get(), "abcd\xD0\x96");
  PressKey(ImGuiKey_Backspace, field);
  clipboard_ = "\xD0\x96!";
  PressKey(ImGuiKey_V, field, true);
  EXPECT_STREQ(buf.get(), "abcd\xD0\x96!");
  EXPECT_EQ(ui::GetTextInputView().cursor, 6);
}

// A paste over a selection into a buffer of exactly 8 bytes: what fits of the clipboard (whole
// characters from its start) replaces the selection; when not one character fits, the text and
// the selection stay as they were.
TEST_F(TextInputTest, APasteThatDoesNotFitIsCutToWholeCharactersOrLeavesTheTextAlone) {
  struct Case {
    const char* text;
    // The selection: characters [from, to).
    int from;
    int to;
    const char* clipboard;
    const char* expected;
  };
  const std::string long_text(5000, 'x');
  const Case cases[] = {
      {"abcdef", 0, 6, long_text.c_str(), "xxxxxxx"},
      {"abcdef", 0, 6, "\xD0\x96\xD0\x96\xD0\x96\xD0\x96", "\xD0\x96\xD0\x96\xD0\x96"},
      {"abcdef", 2, 4, "\xE2\x82\xAC\xE2\x82\xAC", "ab\xE2\x82\xAC" "ef"},
      {"abcdefg", 6, 7, "\xE2\x82\xAC", "abcdefg"},
      {"abcdefg", 0, 0, long_text.c_str(), "abcdefg"},
  };
  constexpr std::size_t kSize = 8;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " [" + std::to_string(c.from) + ", " +
                 std::to_string(c.to) + ") <- " + std::string(c.clipboard).substr(0, 12));
    auto buf = std::make_unique<char[]>(kSize);
    std::strcpy(buf.get(), c.text);
    const auto field = Field(buf.get(), kSize);
    Activate(field);
    PressKey(ImGuiKey_Home, field);
    for (int i = 0; i < c.from; ++i) PressKey(ImGuiKey_RightArrow, field);
    for (int i = c.from; i < c.to; ++i) PressKey(ImGuiKey_RightArrow, field, false, true);
    clipboard_ = c.clipboard;
    PressKey(ImGuiKey_V, field, true);
    EXPECT_STREQ(buf.get(), c.expected);
    const ui::TextInputView view = ui::GetTextInputView();
    EXPECT_EQ(view.text, c.expected);
    if (std::strcmp(c.text, c.expected) == 0) {
      EXPECT_EQ(view.select_start, c.from);
      EXPECT_EQ(view.select_end, c.to);
    }
    ImGui::ClearActiveID();
    Frame(field);
  }
}

// A field made active by a request in the frame it first shows in owns that frame's keys and
// characters: the caret stands after the text, and a Ctrl+A pressed in that frame selects it.
TEST_F(TextInputTest, AFieldActivatedOnRequestTakesTheKeysOfItsFirstFrame) {
  char buf[32] = "/opt/app";
  bool requested = false;
  const auto field = [&] {
    if (std::exchange(requested, false)) ui::ActivateNextInput();
    ImGui::SetNextItemWidth(600.0f);
    ui::InputText("##field", buf, sizeof buf);
  };
  Frame(field);
  ASSERT_EQ(ui::GetTextInputView().id, 0u);
  // Activated with no key: the caret after the text, typing carries it on.
  requested = true;
  Frame(field);
  EXPECT_EQ(ui::GetTextInputView().cursor, 8);
  EXPECT_EQ(ui::GetTextInputView().select_start, ui::GetTextInputView().select_end);
  Type("/x", field);
  EXPECT_STREQ(buf, "/opt/app/x");
  ImGui::ClearActiveID();
  Frame(field);
  // Activated in the frame Ctrl+A is pressed: the shortcut is the field's.
  requested = true;
  PressKey(ImGuiKey_A, field, true);
  EXPECT_EQ(ui::GetTextInputView().select_start, 0);
  EXPECT_EQ(ui::GetTextInputView().select_end, 10);
  Type("/srv", field);
  EXPECT_STREQ(buf, "/srv");
  // A request that no field took in its frame lapses.
  ImGui::ClearActiveID();
  Frame(field);
  ui::ActivateNextInput();
  Frame(field);
  EXPECT_EQ(ui::GetTextInputView().id, 0u);
}

TEST_F(TextInputTest, InvalidUtf8BecomesTheReplacementCharacter) {
  char buf[16] = "a\xFF" "b";
  const auto field = Field(buf, sizeof buf);
  Activate(field);
  EXPECT_EQ(ui::GetTextInputView().text, "a\xEF\xBF\xBD" "b");
  EXPECT_STREQ(buf, "a\xEF\xBF\xBD" "b");
  // No room for the wider replacement: the text is cut before it, never inside it.
  char tight[4] = "a\xFF" "b";
  const auto small = Field(tight, sizeof tight);
  Frame(small);
  Click(ImVec2(TextOrigin().x + 1, TextOrigin().y + 4), small);
  EXPECT_STREQ(tight, "a");
}

int DropColonAndSlash(ImGuiInputTextCallbackData* data) {
  return data->EventChar == ':' || data->EventChar == '/' ? 1 : 0;
}

TEST_F(TextInputTest, ACharacterFilterDropsWhatItRefusesFromTypingAndPasting) {
  char buf[64] = "";
  const auto field = Field(buf, sizeof buf, ImGuiInputTextFlags_CallbackCharFilter, DropColonAndSlash);
  Activate(field);
  Type("http://host:8080/a", field);
  EXPECT_STREQ(buf, "httphost8080a");
  clipboard_ = "b:/c";
  PressKey(ImGuiKey_V, field, true);
  EXPECT_STREQ(buf, "httphost8080abc");
}

TEST_F(TextInputTest, TheAlwaysCallbackSeesEveryActiveFrameAndMayEditTheText) {
  struct Seen {
    int frames = 0;
    std::string last;
  } seen;
  const auto callback = [](ImGuiInputTextCallbackData* data) {
    auto* s = static_cast<Seen*>(data->UserData);
    ++s->frames;
    s->last.assign(data->Buf, static_cast<std::size_t>(data->BufTextLen));
    // Upper-cases a trailing x, as a callback that edits in place does.
    if (data->BufTextLen > 0 && data->Buf[data->BufTextLen - 1] == 'x') {
      data->Buf[data->BufTextLen - 1] = 'X';
      data->BufDirty = true;
    }
    return 0;
  };
  char buf[32] = "";
  const auto field = Field(buf, sizeof buf, ImGuiInputTextFlags_CallbackAlways, callback, &seen);
  Frame(field);
  EXPECT_EQ(seen.frames, 0);
  Activate(field);
  const int after_activation = seen.frames;
  EXPECT_GE(after_activation, 1);
  Type("ab", field);
  EXPECT_EQ(seen.frames, after_activation + 1);
  EXPECT_EQ(seen.last, "ab");
  Frame(field);
  Frame(field);
  EXPECT_EQ(seen.frames, after_activation + 3);
  Type("x", field);
  EXPECT_STREQ(buf, "abX");
  EXPECT_EQ(ui::GetTextInputView().text, "abX");
}

TEST_F(TextInputTest, TheResizeCallbackGrowsTheCallersBuffer) {
  std::string text;
  text.resize(3);
  text[0] = '\0';
  const auto resize = [](ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
      auto* s = static_cast<std::string*>(data->UserData);
      s->resize(static_cast<std::size_t>(data->BufSize));
      data->Buf = s->data();
    }
    return 0;
  };
  const auto field = [&] {
    ImGui::SetNextItemWidth(600.0f);
    ui::InputText("##grow", text.data(), text.size() + 1, ImGuiInputTextFlags_CallbackResize, resize, &text);
    frame_min_ = ImGui::GetItemRectMin();
  };
  Activate(field);
  const std::string typed = "a long text that does not fit three bytes \xD0\x96";
  Type(typed.c_str(), field);
  EXPECT_STREQ(text.c_str(), typed.c_str());
}

TEST_F(TextInputTest, EnterReturnsTrueOnlyWhenEnterValidates) {
  char buf[32] = "";
  const auto field = Field(buf, sizeof buf, ImGuiInputTextFlags_EnterReturnsTrue);
  Activate(field);
  Type("go", field);
  EXPECT_FALSE(result_);
  EXPECT_EQ(changes_, 0);
  EXPECT_STREQ(buf, "go");
  ImGuiIO& io = ImGui::GetIO();
  io.KeysDown[io.KeyMap[ImGuiKey_Enter]] = true;
  Frame(field);
  io.KeysDown[io.KeyMap[ImGuiKey_Enter]] = false;
  EXPECT_TRUE(result_);
  EXPECT_EQ(ui::GetTextInputView().id, 0u);  // Enter ends the editing
}

TEST_F(TextInputTest, EscapeRestoresTheTextFromActivation) {
  char buf[32] = "proxy";
  const auto field = Field(buf, sizeof buf);
  Activate(field);
  PressKey(ImGuiKey_End, field);
  Type(":3128", field);
  EXPECT_STREQ(buf, "proxy:3128");
  changes_ = 0;
  ImGuiIO& io = ImGui::GetIO();
  io.KeysDown[io.KeyMap[ImGuiKey_Escape]] = true;
  Frame(field);
  io.KeysDown[io.KeyMap[ImGuiKey_Escape]] = false;
  EXPECT_STREQ(buf, "proxy");
  EXPECT_EQ(changes_, 1);
  EXPECT_EQ(ui::GetTextInputView().id, 0u);
}

TEST_F(TextInputTest, UndoAndRedoStepThroughTheEdits) {
  char buf[32] = "";
  const auto field = Field(buf, sizeof buf);
  Activate(field);
  Type("a", field);
  Type("b", field);
  PressKey(ImGuiKey_Backspace, field);
  EXPECT_STREQ(buf, "a");
  PressKey(ImGuiKey_Z, field, true);
  EXPECT_STREQ(buf, "ab");
  PressKey(ImGuiKey_Z, field, true);
  EXPECT_STREQ(buf, "a");
  PressKey(ImGuiKey_Y, field, true);
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(ui::GetTextInputView().redo_count, 1);
}

TEST_F(TextInputTest, KeysMoveSelectCutCopyAndPaste) {
  char buf[64] = "open the proxy";
  const auto field = Field(buf, sizeof buf);
  Activate(field);
  struct Step {
    const char* what;
    ImGuiKey key;
    bool ctrl;
    bool shift;
    int cursor;
    int select_start;
    int select_end;
  };
  const Step steps[] = {
      {"End", ImGuiKey_End, false, false, 14, 14, 14},
      {"Ctrl+Left", ImGuiKey_LeftArrow, true, false, 9, 9, 9},
      {"Ctrl+Shift+Left", ImGuiKey_LeftArrow, true, true, 5, 9, 5},
      {"Home", ImGuiKey_Home, false, false, 0, 0, 0},
      {"Ctrl+Right", ImGuiKey_RightArrow, true, false, 5, 5, 5},
      {"Shift+End", ImGuiKey_End, false, true, 14, 5, 14},
      {"Ctrl+A", ImGuiKey_A, true, false, 14, 0, 14},
  };
  for (const Step& step : steps) {
    PressKey(step.key, field, step.ctrl, step.shift);
    const ui::TextInputView view = ui::GetTextInputView();
    EXPECT_EQ(view.cursor, step.cursor) << step.what;
    if (step.select_start == step.select_end) {
      EXPECT_EQ(view.select_start, view.select_end) << step.what << ": no selection";
    } else {
      EXPECT_EQ(view.select_start, step.select_start) << step.what;
      EXPECT_EQ(view.select_end, step.select_end) << step.what;
    }
  }
  PressKey(ImGuiKey_C, field, true);
  EXPECT_EQ(clipboard_, "open the proxy");
  // Ctrl+Insert copies too; Shift+Delete cuts; Shift+Insert pastes.
  PressKey(ImGuiKey_Home, field);
  for (int i = 0; i < 4; ++i) PressKey(ImGuiKey_RightArrow, field, false, true);
  PressKey(ImGuiKey_Insert, field, true);
  EXPECT_EQ(clipboard_, "open");
  PressKey(ImGuiKey_Delete, field, false, true);
  EXPECT_STREQ(buf, " the proxy");
  PressKey(ImGuiKey_End, field);
  PressKey(ImGuiKey_Insert, field, false, true);
  EXPECT_STREQ(buf, " the proxyopen");
  PressKey(ImGuiKey_Home, field);
  PressKey(ImGuiKey_Delete, field);
  EXPECT_STREQ(buf, "the proxyopen");
  // Ctrl+X with nothing selected cuts the whole single-line text.
  PressKey(ImGuiKey_X, field, true);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(clipboard_, "the proxyopen");
}

TEST_F(TextInputTest, DoubleClickSelectsAWordAndTripleClickARow) {
  ImGui::GetIO().MouseDoubleClickTime = 10.0f;
  char buf[64] = "one two\nthree four";
  ImVec2 origin;
  const auto box = [&] {
    ui::InputTextMultiline("##box", buf, sizeof buf, ImVec2(500, 200));
    origin = ImGui::GetItemRectMin() + ImGui::GetStyle().FramePadding;
    origin = ImVec2(IM_FLOOR(origin.x), IM_FLOOR(origin.y));
  };
  Frame(box);
  const float two = ui::CalcTextSizeA(Font(), 16.0f, FLT_MAX, 0.0f, "one tw").x;
  const ImVec2 at = origin + ImVec2(two, 8.0f);
  Click(at, box);
  Click(at, box);
  ui::TextInputView view = ui::GetTextInputView();
  EXPECT_EQ(std::min(view.select_start, view.select_end), 4);
  EXPECT_EQ(std::max(view.select_start, view.select_end), 7);
  Click(at, box);
  view = ui::GetTextInputView();
  EXPECT_EQ(std::min(view.select_start, view.select_end), 0);
  EXPECT_EQ(std::max(view.select_start, view.select_end), 7);
  EXPECT_STREQ(buf, "one two\nthree four");
}

TEST_F(TextInputTest, ADragSelectsFromThePressToThePointer) {
  char buf[32] = "abcdefgh";
  const auto field = Field(buf, sizeof buf);
  const std::vector<float> pens = DrawnPens("abcdefgh", 16.0f);
  Activate(field);
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(TextOrigin().x + pens[2] + 0.5f, TextOrigin().y + 4);
  io.MouseDown[0] = true;
  Frame(field);
  io.MousePos = ImVec2(TextOrigin().x + pens[6] + 0.5f, TextOrigin().y + 30);
  Frame(field);
  io.MouseDown[0] = false;
  Frame(field);
  const ui::TextInputView view = ui::GetTextInputView();
  EXPECT_EQ(view.select_start, 2);
  EXPECT_EQ(view.select_end, 6);
  EXPECT_EQ(view.cursor, 6);
}

TEST_F(TextInputTest, AClickElsewhereEndsTheEditingAndReadOnlyRefusesTyping) {
  char buf[32] = "fixed";
  const auto field = Field(buf, sizeof buf, ImGuiInputTextFlags_ReadOnly);
  Activate(field);
  Type("more", field);
  PressKey(ImGuiKey_Backspace, field);
  EXPECT_STREQ(buf, "fixed");
  Click(ImVec2(900, 600), field);
  EXPECT_EQ(ui::GetTextInputView().id, 0u);
}

TEST_F(TextInputTest, OneClickReachesAnItemDrawnBeforeTheFieldBeingEdited) {
  char above[32] = "above";
  char edited[32] = "edited";
  int presses = 0;
  ImVec2 button_centre;
  ImVec2 above_centre;
  ImVec2 edited_centre;
  const auto centre = [] {
    return ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                  (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
  };
  const auto frame = [&] {
    if (ImGui::Button("Go", ImVec2(100, 30))) ++presses;
    button_centre = centre();
    ImGui::SetNextItemWidth(300.0f);
    ui::InputText("##above", above, sizeof above);
    above_centre = centre();
    ImGui::SetNextItemWidth(300.0f);
    ui::InputText("##edited", edited, sizeof edited);
    edited_centre = centre();
  };
  struct Case {
    const char* target;
    const ImVec2* point;
    int presses;
    // The text of the field editing after the click; empty when none is.
    std::string editing;
  };
  const Case cases[] = {
      {"a button", &button_centre, 1, ""},
      {"another field", &above_centre, 0, "above"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    presses = 0;
    Frame(frame);
    Click(edited_centre, frame);
    ASSERT_EQ(ui::GetTextInputView().text, "edited");
    Click(*c.point, frame);
    EXPECT_EQ(presses, c.presses);
    const ui::TextInputView view = ui::GetTextInputView();
    EXPECT_EQ(view.id != 0 ? view.text : "", c.editing);
    ImGui::ClearActiveID();
  }
}

TEST_F(TextInputTest, AutoSelectAllSelectsOnActivationAndTheHintShowsWhileEmpty) {
  char buf[32] = "all of it";
  const auto field = Field(buf, sizeof buf, ImGuiInputTextFlags_AutoSelectAll);
  Activate(field);
  const ui::TextInputView view = ui::GetTextInputView();
  EXPECT_EQ(view.select_start, 0);
  EXPECT_EQ(view.select_end, 9);
  Type("x", field);
  EXPECT_STREQ(buf, "x");

  // The hint draws glyphs only while the text is empty.
  char empty[8] = "";
  int vertices_with_hint = 0;
  int vertices_without = 0;
  // Twice: the first frame marks the hint's glyphs for the atlas.
  for (int pass = 0; pass < 2; ++pass) Frame([&] {
    ImDrawList* list = ImGui::GetWindowDrawList();
    int before = list->VtxBuffer.Size;
    ui::InputTextWithHint("##a", "host name", empty, sizeof empty);
    vertices_with_hint = list->VtxBuffer.Size - before;
    before = list->VtxBuffer.Size;
    ui::InputTextWithHint("##b", "", empty, sizeof empty);
    vertices_without = list->VtxBuffer.Size - before;
  });
  EXPECT_EQ(vertices_with_hint - vertices_without, 4 * 8);  // "hostname": 8 visible glyphs
}

TEST_F(TextInputTest, ADestroyedContextTakesItsEditStateAlong) {
  char buf[8] = "x";
  const auto field = Field(buf, sizeof buf);
  Activate(field);
  ui_.reset();
  // A new context starts with nothing being edited.
  ui_ = ImGuiContextNull::Create(*fonts_, *atlas_);
  ImGui::SetCurrentContext(ui_->LibraryContext());
  ui_->Setup();
  EXPECT_EQ(ui::GetTextInputView().id, 0u);
  Frame(field);
}

}  // namespace
}  // namespace quor::appcore
