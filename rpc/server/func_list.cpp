// The method registry: registration, lookups through the cache and the sources, the not-found
// error and the error-source texts.
#include "rpc/server/func_list.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/runtime/object_reader.h"
#include "core/text/error_log.h"
#include "core/text/format.h"
#include "core/text/internal_error_core.h"
#include "core/text/translate.h"
#include "rpc/server/func_list_cache.h"
#include "rpc/server/func_list_impl.h"

namespace quor {

namespace {

constexpr wchar_t kNoNameText[] = L"Имя метода не указано.";
constexpr wchar_t kNotFoundText[] =
    L"Метод %1%/%2% не найден или недоступен. Проверьте корректность запроса.";

// Logs the details before throwing, so the failure is recorded even if a caller swallows the
// exception; only then is the text moved into it. For A.B with two parameters the details begin
// "Метод A.B/2 не найден", while an empty name gets the text about a missing name.
[[noreturn]] void ThrowMethodNotFound(StringView name, std::uint64_t count) {
  std::wstring details = name.empty() ? std::wstring(kNoNameText) : Format(kNotFoundText, name, count);
  LogError(details);
  throw FuncList::MethodNotFoundException(-1, std::move(details),
                                          lang::Translate(kInternalErrorMessage));
}

// Offers one description to the sources in name order until one knows the method.
bool AskSources(const std::map<std::wstring, std::shared_ptr<IFuncListSource>>& sources,
                StringView name, std::uint64_t count, FuncListEntryInfo& info) {
  // The map is ordered by registered name, so when two sources know the same method the one whose
  // name sorts first wins, whatever the order of registration. Both callers hold the registry lock
  // shared, so TryGetEntry must not add or remove sources: that would wait for the lock its own
  // thread holds.
  for (const auto& [source_name, source] : sources) {
    if (source->TryGetEntry(name, count, info)) return true;
  }
  return false;
}

}  // namespace

FuncList::MethodNotFoundException::MethodNotFoundException(int code, std::wstring&& details,
                                                           std::wstring&& message)
    : Exception(code, std::move(details), std::move(message)) {}

std::vector<const std::type_info*> FuncList::MethodNotFoundException::TypeHierarchy() const {
  return AppendType<MethodNotFoundException>(Exception::TypeHierarchy());
}

FuncList::FuncList() : impl_(std::make_unique<Impl>()) {}

FuncList::~FuncList() = default;

void FuncList::AddSource(const std::wstring& name, std::shared_ptr<IFuncListSource> source) {
  std::unique_lock lock(impl_->mutex);
  impl_->sources[name] = std::move(source);
}

void FuncList::RemoveSource(const std::wstring& name) {
  std::unique_lock lock(impl_->mutex);
  impl_->sources.erase(name);
}

void FuncList::AddTriggerSource(const std::wstring& name,
                                std::shared_ptr<IFuncListTriggerSource> source) {
  std::unique_lock lock(impl_->mutex);
  impl_->trigger_sources[name] = std::move(source);
}

void FuncList::RemoveTriggerSource(const std::wstring& name) {
  std::unique_lock lock(impl_->mutex);
  impl_->trigger_sources.erase(name);
}

void FuncList::AddGlobalTrigger(int priority, std::shared_ptr<IFuncListTrigger> trigger) {
  std::unique_lock lock(impl_->mutex);
  // Calls walk the map they took without the lock: a new map replaces it.
  auto triggers = std::make_shared<FuncListTriggers>(*impl_->global_triggers);
  triggers->emplace(priority, std::move(trigger));
  // Published only after the copy and the insertion succeed, so an exception leaves the old map in
  // force.
  impl_->global_triggers = std::move(triggers);
}

bool FuncList::Contains(StringView name, std::uint64_t count) {
  std::shared_lock lock(impl_->mutex);
  // A cached entry answers without asking the sources, even if the source that described it has
  // since been removed. The hit also makes the entry the most recently used.
  if (impl_->cache.Get(FuncListKey{name, count})) return true;
  FuncListEntryInfo info;
  return AskSources(impl_->sources, name, count, info);
}

std::shared_ptr<const FuncListEntry> FuncList::FindEntry(StringView name, std::uint64_t count) {
  const FuncListKey key{name, count};
  // The cache has its own mutex, so a hit does not touch the registry lock. Two threads that miss
  // together may each build an entry; the later Put replaces the earlier one, and both callers
  // keep theirs through the shared pointer.
  if (auto cached = impl_->cache.Get(key)) return cached;

  auto entry = std::make_shared<FuncListEntry>();
  {
    std::shared_lock lock(impl_->mutex);
    FuncListEntryInfo info;
    // A miss is not remembered: the next lookup of an unknown method asks the sources again.
    if (!AskSources(impl_->sources, name, count, info)) return nullptr;
    entry->caller = std::move(info.caller);
    entry->name = std::move(info.name);
    entry->param_count = count;
    for (int i = 0; i < 3; ++i) entry->flags[i] = info.flags[i];
    entry->numbers = std::move(info.numbers);
    entry->first_names = std::move(info.first_names);
    entry->second_names = std::move(info.second_names);
    entry->fourth_flag = info.flags[3];
    for (const auto& [source_name, source] : impl_->trigger_sources) {
      // A fresh map for each source keeps GetTriggers from seeing or changing what the other
      // sources supplied.
      FuncListTriggers triggers;
      source->GetTriggers(triggers, name, count);
      // Equal priorities keep their arrival order: the ones already there first.
      for (auto& [priority, trigger] : triggers) entry->triggers.emplace(priority, std::move(trigger));
    }
  }
  // Weight 1 for each entry makes the cache's capacity a plain count of entries. Put copies the
  // name, so the key may view the caller's text.
  impl_->cache.Put(key, entry, 1);
  return entry;
}

namespace {
[[noreturn]] void ThrowRawResponseUnsupported() {
  throw Exception(L"Не поддерживается отдача сырого ответа");
}
}  // namespace

void IResponseHandler::SetRawStatus(int) { ThrowRawResponseUnsupported(); }
void IResponseHandler::SetRawContentType(StringView) { ThrowRawResponseUnsupported(); }
void IResponseHandler::AddRawHeader(StringView, StringView) { ThrowRawResponseUnsupported(); }
void IResponseHandler::WriteRaw(const char*, std::size_t) { ThrowRawResponseUnsupported(); }
void IResponseHandler::EndRaw() { ThrowRawResponseUnsupported(); }

void FuncList::Call(IResponseHandler& handler, const std::wstring& name, IObjectReader& params,
                    IContext& context) {
  const std::uint64_t count = params.Size();
  // Holding the shared pointer until RunEntry returns keeps the entry alive if the cache evicts or
  // replaces it during the call.
  const std::shared_ptr<const FuncListEntry> entry = FindEntry(StringView(name), count);
  // A source that answered without a caller offers nothing to run.
  if (!entry || !entry->caller) ThrowMethodNotFound(StringView(name), count);
  RunEntry(handler, name, params, context, *entry);
}

ServiceFuncList& ServiceFuncList::Instance() {
  // Never destroyed: calls may still run while the process ends.
  static ServiceFuncList* const instance = new ServiceFuncList();
  return *instance;
}

std::wstring FormatErrorSource(StringView method, std::uint64_t number, StringView system) {
  if (number != 0) {
    return system.empty() ? Format(L"%1%/%2%", method, number)
                          : Format(L"%1%/%2%@%3%", method, number, system);
  }
  // The number is passed although this pattern skips it, so that the system stays the third
  // argument. With method A.B and system core, number 2 gives A.B/2@core and number 0 gives
  // A.B@core.
  return system.empty() ? method.str() : Format(L"%1%@%3%", method, number, system);
}

std::optional<ErrorSourceFuncInfo> GetErrorSourceInfo(const Exception& e) {
  if (const auto* item = e.FindErrorInfo<ErrorSourceFuncItem>()) return item->Value();
  return std::nullopt;
}

}  // namespace quor
