// Running a registry call: the method frame, the attempts under the retry policy, the triggers
// with their timing, the trace records and the error-source record of a failing nested call.
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/config/cached_option.h"
#include "core/config/config.h"
#include "core/log/log.h"
#include "core/log/statistics.h"
#include "core/runtime/object_reader.h"
#include "core/runtime/session.h"
#include "rpc/server/func_list.h"
#include "rpc/server/func_list_impl.h"

namespace quor {

namespace {

// Record kinds of the trace records, shown as "[f][enter]" and "[f][leave]".
constexpr std::int32_t kEnterRecordKind = 7;
constexpr std::int32_t kLeaveRecordKind = 52;
// The statistic of an outermost call.
constexpr std::int32_t kCallStatisticKind = 3;

constexpr wchar_t kTriggerTimeLimitName[] = L"Ядро.Логирование.МаксимальноеВремяВыполненияТриггеров";
constexpr long kTriggerTimeLimitDefault = 1000;
constexpr wchar_t kTriggerTimeWarning[] =
    L"Внимание! Общее время выполнения триггеров превысило указанное в настройках и составило "
    L"%1% мс. Исполняемая функция %2%. Детальное время вызовов:\n%3%";
constexpr wchar_t kSystemNameParameter[] = L"__quor__system_name";

void WriteTraceRecord(std::int32_t kind) {
  log::LogRecordPtr record;
  log::MakeRecord(record, logging::kLevelMinimal, StringView());
  log::SetRecordExtra(record, kind);
  log::WriteRecord(std::move(record));
}

void CheckTriggerTiming(const TriggerTimingInfo& timing) noexcept {
  if (!timing.report.enabled) return;
  try {
    static Value<long> limit(StringView(kTriggerTimeLimitName), kTriggerTimeLimitDefault);
    // A total equal to the limit is still accepted: with the default of 1000, 1000 ms passes
    // silently and 1001 ms writes the warning.
    if (timing.report.total <= *limit.Get()) return;
    log::LogRecordPtr record;
    log::Log(record, logging::kLevelMinimal, kTriggerTimeWarning, timing.report.total,
             timing.method, timing.report.text);
    log::SetRecordType(record, log::kWarning);
    log::WriteRecord(std::move(record));
  } catch (...) {  // the warning is a diagnosis: it never changes the call's outcome
  }
}

// Names the innermost method frame in the exception of a call made from inside another call.
void AttachErrorSourceOfNestedCall(Exception& e) {
  // ExecuteCall's depth scope is still open when this runs, so the failing call counts itself: 1
  // is an outermost call, 2 or more a nested one.
  if (detail::CurrentCallDepth() < 2) return;
  const auto& frames = ContextEnvironment::GetSessionData().frames;
  if (frames.empty()) return;
  const MethodContext& innermost = frames.back();
  if (StringView(innermost.method) == Session::OutermostMethodName()) return;
  // An exception passes through the handler of each enclosing call on its way out. The first
  // record attached, the one from the deepest call, is kept.
  if (e.FindErrorInfo<ErrorSourceFuncItem>() != nullptr) return;
  const std::wstring system = Config::Instance().GetStringOrEmpty(kSystemNameParameter);
  AttachErrorSource(e, ErrorSourceFuncInfo{
                           FormatErrorSource(StringView(innermost.method), innermost.Id(),
                                             StringView(system)),
                           e.Details()});
}

// Restores the call depth when ExecuteCall ends, then checks the triggers' timing.
class CallDepthScope {
 public:
  explicit CallDepthScope(const TriggerTimingInfo& timing) noexcept
      : depth_(detail::CurrentCallDepth()), timing_(timing) {
    // The member is a reference, so this raises the shared counter itself, and the destructor
    // lowers the same one.
    ++depth_;
  }
  ~CallDepthScope() {
    --depth_;
    // Runs after the trigger scopes have closed and added their times. The timing record must
    // therefore be declared before this scope, so that it is destroyed later.
    CheckTriggerTiming(timing_);
  }
  CallDepthScope(const CallDepthScope&) = delete;
  CallDepthScope& operator=(const CallDepthScope&) = delete;
  int Depth() const noexcept { return depth_; }

