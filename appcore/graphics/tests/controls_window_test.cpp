// The controls in a real window: an in-process GLFW window on the private Xvfb with openbox draws
// a gallery of shapes, a gradient and a nine-patch shadow zone; the pictures are compared with
// the references, the zone's input shape is read back through XShape by another client, and
// clicks on the shadow's margin go through to the window below while clicks on the card do not.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "appcore/graphics/controls_button.h"
#include "appcore/graphics/controls_container.h"
#include "appcore/graphics/element_scope.h"
#include "appcore/graphics/graphics_device.h"
#include "appcore/graphics/gui_context_factory.h"
#include "appcore/graphics/nine_patch.h"
#include "appcore/graphics/screen_capture.h"
#include "appcore/graphics/shadow_image.h"
#include "appcore/graphics/shapes.h"
#include "appcore/graphics/tests/openbox_fixture.h"
#include "appcore/graphics/tests/support/reference_image.h"
#include "appcore/graphics/tests/window_support.h"
#include "appcore/graphics/tests/xvfb_fixture.h"
#include "appcore/graphics/viewport_window.h"
#include "appcore/graphics/zones.h"
#include "core/text/tests/support/eventually.h"

// Xlib's macros clash with project names: it comes last.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace quor::appcore {
namespace {

using window_testing::PumpFrames;
using window_testing::PumpUntil;
using window_testing::RunTool;

constexpr int kWidth = 400;
constexpr int kHeight = 300;
// The card: the inner region of the shadow zone, at the shadow picture's margin.
constexpr float kMargin = 18.0f;
const ImVec2 kCard(150.0f, 110.0f);

std::string Reference(const char* name) {
  std::string path = QUOR_SOURCE_DIR;
  path.append("/appcore/graphics/tests/references/").append(name);
  return path;
}

class ControlsWindowTest : public test::OpenboxSuite<> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AssertScreenReady());
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
  }

  void TearDown() override {
    texture_.reset();
    gui_.reset();
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  void MakeWindow() {
    GuiContextDescription description;
    description.title = "controls-test";
    description.width = kWidth;
    description.height = kHeight;
    description.vsync = false;
    std::optional<GUIContext> made = GUIContextFactory::Create(
        description,
        {WindowBackendType::kGlfw, GraphicsBackendType::kOpenGl2, RenderingType::kSoftware});
    if (made) gui_.emplace(std::move(*made));
    ASSERT_TRUE(gui_.has_value());
    window_ = GetViewportNativeHandle(ImGui::GetMainViewport());
    ASSERT_NE(window_, 0u);
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowPadding = ImVec2(0.0f, 0.0f);
    style.WindowBorderSize = 0.0f;
    style.ChildBorderSize = 0.0f;

    // The card's shadow: black at 12 percent fading over 30 percent of an 18-pixel margin, its
    // stretch band marked in the middle; the card itself starts at the margin.
    const auto shadow = ui::GenerateShadowImage(
        {{100.0f, 100.0f}, 0.3f, kMargin, 8.0f, IM_COL32(0, 0, 0, 30), {0.0f, 0.0f}});
    ui::MarkNinePatchStretch(*shadow, 6);
    insets_ = ui::NinePatchBorders(shadow.get(), false);
    ASSERT_TRUE(insets_.valid);
    insets_.content_x0 = insets_.content_y0 = static_cast<std::int32_t>(kMargin);
    insets_.content_x1 = insets_.content_y1 = 100 - static_cast<std::int32_t>(kMargin);
    texture_ = gui_->Device().CreateTexture(100, 100, kPixelFormatRgba, 1);
    ASSERT_NE(texture_, nullptr);
    ASSERT_TRUE(texture_->Update(shadow.get()));

    IWindow& window = gui_->Window();
    window.ShowAndFocus(window.GetHandle());
    ASSERT_TRUE(PumpUntil(*gui_, [&] {
      XWindowAttributes attributes{};
      return XGetWindowAttributes(display_, window_, &attributes) != 0 &&
             attributes.map_state == IsViewable;
    }));
    PumpFrames(*gui_, 6, [&] { Gallery(); });
  }

  // The page: a shadow zone holding a white card with a button over it, and beside it a row of
  // shapes and a gradient.
  void Gallery() {
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
    ImGui::Begin("Gallery", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove);
    Element* root = &gui_->Root();
    ui::ScopedElementRoot scope(root);
    ui::InputShapeZone({.texture = texture_.get(), .insets = insets_, .size = kCard}, [&] {
      ui::RectShape({.size = kCard,
                     .position = ImVec2(0.0f, 0.0f),
                     .rounding = 8.0f,
                     .fillColor = IM_COL32(255, 255, 255, 255)},
                    [&] {
                      ui::Button({.label = "Card",
                                  .size = kCard,
                                  .position = ImVec2(0.0f, 0.0f),
                                  .onClick = [&] { ++card_clicks_; }},
                                 [] {});
                    });
    });
    const ImU32 ink = IM_COL32(20, 30, 120, 255);
    ui::Line({.position = ImVec2(220, 20),
              .size = ImVec2(150, 0),
              .color = ink,
              .thickness = 2.7f,
              .smooth = false});
    ui::Rule({.position = ImVec2(220, 30), .size = ImVec2(0, 40), .color = ink, .thickness = 3.0f});
    ui::CircleShape({.position = ImVec2(240, 30),
                     .radius = 20.0f,
                     .borderThickness = 3.0f,
                     .borderColor = ink,
                     .fillColor = IM_COL32(250, 200, 60, 255)},
                    {});
    const ImVec2 triangle[] = {ImVec2(300, 30), ImVec2(360, 30), ImVec2(330, 75)};
    ui::Polygon({.points = triangle,
                 .thickness = 2.0f,
                 .outlineColor = ink,
                 .fillColor = IM_COL32(90, 200, 120, 255),
                 .closed = true});
    ui::GradientBlock(
        {.startColor = IM_COL32(230, 60, 60, 255),
         .endColor = IM_COL32(60, 60, 230, 255),
         .position = ImVec2(220, 100)},
        [] {
          ui::RectShape({.size = ImVec2(150, 80), .rounding = 12.0f, .fillColor = IM_COL32_WHITE},
                        {});
        });
    ImGui::End();
  }

  // One frame of the gallery, read back before it is presented.
  test::RgbaPicture DrawAndCapture(int x, int y, int width, int height) {
    gui_->Window().PollEvents();
    gui_->Renderer().NewFrame();
    gui_->Platform().NewFrame();
    gui_->Interface().NewFrame();
    Gallery();
    gui_->Interface().Render();
    gui_->Device().BeginFrame({0.93f, 0.94f, 0.96f, 1.0f});
    gui_->Renderer().Render(gui_->Interface().GetDrawData());
    std::vector<std::uint32_t> rgba(static_cast<std::size_t>(width) * height, 0);
    ScreenCaptureData data{kMainViewportId, &FindCaptureViewport};
    const bool captured =
        ImGuiScreenCapture::ScreenCapture_Func(0, x, y, width, height, rgba.data(), &data);
    gui_->Device().PresentAndFlush();
    test::RgbaPicture picture{width, height, {}};
    if (!captured) return picture;
    picture.pixels.reserve(rgba.size() * 4);
    for (const std::uint32_t value : rgba) {
      for (int i = 0; i < 4; ++i)
        picture.pixels.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return picture;
  }

  std::vector<XRectangle> InputShapeSeenByAnotherClient() {
    int count = 0;
    int ordering = 0;
    XRectangle* rects = XShapeGetRectangles(display_, window_, ShapeInput, &count, &ordering);
    std::vector<XRectangle> shape(rects, rects + count);
    if (rects != nullptr) XFree(rects);
    return shape;
  }

  // The window's top-left corner on the screen.
  std::pair<int, int> WindowOrigin() {
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y};
  }

  Display* display_ = nullptr;
  std::optional<GUIContext> gui_;
  Window window_ = 0;
  std::unique_ptr<Texture> texture_;
  ui::NinePatchInsets insets_;
  int card_clicks_ = 0;
};

