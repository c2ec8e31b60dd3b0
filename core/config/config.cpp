// The configuration store: snapshots, Set with its outcomes, change notification, subscriptions,
// masked value texts and read registrations.
#include "core/config/config.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "core/config/config_log.h"
#include "core/config/detail/config_impl.h"
#include "core/config/password_filter.h"
#include "core/runtime/filesystem.h"
#include "core/runtime/thread.h"
#include "core/text/error_log.h"
#include "core/text/format.h"
#include "core/text/internal_error_format.h"

namespace quor {
namespace {

constexpr wchar_t kNewValue[] = L"Параметру \"%1%\" установлено новое значение \"%2%\".";
constexpr wchar_t kBadLayer[] =
    L"Попытка установить значение параметру конфигурации \"%1%\" в некорректный слой (%2%).";
constexpr wchar_t kHandlerError[] = L"Ошибка в обработчике изменения конфигурации: %1%";
constexpr wchar_t kUnrecognisedError[] = L"Неопознанная ошибка.";
constexpr std::uint64_t kCacheMix = 0xc6a4a7935bd1e995ull;

// One handler call that Notify makes after it released the subscription lock.
struct ScheduledCall {
  // A copy, so the call needs neither the lock nor the subscription to be still there.
  Config::ChangeHandler handler;
  std::optional<Config::ChangedNames> own_names;  // the intersection; none: the whole change
};

// Restores the thread's name when the handlers are done, also when one of them leaves by an
// exception that is not caught (none is, but the name must not stay empty).
class ThreadNameScope {
 public:
  ThreadNameScope() : saved_(GetCurrentThreadName()) { SetCurrentThreadName(StringView()); }
  ~ThreadNameScope() { SetCurrentThreadName(StringView(saved_)); }
  ThreadNameScope(const ThreadNameScope&) = delete;
  ThreadNameScope& operator=(const ThreadNameScope&) = delete;

 private:
  std::wstring saved_;
};

// Call it from within a catch block, since the text is taken from the exception being handled.
// noexcept holds because a failure to format or log is swallowed.
void LogHandlerError() noexcept {
  try {
    LogError(Format(kHandlerError, DescribeCurrentException().value_or(kUnrecognisedError)));
  } catch (...) {
    // Logging itself failed; the other handlers still run.
  }
}

}  // namespace

namespace detail {

// Mixes the type into the text's hash, so one text stored under two types normally lands in two
// buckets. The products wrap modulo 2^64, as unsigned arithmetic does. The kind of a value is not
// part of the hash, and collisions are possible, so a lookup has to compare the entries
// themselves.
std::uint64_t ValueCacheHash(StringView text, CloudConfigType type) noexcept {
  std::uint64_t h = TextHash(text.sv());
  std::uint64_t k = static_cast<std::uint64_t>(static_cast<std::int64_t>(type)) * kCacheMix;
  k ^= k >> 47;
  k *= kCacheMix;
  h ^= k;
  h *= kCacheMix;
  h += 0xe6546b64u;
  return h;
}

}  // namespace detail

namespace {

// The file-system layer sits below the configuration and reads the data and start directories
// through this.
std::wstring ReadParameterForFileSystem(StringView name) {
  // No exception reaches the file-system layer; a failed read looks to it like an empty value.
  try {
    return Config::Instance().GetStringOrEmpty(name);
  } catch (...) {
    return std::wstring();
  }
}

}  // namespace

Config& Config::Instance() {
  // Never destroyed: the process ends by quick exit, and readers may run until then.
  static Config* const config = [] {
    Config* const made = new Config(new Impl());
    // Registered while the static is still being initialised. The reader calls Instance, so
    // SetParameterReader must not run it at once: entering the initialiser again from the same
    // thread is undefined.
    filesystem::SetParameterReader(&ReadParameterForFileSystem);
    return made;
  }();
  return *config;
}

Config::Impl::Impl() {
  // The first snapshot is empty rather than null, so readers and writers can use the loaded
  // pointer without a test.
  auto empty = std::make_shared<Parameters>();
  empty->impl = this;
  current_.Store(std::move(empty));
}

bool Config::Has(StringView name) const {
  const auto snapshot = impl_->Snapshot();
  // True for a value in any layer: Remove erases the whole entry together with its last layer.
  return snapshot->table.find(name.sv()) != snapshot->table.end();
}

std::uint64_t Config::ChangeCounter() const noexcept { return impl_->ChangeCounter(); }

bool Config::Set(std::wstring name, std::wstring value, ConfigLayer layer) {
  // Valid layers are 0 to 5. The unsigned cast turns a negative number into a large one, so one
  // comparison rejects both ends before anything is stored.
  if (static_cast<std::uint32_t>(layer) >= 6) {
    ThrowInternalErrorFormat(kBadLayer, name, layer);
  }
  // The outcome is dropped: Set returns true also when the layer already held this value.
  impl_->Store(std::move(name), ParameterValue::Make(std::move(value), CloudConfigType::String),
               layer);
  return true;
}

Config::Impl::Outcome Config::Impl::Store(std::wstring name,
                                          std::shared_ptr<const ParameterValue> value,
                                          ConfigLayer layer) {
  bool changed = false;
  {
    // Held from the load to the publication. Without it two writers could copy the same snapshot,
    // and the later one would undo the other's change.
    std::lock_guard writer(writer_lock_);
    auto copy = std::make_shared<Parameters>(*current_.Load());
    auto [entry, is_new] = copy->table.try_emplace(name);
    LayerList& list = entry->second;
    // The list runs from the highest layer to the lowest, and its front is the value in force.
    // Storing layer 3 into [4, 2] stops at index 1 and gives [4, 3, 2]; the front is still that of
    // layer 4, so the outcome is kStored and nobody is notified.
    std::size_t at = 0;
    while (at < list.size() && list[at].layer > layer) ++at;
    const bool has_target = at < list.size() && list[at].layer == layer;
    if (!is_new && has_target && *list[at].value == *value) return Outcome::kUnchanged;

    // Kept as a shared pointer because the front may be overwritten below and is compared
    // afterwards.
    const std::shared_ptr<const ParameterValue> before = is_new ? nullptr : list.front().value;
    {
      std::lock_guard cache(cache_mutex_);
      // An equal value from the cache takes the place of the new one, so equal parameters share
      // one object. A miss adds nothing to the cache here.
      if (auto shared = FindCachedLocked(value->TextForm(), value->Type(), value->Kind())) {
        value = std::move(shared);
      }
    }
    if (has_target) {
      list[at].value = value;
    } else {
      list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), LayerValue{layer, value});
    }
    changed = is_new || *list.front().value != *before;

