// The start-up thread that holds a window's context.
#include "appcore/graphics/context_warm_up.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include "core/runtime/heap_warm_up.h"

namespace quor::appcore {
namespace {

// Mapped while the window is made: what the window thread allocates up to its first frame shown,
// and the driver's compiler on the warm-up's own thread.
constexpr std::size_t kWindowHeapAhead = 12 << 20;
constexpr std::size_t kOwnHeapAhead = 16 << 20;

std::mutex holders_mutex;
std::vector<const GLFWwindow*> holders;

thread_local bool on_warm_up_thread = false;

}  // namespace

std::unique_ptr<ContextWarmUp> ContextWarmUp::Start() {
  std::unique_ptr<ContextWarmUp> warm_up(new ContextWarmUp());
  const HeapBlock window_heap = TakeHeapBlock(kWindowHeapAhead);
  try {
    warm_up->thread_ =
        std::thread([raw = warm_up.get(), window_heap] { raw->Run(window_heap); });
  } catch (const std::system_error&) {
    std::free(window_heap.data);
    return nullptr;
  }
  return warm_up;
}

ContextWarmUp::~ContextWarmUp() { End(); }

void ContextWarmUp::Begin(GLFWwindow* window, UniqueFunction<void()> draw) {
  if (window == nullptr || !thread_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(holders_mutex);
    holders.push_back(window);
  }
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
    if (closing_ || !begun_) return false;
    work_.push_back(std::move(work));
  }
  wake_.notify_one();
  return true;
}

void ContextWarmUp::End() {
  if (on_warm_up_thread || !thread_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  wake_.notify_one();
  thread_.join();
  if (window_ == nullptr) return;
  {
    const std::lock_guard<std::mutex> lock(holders_mutex);
    std::erase(holders, window_);
  }
  glfwMakeContextCurrent(window_);
}

bool ContextWarmUp::OnWarmUpThread() noexcept { return on_warm_up_thread; }

bool ContextWarmUp::Holds(const GLFWwindow* window) {
  const std::lock_guard<std::mutex> lock(holders_mutex);
  return std::find(holders.begin(), holders.end(), window) != holders.end();
}

void ContextWarmUp::Run(HeapBlock window_heap) {
  on_warm_up_thread = true;
  MapAndGiveBack(window_heap);
  WarmUpThreadHeap(kOwnHeapAhead);
  UniqueFunction<void()> draw;
  GLFWwindow* window = nullptr;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return begun_ || closing_; });
    if (!begun_) return;
    window = window_;
    draw = std::move(draw_);
  }
  glfwMakeContextCurrent(window);
  if (draw) draw();
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return closing_ || !work_.empty(); });
    if (work_.empty()) break;
    UniqueFunction<void()> next = std::move(work_.front());
    work_.pop_front();
    lock.unlock();
    next();
  }
  glfwMakeContextCurrent(nullptr);
}

}  // namespace quor::appcore