TEST_F(ControlsWindowTest, TheGalleryMatchesItsReferencePictures) {
  MakeWindow();
  // Shapes and the gradient, then the card in its shadow.
  const test::RgbaPicture shapes = DrawAndCapture(210, 10, 180, 180);
  const test::RgbaPicture zone = DrawAndCapture(0, 0, 200, 150);
  ASSERT_FALSE(shapes.pixels.empty());
  ASSERT_FALSE(zone.pixels.empty());
  const test::PictureTolerance tolerance{.alpha = false};
  EXPECT_TRUE(test::MatchesReference(shapes, Reference("controls_shapes.png"), tolerance));
  EXPECT_TRUE(test::MatchesReference(zone, Reference("controls_shadow_zone.png"), tolerance));
}

TEST_F(ControlsWindowTest, TheInputShapeIsTheZonesInnerRectangle) {
  MakeWindow();
  const std::vector<XRectangle> shape = InputShapeSeenByAnotherClient();
  ASSERT_EQ(shape.size(), 1u);
  EXPECT_EQ(shape[0].x, kMargin);
  EXPECT_EQ(shape[0].y, kMargin);
  EXPECT_EQ(shape[0].width, kCard.x);
  EXPECT_EQ(shape[0].height, kCard.y);
}

TEST_F(ControlsWindowTest, TheShadowsMarginLetsClicksThroughAndTheCardTakesThem) {
  // A plain window under the whole screen, which the window manager leaves alone and which
  // stays at the bottom of the stack.
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = 0xFFFFFF;
  attributes.event_mask = ButtonPressMask;
  const int screen = DefaultScreen(display_);
  const Window below = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0,
                                     static_cast<unsigned>(DisplayWidth(display_, screen)),
                                     static_cast<unsigned>(DisplayHeight(display_, screen)), 0,
                                     CopyFromParent, InputOutput, CopyFromParent,
                                     CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
  XMapWindow(display_, below);
  XLowerWindow(display_, below);
  XSync(display_, False);
  MakeWindow();
  XLowerWindow(display_, below);
  XSync(display_, False);
  PumpFrames(*gui_, 6, [&] { Gallery(); });
  const auto [left, top] = WindowOrigin();

  // Where a click in the window (window pixels) went: to the window below, and how many clicks
  // the card counted.
  const auto click = [&](int x, int y) {
    card_clicks_ = 0;
    EXPECT_EQ(RunTool({"xdotool", "mousemove", "--sync", std::to_string(left + x),
                       std::to_string(top + y), "click", "1"})
                  .code,
              0);
    // One of the two windows gets the press: wait for either (a generous limit ends a hang).
    bool seen = false;
    testing_support::Eventually([&] {
      PumpFrames(*gui_, 2, [&] { Gallery(); });
      XEvent event;
      while (XCheckWindowEvent(display_, below, ButtonPressMask, &event)) seen = true;
      return seen || card_clicks_ > 0;
    });
    return std::make_pair(seen, card_clicks_);
  };
  // On the shadow, left of the card and inside the picture.
  EXPECT_EQ(click(8, 60), std::make_pair(true, 0));
  // On the card.
  EXPECT_EQ(click(80, 60), std::make_pair(false, 1));
  // Beside the zone, where the window draws only shapes: no input either.
  EXPECT_EQ(click(300, 250), std::make_pair(true, 0));
  XDestroyWindow(display_, below);
}

