// The context warm-up: a thread that holds the window's context while the first frame is made,
// draws with it, makes and fills the textures the window thread asks for meanwhile, and hands the
// context back; on Mesa in the hidden test window. It leaves Dear ImGui, malloc and the caller's
// buffers alone, and outlives what its work throws.
#include <imgui.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "appcore/graphics/context_warm_up.h"
#include "appcore/graphics/gui_context_glfw.h"
#include "appcore/graphics/image.h"
#include "appcore/graphics/imgui_renderer_gl2.h"
#include "appcore/graphics/tests/gl_test_support.h"
#include "appcore/graphics/tests/xvfb_fixture.h"
#include "core/text/tests/support/eventually.h"

namespace quor::appcore {
namespace {

using gl_testing::GLTest;
using gl_testing::LogCapture;
using gl_testing::RealGL;

// What a piece of work saw on the thread that ran it.
struct Seen {
  std::thread::id thread;
  GLFWwindow* current = nullptr;
  bool on_warm_up = false;
};

Seen Look() {
  return {std::this_thread::get_id(), glfwGetCurrentContext(), ContextWarmUp::OnWarmUpThread()};
}

class ContextWarmUpTest : public GLTest {};

TEST_F(ContextWarmUpTest, TheDrawAndTheQueuedWorkRunInOrderOnItsThreadWithTheContext) {
  std::unique_ptr<ContextWarmUp> warm_up = ContextWarmUp::Start();
  ASSERT_NE(warm_up, nullptr);
  std::vector<int> order;
  std::vector<Seen> seen;
  std::atomic<bool> drawing{true};
  warm_up->Begin(Window(), [&] {
    order.push_back(0);
    seen.push_back(Look());
    drawing = false;
  });
  // Released here for as long as the warm-up holds it.
  EXPECT_EQ(glfwGetCurrentContext(), nullptr);
  EXPECT_TRUE(ContextWarmUp::Holds(Window()));
  for (int i = 1; i <= 3; ++i) {
    UniqueFunction<void()> work = [&order, &seen, i] {
      order.push_back(i);
      seen.push_back(Look());
    };
    EXPECT_TRUE(warm_up->Queue(work));
  }
  warm_up->End();

  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  for (const Seen& s : seen) {
    EXPECT_NE(s.thread, std::this_thread::get_id());
    EXPECT_EQ(s.current, Window());
    EXPECT_TRUE(s.on_warm_up);
  }
  EXPECT_EQ(glfwGetCurrentContext(), Window());
  EXPECT_FALSE(ContextWarmUp::Holds(Window()));
  EXPECT_FALSE(ContextWarmUp::OnWarmUpThread());

  // Ended: nothing more is taken, and the caller keeps its work to do itself.
  int done = 0;
  UniqueFunction<void()> late = [&done] { ++done; };
  EXPECT_FALSE(warm_up->Queue(late));
  ASSERT_TRUE(late);
  late();
  EXPECT_EQ(done, 1);
  warm_up->End();
  EXPECT_EQ(glfwGetCurrentContext(), Window());
}

TEST_F(ContextWarmUpTest, WithoutBeginNothingIsQueuedAndTheContextStaysHere) {
  std::unique_ptr<ContextWarmUp> warm_up = ContextWarmUp::Start();
  ASSERT_NE(warm_up, nullptr);
  UniqueFunction<void()> work = [] {};
  EXPECT_FALSE(warm_up->Queue(work));
  EXPECT_TRUE(work);
  EXPECT_FALSE(ContextWarmUp::Holds(Window()));
  warm_up.reset();
  EXPECT_EQ(glfwGetCurrentContext(), Window());
}

TEST_F(ContextWarmUpTest, WhatItsWorkThrowsIsLoggedAndTheNextWorkStillRuns) {
  LogCapture log;
  std::unique_ptr<ContextWarmUp> warm_up = ContextWarmUp::Start();
  ASSERT_NE(warm_up, nullptr);
  ContextWarmUp* raw = warm_up.get();
  warm_up->Begin(Window(), [] { throw std::bad_alloc(); });
  UniqueFunction<void()> throwing = [] { throw std::runtime_error("no texture memory"); };
  ASSERT_TRUE(warm_up->Queue(throwing));
  // Ending it from its own thread would wait for itself: refused, and said so.
  std::atomic<bool> refused{false};
  UniqueFunction<void()> ending = [raw, &refused] {
    try {
      raw->End();
    } catch (const std::logic_error&) {
      refused = true;
    }
  };
  ASSERT_TRUE(warm_up->Queue(ending));
  std::atomic<bool> ran{false};
  UniqueFunction<void()> last = [&ran] { ran = true; };
  ASSERT_TRUE(warm_up->Queue(last));
  warm_up->End();

  EXPECT_TRUE(refused.load());
  EXPECT_TRUE(ran.load());
  EXPECT_EQ(glfwGetCurrentContext(), Window());
  EXPECT_TRUE(log.HasContaining(L"ERROR <ContextWarmUp::Run> the warm-up draw failed: "));
  EXPECT_TRUE(
      log.HasContaining(L"ERROR <ContextWarmUp::Run> GL work queued to the warm-up "
                        L"failed: no texture memory"));
}

// Counts Dear ImGui's allocations on warm-up threads; the library's own allocator does the rest.
std::atomic<int> imgui_allocations_on_warm_up{0};

void* CountingImGuiAlloc(std::size_t size, void*) {
  if (ContextWarmUp::OnWarmUpThread()) ++imgui_allocations_on_warm_up;
  return std::malloc(size);
}

void CountingImGuiFree(void* pointer, void*) {
  if (pointer != nullptr && ContextWarmUp::OnWarmUpThread()) ++imgui_allocations_on_warm_up;
  std::free(pointer);
}

// The real assembly with the warm-up's draw repeated until the window thread takes the context
// back, so that it draws while the window thread makes the UI contexts and fonts: nothing of Dear
// ImGui's is used on its thread, whose allocator counts in whichever context is current.
TEST(WarmUpOverlapTest, TheWarmUpDrawUsesNothingOfDearImGuiWhileTheContextsAreMade) {
  ASSERT_TRUE(test::PrivateXvfb::Ensure()) << test::PrivateXvfb::Failure();
  ResetProcTablesForTesting();
  ImGuiMemAllocFunc previous_alloc = nullptr;
  ImGuiMemFreeFunc previous_free = nullptr;
  void* previous_data = nullptr;
  ImGui::GetAllocatorFunctions(&previous_alloc, &previous_free, &previous_data);
  ImGui::SetAllocatorFunctions(&CountingImGuiAlloc, &CountingImGuiFree, nullptr);
  ContextWarmUp::RepeatDrawForTesting(true);
  {
    GuiContextDescription description;
    description.title = "overlap";
    description.width = 200;
    description.height = 100;
    const GUIContextBackend software{WindowBackendType::kGlfw, GraphicsBackendType::kOpenGl2,
                                     RenderingType::kSoftware};
    std::optional<GUIContext> gui = GuiContextGLFWOpenGL2::Create(description, software);
    ASSERT_TRUE(gui.has_value());
    // The first frame takes the context back.
    gui->Device().BeginFrame({0, 0, 0, 1});
  }
  ContextWarmUp::RepeatDrawForTesting(false);
  ImGui::SetAllocatorFunctions(previous_alloc, previous_free, previous_data);
  ResetProcTablesForTesting();
  EXPECT_EQ(imgui_allocations_on_warm_up.load(), 0);
}

TEST(WarmUpHeapTest, MallocKeepsItsOwnSettingsOnceTheWarmUpHasEnded) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator has no glibc heap";
#endif
  EXPECT_EXIT(
      {
        std::unique_ptr<ContextWarmUp> warm_up = ContextWarmUp::Start();
        if (warm_up == nullptr) std::_Exit(1);
        warm_up->End();
        // A block of 20 MiB is a mapping of its own, as glibc has it by default.
        const std::size_t mapped_before = mallinfo2().hblkhd;
        void* block = std::malloc(std::size_t{20} << 20);
        if (block == nullptr || mallinfo2().hblkhd < mapped_before + (std::size_t{20} << 20)) {
          std::_Exit(2);
        }
        std::free(block);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

class DeviceWarmUpTest : public GLTest {
 protected:
  // A device whose warm-up draws until Release, so what is asked of it meanwhile is queued; a
  // test that fails before releasing it is not kept past the hang limit.
  std::unique_ptr<GraphicsDeviceOpenGL2> HeldDevice() {
    auto device = GraphicsDeviceOpenGL2::Create(Window());
    if (device == nullptr) return nullptr;
    device->StartWarmUp(ContextWarmUp::Start(), [this] {
      testing_support::Eventually([this] { return release_.load(); });
    });
    return device;
  }
  void Release() { release_ = true; }

 private:
  std::atomic<bool> release_{false};
};

std::vector<std::uint8_t> Pixels(int side, std::uint8_t seed) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(side * side * 4));
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = static_cast<std::uint8_t>(seed + i * 7);
  }
  return pixels;
}

std::vector<std::uint8_t> Read(Texture& texture) {
  const std::unique_ptr<Image> image = texture.ReadImage();
  if (image == nullptr) return {};
  const auto& bytes = static_cast<const ImageByteArray&>(*image);
  return {bytes.Pixels(), bytes.Pixels() + bytes.ByteSize()};
}

TEST_F(DeviceWarmUpTest, TexturesMadeWhileItRunsAreNamedAndFilledOnItsThreadFromCopies) {
  const auto device = HeldDevice();
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(glfwGetCurrentContext(), nullptr);

  std::vector<std::uint8_t> first = Pixels(4, 1);
  const std::vector<std::uint8_t> expected = first;
  std::unique_ptr<Texture> texture = device->CreateTexture(4, 4, kPixelFormatRgba, 1);
  ASSERT_NE(texture, nullptr);
  const ImageByteArrayRef view({4, 4}, PixelFormat::kRgba, first.data());
  EXPECT_TRUE(texture->Update(&view));
  // The caller's pixels may change or go as soon as Update returns.
  std::fill(first.begin(), first.end(), 0);
  EXPECT_EQ(static_cast<TextureOpenGL2&>(*texture).Name(), 0u) << "named on the window thread";
  EXPECT_EQ(glfwGetCurrentContext(), nullptr);
  Release();

  // Reading it waits for the warm-up and takes the context back.
  EXPECT_EQ(Read(*texture), expected);
  EXPECT_EQ(glfwGetCurrentContext(), Window());
  EXPECT_NE(static_cast<TextureOpenGL2&>(*texture).Name(), 0u);

  // After the warm-up everything is done here at once.
  const std::vector<std::uint8_t> second = Pixels(4, 9);
  std::unique_ptr<Texture> later = device->CreateTexture(4, 4, kPixelFormatRgba, 1);
  EXPECT_NE(static_cast<TextureOpenGL2&>(*later).Name(), 0u);
  const ImageByteArrayRef later_view({4, 4}, PixelFormat::kRgba, second.data());
  EXPECT_TRUE(later->Update(&later_view));
  EXPECT_EQ(Read(*later), second);
  EXPECT_EQ(GetGLErrors(), L"");
}

// Pixels whose last byte ends right before a page no one may read.
class GuardedPixels {
 public:
  explicit GuardedPixels(std::size_t size)
      : page_(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))) {
    memory_ =
        ::mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory_ == MAP_FAILED || size > page_) return;
    ::mprotect(static_cast<std::uint8_t*>(memory_) + page_, page_, PROT_NONE);
    data_ = static_cast<std::uint8_t*>(memory_) + page_ - size;
  }
  ~GuardedPixels() {
    if (memory_ != MAP_FAILED) ::munmap(memory_, 2 * page_);
  }
  GuardedPixels(const GuardedPixels&) = delete;
  GuardedPixels& operator=(const GuardedPixels&) = delete;
  std::uint8_t* Data() const noexcept { return data_; }

 private:
  std::size_t page_;
  void* memory_ = MAP_FAILED;
  std::uint8_t* data_ = nullptr;
};

