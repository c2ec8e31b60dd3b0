// Drawing a 20,000-vertex ImGui draw list on Mesa's llvmpipe in a hidden window: the project's
// OpenGL 2 renderer adaptor against the library's own OpenGL 2 back-end on the same draw data.
// Each iteration ends with glFinish so that the rasterisation counts, not only the submission.
// Starts a private Xvfb of its own.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <backends/imgui_impl_opengl2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "appcore/graphics/gl_entry_points.h"
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "appcore/graphics/font_atlas.h"
#include "appcore/graphics/graphics_device_gl2.h"
#include "appcore/graphics/imgui_renderer_gl2.h"
#include "appcore/graphics/tests/xvfb_fixture.h"

namespace {

using namespace quor::appcore;

constexpr int kWidth = 800;
constexpr int kHeight = 600;

// One window with one GL context, and two ImGui contexts that keep the two renderers' back-end
// state apart while both draw the same data. Since data points into lists, a filled Scene must
// stay where it is.
struct Scene {
  GLFWwindow* window = nullptr;
  ImGuiContext* own_context = nullptr;
  ImGuiContext* library_context = nullptr;
  std::unique_ptr<GraphicsDeviceOpenGL2> device;
  std::unique_ptr<ImGuiFontContext> fonts;
  std::unique_ptr<ImGuiRenderOpenGL2> renderer;
  std::unique_ptr<ImDrawList> list;
  ImDrawList* lists[1] = {};
  ImDrawData data;

  // The order matters: the display must be there before glfwInit connects to it, and the GL
  // context must be current before either renderer is set up. After false the Scene is only partly
  // built, and GetScene ends the process.
  bool Make() {
    if (!test::PrivateXvfb::Ensure() || glfwInit() != GLFW_TRUE) return false;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    window = glfwCreateWindow(kWidth, kHeight, "bench", nullptr, nullptr);
    if (window == nullptr) return false;
    glfwMakeContextCurrent(window);

    // Each renderer registers itself in the back-end slot of its own context.
    own_context = ImGui::CreateContext();
    device = GraphicsDeviceOpenGL2::Create(window);
    fonts = ImGuiFontContext::Create();
    if (device == nullptr || fonts == nullptr) return false;
    renderer = ImGuiRenderOpenGL2::Create(*fonts, *device);
    library_context = ImGui::CreateContext();
    // CreateContext leaves an already current context in place, so without this switch the
    // library's Init would register in own_context.
    ImGui::SetCurrentContext(library_context);
    ImGui_ImplOpenGL2_Init();
    // The list below takes its shared data from the current context.
    ImGui::SetCurrentContext(own_context);

    // 5,000 overlapping rectangles of four vertices, under a few clip rectangles.
    list = std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData());
    // Gives the hand-made list its first draw command, which the pushes below build on.
    list->_ResetForNewFrame();
    for (int clip = 0; clip < 4; ++clip) {
      // The clip shrinks from 800x600 to 650x480 at clip 3, and each new rectangle gets a draw
      // command of its own.
      list->PushClipRect({0, 0}, {kWidth - clip * 50.0f, kHeight - clip * 40.0f});
      list->PushTextureID(nullptr);
      for (int i = 0; i < 1250; ++i) {
        // x stays within 0..759 and y within 0..559, so every rectangle fits the window: i = 100
        // gives 3700 % 760 = 660 and 5300 % 560 = 260.
        const float x = static_cast<float>((i * 37) % (kWidth - 40));
        const float y = static_cast<float>((i * 53) % (kHeight - 40));
        list->AddRectFilled({x, y}, {x + 40, y + 30}, IM_COL32(i % 255, 80, 255 - i % 255, 160));
      }
      list->PopTextureID();
      list->PopClipRect();
    }
    // Drops the empty command that the last pop may leave at the end.
    list->_PopUnusedDrawCmd();
    lists[0] = list.get();
    data.Valid = true;
    data.CmdLists = lists;
    data.CmdListsCount = 1;
    data.TotalVtxCount = list->VtxBuffer.Size;
    data.TotalIdxCount = list->IdxBuffer.Size;
    data.DisplayPos = {0, 0};
    data.DisplaySize = {static_cast<float>(kWidth), static_cast<float>(kHeight)};
    data.FramebufferScale = {1, 1};
    // 4 clips * 1250 rectangles * 4 vertices.
    return data.TotalVtxCount == 20000;
  }
};

Scene& GetScene() {
  // Built on the first call and never deleted, so no GL teardown runs at exit.
  static Scene* scene = [] {
    auto* s = new Scene();
    if (!s->Make()) {
      std::fprintf(stderr, "no OpenGL window on a private Xvfb\n");
      std::exit(1);
    }
    return s;
  }();
  return *scene;
}

void BM_RenderDrawData_Own(benchmark::State& state) {
  Scene& scene = GetScene();
  ImGui::SetCurrentContext(scene.own_context);
  for (auto _ : state) {
    scene.renderer->Render(&scene.data);
    gl.glFinish();
  }
  state.SetItemsProcessed(state.iterations() * scene.data.TotalVtxCount);
}
BENCHMARK(BM_RenderDrawData_Own)->Unit(benchmark::kMicrosecond);

void BM_RenderDrawData_LibraryOpenGL2(benchmark::State& state) {
  Scene& scene = GetScene();
  // The library's back-end finds its state through the current context.
  ImGui::SetCurrentContext(scene.library_context);
  for (auto _ : state) {
    ImGui_ImplOpenGL2_RenderDrawData(&scene.data);
    gl.glFinish();
  }
  ImGui::SetCurrentContext(scene.own_context);
  state.SetItemsProcessed(state.iterations() * scene.data.TotalVtxCount);
}
BENCHMARK(BM_RenderDrawData_LibraryOpenGL2)->Unit(benchmark::kMicrosecond);

}  // namespace
