// Stop states, tokens, callbacks and linked sources.
#include "core/runtime/stop_token.h"

#include <utility>

#include "core/runtime/condition.h"

namespace quor {

namespace detail {

// The state that a source and its tokens share. Linked states reach it from their parents'
// callbacks through a weak pointer to `alive`, never by ownership.
class StopState {
 public:
  StopState() : alive(std::make_shared<StillAlive>()) {}
  ~StopState() {
    // Wait for parents' callbacks that are setting this state right now, then unregister from
    // the parents, in order.
    alive->MarkDeadAndWait();
    for (StopCallback& link : links) link.Reset();
  }
  StopState(const StopState&) = delete;
  StopState& operator=(const StopState&) = delete;

  std::shared_ptr<StillAlive> alive;
  Condition stop;
  std::vector<StopCallback> links;
};

// Locking the weak pointer keeps the StillAlive itself in existence for the guard's lifetime, even
// after the owner has dropped its own reference.
UseCountGuard::UseCountGuard(const std::weak_ptr<StillAlive>& alive) : alive_(alive.lock()) {
  if (!alive_) return;
  std::lock_guard lock(alive_->mutex_);
  // Test and increment share one hold of the mutex, so MarkDeadAndWait either counts this guard or
  // has already turned it away.
  if (alive_->alive_) {
    ++alive_->use_count_;
    engaged_ = true;
  }
}

UseCountGuard::~UseCountGuard() {
  if (!engaged_) return;
  bool last;
  {
    std::lock_guard lock(alive_->mutex_);
    last = --alive_->use_count_ == 0;
  }
  // With two guards the count goes 2, 1, 0 and only the second release notifies. The waiter may
  // then destroy the owner at once, but alive_ still holds the condition variable used here.
  if (last) alive_->released_.notify_all();
}

}  // namespace detail

ExecutionInterruptedException::ExecutionInterruptedException(int code, std::wstring&& details)
    : WarningException(code, std::move(details)) {}

ExecutionInterruptedException::ExecutionInterruptedException(std::wstring&& details)
    : WarningException(std::move(details)) {}

std::vector<const std::type_info*> ExecutionInterruptedException::TypeHierarchy() const {
  return AppendType<ExecutionInterruptedException>(WarningException::TypeHierarchy());
}

void StillAlive::MarkDeadAndWait() {
  std::unique_lock lock(mutex_);
  alive_ = false;
  // Returns at once when no guard is engaged. A thread that holds an engaged guard on the same
  // object must not call this, as the count could never reach 0.
  released_.wait(lock, [this] { return use_count_ == 0; });
}

bool StopToken::IsStopRequested() const { return state_ && state_->stop.IsSet(); }

void StopToken::ThrowIfStopRequested() const {
  if (IsStopRequested()) throw ExecutionInterruptedException(-1, kExecutionInterruptedText);
}

void StopToken::SleepFor(WaitInterval interval) const {
  ThrowIfStopRequested();
  if (state_) {
    state_->stop.WaitFor(interval);
  } else {
    Condition never_set;
    never_set.WaitFor(interval);
  }
  // The wait's own result is not used; this second check tells a stop from an elapsed interval.
  ThrowIfStopRequested();
}

// The pointer is borrowed: it is valid only while some token or source still holds the state.
Waitable* StopToken::StopWaitable() const { return state_ ? &state_->stop : nullptr; }

StopSource::StopSource() : state_(std::make_shared<detail::StopState>()) {}

void StopSource::RequestStop() {
  if (state_) state_->stop.Set();
}

bool StopSource::IsStopRequested() const { return state_ && state_->stop.IsSet(); }

StopCallback::StopCallback(StopToken token, std::function<void()> callback)
    : token_(std::move(token)) {
  // With an empty token the callback is dropped and never runs.
  if (token_.state_) handle_ = token_.state_->stop.AddReadyCallback(std::move(callback));
}

StopCallback::StopCallback(StopCallback&& other) noexcept
    : token_(std::move(other.token_)), handle_(std::move(other.handle_)) {
  other.token_ = StopToken();
  other.handle_.reset();
}

StopCallback& StopCallback::operator=(StopCallback&& other) noexcept {
  if (this != &other) {
    // Unregisters the old callback while its token and handle are still here to name it.
    Reset();
    token_ = std::move(other.token_);
    handle_ = std::move(other.handle_);
    other.token_ = StopToken();
    other.handle_.reset();
  }
  return *this;
}

StopCallback::~StopCallback() { Reset(); }

void StopCallback::Reset() {
  if (token_.state_) token_.state_->stop.RemoveReadyCallback(handle_);
  handle_.reset();
  // Released last, since the token keeps the state alive during the removal; a second Reset then
  // finds no state and skips it.
  token_ = StopToken();
}

StopSource MakeLinkedStopSource(std::span<const StopToken> tokens) {
  auto state = std::make_shared<detail::StopState>();
  state->links.reserve(tokens.size());
  for (const StopToken& token : tokens) {
    if (!token.state_) continue;
    std::weak_ptr<StillAlive> alive = state->alive;
    // The child's links own the parents' states, so an owning pointer in the parent's callback
    // would close a cycle. The raw pointer is used only under an engaged guard, which holds back
    // the child's destructor until Set returns.
    detail::StopState* child = state.get();
    state->links.emplace_back(token, [alive, child] {
      detail::UseCountGuard guard(alive);
      if (guard) child->stop.Set();
    });
  }
  return StopSource(std::move(state));
}

StopSource MakeLinkedStopSource(const StopToken& token) {
  return MakeLinkedStopSource(std::span<const StopToken>(&token, 1));
}

void SleepFor(WaitInterval interval, const StopToken& token) { token.SleepFor(interval); }

}  // namespace quor
