// The viewport capture on a hidden GLFW window with the OpenGL 2 device: a known picture is
// written into the back buffer pixel by pixel, and every captured value is checked against that
// picture (copied at scale 1, averaged over 2 × 2 blocks when the framebuffer is twice the
// viewport).
#include "appcore/graphics/screen_capture.h"

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "appcore/graphics/gl_entry_points.h"
#include "appcore/graphics/graphics_device_gl2.h"
#include "appcore/graphics/tests/gl_test_support.h"
#include "appcore/graphics/viewport_window.h"
#include "appcore/graphics/window_glfw.h"

namespace quor::appcore {
namespace {

using gl_testing::LogCapture;
using gl_testing::RealGL;
using ImGuiScreenCapture::ScreenCapture_Func;

constexpr int kFramebufferWidth = 200;
constexpr int kFramebufferHeight = 100;
constexpr std::uint32_t kUntouched = 0xDEADBEEF;

class ScreenCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::PrivateXvfb::Ensure()) << test::PrivateXvfb::Failure();
    ResetProcTablesForTesting();
    GuiContextDescription description;
    description.width = kFramebufferWidth;
    description.height = kFramebufferHeight;
    description.vsync = false;
    window_ = WindowGLFW::Create(description, false);
    ASSERT_NE(window_, nullptr);
    ASSERT_EQ(window_->GetFramebufferSize(), std::make_pair(kFramebufferWidth, kFramebufferHeight));
    device_ = GraphicsDeviceOpenGL2::Create(Window());
    ASSERT_NE(device_, nullptr);
    device_->BeginFrame(ClearColor{0.0f, 0.0f, 0.0f, 1.0f});
    PaintPicture();
  }
  void TearDown() override {
    device_.reset();
    window_.reset();
    ResetProcTablesForTesting();
  }

  // Random bytes in every channel, alpha included, written unblended into the back buffer.
  void PaintPicture() {
    std::mt19937 random(40);
    picture_.resize(std::size_t{kFramebufferWidth} * kFramebufferHeight);
    for (std::uint32_t& value : picture_) value = static_cast<std::uint32_t>(random());
    // glDrawPixels takes the bottom row first.
    std::vector<std::uint32_t> bottom_up(picture_.size());
    for (int row = 0; row < kFramebufferHeight; ++row) {
      std::copy_n(
          picture_.begin() + std::ptrdiff_t{row} * kFramebufferWidth, kFramebufferWidth,
          bottom_up.begin() + std::ptrdiff_t{kFramebufferHeight - 1 - row} * kFramebufferWidth);
    }
    gl.glDisable(GL_BLEND);
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    RealGL<PFNGLWINDOWPOS2IPROC>("glWindowPos2i")(0, 0);
    RealGL<void (*)(GLsizei, GLsizei, GLenum, GLenum, const void*)>("glDrawPixels")(
        kFramebufferWidth, kFramebufferHeight, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
    gl.glFinish();
    // The window's alpha channel is kept: a transparent framebuffer has one.
    std::uint32_t probe = 0;
    gl.glReadPixels(0, kFramebufferHeight - 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &probe);
    ASSERT_EQ(probe, picture_[0]) << "the back buffer does not hold the picture as written";
  }

  // Framebuffer pixel (column, row), row 0 at the top.
  std::uint32_t At(int column, int row) const {
    return picture_[std::size_t(row) * kFramebufferWidth + column];
  }
  // The byte-wise mean, rounded down, of the 2 × 2 block whose top-left pixel is given.
  std::uint32_t Mean2x2(int column, int row) const {
    std::uint32_t mean = 0;
    for (int byte = 0; byte < 4; ++byte) {
      std::uint32_t sum = 0;
      for (const std::uint32_t value :
           {At(column, row), At(column + 1, row), At(column, row + 1), At(column + 1, row + 1)}) {
        sum += (value >> (8 * byte)) & 0xFFu;
      }
      mean |= (sum / 4) << (8 * byte);
    }
    return mean;
  }

  ScreenCaptureData Data(CaptureViewport viewport, std::uint32_t id = 0) {
    viewport.window = Window();
    return ScreenCaptureData{id,
                             [viewport](std::uint32_t wanted) -> std::optional<CaptureViewport> {
                               if (wanted != 0) return std::nullopt;
                               return viewport;
                             }};
  }

  GLFWwindow* Window() const { return static_cast<GLFWwindow*>(window_->GetHandle()); }

  std::unique_ptr<WindowGLFW> window_;
  std::unique_ptr<GraphicsDeviceOpenGL2> device_;
  std::vector<std::uint32_t> picture_;
};