    if (changed && detail::ConfigLogEnabled(kConfigLogExtended)) {
      // Written before Publish, so the text is masked with the password filters in force until
      // now.
      detail::ConfigLogInfo(kConfigLogExtended,
                            Format(kNewValue, name,
                                   Config::MakeSafetyValue(name, list.front().value->TextForm(),
                                                           CloudConfigType::String, StringView())));
    }

    Publish(std::move(copy));
  }
  if (!changed) return Outcome::kStored;
  // Called after the writer lock is released, so a handler may itself call Set.
  Notify(ChangedNames{std::move(name)});
  return Outcome::kChanged;
}

Config::Impl::Outcome Config::Impl::Remove(const std::wstring& name, ConfigLayer layer) {
  bool changed = false;
  {
    std::lock_guard writer(writer_lock_);
    const auto published = current_.Load();
    const auto found = published->table.find(name);
    if (found == published->table.end()) return Outcome::kUnchanged;
    const LayerList& old_list = found->second;
    // Searched in the published snapshot, so a removal that finds nothing returns without copying
    // the table.
    const auto old_at = std::find_if(old_list.begin(), old_list.end(),
                                     [&](const LayerValue& v) { return v.layer == layer; });
    if (old_at == old_list.end()) return Outcome::kUnchanged;

    auto copy = std::make_shared<Parameters>(*published);
    LayerList& list = copy->table.find(name)->second;
    const std::shared_ptr<const ParameterValue> before = list.front().value;
    // The copy holds the same list in the same order, so the position found in the old list
    // applies to it.
    list.erase(list.begin() + (old_at - old_list.begin()));
    if (list.empty()) {
      copy->table.erase(name);
      changed = true;
    } else {
      // Removing a layer below the front leaves the value in force alone. Removing the front
      // counts as a change only if the next layer's value differs.
      changed = *list.front().value != *before;
    }
    Publish(std::move(copy));
  }
  if (!changed) return Outcome::kStored;
  Notify(ChangedNames{name});
  return Outcome::kChanged;
}

// The caller holds the writer lock. The filters are parsed from the copy before it becomes
// visible, so a reader gets the parameters and their matching filters in one snapshot.
void Config::Impl::Publish(std::shared_ptr<Parameters> copy) {
  // Errors of the description are logged by the parser; a value that does not even read as an
  // any-value leaves the copy without a list and never fails the publication.
  try {
    const auto description = copy->TryGet<AnyValue>(kPasswordFiltersParameter, false);
    copy->password_filters = ParsePasswordFilters(description.value_or(AnyValue()));
  } catch (...) {
    copy->password_filters = nullptr;
  }
  current_.Store(std::move(copy));
}

