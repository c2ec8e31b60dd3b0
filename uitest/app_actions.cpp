/*
 * Keeps a table of named actions and runs them as coroutine tasks on a queue the caller supplies.
 * The constructor adds the two built-in actions, and Register takes more under unique names. Run
 * looks a name up and posts a task holding the handler, and that task turns whatever the handler
 * returns or throws into one AppActionResult for the responder.
 */
#include "uitest/app_actions.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "appcore/framework/coroutine_task.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/format.h"
#include "core/values/hash_table.h"
#include "core/values/mixed_array.h"

namespace quor::appcore {

namespace {

// Malformed UTF-8 is replaced with '?', so a badly encoded description still shows up in the
// listing.
std::wstring Decode(const std::string& text) {
  return DecodeToString<Encoding::Utf8>(BinaryStringView(text.data(), text.size()),
                                        quor::detail::BaseReplacePolicy<wchar_t>(L'?'));
}

AppActionResult RunHandler(const AppActionHandler& handler, const AnyValue& params) {
  AppActionResult result;
  try {
    // Both moves are inside the try, so each catch clears Data again: an error result never
    // carries a value left from a call that failed halfway.
    AppActionResult returned = handler(params);
    result.Data = std::move(returned.Data);
    result.Error = std::move(returned.Error);
  } catch (const Exception& e) {
    result.Data = AnyValue();
    result.Error = ToUtf8(FormatExceptionForLog(e));
  } catch (const std::exception& e) {
    result.Data = AnyValue();
    result.Error = e.what();
  } catch (...) {
    result.Data = AnyValue();
    result.Error = "unknown exception in app action handler";
  }
  return result;
}

}  // namespace

AppActionRegistry::AppActionRegistry(std::string app_id) : app_id_(std::move(app_id)) {
  // The lambda holds a bare this, so the registry must stay at one address; the deleted copy
  // operations also rule out moving it.
  Register("app_id", AppActionInfo{"Идентификатор приложения (AppId)", "{}",
                                   [this](const AnyValue&) { return AppId(); }});
  Register("list_app_actions", AppActionInfo{"Список зарегистрированных AppAction-команд", "{}",
                                             [this](const AnyValue&) { return ListAppActions(); }});
}

void AppActionRegistry::Register(std::string name, AppActionInfo info) {
  // emplace would silently keep the old entry for a known key, hence the check first. A second
  // "app_id" throws, as the constructor has taken that name.
  if (actions_.contains(name)) {
    throw Exception(Format(L"Duplicate app action registration: %1%", Decode(name)));
  }
  actions_.emplace(std::move(name), std::move(info));
}

void AppActionRegistry::Run(const std::string& name, const AnyValue& params,
                            task_queue::TaskQueueSystem& queue, CoroutineStack& stack,
                            AppActionResponder responder) {
  const auto found = actions_.find(name);
  if (found == actions_.end()) {
    // Called inside Run, so the caller must be ready for the responder to fire before Run returns.
    responder(AppActionResult{AnyValue(), "unknown action: " + name});
    return;
  }
  // The built-in handlers point back here: a task that outlives the registry does nothing.
  queue.Post(std::make_shared<CoroutineTask>(
      [alive = std::weak_ptr<int>(alive_), handler = found->second.Handler, params = params,
       responder = std::move(responder)]() mutable {
        if (alive.expired()) return;
        responder(RunHandler(handler, params));
      },
      stack, L"AppActionTask", queue));
}

AppActionResult AppActionRegistry::AppId() const {
  return AppActionResult{AnyValue(Decode(app_id_)), std::string()};
}

AppActionResult AppActionRegistry::ListAppActions() const {
  std::vector<const std::string*> names;
  names.reserve(actions_.size());
  // The map has no defined order, so the keys are sorted to give a stable listing, "app_id" before
  // "list_app_actions". The pointers stay valid because nothing here changes the map.
  for (const auto& entry : actions_) names.push_back(&entry.first);
  // Byte-wise: std::string compares its chars as unsigned, so a prefix comes first.
  std::sort(names.begin(), names.end(),
            [](const std::string* a, const std::string* b) { return *a < *b; });
  MixedArray list;
  for (const std::string* name : names) {
    const AppActionInfo& info = actions_.at(*name);
    HashTable entry;
    entry.Set(L"name", AnyValue(Decode(*name)));
    entry.Set(L"description", AnyValue(Decode(info.Description)));
    entry.Set(L"params", AnyValue(Decode(info.Params)));
    list.Add(AnyValue(std::move(entry)));
  }
  return AppActionResult{AnyValue(std::move(list)), std::string()};
}

}  // namespace quor::appcore