TEST_F(DeviceWarmUpTest, AStridedImageIsCopiedUpToItsLastPixelAndNoFurther) {
  const auto device = HeldDevice();
  ASSERT_NE(device, nullptr);
  // RGB, 3 pixels (9 bytes) a row in rows of 12: the last row has no padding after it.
  constexpr int kWidth = 3;
  constexpr int kHeight = 4;
  constexpr std::uint32_t kStride = 12;
  constexpr std::size_t kSize = kStride * (kHeight - 1) + kWidth * 3;
  const GuardedPixels pixels(kSize);
  ASSERT_NE(pixels.Data(), nullptr);
  std::vector<std::uint8_t> expected;
  for (int y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kStride && y * kStride + x < kSize; ++x) {
      const auto value = static_cast<std::uint8_t>(y * 61 + x * 7 + 3);
      pixels.Data()[y * kStride + x] = value;
      if (x < kWidth * 3) expected.push_back(value);
    }
  }
  std::unique_ptr<Texture> texture = device->CreateTexture(kWidth, kHeight, kPixelFormatRgb, 1);
  ASSERT_NE(texture, nullptr);
  const ImageByteArrayRef view({kWidth, kHeight}, PixelFormat::kRgb, pixels.Data(),
                               ImageStrides{kStride});
  EXPECT_TRUE(texture->Update(&view));
  EXPECT_EQ(glfwGetCurrentContext(), nullptr) << "queued to the warm-up, from a copy";
  Release();
  EXPECT_EQ(Read(*texture), expected);
  EXPECT_EQ(GetGLErrors(), L"");
}

