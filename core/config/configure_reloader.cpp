// Reloaders: their subscription in the configuration store, the liveness token that keeps
// notifications away from a stopped object, and the tracking log lines.
#include "core/config/configure_reloader.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/config/config.h"
#include "core/config/config_log.h"
#include "core/runtime/stop_token.h"
#include "core/text/error_log.h"
#include "core/text/format.h"
#include "core/text/internal_error.h"
#include "core/text/uuid.h"

namespace quor {
namespace {

// Ties an object to the configuration store so that its Reload runs when parameters change, and
// cuts the tie without a call reaching a stopped object. The store's handler first claims the
// liveness token, then enters the object in a per-thread list, then calls Reload; Stop ends the
// token and waits for claims in progress. The list lets a stop from inside Reload be noticed
// instead of waiting for itself. A derived class must call Stop in its own destructor, since its
// Reload is gone before the base destructor runs.
constexpr wchar_t kTracking[] =
    L"#### Tracking changes of following configuration parameters:\n%1%";
constexpr wchar_t kTrackingAll[] = L"#### Tracking changes of all configurations paramteres";
constexpr wchar_t kTurningOff[] =
    L"#### Turning off tracking changes of following configuration parameters:\n%1%";
constexpr wchar_t kTurningOffAll[] =
    L"#### Turning off tracking changes of all configurations paramteres";
constexpr wchar_t kStopInsideReload[] =
    L"BUG! ConfigureReloader::Stop is called from inside its own Reload, where it would wait "
    L"for itself";
constexpr wchar_t kDestroyedInsideReload[] =
    L"BUG! A ConfigureReloader is destroyed from inside its own Reload";

// The reloaders whose Reload runs on this thread, innermost last.
std::vector<const ConfigureReloader*>& ActiveReloads() {
  // Per thread, so no lock is needed; a list, because a Reload that sets a parameter can start
  // another Reload before it returns.
  thread_local std::vector<const ConfigureReloader*> active;
  return active;
}

// The entry is removed by the destructor, so an exception from Reload cannot leave a stale one
// behind.
class ActiveReloadScope {
 public:
  explicit ActiveReloadScope(const ConfigureReloader* reloader) {
    ActiveReloads().push_back(reloader);
  }
  ~ActiveReloadScope() { ActiveReloads().pop_back(); }
  ActiveReloadScope(const ActiveReloadScope&) = delete;
  ActiveReloadScope& operator=(const ActiveReloadScope&) = delete;
};

std::wstring JoinLines(const ConfigureReloader::Names& names) {
  std::wstring joined;
  for (const std::wstring& name : names) {
    if (!joined.empty()) joined += L'\n';
    joined += name;
  }
  return joined;
}

void LogTracking(const ConfigureReloader::Names& names, const wchar_t* with_names,
                 const wchar_t* without_names) {
  if (!detail::ConfigLogEnabled(kConfigLogMinimal)) return;
  try {
    detail::ConfigLogInfo(kConfigLogMinimal, names.empty() ? std::wstring(without_names)
                                                           : Format(with_names, JoinLines(names)));
  } catch (...) {
    // A tracking line is informational; losing it must not undo the subscription.
  }
}

}  // namespace

ConfigureReloader::ConfigureReloader()
    : key_(ToWString(GenerateRandomUuid())), alive_(std::make_shared<StillAlive>()) {}

ConfigureReloader::~ConfigureReloader() {
  if (InOwnReload()) {
    // Waiting for the token here would wait for ourselves; report and carry on.
    LogError(StringView(kDestroyedInsideReload));
  } else {
    alive_->MarkDeadAndWait();
  }
  // Set before RemoveSubscription, which then skips its log line.
  destroying_ = true;
  try {
    RemoveSubscription();
  } catch (...) {
    LogError(StringView(L"BUG! ConfigureReloader could not unsubscribe"));
  }
}

bool ConfigureReloader::InOwnReload() const noexcept {
  const auto& active = ActiveReloads();
  return std::find(active.begin(), active.end(), this) != active.end();
}

void ConfigureReloader::AddSubscription() {
  std::weak_ptr<StillAlive> weak = alive_;
  Config::Instance().Subscribe(key_, tracked_,
                               [this, weak = std::move(weak)](const Names& changed) {
                                 // The claim comes before the object is touched, because the
                                 // object may be gone by now. Declared before scope, it is
                                 // released after the list entry is removed.
                                 detail::UseCountGuard use(weak);
                                 if (!use) return;
                                 ActiveReloadScope scope(this);
                                 Reload(changed);
                               });
  subscribed_ = true;
  if (destroying_) return;
  LogTracking(tracked_, kTracking, kTrackingAll);
}

void ConfigureReloader::RemoveSubscription() {
  if (!subscribed_) return;
  Config::Instance().Unsubscribe(key_);
  // Cleared only after Unsubscribe returns, so after a failed attempt the destructor tries again.
  subscribed_ = false;
  if (destroying_) return;
  LogTracking(tracked_, kTurningOff, kTurningOffAll);
}

void ConfigureReloader::SetParameters(Names names) {
  tracked_ = std::move(names);
  AddSubscription();
}

void ConfigureReloader::AddParameters(const Names& names) {
  bool added = false;
  // insert stands left of || so that it runs for every name; the other way round, with A tracked,
  // {A, B, C} would add B and skip C.
  for (const std::wstring& name : names) added = tracked_.insert(name).second || added;
  if (added) AddSubscription();
}

void ConfigureReloader::TrackAll() { AddSubscription(); }

void ConfigureReloader::Stop() {
  if (InOwnReload()) ThrowInternalError(StringView(kStopInsideReload));
  // The subscription itself stays in the store until RemoveSubscription or the destructor takes it
  // out.
  alive_->MarkDeadAndWait();
}

}  // namespace quor
