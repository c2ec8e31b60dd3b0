// The two contexts every log record refers to: the process's (its id) and the writing thread's
// (thread id and name, the method being run, call identifiers), with the per-thread slot.
//   auto scope = quor::log::SetCurrentThreadContext(context);  // records now carry it
#pragma once

#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/text/stack_string.h"
#include "core/text/string_view.h"

namespace quor::log {

// Published once and never changed afterwards; a change publishes a new object.
struct GlobalContext {
  std::int64_t process_id = 0;
  StackString<32> name;
};

class ThreadContext {
 public:
  // A context for the calling thread: its kernel id and name, everything else empty.
  ThreadContext();
  // Every field copied; the copy descends from the same parent.
  ThreadContext(const ThreadContext& other);
  ThreadContext& operator=(const ThreadContext&) = delete;

  // The last context reached through the parents; empty when this one has no parent.
  std::shared_ptr<ThreadContext> Root() const;
  // The method name and number of the root of the chain (this context's own without a parent).
  StringView RootMethodName() const;
  std::int64_t RootMethodNumber() const;

  std::int64_t thread_id = 0;
  std::int64_t task_number = 0;
  // Call data kept for the call-context layer.
  std::int32_t call_number = 0;
  bool call_flag = false;
  std::uint8_t call_value[16] = {};
  std::optional<boost::uuids::uuid> first_id;
  std::optional<boost::uuids::uuid> second_id;
  StackString<40> context_text;
  StackString<64> method_name;
  std::int64_t method_number = -1;
  StackString<16> first_label;
  StackString<16> second_label;
  StackString<32> further_text;
  StackString<32> thread_name;
  std::int64_t further_number = 0;
  std::shared_ptr<ThreadContext> parent;
};

// The current global context; empty until one has been made.
std::shared_ptr<const GlobalContext> GetGlobalContext();
// The same, made with the process id when none exists yet.
std::shared_ptr<const GlobalContext> GetOrMakeGlobalContext();
void SetGlobalContext(std::shared_ptr<const GlobalContext> context);
// A copy of the source, or a new context with the current process id.
std::unique_ptr<GlobalContext> CopyGlobalContext(const GlobalContext* source);

// The calling thread's context (possibly empty), and the same made on demand.
const std::shared_ptr<ThreadContext>& CurrentThreadContext() noexcept;
const std::shared_ptr<ThreadContext>& CurrentOrNewThreadContext();
// A context made on another thread is replaced by a copy carrying this thread's id and name;
// the source is not changed, other threads may hold it.
std::shared_ptr<ThreadContext> AdoptThreadContext(std::shared_ptr<ThreadContext> context);
// A copy of the source, or a new context with the defaults.
std::unique_ptr<ThreadContext> MakeThreadContext(const ThreadContext* source);

// Puts the previous context back when destroyed (unless moved from).
class ThreadContextScope {
 public:
  explicit ThreadContextScope(std::shared_ptr<ThreadContext> previous) noexcept
      : previous_(std::move(previous)), armed_(true) {}
  ThreadContextScope(ThreadContextScope&& other) noexcept
      : previous_(std::move(other.previous_)), armed_(other.armed_) {
    other.armed_ = false;
  }
  ThreadContextScope& operator=(ThreadContextScope&&) = delete;
  ~ThreadContextScope();

 private:
  std::shared_ptr<ThreadContext> previous_;
  bool armed_;
};

// Adopts the context for the calling thread and makes it current until the scope ends.
[[nodiscard]] ThreadContextScope SetCurrentThreadContext(std::shared_ptr<ThreadContext> context);

}  // namespace quor::log
