// The null window, device and texture, the headless UI context, and the frame callbacks.
#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "appcore/graphics/draw_list.h"
#include "appcore/graphics/graphics_device_null.h"
#include "appcore/graphics/gui_context_null.h"
#include "appcore/graphics/window_null.h"

namespace quor::appcore {
namespace {

TEST(WindowNullTest, AnswersNoAndScaleOne) {
  auto window = WindowNull::Create();
  IWindow& w = *window;
  EXPECT_EQ(w.GetHandle(), window.get());
  EXPECT_FALSE(w.IsIconified(w.GetHandle()));
  EXPECT_FALSE(w.RequestAttentionIfIconified(w.GetHandle()));
  EXPECT_FALSE(w.ShouldClose());
  EXPECT_FALSE(w.IsCloseRequested());
  EXPECT_FALSE(w.IsTransparent(nullptr));
  EXPECT_EQ(w.GetWindowScale(w.GetHandle()), 1.0f);
  EXPECT_FALSE(w.GetKeyMapper().ToFrameworkKey(65).has_value());
  EXPECT_FALSE(w.GetKeyMapper().ToNativeKey(48).has_value());
  EXPECT_EQ(&w.GetKeyMapper(), &WindowNull::Create()->GetKeyMapper());
  bool called = false;
  w.SetRedrawCallback([&] { called = true; });
  w.PollEvents();
  EXPECT_FALSE(called);
}

// The waits last up to an hour here, so only the posts can end them; the limit below only ends a
// hang.
TEST(WindowNullTest, PostEmptyEventFromAnotherThreadEndsTheWait) {
  auto window = WindowNull::Create(std::chrono::hours(1));
  constexpr int kWaits = 20;
  std::atomic<bool> done{false};
  std::thread poster([&] {
    // Repeats, so that waits which start later are woken too.
    while (!done) {
      window->PostEmptyEvent();
      std::this_thread::yield();
    }
  });
  std::future<void> waits = std::async(std::launch::async, [&] {
    for (int i = 0; i < kWaits; ++i) window->WaitEvents();
  });
  EXPECT_EQ(waits.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "the posted events did not end the waits";
  waits.wait();
  done = true;
  poster.join();
}

// A window's event queue keeps an empty event posted before the wait: the frame loop posts one
// and then waits for it.
// The waits last up to an hour here: the first returns only because of the posts before it (the
// test's time limit would end it otherwise), and the second, since both posts were one wake-up,
// only after the next post (which comes a little later).
TEST(WindowNullTest, AnEventPostedBeforeTheWaitEndsItAtOnceAndOnlyOnce) {
  auto window = WindowNull::Create(std::chrono::hours(1));
  window->PostEmptyEvent();
  window->PostEmptyEvent();
  window->WaitEvents();
  std::atomic<bool> posted{false};
  std::future<bool> second = std::async(std::launch::async, [&] {
    window->WaitEvents();
    return posted.load();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  posted = true;
  window->PostEmptyEvent();
  EXPECT_TRUE(second.get()) << "the second wait ended before the post";
}

// A wait nobody wakes ends by itself after its longest wait (the frame loop's second; short
// here), and the next one waits again.
TEST(WindowNullTest, AWaitNobodyWakesEndsAfterItsLongestWait) {
  auto window = WindowNull::Create(std::chrono::milliseconds(10));
  std::future<void> waits = std::async(std::launch::async, [&] {
    window->WaitEvents();
    window->WaitEvents();
  });
  EXPECT_EQ(waits.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  waits.wait();
}

TEST(GraphicsDeviceNullTest, TexturesAreNullAndPresentRunsQueuedWorkOnce) {
  auto window = WindowNull::Create();
  auto device = GraphicsDeviceNull::Create(*window);
  auto texture = device->CreateTexture(64, 32, kPixelFormatBgra, 1);
  ASSERT_NE(dynamic_cast<TextureNull*>(texture.get()), nullptr);
  EXPECT_EQ(texture->Owner(), device.get());
  EXPECT_EQ(texture->Width(), 64);
  EXPECT_EQ(texture->Height(), 32);
  EXPECT_EQ(texture->PixelFormat(), kPixelFormatBgra);
  EXPECT_NE(texture->GetNativeHandle(), nullptr);
  EXPECT_TRUE(texture->Update(nullptr));
  EXPECT_EQ(texture->ReadImage(), nullptr);
  EXPECT_EQ(device->GetOrCreateProgram({"p", "void main(){}"}),
            std::make_pair(std::uint64_t{0}, true));
  EXPECT_EQ(device->GetSamplerState(5), 0);
  EXPECT_TRUE(device->GetAdapterInfo().renderer.empty());
  EXPECT_TRUE(device->SupportedImageSources().empty());

  std::vector<int> ran;
  device->AddPostPresentTask([&] { ran.push_back(1); });
  std::thread([&] { device->AddPostPresentTask([&] { ran.push_back(2); }); }).join();
  device->PresentAndFlush();
  device->PresentAndFlush();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(GraphicsDeviceNullTest, NullTexturesHoldTheLastPictureTheyAreGiven) {
  auto window = WindowNull::Create();
  auto device = GraphicsDeviceNull::Create(*window);
  auto texture = device->CreateTexture(4, 2, kPixelFormatRgba, 1);
  EXPECT_EQ(texture->Holder().Get(), nullptr);

  std::uint8_t pixels[32] = {};
  ByteArrayFrame bytes;
  bytes.format = 1;
  bytes.width = 4;
  bytes.height = 2;
  bytes.data = pixels;
  bytes.byte_size = sizeof pixels;
  ImageFrameSet frames;
  frames.frames = {ImageFrame{bytes, {}}, ImageFrame{DmaBufFrame{.buffer_id = 9}, {}},
                   ImageFrame{}};

  ASSERT_TRUE(texture->SetImage({&frames, 0}));
  EXPECT_EQ(texture->Holder().Cached(),
            (ImageHolder::Description{4, 2, ImageKind::kByteArrayRef, PixelFormat::kRgba}));
  ASSERT_TRUE(texture->SetImage({&frames, 1}));
  EXPECT_EQ(texture->Holder().Get()->Kind(), ImageKind::kDmaBuf);
  EXPECT_EQ(texture->Holder().DmaBufData()->buffer_id, 9);
  EXPECT_FALSE(texture->SetImage({&frames, 2}));
  EXPECT_EQ(texture->Holder().Get(), nullptr);
}

TEST(GraphicsDeviceNullTest, DestroyingTheDeviceDropsPendingWorkUnrun) {
  auto window = WindowNull::Create();
  auto device = GraphicsDeviceNull::Create(*window);
  auto token = std::make_shared<int>(0);
  bool ran = false;
  device->AddPostPresentTask([&ran, token] { ran = true; });
  device.reset();
  EXPECT_FALSE(ran);
  EXPECT_EQ(token.use_count(), 1);
}

TEST(HeadlessInterfaceTest, FramesProduceDrawData) {
  GuiContextSettings settings;
  auto context = GuiContextNull::Create(settings);
  ASSERT_TRUE(context.has_value());
  IInterfaceContext& ui = context->Interface();
  for (int frame = 0; frame < 3; ++frame) {
    ui.NewFrame();
    ImGui::Begin("window");
    ImGui::Text("frame %d", frame);
    ImGui::Button("ok");
    ImGui::End();
    EXPECT_TRUE(ui.Render());
    ASSERT_NE(ui.GetDrawData(), nullptr);
  }
  // A new window stays hidden for its first frame while it measures itself.
  ImDrawData* data = ui.GetDrawData();
  EXPECT_GT(data->CmdListsCount, 0);
  EXPECT_GT(data->TotalVtxCount, 0);
  EXPECT_EQ(ImGui::GetIO().IniFilename, nullptr);
  EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg].w, 0.0f);
}

TEST(DrawListTest, IdsGrowAndHandlersRemoveOnlyTheirOwn) {
  DrawList list;
  std::vector<int> calls;
  auto call_all = [&] {
    calls.clear();
    for (DrawCallback& entry : list.callbacks) entry.callback();
    return calls;
  };
  auto first = std::make_unique<DrawListHandler>(list);
  DrawListHandler second(list);
  EXPECT_EQ(first->Add([&] { calls.push_back(0); }), 0u);
  EXPECT_EQ(second.Add([&] { calls.push_back(1); }), 1u);
  EXPECT_EQ(first->Add([&] { calls.push_back(2); }), 2u);
  EXPECT_EQ(call_all(), (std::vector<int>{0, 1, 2}));
  first.reset();
  EXPECT_EQ(call_all(), (std::vector<int>{1}));
  DrawListHandler third(list);
  EXPECT_EQ(third.Add([&] { calls.push_back(3); }), 3u);  // never reused
  EXPECT_EQ(call_all(), (std::vector<int>{1, 3}));
  // A handler whose entries someone else already removed skips them.
  list.callbacks.clear();
  { DrawListHandler fourth(list); }
  EXPECT_EQ(list.next_id, 4u);
}

}  // namespace
}  // namespace quor::appcore