void Config::Impl::Notify(const ChangedNames& changed) {
  // Raised after the publication and before any handler runs, also when nobody has subscribed:
  // whoever sees the new count finds the new snapshot in place.
  change_counter_.fetch_add(1, std::memory_order_acq_rel);
  // Handlers are collected under the lock and called without it, so they may subscribe or
  // unsubscribe. One that is unsubscribed in between can still get this call.
  std::vector<ScheduledCall> calls;
  {
    std::lock_guard lock(subscription_lock_);
    for (const auto& [key, item] : subscriptions_) {
      if (!item->handler) continue;
      // An empty set of tracked names means interest in every change.
      if (item->tracked.empty()) {
        calls.push_back({item->handler, std::nullopt});
        continue;
      }
      ChangedNames common;
      for (const std::wstring& name : changed) {
        if (item->tracked.count(name)) common.insert(name);
      }
      // With {a, b} tracked and {b, c} changed, the handler is given {b}; with nothing in common
      // it is not called.
      if (!common.empty()) calls.push_back({item->handler, std::move(common)});
    }
  }
  if (calls.empty()) return;
  ThreadNameScope unnamed;
  for (const ScheduledCall& call : calls) {
    try {
      call.handler(call.own_names ? *call.own_names : changed);
    } catch (...) {
      // A handler's exception is logged and the next handler still runs.
      LogHandlerError();
    }
  }
}

void Config::Subscribe(std::wstring key, ChangedNames tracked, ChangeHandler handler) {
  impl_->Subscribe(std::move(key), std::move(tracked), std::move(handler));
}

void Config::Unsubscribe(StringView key) { impl_->Unsubscribe(key); }

void Config::Impl::Subscribe(std::wstring key, ChangedNames tracked, ChangeHandler handler) {
  // An empty handler is ignored; a subscription already stored under the key stays.
  if (!handler) return;
  auto item =
      std::make_shared<const SubscribeItem>(SubscribeItem{std::move(tracked), std::move(handler)});
  std::lock_guard lock(subscription_lock_);
  // A second subscription under the same key replaces the first.
  subscriptions_[std::move(key)] = std::move(item);
}

void Config::Impl::Unsubscribe(StringView key) {
  std::lock_guard lock(subscription_lock_);
  const auto it = subscriptions_.find(key.sv());
  if (it != subscriptions_.end()) subscriptions_.erase(it);
}

// The caller holds the cache mutex. Kind, type and text are all compared, because one bucket can
// hold different values with the same hash.
std::shared_ptr<const ParameterValue> Config::Impl::FindCachedLocked(StringView text,
                                                                     CloudConfigType type,
                                                                     std::size_t kind) const {
  const auto it = cache_.find(detail::ValueCacheHash(text, type));
  if (it == cache_.end()) return nullptr;
  for (const auto& entry : it->second) {
    if (entry->Kind() == kind && entry->Type() == type && entry->TextForm().sv() == text.sv()) {
      return entry;
    }
  }
  return nullptr;
}

// The caller holds the cache mutex and should have looked the value up first: duplicates are not
// detected here.
void Config::Impl::AddCachedLocked(std::shared_ptr<const ParameterValue> value) {
  cache_[detail::ValueCacheHash(value->TextForm(), value->Type())].push_back(std::move(value));
}

std::size_t Config::Impl::CacheSize() {
  std::lock_guard lock(cache_mutex_);
  std::size_t count = 0;
  // Counts values, not buckets: two values with one hash count as two.
  for (const auto& [hash, entries] : cache_) count += entries.size();
  return count;
}

std::shared_ptr<const PasswordFilterList> Config::Impl::GetPasswordFilters() const {
  const auto snapshot = Snapshot();
  // Null when Publish could not read the description; the built-in list then applies, so masking
  // goes on.
  if (snapshot->password_filters) return snapshot->password_filters;
  return BuiltInPasswordFilters();
}

std::wstring Config::MakeSafetyValue(StringView name, StringView value, CloudConfigType type,
                                     StringView hint) {
  try {
    const auto filters = Impl::Instance().GetPasswordFilters();
    return detail::MaskWithFilters(*filters, name, value, type, hint);
  } catch (...) {
    // If the filters cannot be applied, the whole value is hidden instead of being shown unmasked.
    return L"***";
  }
}

Config::ContextRegistration::List& Config::Impl::RegistrationList() {
  // Outside an execution context every thread keeps its own list.
  thread_local Config::ContextRegistration::List list;
  return list;
}

void Config::Impl::RecordRead(StringView name) {
  // Each registration active on this thread notes the name, nested ones included; with none active
  // this does nothing.
  for (ContextRegistration* registration : RegistrationList()) registration->AddRead(name);
}

std::unique_ptr<Config::ContextRegistration> Config::MakeContextRegistration() {
  return std::make_unique<ContextRegistration>(&Impl::RegistrationList());
}

// The list stores this object's address without owning it and is not locked. Destroy the
// registration on the thread that made it, before that thread ends, because the list goes away
// with the thread.
Config::ContextRegistration::ContextRegistration(List* list) : list_(list) { list_->insert(this); }

Config::ContextRegistration::~ContextRegistration() { list_->erase(this); }

}  // namespace quor
