// The method registry: methods callable inside the process by name and parameter count. The
// registry holds no methods itself; it asks the method sources registered under names, in name
// order, and keeps the entries they describe (with the triggers of the trigger sources) in a
// cache of the 2000 most recently used. A call runs the entry: a method frame in the session,
// the parameters bound by a call object, the triggers and the method under the retry policy of
// the factory, and the call object's completion.
//   FuncList& registry = ServiceFuncList::Instance();
//   registry.AddSource(L"core", std::make_shared<MySource>());
//   if (registry.Contains(L"Configuration.IsAnonymous", 1)) ...
//   registry.Call(handler, L"Configuration.IsAnonymous", params_reader, context);
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/runtime/factory.h"
#include "core/text/error_context.h"
#include "core/text/exception.h"
#include "core/text/function_ref.h"
#include "core/text/stopwatch.h"
#include "core/text/string_view.h"

namespace quor {

class IContext;
class IObjectReader;
namespace detail {
class IParam;
}

namespace rpc {
class IResponseWriter;
}

// Takes data that a producer hands on.
class IDataConsumer {
 public:
  virtual void Reserved() {}
  virtual ~IDataConsumer() = default;
};

// The caller's handler of the answer, passed through the registry to the call objects unchanged.
// A call object writes a JSON answer through ResponseWriter; a handler that can also send a raw
// body (a status, headers and bytes as they are) overrides the raw operations, which otherwise
// throw quor::Exception "Не поддерживается отдача сырого ответа".
class IResponseHandler : public IDataConsumer {
 public:
  virtual void ReservedFirst() {}
  virtual void ReservedSecond() {}
  virtual void SetRawStatus(int status);
  virtual void SetRawContentType(StringView type);
  virtual void AddRawHeader(StringView name, StringView value);
  virtual void WriteRaw(const char* data, std::size_t size);
  virtual void EndRaw();
  // The writer of the JSON answer, or null when the handler has none.
  virtual rpc::IResponseWriter* ResponseWriter() { return nullptr; }
  virtual void* ReservedThird() { return nullptr; }
};

// The parameters of one call as the call object binds them.
using FuncParams = ArrayView<detail::IParam* const>;

// One attempt of a call.
class IFuncCall {
 public:
  virtual ~IFuncCall() = default;
  virtual detail::IParam* Result() = 0;
  // Binds the parameters from the request's reader; the view lives as long as the call object.
  virtual FuncParams ReadParams(IObjectReader& reader) = 0;
  // Called once, after the last attempt ended normally.
  virtual void Complete() = 0;
};

// Makes and performs the calls of one method; supplied with the entry by a method source.
class IFuncCaller {
 public:
  virtual ~IFuncCaller() = default;
  virtual std::unique_ptr<IFuncCall> CreateCall(IResponseHandler& handler) = 0;
  virtual void Call(IContext& context, FuncParams params, detail::IParam* result) = 0;
};

class IFuncListTrigger;
using FuncListTriggers = std::multimap<int, std::shared_ptr<IFuncListTrigger>>;

// A source's description of a method; it starts empty and the registry reuses one record across
// the sources it asks.
struct FuncListEntryInfo {
  std::shared_ptr<IFuncCaller> caller;
  std::wstring name;
  bool flags[4] = {false, false, false, false};
  std::set<std::int64_t> numbers;
  std::set<std::wstring> first_names;
  std::set<std::wstring> second_names;
};

// One method as the registry knows it: made once, shared by the cache and the running calls,
// never changed. The flags and sets travel unchanged from the source's description.
struct FuncListEntry {
  std::shared_ptr<IFuncCaller> caller;
  FuncListTriggers triggers;
  std::wstring name;  // as the source reported it
  std::uint64_t param_count = 0;
  bool flags[3] = {false, false, false};
  std::set<std::int64_t> numbers;
  std::set<std::wstring> first_names;
  std::set<std::wstring> second_names;
  bool fourth_flag = false;
};

class IFuncListSource {
 public:
  virtual ~IFuncListSource() = default;
  // Fills the description and answers true when the source knows the method.
  virtual bool TryGetEntry(StringView name, std::uint64_t count, FuncListEntryInfo& info) = 0;
};

class IFuncListTriggerSource {
 public:
  virtual ~IFuncListTriggerSource() = default;
  // Adds the triggers of the method to the map.
  virtual void GetTriggers(FuncListTriggers& triggers, StringView name, std::uint64_t count) = 0;
};

// The state of one call as the retry policy sees it.
struct BasicFuncListRetryFunctor {
  detail::IParam* result = nullptr;
  FuncParams params;
  IContext* context = nullptr;
  IFuncCaller* caller = nullptr;
  bool retry = false;
};

// The retry policy, served by the factory: the newest registration is asked on every run.
//   static Factory::TemplateItem<BasicFuncListRetryLogic, MyRetry> retry;  // MyRetry now decides
class BasicFuncListRetryLogic : public Factory::BaseFactoryObject<BasicFuncListRetryLogic> {
 public:
  ~BasicFuncListRetryLogic() override {}
  // One attempt: the functor's caller is called, and no retry is asked for.
  virtual void Execute(BasicFuncListRetryFunctor& functor);
};

template <>
struct FactoryDefault<BasicFuncListRetryLogic> {
  using type = BasicFuncListRetryLogic;
};

// Performs one attempt through the retry policy; made by the runner for each attempt.
using FuncListCallFunction =
    FunctionRef<void(IFuncCaller& caller, IContext& context, FuncParams params,
                     detail::IParam* result, BasicFuncListRetryLogic& logic,
                     BasicFuncListRetryFunctor& functor)>;

// The triggers' timing of one call: a line "name - ms" per measured trigger and their total.
struct TriggerTimingInfo {
  StopwatchReport report;
  StringView method;
};

class FuncListTriggerChain;

// One trigger on the chain's stack of timing scopes: pauses the enclosing trigger's stopwatch
// while it runs and resumes it when closed.
class TriggerTimingScope {
 public:
  // An inactive scope made current (the method after the last trigger runs in one).
  explicit TriggerTimingScope(FuncListTriggerChain& chain) noexcept;
  // The trigger's scope: active, measuring when the timing is enabled.
  TriggerTimingScope(FuncListTriggerChain& chain, StringView trigger_name);
  TriggerTimingScope(const TriggerTimingScope&) = delete;
  TriggerTimingScope& operator=(const TriggerTimingScope&) = delete;
  ~TriggerTimingScope() { Close(); }

