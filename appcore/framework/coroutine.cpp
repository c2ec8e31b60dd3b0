// Coroutines on Boost.Context fibers: start, yield, resume, stop by forced unwinding.
#include "appcore/framework/coroutine.h"

#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "appcore/framework/api_misuse.h"
#include "appcore/framework/generic_log.h"
#include "core/text/format.h"

namespace quor::appcore {

namespace detail {
struct CoroutineFiber {
  // The suspended coroutine; empty while it runs and after it ended.
  boost::context::fiber context;
};
}  // namespace detail

namespace {

using generic::logging::GenericLogLevel;

constexpr std::size_t kStackSize = 131072;

// Stacks with a guard page, kept for the next coroutine when one ends: a pipeline runs a
// coroutine per stage, and mapping, guarding and unmapping a stack each time (the unmapping
// interrupts every processor the process runs on) costs more than the stage itself.
class CachedStacks {
 public:
  boost::context::stack_context allocate() {
    {
      std::lock_guard lock(Mutex());
      std::vector<boost::context::stack_context>& free = Free();
      if (!free.empty()) {
        const boost::context::stack_context stack = free.back();
        free.pop_back();
        return stack;
      }
    }
    return boost::context::protected_fixedsize_stack(kStackSize).allocate();
  }

  void deallocate(boost::context::stack_context& stack) noexcept {
    try {
      std::lock_guard lock(Mutex());
      std::vector<boost::context::stack_context>& free = Free();
      if (free.size() < kKept) {
        free.push_back(stack);
        return;
      }
    } catch (...) {
    }
    boost::context::protected_fixedsize_stack(kStackSize).deallocate(stack);
  }

 private:
  static constexpr std::size_t kKept = 4;

  // Made on first use and never destroyed: a coroutine may end while the process exits.
  static std::mutex& Mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
  }
  static std::vector<boost::context::stack_context>& Free() {
    static auto* free = [] {
      auto* stacks = new std::vector<boost::context::stack_context>;
      stacks->reserve(kKept);
      return stacks;
    }();
    return *free;
  }
};

void LogNamed(GenericLogLevel level, const wchar_t* format, const std::wstring& name,
              const char* scope) noexcept {
  try {
    generic::logging::Log(level, Format(format, name), scope);
  } catch (...) {
  }
}

}  // namespace

CoroutineHandle& GetResume(CoroutineStack& stack) {
  if (stack.Empty()) throw std::runtime_error("Call to GetResume in a non coroutine context");
  return *stack.Back().resume;
}

CoroutineHandle& GetYield(CoroutineStack& stack) {
  if (stack.Empty()) throw std::runtime_error("Call to GetYield in a non coroutine context");
  return *stack.Back().yield;
}

Coroutine::Coroutine(CoroutineStack& stack, std::wstring name, bool logging, CoroutineHandle resume)
    : stack_(stack),
      resume_(std::move(resume)),
      fiber_(std::make_unique<detail::CoroutineFiber>()),
      name_(std::move(name)),
      logging_(logging) {}

Coroutine::~Coroutine() {
  // Also unwinds a body that was stopped from inside and suspended afterwards, while the body
  // callable it runs is still alive.
  Stop();
}

bool Coroutine::IsSuspended() const noexcept { return static_cast<bool>(fiber_->context); }

void Coroutine::Start(Body body) {
  if (running_) {
    ApiMisuse("Coroutine::Start called from inside the running coroutine").Throw();
  }
  Stop();
  body_ = std::move(body);
  boost::context::fiber fiber(std::allocator_arg,
                              CachedStacks(),
                              [this](boost::context::fiber&& caller) {
                                boost::context::fiber back = std::move(caller);
                                yield_ = [this, &back] {
                                  if (logging_) {
                                    LogNamed(GenericLogLevel::kTrace, L"%1%: CO_YIELD", name_,
                                             "(anonymous class)::operator()");
                                  }
                                  back = std::move(back).resume();
                                };
                                if (!resume_) resume_ = [this] { Resume(); };
                                stack_.Push(&resume_, &yield_);
                                body_();
                                return back;
                              });
  valid_ = true;
  running_ = true;
  fiber_->context = std::move(fiber).resume();
  AfterSwitch();
}

void Coroutine::Resume() {
  if (!valid_ || running_ || !fiber_->context) return;
  if (logging_) LogNamed(GenericLogLevel::kTrace, L"%1%: CO_RESUME", name_, "Coroutine::Resume");
  stack_.Push(&resume_, &yield_);
  running_ = true;
  fiber_->context = std::move(fiber_->context).resume();
  AfterSwitch();
}

void Coroutine::AfterSwitch() {
  running_ = false;
  stack_.Pop();
  if (!fiber_->context) Stop();
}

void Coroutine::Stop() {
  const bool was_valid = std::exchange(valid_, false);
  const bool suspended_run = static_cast<bool>(fiber_->context);
  if (suspended_run) {
    // Destroying a suspended fiber raises the forced-unwind exception at its suspension point;
    // the fiber exits back here once every destructor on its stack has run.
    boost::context::fiber suspended = std::move(fiber_->context);
    suspended = {};
  }
  if (was_valid && suspended_run && logging_) {
    LogNamed(GenericLogLevel::kInfo, L"%1%: CO_STOP", name_, "Coroutine::Stop");
  }
}

void Coroutine::OnStart() {
  if (logging_) LogNamed(GenericLogLevel::kTrace, L"%1%: CO_START", name_, "Coroutine::OnStart");
}

void Coroutine::OnEnd() {
  if (logging_) LogNamed(GenericLogLevel::kTrace, L"%1%: CO_RETURN", name_, "Coroutine::OnEnd");
}

void Coroutine::OnUnwind() {
  if (logging_) LogNamed(GenericLogLevel::kInfo, L"%1%: CO_UNWIND", name_, "Coroutine::OnUnwind");
}

void Coroutine::OnException(const std::exception& e) {
  try {
    generic::logging::Log(GenericLogLevel::kError,
                          Format(L"%1%: CO_ERROR EXCEPTION: %2%", name_, e),
                          "Coroutine::OnException");
  } catch (...) {
  }
}

ScopeExit::~ScopeExit() {
  if (!action_) return;
  try {
    action_();
  } catch (const std::exception& e) {
    try {
      generic::logging::Log(GenericLogLevel::kError, Format(L"SCOPE_EXIT throws exception: %1%", e),
                            "ScopeExit::~ScopeExit");
    } catch (...) {
    }
  } catch (...) {
    generic::logging::Log(GenericLogLevel::kError, L"SCOPE_EXIT throws.", "ScopeExit::~ScopeExit");
  }
}

bool IsCoroutineUnwinding() noexcept {
  try {
    throw;
  } catch (const boost::context::detail::forced_unwind&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace quor::appcore
