// What the windowed GUI context tests share: running the X tools (xdotool, xprop, xwininfo,
// xrdb) on the private Xvfb, drawing one frame as the frame loop does, and waiting for a window
// to be mapped.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "appcore/graphics/gui_context.h"

extern char** environ;

namespace quor::appcore::window_testing {

struct ToolResult {
  int code = -1;
  std::string out;
};

// Runs the program (found on PATH) with the arguments; standard output is collected.
inline ToolResult RunTool(const std::vector<std::string>& args) {
  ToolResult result;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (std::string& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return result;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// One frame as the GUI application draws it, with `body` where the views draw. False when the
// frame was discarded (the font atlas was rebuilt during it).
inline bool DrawFrame(GUIContext& gui, const std::function<void()>& body = {}) {
  gui.Renderer().NewFrame();
  gui.Platform().NewFrame();
  gui.Interface().NewFrame();
  if (body) body();
  const bool fresh = gui.Interface().Render();
  if (!fresh) gui.Renderer().OnFontsRebuilt();
  gui.Device().BeginFrame({0.2f, 0.3f, 0.4f, 1.0f});
  gui.Renderer().Render(gui.Interface().GetDrawData());
  gui.Device().PresentAndFlush();
  return fresh;
}

// Pumps events and draws frames for the duration, calling `body` in each.
inline void PumpFrames(GUIContext& gui, std::chrono::milliseconds duration,
                       const std::function<void()>& body = {}) {
  const auto end = std::chrono::steady_clock::now() + duration;
  do {
    gui.Window().PollEvents();
    DrawFrame(gui, body);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < end);
}

// Pumps until the condition holds or the time is up; the condition's last answer.
inline bool PumpUntil(GUIContext& gui, const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return condition();
    gui.Window().PollEvents();
    DrawFrame(gui);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace quor::appcore::window_testing