// A pointer that leaves the window and comes back to the very spot it left, in one move with a
// click (a warp, a tap, a remote desktop), clicks there: GLFW reports no move for it, and the press
// must not land where the pointer was last seen outside.
TEST_F(ControlsWindowTest, APointerBackWhereItLeftClicksThereAtOnce) {
  MakeWindow();
  const auto [left, top] = WindowOrigin();
  const std::string x = std::to_string(left + 80);
  const std::string y = std::to_string(top + 60);
  const auto clicked = [&] {
    return testing_support::Eventually([&] {
      PumpFrames(*gui_, 2, [&] { Gallery(); });
      return card_clicks_ > 0;
    });
  };
  ASSERT_EQ(RunTool({"xdotool", "mousemove", "--sync", x, y, "click", "1"}).code, 0);
  ASSERT_TRUE(clicked());
  // Out beside the card's zone, where the window takes no input, for a few frames.
  ASSERT_EQ(RunTool({"xdotool", "mousemove", "--sync", std::to_string(left + 300),
                     std::to_string(top + 250)})
                .code,
            0);
  PumpFrames(*gui_, 4, [&] { Gallery(); });
  card_clicks_ = 0;
  ASSERT_EQ(RunTool({"xdotool", "mousemove", "--sync", x, y, "click", "1"}).code, 0);
  EXPECT_TRUE(clicked());
}

}  // namespace
}  // namespace quor::appcore