TEST_F(ScreenCaptureTest, ScaleOneCopiesTheRowsTopFirst) {
  ScreenCaptureData data = Data({0, 0, kFramebufferWidth, kFramebufferHeight});
  std::vector<std::uint32_t> out(picture_.size(), kUntouched);
  ASSERT_TRUE(
      ScreenCapture_Func(0, 0, 0, kFramebufferWidth, kFramebufferHeight, out.data(), &data));
  EXPECT_EQ(out, picture_);
}

// The viewport need not start at the origin: the rectangle is taken relative to it.
TEST_F(ScreenCaptureTest, ScaleOneOffsetRectangleOfAnOffsetViewportReadsItsOwnPixels) {
  ScreenCaptureData data = Data({20, 10, kFramebufferWidth, kFramebufferHeight});
  constexpr int kWidth = 40;
  constexpr int kHeight = 20;
  std::vector<std::uint32_t> out(kWidth * kHeight, kUntouched);
  ASSERT_TRUE(ScreenCapture_Func(0, 50, 30, kWidth, kHeight, out.data(), &data));
  for (int i = 0; i < kHeight; ++i) {
    for (int j = 0; j < kWidth; ++j) {
      ASSERT_EQ(out[i * kWidth + j], At(30 + j, 20 + i)) << j << "," << i;
    }
  }
}

TEST_F(ScreenCaptureTest, FramebufferScaleTwoAveragesEachTwoByTwoBlock) {
  // The viewport is half the framebuffer in both directions.
  ScreenCaptureData data = Data({0, 0, kFramebufferWidth / 2, kFramebufferHeight / 2});
  constexpr int kWidth = kFramebufferWidth / 2;
  constexpr int kHeight = kFramebufferHeight / 2;
  std::vector<std::uint32_t> out(kWidth * kHeight, kUntouched);
  ASSERT_TRUE(ScreenCapture_Func(0, 0, 0, kWidth, kHeight, out.data(), &data));
  for (int i = 0; i < kHeight; ++i) {
    for (int j = 0; j < kWidth; ++j) {
      ASSERT_EQ(out[i * kWidth + j], Mean2x2(2 * j, 2 * i)) << j << "," << i;
    }
  }
}

// The read-back holds only the rectangle's own framebuffer pixels; its blocks are found there.
TEST_F(ScreenCaptureTest, FramebufferScaleTwoOffsetRectangleAveragesItsOwnBlocks) {
  ScreenCaptureData data = Data({0, 0, kFramebufferWidth / 2, kFramebufferHeight / 2});
  struct Case {
    int x, y, width, height;
  };
  for (const Case c : {Case{10, 5, 30, 20}, Case{60, 30, 40, 20}, Case{99, 49, 1, 1}}) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    std::vector<std::uint32_t> out(std::size_t(c.width) * c.height + 1, kUntouched);
    ASSERT_TRUE(ScreenCapture_Func(0, c.x, c.y, c.width, c.height, out.data(), &data));
    for (int i = 0; i < c.height; ++i) {
      for (int j = 0; j < c.width; ++j) {
        ASSERT_EQ(out[i * c.width + j], Mean2x2(2 * (c.x + j), 2 * (c.y + i))) << j << "," << i;
      }
    }
    EXPECT_EQ(out.back(), kUntouched);
  }
}

// A rectangle reaching past the viewport is cut to it, and the output has the cut width.
TEST_F(ScreenCaptureTest, ARectanglePastTheEdgesIsClampedToTheViewport) {
  ScreenCaptureData data = Data({0, 0, kFramebufferWidth / 2, kFramebufferHeight / 2});
  struct Case {
    int x, y, width, height;
    int clamped_x, clamped_y, clamped_width, clamped_height;
  };
  const Case cases[] = {
      {80, 40, 50, 30, 80, 40, 20, 10},   // past the right and bottom edges
      {-10, -5, 30, 20, 0, 0, 20, 15},    // past the left and top edges
      {-5, 45, 200, 100, 0, 45, 100, 5},  // wider than the viewport
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    std::vector<std::uint32_t> out(std::size_t(c.width) * c.height, kUntouched);
    ASSERT_TRUE(ScreenCapture_Func(0, c.x, c.y, c.width, c.height, out.data(), &data));
    const std::size_t written = std::size_t(c.clamped_width) * c.clamped_height;
    for (int i = 0; i < c.clamped_height; ++i) {
      for (int j = 0; j < c.clamped_width; ++j) {
        ASSERT_EQ(out[i * c.clamped_width + j],
                  Mean2x2(2 * (c.clamped_x + j), 2 * (c.clamped_y + i)))
            << j << "," << i;
      }
    }
    for (std::size_t k = written; k < out.size(); ++k) ASSERT_EQ(out[k], kUntouched) << k;
  }
}

