// The UI-inspection controller's element, input and window operations headless, with a scripted
// test context: answers, the calls made into the test context and the DEBUG lines.
#include "uitest/inspection_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "appcore/graphics/image_codec.h"
#include "uitest/tests/support/inspection_harness.h"
#include "core/values/base64.h"

namespace quor::appcore {
namespace {

using Calls = std::vector<std::string>;

// The tests call the controller's operations directly. A test puts element states into the tree
// with Add, sets in tests_ what the test context is to return, then compares the answer, the calls
// recorded in tests_.calls and the log lines. C() dereferences controller_, so it may be used only
// once SetUp has made the controller.
class InspectionOperationsTest : public uitest_testing::InspectionHarness {
 protected:
  void SetUp() override {
    InspectionHarness::SetUp();
    MakeController();
  }
  UiInspectionController& C() { return *controller_; }
};

TEST_F(InspectionOperationsTest, AClickNeedsAnElementWithIdAndLogsTwoLinesWhenItHasNone) {
  // This element has a state but no itemId, so the look-up succeeds and only the id is lacking.
  Add("/Window/NoId").text = "no id";
  Add("/Window/Button").itemId = 7;
  const messages::GenericResponse refused = C().Click({"/Window/NoId"});
  EXPECT_FALSE(refused.Success);
  EXPECT_EQ(refused.Error, "Element not found or does not have id");
  EXPECT_EQ(Log().Count(L"DEBUG <UiInspectionController::GetElementId> Element without Id: "
                        L"/Window/NoId"),
            1u);
  // The second line comes from the caller of GetElementId. Its scope is that of a lambda, so
  // moving the log call into a named method changes the line expected here.
  EXPECT_EQ(Log().Count(L"DEBUG <(anonymous class)::operator()> Unable to find element: "
                        L"/Window/NoId"),
            1u);
  // The refusal comes before the test context is asked to do anything.
  EXPECT_TRUE(tests_.calls.empty());

  const messages::GenericResponse clicked = C().Click({"/Window/Button"});
  EXPECT_TRUE(clicked.Success);
  EXPECT_EQ(clicked.Error, "");
  // The answer's Success follows the test context's result. The call is recorded although it
  // fails, which is why the same click is listed twice below.
  tests_.result = false;
  EXPECT_FALSE(C().Click({"/Window/Button"}).Success);
  EXPECT_EQ(tests_.calls, (Calls{"click /Window/Button #7", "click /Window/Button #7"}));

  // Nothing there, and no state at all: the look-up's own line first.
  EXPECT_FALSE(C().Click({"/Nothing"}).Success);
  EXPECT_EQ(Log().Count(L"DEBUG <UiInspectionController::GetElementId> Unable to find element: "
                        L"/Nothing"),
            1u);
  // GetChild makes a node without attaching an element state. /Bare is therefore found, unlike
  // /Nothing, and fails one step later with a different line.
  root_.GetChild("Bare", 5);
  EXPECT_FALSE(C().Click({"/Bare"}).Success);
  EXPECT_EQ(Log().Count(L"Element without element state: /Bare"), 1u);
}

TEST_F(InspectionOperationsTest, InputTypesTheValueAndClearTypesAnEmptyOne) {
  Add("/Window/Path").itemId = 9;
  EXPECT_TRUE(C().InputValue({"/Window/Path", "/opt/дом"}).Success);
  // Clear has no call of its own in the test context: it appears as an input of the empty string,
  // after the same id look-up and with the same error when that fails.
  EXPECT_TRUE(C().Clear({"/Window/Path"}).Success);
  EXPECT_EQ(tests_.calls,
            (Calls{"input /Window/Path #9 '/opt/дом'", "input /Window/Path #9 ''"}));
  const messages::GenericResponse missing = C().Clear({"/Window/Gone"});
  EXPECT_EQ(missing.Error, "Element not found or does not have id");
}

// Both buttons match, but one path at most is returned. In these patterns ** spans the two levels
// above the button and * stands for one. The last pattern is built with its length, 17 characters
// plus the NUL and "/x" making 20, because a plain literal would end at the NUL and leave nothing
// to cut off.
TEST_F(InspectionOperationsTest, FindElementsAnswersTheFirstMatchsFullPathOrNothing) {
  Add("/Installer/Content/InstallButton").itemId = 1;
  Add("/Installer/Footer/InstallButton").itemId = 2;
  EXPECT_EQ(C().FindElements({"/**/InstallButton"}).Result,
            (std::vector<std::string>{"/Installer/Content/InstallButton"}));
  EXPECT_EQ(C().FindElements({"/Installer/*/InstallButton"}).Result.size(), 1u);
  EXPECT_TRUE(C().FindElements({"/**/Missing"}).Result.empty());
  EXPECT_EQ(Log().Count(L"DEBUG <UiInspectionController::FindElements> Unable to find element: "
                        L"/**/Missing"),
            1u);
  // The path counts up to its first NUL.
  EXPECT_EQ(C().FindElements({std::string("/**/InstallButton\0/x", 20)}).Result.size(), 1u);
}

TEST_F(InspectionOperationsTest, TextEnabledAndCheckedReadTheStateOrAnswerNothing) {
  Add("/W/Label").text = "Установить";
  Add("/W/Silent");
  EXPECT_EQ(C().GetElementText({"/W/Label"}).Text, std::optional<std::string>("Установить"));
  // No text is nullopt, not an empty string, so the driver side can tell the two apart.
  EXPECT_EQ(C().GetElementText({"/W/Silent"}).Text, std::nullopt);
  EXPECT_EQ(Log().Count(L"DEBUG <UiInspectionController::GetElementText> Element without text: "
                        L"/W/Silent"),
            1u);

  struct Case {
    const char* name;
    std::optional<std::int32_t> state;
    std::optional<bool> enabled;
  };
  // Only state 2 means disabled; a hidden element, state 1, still counts as enabled. Without a
  // state the answer is empty rather than false.
  for (const Case& c : {Case{"disabled", 2, false}, Case{"normal", 0, true},
                        Case{"hidden", 1, true}, Case{"no state", std::nullopt, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    Add("/W/Button").state = c.state;
    EXPECT_EQ(C().GetElementEnabled({"/W/Button"}).Enabled, c.enabled);
  }
  // All four rounds use the same path, but only the last has no state, so the line appears once.
  EXPECT_EQ(Log().Count(L"DEBUG <UiInspectionController::GetElementEnabled> Element without "
                        L"state: /W/Button"),
            1u);
  EXPECT_EQ(C().GetElementEnabled({"/W/None"}).Enabled, std::nullopt);

  Add("/W/Box").checked = true;
  EXPECT_EQ(C().GetElementIsChecked({"/W/Box"}).IsChecked, std::optional<bool>(true));
  // The label exists and has text but was never given a checked value, so the answer is empty
  // instead of false.
  EXPECT_EQ(C().GetElementIsChecked({"/W/Label"}).IsChecked, std::nullopt);
  EXPECT_EQ(Log().Count(L"DEBUG <UiInspectionController::GetElementIsChecked> Element without "
                        L"state: /W/Label"),
            1u);
}

TEST_F(InspectionOperationsTest, EveryStateReadingLogsAMissingElementOrStateUnderItsOwnName) {
  root_.GetChild("Bare", 5);
  struct Case {
    const wchar_t* scope;
    // Whether the operation answered anything for the path.
    std::function<bool(const std::string&)> answered;
  };
  // The operations return different types, so each lambda reduces its answer to whether there is a
  // value. That lets one loop check them all.
  const Case cases[] = {
      {L"GetElementId", [this](const std::string& p) { return C().GetElementId(p).has_value(); }},
      {L"GetElementRect",
       [this](const std::string& p) { return C().GetElementRect({p}).Rect.has_value(); }},
      {L"GetElementEnabled",
       [this](const std::string& p) { return C().GetElementEnabled({p}).Enabled.has_value(); }},
      {L"GetElementIsChecked",
       [this](const std::string& p) { return C().GetElementIsChecked({p}).IsChecked.has_value(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::wstring(c.scope));
    // The method name is part of the expected line: a look-up shared by these operations must log
    // under the operation that called it, not under its own name.
    const std::wstring prefix = L"DEBUG <UiInspectionController::" + std::wstring(c.scope) + L"> ";
    EXPECT_FALSE(c.answered("/Nothing"));
    EXPECT_EQ(Log().Count(prefix + L"Unable to find element: /Nothing"), 1u);
    // /Bare gets past the search for the element and stops at its missing state, so the two paths
    // exercise two separate exits.
    EXPECT_FALSE(c.answered("/Bare"));
    EXPECT_EQ(Log().Count(prefix + L"Element without element state: /Bare"), 1u);
  }
}

TEST_F(InspectionOperationsTest, RectIsInScreenPixelsAndNeedsPositionAndSize) {
  ui::ElementState& sized = Add("/W/Sized");
  sized.size = ImVec2(100, 30);
  // The size alone is not enough. The missing position is what gets reported; the next element has
  // a position and reports the missing size.
  EXPECT_EQ(C().GetElementRect({"/W/Sized"}).Rect.has_value(), false);
  EXPECT_EQ(Log().Count(L"DEBUG <UiInspectionController::GetElementRect> Element without global "
                        L"position: /W/Sized"),
            1u);
  ui::ElementState& placed = Add("/W/Placed");
  placed.globalPosition = ImVec2(10, 20.5f);
  EXPECT_FALSE(C().GetElementRect({"/W/Placed"}).Rect);
  EXPECT_EQ(Log().Count(L"Element without size: /W/Placed"), 1u);

  placed.size = ImVec2(100, 30);
  // The OS window at (300, 200), drawn at scale 2.
  tests_.transform = {300, 200, 2};
  const std::optional<messages::ElementRect> rect = C().GetElementRect({"/W/Placed"}).Rect;
  ASSERT_TRUE(rect);
  // Position and size are scaled, and the window's origin is added to the position only: 300 + 10
  // * 2 = 320, 200 + 20.5 * 2 = 241, 100 * 2 = 200 and 30 * 2 = 60.
  EXPECT_FLOAT_EQ(rect->X, 320);
  EXPECT_FLOAT_EQ(rect->Y, 241);
  EXPECT_FLOAT_EQ(rect->Width, 200);
  EXPECT_FLOAT_EQ(rect->Height, 60);
}

TEST_F(InspectionOperationsTest, ElementListStartsAtTheRootAndSkipsStaleSubtrees) {
  Add("/A/B");
  Add("/A/B/C");
  Add("/Old", 3);
  // The child is given 5, as /Bare is in other tests, yet it is missing from the list: its parent,
  // with 3, is stale, and the walk does not go below a stale node. /A/Old, with 4, is dropped
  // while its sibling /A/B stays.
  Add("/Old/Child", 5);
  Add("/A/Old", 4);
  EXPECT_EQ(C().ElementList().ElementPaths,
            (std::vector<std::string>{"/", "/A", "/A/B", "/A/B/C"}));
}

// The controller resolves the origins to item ids before it passes the chains on. An origin that
// gives no id is passed as 0 and does not fail the request, so the special value "pointer" and the
// empty origin need no case of their own.
TEST_F(InspectionOperationsTest, ActionChainsResolveEveryPointerOrigin) {
  Add("/W/Slider").itemId = 42;
  messages::ActionChainsRequest request;
  ActionChains pointer;
  pointer.actions.push_back(
      PointerInputAction{.type = PointerInputAction::PointerMove, .origin = "/W/Slider"});
  pointer.actions.push_back(
      PointerInputAction{.type = PointerInputAction::PointerMove, .origin = "pointer", .x = 5});
  pointer.actions.push_back(PointerInputAction{.type = PointerInputAction::PointerDown, .origin = ""});
  ActionChains keys;
  // A key action has no origin, so this chain adds no pair to the recorded call, which lists just
  // the three pointer origins.
  keys.actions.push_back(KeyInputAction{.type = KeyInputAction::KeyDown, .value = 'a'});
  request.Actions = {pointer, keys};
  EXPECT_TRUE(C().ActionChains(request).Success);
  EXPECT_EQ(tests_.calls, (Calls{"chains actions /W/Slider=42 pointer=0 =0"}));
  // "pointer" is looked up too: a single name is the root, which has no state.
  EXPECT_EQ(Log().Count(L"Element without element state: pointer"), 1u);
}

TEST_F(InspectionOperationsTest, WindowInfoGivesTheCornersOfTheTestContextsRectangle) {
  ui::ElementState& window = Add("/Installer");
  window.isWindow = true;
  window.itemId = 11;
  window.text = "Installer";
  // The test context gives position and size, while the record holds corners: X2 = 10 + 100 = 110
  // and Y2 = 20 + 50 = 70. The driver is sent a width and height again, as the driver controller's
  // tests show.
  tests_.window_info = TestItemInfo{10, 20, 100, 50, 0};
  const WindowInfoRecord info = C().WindowInfo({"/Installer"});
  EXPECT_TRUE(info.Success);
  EXPECT_EQ(info.Title, "Installer");
  EXPECT_EQ(info.AppId, "org.example.app");
  EXPECT_EQ(info.State, 0);
  EXPECT_EQ(info.X1, 10);
  EXPECT_EQ(info.Y1, 20);
  EXPECT_EQ(info.X2, 110);
  EXPECT_EQ(info.Y2, 70);
  EXPECT_EQ(tests_.calls, (Calls{"window info Get window info #11"}));

  // A failed look-up leaves the remaining fields at their defaults, so a caller has to check
  // Success before it uses the corners.
  const WindowInfoRecord none = C().WindowInfo({"/Nowhere"});
  EXPECT_FALSE(none.Success);
  EXPECT_EQ(none.Title, "");
  EXPECT_EQ(none.AppId, "");
  EXPECT_EQ(none.X2, 0);
  EXPECT_EQ(Log().Count(L"DEBUG <UiInspectionController::WindowInfo> Unable to find window "
                        L"element: /Nowhere"),
            1u);
  // The element is still there with its id, but the test context no longer has a rectangle for it.
  // This failure is logged by GetWindowInfo, not by WindowInfo.
  tests_.window_info.reset();
  EXPECT_FALSE(C().WindowInfo({"/Installer"}).Success);
  EXPECT_EQ(Log().Count(L"DEBUG <UiInspectionController::GetWindowInfo> Window info not found"),
            1u);
}

TEST_F(InspectionOperationsTest, WindowListNamesFreshWindowsOnly) {
  Add("/Installer").isWindow = true;
  Add("/Installer/Popup").isWindow = true;
  // Being a window is not enough: this node is stale and is left out. The popup is listed by its
  // full path although it lies inside another window.
  Add("/Gone", 2).isWindow = true;
  EXPECT_EQ(C().WindowList().Windows,
            (std::vector<std::string>{"/Installer", "/Installer/Popup"}));
}

TEST_F(InspectionOperationsTest, WindowMoveByStateAndFields) {
  ui::ElementState& window = Add("/Installer");
  window.isWindow = true;
  window.itemId = 11;
  tests_.window_info = TestItemInfo{10, 20, 100, 50, 0};
  struct Case {
    const char* name;
    messages::WindowMoveRequest request;
    std::string answer;
    Calls moves;
  };
  // The request's fields are path, X, Y, Width, Height and State. States 1 to 3 are refused before
  // anything moves, even when X is given. A field left out is filled from the current rectangle: X
  // = 30 alone moves to 30,20, and Height = 300 alone resizes to 100,300. With no fields at all
  // the request succeeds and does nothing.
  const Case cases[] = {
      {"minimise", {"/Installer", 10, {}, {}, {}, 1}, "false 'Minimize not implemented'", {}},
      {"maximise", {"/Installer", 10, {}, {}, {}, 2}, "false 'Maximize not implemented'", {}},
      {"full screen", {"/Installer", {}, {}, {}, {}, 3}, "false 'Fullscreen not implemented'", {}},
      {"state 0 and X", {"/Installer", 30, {}, {}, {}, 0}, "true ''",
       {"move /Installer #11 30,20"}},
      {"only Height", {"/Installer", {}, {}, {}, 300, {}}, "true ''",
       {"resize /Installer #11 100,300"}},
      {"both", {"/Installer", 1, 2, 3, 4, {}}, "true ''",
       {"move /Installer #11 1,2", "resize /Installer #11 3,4"}},
      {"nothing", {"/Installer", {}, {}, {}, {}, {}}, "true ''", {}},
      {"no window", {"/Nowhere", 1, {}, {}, {}, {}}, "false 'Window not found or does not have id'",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tests_.calls.clear();
    const messages::GenericResponse answer = C().WindowMove(c.request);
    EXPECT_EQ(std::string(answer.Success ? "true" : "false") + " '" + answer.Error + "'", c.answer);
    Calls moves;
    for (const std::string& call : tests_.calls) {
      // Queries for the current rectangle are recorded as well. They are filtered out so that the
      // table compares only moves and resizes.
      if (call.rfind("window info", 0) != 0) moves.push_back(call);
    }
    EXPECT_EQ(moves, c.moves);
  }
  EXPECT_EQ(Log().Count(L"DEBUG <(anonymous class)::operator()> Unable to find window to move: "
                        L"/Nowhere"),
            1u);
  // A failed move leaves the resize untried; a failed resize says so.
  tests_.calls.clear();
  // This one flag makes both moves and resizes fail. The first request has fields for both and
  // stops at the move; the second has only a size and reaches the resize. Hence exactly one resize
  // is recorded.
  tests_.move_result = false;
  EXPECT_EQ(C().WindowMove({"/Installer", 1, 2, 3, 4, {}}).Error, "Failed to execute RunWindowMove");
  EXPECT_EQ(C().WindowMove({"/Installer", {}, {}, 3, 4, {}}).Error,
            "Failed to execute RunWindowResize");
  EXPECT_EQ(tests_.calls.back(), "resize /Installer #11 3,4");
  EXPECT_EQ(std::count_if(tests_.calls.begin(), tests_.calls.end(),
                          [](const std::string& call) { return call.rfind("resize", 0) == 0; }),
            1);
}

// The refusals follow the order of the checks for an element: its rectangle, that it is not empty,
// the enclosing window, then that window's id. The test removes one obstacle at a time, so
// swapping two checks changes which error comes back.
TEST_F(InspectionOperationsTest, ScreenshotsNeedAWindowWithIdAndAVisibleRectangle) {
  ui::ElementState& window = Add("/Installer");
  window.isWindow = true;
  ui::ElementState& flat = Add("/Installer/Flat");
  flat.globalPosition = ImVec2(5, 5);
  // A width of zero is enough to make the rectangle empty, whatever the height.
  flat.size = ImVec2(0, 10);
  // This element has a proper rectangle, but no node above it is a window.
  ui::ElementState& loose = Add("/Loose");
  loose.globalPosition = ImVec2(5, 5);
  loose.size = ImVec2(10, 10);
  EXPECT_EQ(C().ScreenShot({"/Installer"}).Error, "Window not found or does not have id");
  EXPECT_EQ(Log().Count(L"DEBUG <(anonymous class)::operator()> Unable to find window: "
                        L"/Installer"),
            1u);
  EXPECT_EQ(C().ElementScreenShot({"/Installer/Flat"}).Error, "Element has zero rect");
  EXPECT_EQ(C().ElementScreenShot({"/Loose"}).Error, "Unable to find element's window");
  EXPECT_EQ(C().ElementScreenShot({"/Gone"}).Error, "Window not found or does not have id");
  // The window has no position or size in its element state. ScreenShot can do without them
  // because it asks the test context for the rectangle.
  EXPECT_EQ(C().ElementScreenShot({"/Installer"}).Error, "Unable to get element rect");
  EXPECT_EQ(C().ElementScreenShot({"/Installer/Flat"}).Base64Result, "");
  // Two, because the flat element has been asked for twice, once for its error and once for its
  // empty result.
  EXPECT_EQ(Log().Count(L"Element has zero rect, skipping screenshot: /Installer/Flat"), 2u);
  flat.size = ImVec2(10, 10);
  EXPECT_EQ(C().ElementScreenShot({"/Installer/Flat"}).Error, "Unable to find window id");
  EXPECT_TRUE(tests_.calls.empty());

  // With an id: the window's rectangle, or the element's, captured and sent as PNG.
  window.itemId = 3;
  tests_.window_info = TestItemInfo{10, 20, 4, 3, 0};
  // No image is scripted yet, so the capture is attempted and fails. It still leaves its two calls
  // in the list compared at the end.
  EXPECT_EQ(C().ScreenShot({"/Installer"}).Error, "Get image failed");
  ImageByteArray image({4, 3}, PixelFormat::kRgba);
  std::fill(image.Pixels(), image.Pixels() + image.ByteSize(), std::uint8_t{200});
  tests_.capture = image;
  const messages::ScreenShotResponse shot = C().ScreenShot({"/Installer"});
  EXPECT_EQ(shot.Error, "");
  const std::string png = Base64::Decode(FromUtf8(shot.Base64Result));
  ASSERT_GT(png.size(), 24u);
  // The first byte of a PNG signature is not a letter, so the name is read from offset 1.
  EXPECT_EQ(png.substr(1, 3), "PNG");
  const std::unique_ptr<Image> decoded = ImageDecoder::DecodePNG(
      reinterpret_cast<const std::uint8_t*>(png.data()), png.size());
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->Width(), 4);
  EXPECT_EQ(decoded->Height(), 3);
  EXPECT_EQ(C().ElementScreenShot({"/Installer/Flat"}).Error, "");
  // A window shot first asks for the window's rectangle; an element shot does not, and captures
  // the element's own rectangle, 5,5 10x10, under the id of its window. The first pair belongs to
  // the capture that failed.
  EXPECT_EQ(tests_.calls,
            (Calls{"window info Get window info #3", "capture capture screen #3 10,20 4x3",
                   "window info Get window info #3", "capture capture screen #3 10,20 4x3",
                   "capture capture element screen #3 5,5 10x10"}));
}

TEST(EncodeScreenshotTest, IsBase64InLinesOf72WithoutAFinalLineFeed) {
  // 100 bytes: a line of 72 characters, a line feed and a line of 64 ending in the padding.
  const std::string bytes(100, 'x');
  // EncodedSize provides the room to write into, and the string is then cut to the length
  // EncodeBlock returns.
  std::string text(Base64::EncodedSize(bytes.size(), true), '\0');
  text.resize(Base64::EncodeBlock(text.data(), bytes.data(), bytes.size(), true));
  // 100 bytes make 34 groups of three, the last one padded, so 34 * 4 = 136 characters and one
  // line feed.
  EXPECT_EQ(text.size(), 137u);
  EXPECT_EQ(text.find('\n'), 72u);
  EXPECT_EQ(text.back(), '=');

  ImageByteArray image({64, 64}, PixelFormat::kRgba);
  // The cast keeps the low eight bits, so any 256 bytes in a row take every value once. Pixels of
  // a single colour could compress to a text too short to have several lines.
  for (std::size_t i = 0; i < image.ByteSize(); ++i) image.Pixels()[i] = static_cast<std::uint8_t>(i * 7);
  const std::string encoded = EncodeScreenshot(image);
  // More than 200 characters cannot fit in two lines of 72, so the loop is sure to meet line
  // feeds.
  ASSERT_GT(encoded.size(), 200u);
  std::size_t start = 0;
  while (true) {
    const std::size_t end = encoded.find('\n', start);
    if (end == std::string::npos) {
      EXPECT_LE(encoded.size() - start, 72u);
      // After a final line feed start would equal the size and this would be zero, so the check is
      // what rules one out.
      EXPECT_GT(encoded.size() - start, 0u);
      break;
    }
    EXPECT_EQ(end - start, 72u);
    start = end + 1;
  }
}

}  // namespace
}  // namespace quor::appcore
