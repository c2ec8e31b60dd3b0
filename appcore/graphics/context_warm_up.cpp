// The start-up thread that holds a window's context.
#include "appcore/graphics/context_warm_up.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "appcore/framework/generic_log.h"

namespace quor::appcore {
namespace {

using generic::logging::GenericLogLevel;
using generic::logging::LogFormatted;

// Guards `holders`, which is shared by all warm-ups because the static Holds has no instance whose
// `mutex_` it could take.
std::mutex holders_mutex;
std::vector<const GLFWwindow*> holders;

thread_local bool on_warm_up_thread = false;

std::atomic<bool> repeat_draw_for_testing{false};

// Runs one piece of the warm-up's work; what it throws is logged, and the thread goes on.
template <typename Work>
void RunLoggingFailure(const char* what, Work& work) {
  try {
    work();
  } catch (const std::exception& e) {
    LogFormatted(GenericLogLevel::kError, "ContextWarmUp::Run", L"%1% failed: %2%",
                 std::string_view(what), e);
  } catch (...) {
    LogFormatted(GenericLogLevel::kError, "ContextWarmUp::Run", L"%1% failed",
                 std::string_view(what));
  }
}

}  // namespace

std::unique_ptr<ContextWarmUp> ContextWarmUp::Start() {
  std::unique_ptr<ContextWarmUp> warm_up(new ContextWarmUp());
  try {
    // If the thread cannot be made, `thread_` stays unjoinable, so the End run by the destructor
    // returns at once.
    warm_up->thread_ = std::thread([raw = warm_up.get()] { raw->Run(); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return warm_up;
}

ContextWarmUp::~ContextWarmUp() { End(); }

void ContextWarmUp::Begin(GLFWwindow* window, UniqueFunction<void()> draw) {
  if (window == nullptr || !thread_.joinable()) return;
  {
    // Listed before the context is released, so Holds already answers true when this thread loses
    // it.
    const std::lock_guard<std::mutex> lock(holders_mutex);
    holders.push_back(window);
  }
  // A GL context can be current on one thread at a time, so it must be released before `begun_`
  // lets Run take it.
  glfwMakeContextCurrent(nullptr);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    window_ = window;
    draw_ = std::move(draw);
    begun_ = true;
  }
  wake_.notify_one();
}

bool ContextWarmUp::Queue(UniqueFunction<void()>& work) {
  if (on_warm_up_thread) return false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Checked under the mutex that End sets `closing_` under, so work accepted here is in the
    // queue before Run can see the close, and still gets run.
    if (closing_ || !begun_) return false;
    work_.push_back(std::move(work));
  }
  wake_.notify_one();
  return true;
}

void ContextWarmUp::End() {
  if (on_warm_up_thread) {
    throw std::logic_error("a start-up GL warm-up cannot be ended on its own thread");
  }
  // Also what makes a second End harmless: after the join the thread is no longer joinable.
  if (!thread_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  wake_.notify_one();
  thread_.join();
  // Read without the lock, since the joined thread can no longer touch it. Null means Begin never
  // handed over a context, so there is none to take back.
  if (window_ == nullptr) return;
  {
    const std::lock_guard<std::mutex> lock(holders_mutex);
    std::erase(holders, window_);
  }
  glfwMakeContextCurrent(window_);
}

bool ContextWarmUp::OnWarmUpThread() noexcept { return on_warm_up_thread; }

void ContextWarmUp::RepeatDrawForTesting(bool repeat) noexcept { repeat_draw_for_testing = repeat; }

bool ContextWarmUp::Holds(const GLFWwindow* window) {
  const std::lock_guard<std::mutex> lock(holders_mutex);
  return std::find(holders.begin(), holders.end(), window) != holders.end();
}

void ContextWarmUp::Run() {
  on_warm_up_thread = true;
  UniqueFunction<void()> draw;
  GLFWwindow* window = nullptr;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return begun_ || closing_; });
    // Ended before Begin: no context was given, so none is made current or released.
    if (!begun_) return;
    window = window_;
    draw = std::move(draw_);
  }
  glfwMakeContextCurrent(window);
  if (draw) RunLoggingFailure("the warm-up draw", draw);
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool repeat = draw && repeat_draw_for_testing;
    if (!repeat) wake_.wait(lock, [this] { return closing_ || !work_.empty(); });
    // The queue is tested before `closing_`: with two items waiting when End is called, two turns
    // run them and the third leaves the loop.
    if (!work_.empty()) {
      UniqueFunction<void()> next = std::move(work_.front());
      work_.pop_front();
      // Work runs unlocked, so Queue and End can take the mutex meanwhile, and the work itself may
      // call Queue, which returns false here.
      lock.unlock();
      RunLoggingFailure("GL work queued to the warm-up", next);
    } else if (closing_) {
      break;
    } else {
      lock.unlock();
      RunLoggingFailure("the warm-up draw", draw);
    }
  }
  // Released before the thread ends, so that End can make it current on its caller after the join.
  glfwMakeContextCurrent(nullptr);
}

}  // namespace quor::appcore
