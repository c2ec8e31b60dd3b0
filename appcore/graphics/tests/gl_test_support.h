// What the drawing tests share: a hidden GLFW window with an OpenGL 2 context on the private Xvfb
// of the test process, pixel read-back, and a capture of the log lines written while a test runs.
#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "appcore/graphics/gl_entry_points.h"
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "appcore/graphics/graphics_device_gl2.h"
#include "appcore/graphics/tests/xvfb_fixture.h"
#include "appcore/graphics/texture_gl2.h"
#include "core/log/log.h"
#include "core/log/log_pipeline.h"

namespace quor::appcore::gl_testing {

// One hidden window whose OpenGL 2 context stays current on the test thread.
class GLWindow {
 public:
  static GLWindow& Instance() {
    static GLWindow window;
    return window;
  }
  GLFWwindow* Get() const { return window_; }

  // The window and GLFW stay until the process ends: terminating GLFW unloads Mesa's driver,
  // whose still-referenced allocations would then read as leaks, and a forked test child must
  // not close the X connection it shares with its parent anyway.
  ~GLWindow() = default;

 private:
  GLWindow() {
    if (!test::PrivateXvfb::Ensure() || glfwInit() != GLFW_TRUE) return;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    window_ = glfwCreateWindow(kWidth, kHeight, "gl test", nullptr, nullptr);
    if (window_ != nullptr) glfwMakeContextCurrent(window_);
  }

 public:
  static constexpr int kWidth = 64;
  static constexpr int kHeight = 48;

 private:
  GLFWwindow* window_ = nullptr;
};

// Records the log lines written while it lives, then puts the previous pipeline back.
class LogCapture {
 public:
  LogCapture() : previous_(log::GetLogPipelineHolder().Current()) {
    auto pipeline = std::make_shared<log::Pipeline>();
    pipeline->Add(std::make_unique<Sink>(this));
    log::GetLogPipelineHolder().Replace(pipeline);
  }
  ~LogCapture() { log::GetLogPipelineHolder().Replace(previous_); }

  std::vector<std::wstring> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  bool Has(const std::wstring& line) {
    auto lines = Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  bool HasContaining(const std::wstring& part) {
    auto lines = Lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::wstring& l) { return l.find(part) != std::wstring::npos; });
  }

 private:
  class Sink final : public log::FilteredSink {
   public:
    explicit Sink(LogCapture* owner) : owner_(owner) {}
    void Write(const log::LogRecordPtr& record) override {
      std::lock_guard<std::mutex> lock(owner_->mutex_);
      owner_->lines_.emplace_back(record->text.data(), record->text.size());
    }
    void Write(log::LogRecordPtr& record) override {
      Write(static_cast<const log::LogRecordPtr&>(record));
    }
    void Flush() override {}

   private:
    LogCapture* owner_;
  };

  std::shared_ptr<log::Pipeline> previous_;
  std::mutex mutex_;
  std::vector<std::wstring> lines_;
};

// Real GL functions the tables do not carry (tests only).
template <typename Fn>
Fn RealGL(const char* name) {
  return reinterpret_cast<Fn>(glfwGetProcAddress(name));
}

// RGBA of the back buffer at (x, y), y counted from the top.
inline std::array<int, 4> ReadPixel(int x, int y) {
  std::array<unsigned char, 4> rgba{};
  gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
  gl.glReadPixels(x, GLWindow::kHeight - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  return {rgba[0], rgba[1], rgba[2], rgba[3]};
}

// Each test starts from stub tables and leaves them so, whatever resolver it used.
class GLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(GLWindow::Instance().Get(), nullptr) << "no OpenGL window on a private Xvfb";
    glfwMakeContextCurrent(GLWindow::Instance().Get());
    ResetProcTablesForTesting();
  }
  void TearDown() override { ResetProcTablesForTesting(); }

  GLFWwindow* Window() const { return GLWindow::Instance().Get(); }
};

}  // namespace quor::appcore::gl_testing