  // Stops this scope's stopwatch (reporting it) and resumes the enclosing one. Once.
  void Close() noexcept;

 private:
  FuncListTriggerChain& chain_;
  TriggerTimingScope* previous_;
  Stopwatch watch_;
  bool active_ = false;
  bool closed_ = false;
};

// The walk of one call's triggers, handed to each trigger. A trigger that lets the call go on
// calls Continue: the next trigger (the global ones first when they were chosen, then the
// entry's), measured as the first one is, or the method after the last trigger.
class FuncListTriggerChain {
 public:
  FuncListTriggerChain(const FuncListEntry& entry, IContext& context, FuncParams params,
                       detail::IParam* result, FuncListCallFunction call,
                       BasicFuncListRetryLogic& logic, BasicFuncListRetryFunctor& functor,
                       TriggerTimingInfo& timing) noexcept;

  void Continue();

  const FuncListEntry& Entry() const noexcept { return entry_; }
  TriggerTimingInfo& Timing() noexcept { return timing_; }

 private:
  friend class FuncList;
  friend class TriggerTimingScope;

  // Starts the walk at the first trigger of the map (the entry's after it when it is the global
  // one); an empty walk runs the method.
  void Start(const FuncListTriggers* triggers, bool then_entry);
  void RunMethod();

  const FuncListEntry& entry_;
  IContext& context_;
  FuncParams params_;
  detail::IParam* result_;
  FuncListCallFunction call_;
  BasicFuncListRetryLogic& logic_;
  BasicFuncListRetryFunctor& functor_;
  TriggerTimingInfo& timing_;
  const FuncListTriggers* triggers_ = nullptr;
  FuncListTriggers::const_iterator next_;
  bool then_entry_ = false;
  TriggerTimingScope* current_ = nullptr;
};

class IFuncListTrigger {
 public:
  virtual ~IFuncListTrigger() = default;
  virtual StringView Name() const = 0;
  // Calls chain.Continue() to let the call go on.
  virtual void Execute(IContext& context, StringView method, FuncParams params,
                       detail::IParam* result, FuncListTriggerChain& chain) = 0;
};

class FuncList {
 public:
  // The error of a call whose method the registry cannot find.
  class MethodNotFoundException : public Exception {
   public:
    MethodNotFoundException(int code, std::wstring&& details, std::wstring&& message);
    std::vector<const std::type_info*> TypeHierarchy() const override;
  };

  static constexpr std::uint64_t kCacheCapacity = 2000;

  FuncList();
  FuncList(const FuncList&) = delete;
  FuncList& operator=(const FuncList&) = delete;
  virtual ~FuncList();

  // Registration. Each takes the registry lock exclusively; a source or trigger source under an
  // existing name replaces it. Entries already cached keep what they were made with.
  void AddSource(const std::wstring& name, std::shared_ptr<IFuncListSource> source);
  void RemoveSource(const std::wstring& name);
  void AddTriggerSource(const std::wstring& name, std::shared_ptr<IFuncListTriggerSource> source);
  void RemoveTriggerSource(const std::wstring& name);
  // Triggers of equal priority run in the order they were added.
  void AddGlobalTrigger(int priority, std::shared_ptr<IFuncListTrigger> trigger);

  // Whether a source knows the method (the cache first). Fills nothing.
  bool Contains(StringView name, std::uint64_t count);
  // Finds the method for the name and the size of the parameters and runs it, or throws
  // MethodNotFoundException. Errors of the run reach the caller.
  void Call(IResponseHandler& handler, const std::wstring& name, IObjectReader& params,
            IContext& context);
  // The entry for the name and count (made, completed with its triggers and cached on a miss),
  // or null when no source knows it.
  std::shared_ptr<const FuncListEntry> FindEntry(StringView name, std::uint64_t count);

  // Performs a found call (see the file comment).
  void RunEntry(IResponseHandler& handler, const std::wstring& name, IObjectReader& params,
                IContext& context, const FuncListEntry& entry);
  // Runs the triggers and the method once; the global triggers only for an outermost call when
  // allowed.
  void ExecuteCall(bool allow_global, const FuncListEntry& entry, IContext& context,
                   FuncParams params, detail::IParam* result, FuncListCallFunction call,
                   BasicFuncListRetryLogic& logic, BasicFuncListRetryFunctor& functor);

  // The registry calls in progress in the current execution context (thread without one).
  static int CallDepth();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process-wide registry.
class ServiceFuncList : public FuncList {
 public:
  // Made on first use; never destroyed.
  static ServiceFuncList& Instance();
  virtual void Reserved() {}
};

// The text naming a call: "name/number@system", the number left out when 0 and the system when
// empty.
std::wstring FormatErrorSource(StringView method, std::uint64_t number, StringView system);

// The error-source record of the exception, when it carries one.
std::optional<ErrorSourceFuncInfo> GetErrorSourceInfo(const Exception& e);

}  // namespace quor