// Each failure is one ERROR line and a false answer, with the output left as it was.
TEST_F(ScreenCaptureTest, FailuresLogOneLineAndLeaveTheOutputUntouched) {
  const std::string kCapture = "ImGuiScreenCapture::ScreenCapture_Func";
  const std::string kFramebuffer = "appcore::ImGuiApp_ImplGlfwGL3_CaptureFramebuffer";
  ScreenCaptureData half = Data({0, 0, kFramebufferWidth / 2, kFramebufferHeight / 2});
  ScreenCaptureData unknown = Data({0, 0, kFramebufferWidth, kFramebufferHeight}, 7);
  ScreenCaptureData no_lookup{0, nullptr};
  ScreenCaptureData windowless{0, [](std::uint32_t) -> std::optional<CaptureViewport> {
                                 return CaptureViewport{0, 0, 100, 50, nullptr};
                               }};
  // A viewport larger than its framebuffer: one interface unit is less than a pixel.
  ScreenCaptureData shrunk = Data({0, 0, kFramebufferWidth * 4, kFramebufferHeight * 4});
  struct Case {
    const char* name;
    ScreenCaptureData* data;
    int x, y, width, height;
    std::string scope;
    std::wstring text;
  };
  const Case cases[] = {
      // Without capture data even the viewport the first argument names is not used.
      {"no data", nullptr, 0, 0, 10, 10, kCapture,
       L"Unable to capture frame buffer. No capture data."},
      {"unknown viewport", &unknown, 0, 0, 10, 10, kCapture,
       L"Unable to capture frame buffer. Viewport not found."},
      {"no lookup", &no_lookup, 0, 0, 10, 10, kCapture,
       L"Unable to capture frame buffer. Viewport not found."},
      {"no window", &windowless, 0, 0, 10, 10, kFramebuffer, L"Viewport has no window"},
      {"left of it", &half, -50, 0, 40, 10, kFramebuffer, L"Capture rect is outside the viewport"},
      {"below it", &half, 0, 60, 10, 10, kFramebuffer, L"Capture rect is outside the viewport"},
      {"empty", &half, 10, 10, 0, 10, kFramebuffer, L"Capture rect is outside the viewport"},
      {"under a pixel", &shrunk, 0, 0, 1, 1, kFramebuffer,
       L"Capture rect does not fit the frame buffer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    std::vector<std::uint32_t> out(100, kUntouched);
    EXPECT_FALSE(ScreenCapture_Func(0, c.x, c.y, c.width, c.height, out.data(), c.data));
    EXPECT_EQ(out, std::vector<std::uint32_t>(100, kUntouched));
    std::vector<std::wstring> errors;
    for (const std::wstring& line : log.Lines()) {
      if (line.rfind(L"ERROR", 0) == 0) errors.push_back(line);
    }
    const std::wstring expected =
        L"ERROR <" + std::wstring(c.scope.begin(), c.scope.end()) + L"> " + c.text;
    EXPECT_EQ(errors, std::vector<std::wstring>{expected});
  }
}

// The single-window layer answers for the current context's main viewport, id 0, and its window.
TEST_F(ScreenCaptureTest, TheLayerLookupFindsTheMainViewportAndItsWindow) {
  EXPECT_EQ(FindCaptureViewport(kMainViewportId), std::nullopt) << "no ImGui context yet";
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiViewport* main = ImGui::GetMainViewport();
  main->Pos = ImVec2(0, 0);
  main->Size = ImVec2(kFramebufferWidth / 2, kFramebufferHeight / 2);
  const std::optional<CaptureViewport> windowless = FindCaptureViewport(kMainViewportId);
  ASSERT_TRUE(windowless);
  EXPECT_EQ(windowless->window, nullptr);
  GetOrCreateViewportRecord(main).Window = Window();

  const std::optional<CaptureViewport> found = FindCaptureViewport(kMainViewportId);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->window, Window());
  EXPECT_EQ(found->width, kFramebufferWidth / 2);
  EXPECT_EQ(found->height, kFramebufferHeight / 2);
  EXPECT_EQ(FindCaptureViewport(1), std::nullopt);

  ScreenCaptureData data{kMainViewportId, &FindCaptureViewport};
  std::vector<std::uint32_t> out(4, kUntouched);
  ASSERT_TRUE(ScreenCapture_Func(0, 10, 20, 2, 2, out.data(), &data));
  EXPECT_EQ(out, (std::vector<std::uint32_t>{Mean2x2(20, 40), Mean2x2(22, 40), Mean2x2(20, 42),
                                             Mean2x2(22, 42)}));
  ForgetViewportRecord(main);
  ImGui::DestroyContext(context);
}

}  // namespace
}  // namespace quor::appcore
