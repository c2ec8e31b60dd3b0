// The RPC service pool: its members, made in the order a server's pool makes them, and the
// process-wide handler list.
#include "blcore/loops/service_pool.h"

#include <boost/signals2/signal.hpp>
#include <boost/uuid/uuid.hpp>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "blcore/loops/event_loop_service.h"
#include "blcore/services/methods_to_redirect.h"
#include "blcore/loops/timer.h"
#include "core/config/config.h"
#include "core/runtime/pipe_event.h"

namespace quor::rpc {
namespace {

constexpr wchar_t kEventLoopName[] = L"RpcServiceEventLoop";
constexpr wchar_t kMethodsToRedirectParameter[] =
    L"Ядро.Сервер приложений.MethodsToRedirectIntoServicePool";

// What a server's pool tells the listeners of its signal; this process never emits it.
enum class RpcServiceEvent : int {};

using HandlerList = std::vector<std::function<void()>>;

// Never destroyed: a handler added by an object that outlives static destruction stays valid.
HandlerList& Handlers() {
  static HandlerList* handlers = new HandlerList();
  return *handlers;
}

}  // namespace

class ServicePool::Impl {
 public:
  Impl() {
    // A server's pool drains all but its first event once before serving; so does this one.
    for (std::size_t i = 1; i < events.size(); ++i) events[i]->Reset();
  }

  std::recursive_mutex handlerLock;
  std::recursive_mutex stateLock;
  EventLoopService eventLoop{kEventLoopName};
  std::deque<std::shared_ptr<Timer>> timerQueue;
  std::vector<std::shared_ptr<EventImpl>> events{MakePipeEvent(), MakePipeEvent(), MakePipeEvent(),
                                                 MakePipeEvent()};
  std::mutex eventsLock;
  boost::signals2::signal<void(const std::vector<std::wstring>&, bool, RpcServiceEvent, int)>
      methodsChanged;

  // The serving side's bookkeeping, which nothing in this process serves: kept empty.
  std::shared_ptr<void> server;
  std::shared_ptr<void> dispatcher;
  std::map<boost::uuids::uuid, std::shared_ptr<void>> sessions;
  std::map<std::wstring, std::shared_ptr<void>> workers;
  std::vector<std::weak_ptr<void>> listeners;
  std::vector<std::shared_ptr<void>> idleWorkers;
  std::deque<std::shared_ptr<void>> pending;
  std::list<std::unique_ptr<Timer>> ownedTimers;
  std::optional<std::wstring> poolName;
  bool started = false;
  bool stopping = false;

  std::recursive_mutex redirectLock;
  MethodsToRedirectIntoServicePool methodsToRedirect;
};

ServicePool* ServicePool::Instance() {
  // A function-local static is published once to every thread; a plain pointer read without the
  // lock that set it would race with the pool's creation.
  static ServicePool* pool = new ServicePool();
  return pool;
}

ServicePool::ServicePool() : impl_(std::make_unique<Impl>()) {}

ServicePool::~ServicePool() = default;

EventLoopService& ServicePool::EventLoop() noexcept { return impl_->eventLoop; }

void ServicePool::AddHandler(std::function<void()> handler) {
  std::lock_guard lock(impl_->handlerLock);
  Handlers().push_back(std::move(handler));
}

namespace detail {
std::size_t ServicePoolHandlerCount() {
  std::lock_guard lock(ServicePool::Instance()->GetImpl().handlerLock);
  return Handlers().size();
}
}  // namespace detail

// ---- Methods to redirect

MethodsToRedirectIntoServicePool::~MethodsToRedirectIntoServicePool() { Stop(); }

void MethodsToRedirectIntoServicePool::Reload(const Names&) {
  MethodNames fresh;
  for (auto& name : Config::Instance().GetStringArrayOr(kMethodsToRedirectParameter, {})) {
    if (name) fresh.insert(std::move(*name));
  }
  {
    std::unique_lock lock(mutex_);
    methods_.swap(fresh);
  }
  // The old set is freed here, outside the lock.
}

MethodsToRedirectIntoServicePool::MethodNames MethodsToRedirectIntoServicePool::Methods() const {
  std::shared_lock lock(mutex_);
  return methods_;
}

}  // namespace quor::rpc