 private:
  int& depth_;
  const TriggerTimingInfo& timing_;
};

}  // namespace

void BasicFuncListRetryLogic::Execute(BasicFuncListRetryFunctor& functor) {
  if (functor.caller) functor.caller->Call(*functor.context, functor.params, functor.result);
  // Reached only when the call returned normally. A policy that wants another attempt leaves true
  // here, which the loop in RunEntry reads.
  functor.retry = false;
}

// ---- Timing scopes and the trigger chain

TriggerTimingScope::TriggerTimingScope(FuncListTriggerChain& chain) noexcept
    : chain_(chain), previous_(chain.current_), watch_(StringView(), nullptr) {
  chain_.current_ = this;
  // The method is not a trigger: the enclosing trigger's stopwatch waits while it runs.
  if (previous_ && previous_->active_) previous_->watch_.Pause();
}

TriggerTimingScope::TriggerTimingScope(FuncListTriggerChain& chain, StringView trigger_name)
    : TriggerTimingScope(chain) {
  TriggerTimingInfo& timing = chain_.Timing();
  // A null report turns the measuring off, but the scope still takes its place on the stack. The
  // delegated constructor has already finished, so if this line throws, the destructor runs and
  // restores the chain's current scope.
  watch_ = Stopwatch(trigger_name, timing.report.enabled ? &timing.report : nullptr);
  active_ = true;
}

void TriggerTimingScope::Close() noexcept {
  // The chain closes its scopes explicitly and the destructor calls Close again; on an exception
  // the destructor's call is the first.
  if (closed_) return;
  closed_ = true;
  if (active_) {
    active_ = false;
    try {
      watch_.Stop();
    } catch (...) {  // a report line that cannot be added is lost, not the call
    }
  }
  chain_.current_ = previous_;
  if (previous_ && previous_->active_ && !previous_->watch_.off) previous_->watch_.Resume();
}

FuncListTriggerChain::FuncListTriggerChain(const FuncListEntry& entry, IContext& context,
                                           FuncParams params, detail::IParam* result,
                                           FuncListCallFunction call,
                                           BasicFuncListRetryLogic& logic,
                                           BasicFuncListRetryFunctor& functor,
                                           TriggerTimingInfo& timing) noexcept
    : entry_(entry),
      context_(context),
      params_(params),
      result_(result),
      call_(call),
      logic_(logic),
      functor_(functor),
      timing_(timing) {}

void FuncListTriggerChain::Start(const FuncListTriggers* triggers, bool then_entry) {
  triggers_ = triggers;
  next_ = triggers->begin();
  then_entry_ = then_entry;
  Continue();
}

void FuncListTriggerChain::Continue() {
  // Moves from the global triggers to the entry's own, once. With globals G1 and G2 and entry
  // trigger E1, successive Continue calls run G1, G2, E1 and then the method; if the entry has no
  // triggers, the check below goes straight to the method.
  if (triggers_ && next_ == triggers_->end() && then_entry_) {
    then_entry_ = false;
    triggers_ = &entry_.triggers;
    next_ = triggers_->begin();
  }
  if (!triggers_ || next_ == triggers_->end()) {
    RunMethod();
    return;
  }
  // The position moves on before Execute, because the trigger calls Continue from inside it and
  // must find its successor there. The calls nest, so a trigger can also act after the rest of the
  // walk has returned.
  IFuncListTrigger& trigger = *(next_++)->second;
  TriggerTimingScope scope(*this, trigger.Name());
  trigger.Execute(context_, StringView(entry_.name), params_, result_, *this);
  scope.Close();
}

void FuncListTriggerChain::RunMethod() {
  TriggerTimingScope scope(*this);
  // The caller is dereferenced unchecked: Call has already refused entries without one, and other
  // users of RunEntry or ExecuteCall must do the same.
  call_(*entry_.caller, context_, params_, result_, logic_, functor_);
  scope.Close();
}

// ---- The run

int FuncList::CallDepth() { return detail::CurrentCallDepth(); }

void FuncList::ExecuteCall(bool allow_global, const FuncListEntry& entry, IContext& context,
                           FuncParams params, detail::IParam* result, FuncListCallFunction call,
                           BasicFuncListRetryLogic& logic, BasicFuncListRetryFunctor& functor) {
  TriggerTimingInfo timing;
  CallDepthScope depth(timing);
  timing.report.enabled = log::IsLevelEnabled(logging::kLevelDebug);
  timing.method = StringView(entry.name);

  std::shared_ptr<const FuncListTriggers> global_triggers;
  // The depth scope has already counted this call, so 1 means outermost. The lock covers only the
  // copying of the pointer: triggers run without it and may themselves register a global trigger,
  // while the copy keeps the walked map alive.
  if (allow_global && depth.Depth() == 1) {
    std::shared_lock lock(impl_->mutex);
    global_triggers = impl_->global_triggers;
  }
  const bool globals_first = global_triggers && !global_triggers->empty();

  FuncListTriggerChain chain(entry, context, params, result, call, logic, functor, timing);
  try {
    chain.Start(globals_first ? global_triggers.get() : &entry.triggers, globals_first);
  } catch (Exception& e) {
    // The exception is caught by reference and rethrown with a bare throw, so the record travels
    // on the original object and its type is kept.
    AttachErrorSourceOfNestedCall(e);
    throw;
  }
}

void FuncList::RunEntry(IResponseHandler& handler, const std::wstring& name,
                        IObjectReader& params, IContext& context, const FuncListEntry& entry) {
  Session::MethodScope frame =
      Session::PushMethod(&context, name, entry.param_count, params.ProtocolVersion());
  // Pops the frame on exceptions too. It is declared before the call object, which is therefore
  // destroyed while the frame is still in place.
  struct FramePop {
    Session::MethodScope& frame;
    ~FramePop() { Session::PopMethod(frame); }
  } pop{frame};

  BasicFuncListRetryLogic& logic = *Factory::Find<BasicFuncListRetryLogic>();
  BasicFuncListRetryFunctor functor;
  bool called = false;
  // FuncListCallFunction only refers to this lambda, so it has to outlive every ExecuteCall in the
  // loop.
  const auto attempt = [&called](IFuncCaller& caller, IContext& call_context, FuncParams values,
                                 detail::IParam* result, BasicFuncListRetryLogic& retry_logic,
                                 BasicFuncListRetryFunctor& state) {
    if (detail::CurrentCallDepth() == 1) {
      WriteTraceRecord(kEnterRecordKind);
      stats::StatisticRecord statistic;
      stats::InitRecord(statistic, kCallStatisticKind, log::CurrentTimeStamp(), 0);
      stats::StoreStatistic(&statistic);
    }
    state.result = result;
    state.params = values;
    state.context = &call_context;
    state.caller = &caller;
    retry_logic.Execute(state);
    // Stays false when a trigger ends the walk without Continue, or when the policy throws.
    called = true;
  };

  // The previous attempt's call object goes only once the next one exists.
  std::unique_ptr<IFuncCall> call;
  // Another attempt needs both flags, since functor.retry keeps its value between attempts. If
  // attempt 1 asks for a retry and a trigger stops attempt 2 before the method, retry is still
  // true but called is false, and the loop ends.
  do {
    called = false;
    call = entry.caller->CreateCall(handler);
    // The values are a view owned by the call object, so they are read anew for each attempt and
    // must not be used after call is replaced.
    const FuncParams values = call->ReadParams(params);
    detail::IParam* const result = call->Result();
    ExecuteCall(true, entry, context, values, result, attempt, logic, functor);
  } while (called && functor.retry);

  WriteTraceRecord(kLeaveRecordKind);
  // An exception from any attempt skips this step. A call that a trigger ended without running the
  // method does reach it.
  call->Complete();
}

}  // namespace quor