TEST_F(DeviceWarmUpTest, ATextureDroppedWhileItRunsLosesTheNameItWasGivenAtTheNextPresent) {
  const auto device = HeldDevice();
  ASSERT_NE(device, nullptr);
  std::unique_ptr<Texture> texture = device->CreateTexture(4, 4, kPixelFormatRgba, 1);
  auto* handle = static_cast<const TextureHandle*>(texture->GetNativeHandle());
  texture.reset();
  Release();
  device->BeginFrame({0, 0, 0, 1});
  // The handle lives until the present: the name the warm-up gave is readable there.
  const auto name = static_cast<GLuint>(handle->name);
  EXPECT_NE(name, 0u);
  EXPECT_TRUE(RealGL<GLboolean (*)(GLuint)>("glIsTexture")(name));
  device->PresentAndFlush();
  EXPECT_FALSE(RealGL<GLboolean (*)(GLuint)>("glIsTexture")(name));
}

TEST_F(DeviceWarmUpTest, EveryOtherGlUseOfTheDeviceEndsItFirst) {
  auto device = GraphicsDeviceOpenGL2::Create(Window());
  ASSERT_NE(device, nullptr);
  std::atomic<int> draws{0};
  device->StartWarmUp(ContextWarmUp::Start(), [&draws] { ++draws; });
  EXPECT_TRUE(ContextWarmUp::Holds(Window()));
  device->BeginFrame({1.0f, 0.0f, 0.0f, 1.0f});
  EXPECT_EQ(draws.load(), 1);
  EXPECT_FALSE(ContextWarmUp::Holds(Window()));
  EXPECT_EQ(glfwGetCurrentContext(), Window());
  EXPECT_EQ(gl_testing::ReadPixel(1, 1), (std::array<int, 4>{255, 0, 0, 255}));
  // A second start is refused: the warm-up is for the first frame only.
  UniqueFunction<void()> work = [] {};
  device->StartWarmUp(ContextWarmUp::Start(), [&draws] { ++draws; });
  EXPECT_FALSE(device->QueueWhileWarming(work));
  EXPECT_EQ(glfwGetCurrentContext(), Window());
  EXPECT_EQ(draws.load(), 1);
}

TEST_F(DeviceWarmUpTest, TheRenderersWarmUpDrawIsInvisibleAndLeavesNoStateOn) {
  auto device = GraphicsDeviceOpenGL2::Create(Window());
  ASSERT_NE(device, nullptr);
  device->BeginFrame({0.0f, 0.0f, 1.0f, 1.0f});
  ImGuiRenderOpenGL2::WarmUp(*device);
  const auto enabled = RealGL<GLboolean (*)(GLenum)>("glIsEnabled");
  EXPECT_EQ(enabled(GL_BLEND), GL_FALSE);
  EXPECT_EQ(enabled(GL_SCISSOR_TEST), GL_FALSE);
  // Its triangles cover the top left pixel of an 8 × 8 view at the bottom left, invisibly.
  EXPECT_EQ(gl_testing::ReadPixel(0, gl_testing::GLWindow::kHeight - 8),
            (std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_EQ(GetGLErrors(), L"");
}

}  // namespace
}  // namespace quor::appcore
