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
#include "core/runtime/stack_switch_annotations.h"

namespace quor::appcore {

namespace detail {
struct CoroutineFiber {
  // The suspended coroutine; empty while it runs and after it ended.
  boost::context::fiber context;
  // Stack bounds of the fiber and of whoever last switched into it. AddressSanitizer is told of
  // every switch: otherwise an exception thrown on the fiber's stack (the forced unwind above all)
  // is taken for a write far past the thread's own stack.
  const void* stack_bottom = nullptr;
  std::size_t stack_size = 0;
  const void* caller_bottom = nullptr;
  std::size_t caller_size = 0;
  void* making_fake_stack = nullptr;
  // The fiber's own fake stack (AddressSanitizer's) while it is suspended.
  void* fake_stack = nullptr;
};
}  // namespace detail

namespace {

using generic::logging::GenericLogLevel;

constexpr std::size_t kStackSize = 131072;

// The switch annotations compile to nothing outside AddressSanitizer builds. Every switch is a
// start on the leaving side and a finish on the arriving side. A fiber entered to be unwound gets
// the exception before it can finish its switch; it finishes it where it sees that exception, and
// starts the switch back before the exception goes on.
using stack_switch::FinishSwitch;
using stack_switch::StartSwitch;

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

// The fiber's stack allocator, noting the bounds it hands out. Making a fiber already switches into
// it once and back (it sets up its first frame there), so the allocation also starts that switch;
// `Start` finishes it once the fiber is made.
class RecordedStack {
 public:
  explicit RecordedStack(detail::CoroutineFiber& record) : record_(record) {}
  boost::context::stack_context allocate() {
    boost::context::stack_context context = stack_.allocate();
    record_.stack_bottom = static_cast<const char*>(context.sp) - context.size;
    record_.stack_size = context.size;
    StartSwitch(&record_.making_fake_stack, record_.stack_bottom, record_.stack_size);
    return context;
  }
  void deallocate(boost::context::stack_context& context) noexcept { stack_.deallocate(context); }

 private:
  detail::CoroutineFiber& record_;
  CachedStacks stack_;
};

// Switches from the current stack into the coroutine's fiber and back.
boost::context::fiber SwitchInto(detail::CoroutineFiber& record, boost::context::fiber&& fiber) {
  void* fake_stack = nullptr;
  StartSwitch(&fake_stack, record.stack_bottom, record.stack_size);
  boost::context::fiber back = std::move(fiber).resume();
  FinishSwitch(fake_stack, nullptr, nullptr);
  return back;
}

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
  detail::CoroutineFiber& record = *fiber_;
  boost::context::fiber fiber(
      std::allocator_arg, RecordedStack(record),
      [this, &record](boost::context::fiber&& caller) {
        FinishSwitch(nullptr, &record.caller_bottom, &record.caller_size);
        boost::context::fiber back = std::move(caller);
        yield_ = [this, &back, &record] {
          if (logging_) {
            LogNamed(GenericLogLevel::kTrace, L"%1%: CO_YIELD", name_,
                     "(anonymous class)::operator()");
          }
          StartSwitch(&record.fake_stack, record.caller_bottom, record.caller_size);
          back = std::move(back).resume();
          FinishSwitch(record.fake_stack, &record.caller_bottom, &record.caller_size);
        };
        if (!resume_) resume_ = [this] { Resume(); };
        stack_.Push(&resume_, &yield_);
        try {
          body_();
        } catch (const boost::context::detail::forced_unwind&) {
          FinishSwitch(record.fake_stack, &record.caller_bottom, &record.caller_size);
          StartSwitch(nullptr, record.caller_bottom, record.caller_size);
          throw;
        }
        // Leaving for good: no fake stack of this fiber is kept.
        StartSwitch(nullptr, record.caller_bottom, record.caller_size);
        return back;
      });
  {
    // Making the fiber only visited it, and it came back without a switch of its own: the
    // finish would leave this thread on the fiber's bounds, so a switch onto this very stack puts
    // its own bounds back.
    const void* own_bottom = nullptr;
    std::size_t own_size = 0;
    FinishSwitch(record.making_fake_stack, &own_bottom, &own_size);
    void* own_fake_stack = nullptr;
    StartSwitch(&own_fake_stack, own_bottom, own_size);
    FinishSwitch(own_fake_stack, nullptr, nullptr);
  }
  valid_ = true;
  running_ = true;
  fiber_->context = SwitchInto(record, std::move(fiber));
  AfterSwitch();
}

void Coroutine::Resume() {
  if (!valid_ || running_ || !fiber_->context) return;
  if (logging_) LogNamed(GenericLogLevel::kTrace, L"%1%: CO_RESUME", name_, "Coroutine::Resume");
  stack_.Push(&resume_, &yield_);
  running_ = true;
  fiber_->context = SwitchInto(*fiber_, std::move(fiber_->context));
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
    void* fake_stack = nullptr;
    StartSwitch(&fake_stack, fiber_->stack_bottom, fiber_->stack_size);
    suspended = {};
    FinishSwitch(fake_stack, nullptr, nullptr);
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
