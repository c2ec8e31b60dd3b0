// A thread that holds a window's GL context for a while at start-up. The first draw with a state
// makes the driver compile code for it, tens of milliseconds on a software rasteriser; drawn here
// once, invisibly, it compiles while the window thread makes its first frame. The thread starts
// before the window; once it has the context it draws, then runs the GL work queued to it in
// order, until the window thread takes the context back.
//   auto warm_up = ContextWarmUp::Start();              // before the window is made
//   ...  warm_up->Begin(window, [&] { DrawOnce(); });  // the context current here; released
//   warm_up->Queue(work);  ...  warm_up->End();         // the context current here again
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "appcore/framework/unique_function.h"

struct GLFWwindow;

namespace quor::appcore {

class ContextWarmUp {
 public:
  // Null when no thread can be had.
  static std::unique_ptr<ContextWarmUp> Start();
  // Ends it (End; on its own thread that ends the process).
  ~ContextWarmUp();
  ContextWarmUp(const ContextWarmUp&) = delete;
  ContextWarmUp& operator=(const ContextWarmUp&) = delete;

  // The window's context is current on the calling thread: it is released here and made current
  // on the warm-up's thread, which runs `draw` with it. Once.
  void Begin(GLFWwindow* window, UniqueFunction<void()> draw);
  // Until End, and not on the warm-up's own thread: queues `work`, which must answer nothing, and
  // returns true. False otherwise, `work` untouched.
  bool Queue(UniqueFunction<void()>& work);
  // Lets the thread run what is queued and end, waits for it, and makes the context (if Begin gave
  // one) current on the calling thread. Idempotent. On a warm-up's own thread it would wait for
  // itself: throws std::logic_error there.
  void End();

  // Whether the calling thread is a warm-up's.
  static bool OnWarmUpThread() noexcept;
  // Whether a warm-up holds the window's context. Any thread.
  static bool Holds(const GLFWwindow* window);

  // Test seam: while set, a warm-up repeats its draw, between the queued work, until End is
  // called, so that it surely draws while the window thread makes the rest of the GUI context.
  static void RepeatDrawForTesting(bool repeat) noexcept;

 private:
  ContextWarmUp() = default;
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  GLFWwindow* window_ = nullptr;
  UniqueFunction<void()> draw_;
  std::deque<UniqueFunction<void()>> work_;
  bool begun_ = false;
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace quor::appcore
