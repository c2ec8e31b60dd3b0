// Stackful coroutines of the logic thread: straight-line code that suspends itself (waiting for
// an event or for work elsewhere) and is continued later through its resume handle.
//   CoroutineStack stack;
//   Coroutine co(stack, L"Stage", false, nullptr);
//   co.Start([&] { ...; GetYield(stack)(); ...; });   // returns at the yield
//   co.Resume();                                        // continues after the yield
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "appcore/framework/unique_function.h"

namespace quor::appcore {

using CoroutineHandle = UniqueFunction<void()>;

// The application's coroutines currently running on the logic thread, innermost at the back.
class CoroutineStack {
 public:
  struct Entry {
    CoroutineHandle* resume;
    CoroutineHandle* yield;
  };

  void Push(CoroutineHandle* resume, CoroutineHandle* yield) {
    entries_.push_back({resume, yield});
  }
  void Pop() noexcept { entries_.pop_back(); }
  bool Empty() const noexcept { return entries_.empty(); }
  std::size_t Size() const noexcept { return entries_.size(); }
  const Entry& Back() const { return entries_.back(); }

 private:
  std::deque<Entry> entries_;
};

// The innermost running coroutine's handles; outside any coroutine they throw
// std::runtime_error "Call to GetResume in a non coroutine context" (GetYield likewise).
CoroutineHandle& GetResume(CoroutineStack& stack);
CoroutineHandle& GetYield(CoroutineStack& stack);

namespace detail {
struct CoroutineFiber;
}  // namespace detail

class Coroutine {
 public:
  using Body = UniqueFunction<void()>;

  // An empty resume handle gets the default one, which resumes the coroutine at once.
  Coroutine(CoroutineStack& stack, std::wstring name, bool logging, CoroutineHandle resume);
  Coroutine(const Coroutine&) = delete;
  Coroutine& operator=(const Coroutine&) = delete;
  // Stops the coroutine; a suspended body is unwound.
  ~Coroutine();

  // Stops a previous run, then runs the body on a fresh 128 KiB stack with a guard page until it
  // suspends or ends. Throws std::bad_alloc when no stack can be had. The body must not let an
  // exception escape (the process ends).
  void Start(Body body);
  // Continues a suspended coroutine; does nothing when it is not valid or not suspended.
  void Resume();
  // Ends the run: a suspended body is unwound now (every destructor on its stack runs). Called
  // from inside the running body it only marks it not valid; the body runs on, and once it
  // suspends it is not resumed any more and the next Start (or destruction) unwinds it.
  void Stop();

  bool IsValid() const noexcept { return valid_; }
  bool IsSuspended() const noexcept;
  const std::wstring& Name() const noexcept { return name_; }

  // Records of the owners' bodies.
  void OnStart();
  void OnEnd();
  void OnUnwind();
  void OnException(const std::exception& e);

 private:
  void AfterSwitch();

  CoroutineStack& stack_;
  CoroutineHandle resume_;
  CoroutineHandle yield_;
  std::unique_ptr<detail::CoroutineFiber> fiber_;
  bool valid_ = false;
  bool running_ = false;
  Body body_;
  std::wstring name_;
  bool logging_;
};

// Runs its action when destroyed; an exception of the action is logged and swallowed.
//   ScopeExit restore([&] { busy = false; });
class ScopeExit {
 public:
  ScopeExit() noexcept = default;
  explicit ScopeExit(UniqueFunction<void()> action) noexcept : action_(std::move(action)) {}
  ScopeExit(ScopeExit&&) noexcept = default;
  ScopeExit& operator=(ScopeExit&&) = delete;
  ~ScopeExit();

 private:
  UniqueFunction<void()> action_;
};

// Whether the exception being handled is the unwinding of a stopped coroutine (which must be
// let through, never swallowed). Call only inside a catch block.
bool IsCoroutineUnwinding() noexcept;

}  // namespace quor::appcore
