// Global and thread log contexts: the process-wide holder that follows forks and the
// per-thread slot.
#include "core/log/log_context.h"

#include <atomic>
#include <mutex>

#include "core/runtime/execution_context.h"
#include "core/runtime/fork_handler.h"
#include "core/runtime/process_info.h"
#include "core/runtime/thread.h"

namespace quor::log {

namespace {

void AssignText(StackString<32>& target, const std::wstring& text) {
  target.assign(text.data(), text.size());
}

template <std::size_t N>
void CopyText(StackString<N>& target, const StackString<N>& source) {
  target.assign(source.data(), source.size());
}

// Records read the global context on every call; a per-thread cache keyed by a generation
// number spares them the holder's mutex unless the context has changed since.
class GlobalContextHolder final : public ForkHandler {
 public:
  std::shared_ptr<const GlobalContext> Get() {
    std::lock_guard lock(mutex_);
    return context_;
  }
  void Set(std::shared_ptr<const GlobalContext> context) {
    {
      std::lock_guard lock(mutex_);
      context_.swap(context);
      generation_.fetch_add(1, std::memory_order_release);
    }
    // The previous context is released here, after the mutex.
  }
  std::uint64_t Generation() const noexcept { return generation_.load(std::memory_order_acquire); }

  // Held across the fork, so that the child never inherits it locked by a vanished thread.
  void BeforeFork() override { mutex_.lock(); }
  void AfterForkInParent() override { mutex_.unlock(); }
  void AfterForkInChild() override {
    // The mutex is still held from BeforeFork and the child has this one thread: the context is
    // replaced under it without taking any lock while other handlers still hold theirs.
    std::unique_ptr<GlobalContext> copy = CopyGlobalContext(context_.get());
    copy->process_id = GetPid();
    std::shared_ptr<const GlobalContext> previous = std::move(context_);
    context_ = std::move(copy);
    generation_.fetch_add(1, std::memory_order_release);
    mutex_.unlock();
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<const GlobalContext> context_;
  std::atomic<std::uint64_t> generation_{1};
};

GlobalContextHolder& Holder() {
  static GlobalContextHolder* holder = new GlobalContextHolder;  // lives for the whole process
  return *holder;
}

struct CachedGlobal {
  std::uint64_t generation = 0;
  std::shared_ptr<const GlobalContext> context;
};

thread_local CachedGlobal t_global;
// The thread-context slot: in the current execution context's storage when there is one,
// otherwise per thread.
constexpr ExecutionContextKey kThreadContextKey{
    {'q', 'u', 'o', 'r', '.', 'l', 'o', 'g', '.', 'c', 'o', 'n', 't', 'e', 'x', 't'}};

std::shared_ptr<ThreadContext>& Slot() noexcept {
  return PerExecutionContext<std::shared_ptr<ThreadContext>, kThreadContextKey>();
}

}  // namespace

ThreadContext::ThreadContext() : thread_id(GetTid()) {
  AssignText(thread_name, GetCurrentThreadName());
}

ThreadContext::ThreadContext(const ThreadContext& other)
    : thread_id(other.thread_id),
      task_number(other.task_number),
      call_number(other.call_number),
      call_flag(other.call_flag),
      first_id(other.first_id),
      second_id(other.second_id),
      method_number(other.method_number),
      further_number(other.further_number),
      parent(other.parent) {
  std::copy(std::begin(other.call_value), std::end(other.call_value), call_value);
  CopyText(context_text, other.context_text);
  CopyText(method_name, other.method_name);
  CopyText(first_label, other.first_label);
  CopyText(second_label, other.second_label);
  CopyText(further_text, other.further_text);
  CopyText(thread_name, other.thread_name);
}

std::shared_ptr<ThreadContext> ThreadContext::Root() const {
  std::shared_ptr<ThreadContext> current = parent;
  while (current && current->parent) current = current->parent;
  return current;
}

StringView ThreadContext::RootMethodName() const {
  const ThreadContext* context = this;
  while (context->parent) context = context->parent.get();
  return StringView(context->method_name.data(), context->method_name.size());
}

std::int64_t ThreadContext::RootMethodNumber() const {
  const ThreadContext* context = this;
  while (context->parent) context = context->parent.get();
  return context->method_number;
}

std::shared_ptr<const GlobalContext> GetGlobalContext() {
  GlobalContextHolder& holder = Holder();
  const std::uint64_t generation = holder.Generation();
  if (t_global.generation != generation) {
    t_global.context = holder.Get();
    t_global.generation = generation;
  }
  return t_global.context;
}

std::shared_ptr<const GlobalContext> GetOrMakeGlobalContext() {
  std::shared_ptr<const GlobalContext> context = GetGlobalContext();
  if (context) return context;
  GlobalContextHolder& holder = Holder();
  {
    static std::mutex making;
    std::lock_guard lock(making);
    if (!holder.Get()) holder.Set(CopyGlobalContext(nullptr));
  }
  return GetGlobalContext();
}

void SetGlobalContext(std::shared_ptr<const GlobalContext> context) {
  Holder().Set(std::move(context));
}

std::unique_ptr<GlobalContext> CopyGlobalContext(const GlobalContext* source) {
  auto copy = std::make_unique<GlobalContext>();
  if (source) {
    copy->process_id = source->process_id;
    copy->name.assign(source->name.data(), source->name.size());
  } else {
    copy->process_id = GetPid();
  }
  return copy;
}

const std::shared_ptr<ThreadContext>& CurrentThreadContext() noexcept { return Slot(); }

const std::shared_ptr<ThreadContext>& CurrentOrNewThreadContext() {
  std::shared_ptr<ThreadContext>& slot = Slot();
  if (!slot) slot = std::make_shared<ThreadContext>();
  return slot;
}

std::shared_ptr<ThreadContext> AdoptThreadContext(std::shared_ptr<ThreadContext> context) {
  if (!context) return context;
  const std::int64_t tid = GetTid();
  if (context->thread_id == tid) return context;
  auto copy = std::make_shared<ThreadContext>(*context);
  copy->thread_id = tid;
  AssignText(copy->thread_name, GetCurrentThreadName());
  return copy;
}

std::unique_ptr<ThreadContext> MakeThreadContext(const ThreadContext* source) {
  return source ? std::make_unique<ThreadContext>(*source) : std::make_unique<ThreadContext>();
}

ThreadContextScope::~ThreadContextScope() {
  if (armed_) Slot() = std::move(previous_);
}

ThreadContextScope SetCurrentThreadContext(std::shared_ptr<ThreadContext> context) {
  std::shared_ptr<ThreadContext> adopted = AdoptThreadContext(std::move(context));
  std::shared_ptr<ThreadContext>& slot = Slot();
  std::shared_ptr<ThreadContext> previous = std::move(slot);
  slot = std::move(adopted);
  return ThreadContextScope(std::move(previous));
}

}  // namespace quor::log
