// The application actions an outside UI-testing driver can run by name: "app_id" and
// "list_app_actions" are built in. A run posts the action as a coroutine task to the logic queue
// and answers through the responder exactly once; an unknown name is answered at once.
//   AppActionRegistry registry("ru.quor.installer");
//   registry.Run("app_id", AnyValue(), context.logic_queue, context.coroutine_stack,
//                [](AppActionResult result) { ... });
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "appcore/framework/coroutine.h"
#include "appcore/framework/task_queue.h"
#include "appcore/framework/unique_function.h"
#include "core/values/any_value.h"

namespace quor::appcore {

struct AppActionResult {
  AnyValue Data;      // null when there is no value
  std::string Error;  // UTF-8; empty means success
};

// May throw: the text of what it throws becomes the result's Error.
using AppActionHandler = std::function<AppActionResult(const AnyValue& params)>;
using AppActionResponder = UniqueFunction<void(AppActionResult&&)>;

struct AppActionInfo {
  std::string Description;  // UTF-8, for a human reader
  std::string Params;       // UTF-8, shown by the listing as it is
  AppActionHandler Handler;
};

class AppActionRegistry {
 public:
  // The application id is UTF-8.
  explicit AppActionRegistry(std::string app_id);
  AppActionRegistry(const AppActionRegistry&) = delete;
  AppActionRegistry& operator=(const AppActionRegistry&) = delete;
  // Tasks still queued find the registry gone and answer nothing.
  ~AppActionRegistry() = default;

  // Throws quor::Exception "Duplicate app action registration: %1%" for a known name.
  void Register(std::string name, AppActionInfo info);
  void Run(const std::string& name, const AnyValue& params, task_queue::TaskQueueSystem& queue,
           CoroutineStack& stack, AppActionResponder responder);

 private:
  AppActionResult AppId() const;
  AppActionResult ListAppActions() const;

  std::string app_id_;
  std::unordered_map<std::string, AppActionInfo> actions_;
  // Queued tasks hold it weakly: a task whose registry is gone does nothing.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quor::appcore
