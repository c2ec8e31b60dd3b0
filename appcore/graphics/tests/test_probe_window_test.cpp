// The test probe in a running GUI application on a private Xvfb: a request made by another thread
// wakes the waiting frame loop, and the frame hook answers with the picture the window is about
// to show, its element tree stamped with the current frame, and its window's facts.
#include <gtest/gtest.h>
#include <imgui.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "appcore/framework/events.h"
#include "appcore/graphics/gui_application.h"
#include "appcore/graphics/gui_context_glfw.h"
#include "appcore/graphics/test_probe.h"
#include "appcore/graphics/tests/support/reference_image.h"
#include "appcore/graphics/tests/xvfb_fixture.h"

namespace quor::appcore {
namespace {

namespace fs = std::filesystem;

std::string ReadProbeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The number after "\"name\": " in a flat JSON object written by the probe.
long long Field(const std::string& json, const std::string& name) {
  const std::size_t at = json.find("\"" + name + "\": ");
  if (at == std::string::npos) return -1;
  return std::stoll(json.substr(at + name.size() + 4));
}

// Creates the request and waits until the probe deleted it; the bound guards against a hang.
bool RequestFrame(const fs::path& folder) {
  std::ofstream(folder / "request") << "";
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (fs::exists(folder / "request")) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(TestProbeWindowTest, AnswersFromTheFrameHookOfAWaitingApplication) {
  ASSERT_TRUE(test::PrivateXvfb::Ensure()) << test::PrivateXvfb::Failure();
  char pattern[] = "/tmp/quor-probe-window-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path folder = pattern;

  GuiContextDescription description;
  description.width = 160;
  description.height = 120;
  description.title = "Probe";
  description.vsync = false;
  std::optional<GUIContext> context = GuiContextGLFWOpenGL2::Create(
      description,
      {WindowBackendType::kGlfw, GraphicsBackendType::kOpenGl2, RenderingType::kSoftware});
  ASSERT_TRUE(context);

  std::promise<GuiApplicationStart*> started;
  GuiApplication application(
      EventHandlingMode::kWaiting, std::move(*context), [&](GuiApplicationStart& start) {
        // The application's dependencies go before its frame context, and the handler with them.
        start.dependencies->Register<DrawListHandler>(start.frame_context.draw_list);
        GUIContext& gui = start.gui_context;
        start.dependencies->Resolve<DrawListHandler>().Add([&gui] {
          // One window filling the display, drawn in one colour, registered as an element.
          const ImGuiViewport* viewport = ImGui::GetMainViewport();
          ImGui::SetNextWindowPos(viewport->Pos);
          ImGui::SetNextWindowSize(viewport->Size);
          ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(200, 40, 60, 255));
          ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
          ImGui::Begin("Probe", nullptr, ImGuiWindowFlags_NoDecoration);
          gui.Root().GetChild("Probe", static_cast<std::uint64_t>(ImGui::GetFrameCount()));
          ImGui::End();
          ImGui::PopStyleVar();
          ImGui::PopStyleColor();
        });
        started.set_value(&start);
      });
  ASSERT_TRUE(InstallTestProbe(application, folder.string(), ::geteuid()));

  std::string elements[2];
  std::string window[2];
  std::optional<test::RgbaPicture> picture;
  bool answered = true;
  std::thread tester([&] {
    GuiApplicationStart* start = started.get_future().get();
    for (int i = 0; i < 2 && answered; ++i) {
      answered = RequestFrame(folder);
      elements[i] = ReadProbeFile(folder / "elements.json");
      window[i] = ReadProbeFile(folder / "window.json");
    }
    picture = test::ReadPngPicture((folder / "frame.png").string());
    EventBus& bus = start->event_bus;
    start->logic_queue.Post([&bus] { Emit(bus, Events::System::Exit{0}); });
  });
  EXPECT_EQ(application.Execute(), 0);
  tester.join();

  ASSERT_TRUE(answered);
  // The element stamped in the frame that was captured; the second request drew a newer frame.
  const long long frame = Field(elements[1], "frame");
  EXPECT_GT(frame, Field(elements[0], "frame"));
  EXPECT_NE(elements[1].find("{\"path\": \"/\", \"frame\": 0}"), std::string::npos) << elements[1];
  EXPECT_NE(elements[1].find("{\"path\": \"/Probe\", \"frame\": " + std::to_string(frame) + "}"),
            std::string::npos)
      << elements[1];
  EXPECT_GT(Field(window[1], "window"), 0);
  EXPECT_EQ(Field(window[1], "width"), 160);
  EXPECT_EQ(Field(window[1], "height"), 120);
  EXPECT_GT(Field(window[1], "frames"), Field(window[0], "frames"));
  EXPECT_EQ(Field(window[1], "first_frame_time_us"), Field(window[0], "first_frame_time_us"));
  EXPECT_GT(Field(window[0], "first_frame_time_us"), 0);
  // The whole display in the window's colour.
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 160);
  EXPECT_EQ(picture->height, 120);
  test::RgbaPicture expected{160, 120, {}};
  for (int i = 0; i < 160 * 120; ++i)
    expected.pixels.insert(expected.pixels.end(), {200, 40, 60, 255});
  const test::PictureDifference difference = test::ComparePictures(*picture, expected);
  EXPECT_TRUE(difference.Within({})) << difference.Describe();

  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace quor::appcore
