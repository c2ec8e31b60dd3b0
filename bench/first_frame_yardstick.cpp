// The start yardstick of window_bench: the least GLFW window a first frame needs. It opens a
// hidden 676 × 596 window with an OpenGL 2 context as the installer asks for one (no GL library
// linked: the two calls are resolved through GLFW), clears it to white, shows it, presents and
// then waits for events until it is killed.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace {

using ClearColorFunction = void (*)(float, float, float, float);
using ClearFunction = void (*)(unsigned int);
constexpr unsigned int kColourBufferBit = 0x00004000;

}  // namespace

int main() {
  if (glfwInit() != GLFW_TRUE) return 1;
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_TRUE);
  GLFWwindow* window = glfwCreateWindow(676, 596, "Yardstick", nullptr, nullptr);
  if (window == nullptr) return 1;
  glfwMakeContextCurrent(window);
  const auto clear_color = reinterpret_cast<ClearColorFunction>(glfwGetProcAddress("glClearColor"));
  const auto clear = reinterpret_cast<ClearFunction>(glfwGetProcAddress("glClear"));
  if (clear_color == nullptr || clear == nullptr) return 1;
  clear_color(1.0f, 1.0f, 1.0f, 1.0f);
  glfwShowWindow(window);
  while (glfwWindowShouldClose(window) == GLFW_FALSE) {
    clear(kColourBufferBit);
    glfwSwapBuffers(window);
    glfwWaitEvents();
  }
  glfwTerminate();
  return 0;
}
