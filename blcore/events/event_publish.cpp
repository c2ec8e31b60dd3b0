/*
 * Decides when an event goes out and by which route. Publish reads the event context at once and
 * then, by policy, either runs PublishNow directly or leaves it to a transaction callback.
 * PublishNow makes the ids and the type shared by both sides, then serves the server side before
 * the client side. A side calls the aggregator when the event asks for aggregation, and otherwise
 * passes the event to the installed hand-offs. A side without configured brokers ends in a
 * warning, while a failed check or aggregator call throws to whoever runs PublishNow.
 */
#include "blcore/events/event_publish.h"

#include <cwctype>
#include <utility>

#include "blcore/services/endpoint.h"
#include "blcore/events/event_channel_manager.h"
#include "blcore/events/event_handoffs.h"
#include "blcore/events/event_publish_log.h"
#include "blcore/events/local_events.h"
#include "blcore/executor/transaction_callbacks.h"
#include "blcore/services/typed_invoke.h"
#include "core/config/config.h"
#include "core/log/log.h"
#include "core/log/log_pipeline.h"
#include "core/runtime/session.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/format.h"
#include "core/text/internal_error.h"
#include "core/text/uuid.h"
#include "rpc/server/call_param.h"
#include "rpc/server/func_list.h"

namespace quor::event {
namespace {

constexpr wchar_t kAggregatorEndpoint[] = L"event-aggregator";
constexpr wchar_t kCloudOnlyPrefix[] =
    L"[event] Внимание! Публикация агрегированного события возможна только в облаке. ";

// Accepts lower-case ASCII only, which is why EventType lower-cases the name before validating it.
bool IsTypeStart(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9'); }
bool IsTypeChar(wchar_t c) { return IsTypeStart(c) || c == L'_' || c == L'-'; }

// ^[a-z0-9][a-z0-9_\-]+(?:\.[a-z0-9][a-z0-9_\-]*)+(?:\:[a-z0-9$_\.\-\$]+)?$
bool IsValidEventType(const std::wstring& type) {
  // Only the first colon splits off the suffix. A second one lands in the suffix and is rejected
  // there, because a colon is not among its allowed characters.
  const std::size_t colon = type.find(L':');
  const std::wstring main = type.substr(0, colon);
  if (colon != std::wstring::npos) {
    const std::wstring suffix = type.substr(colon + 1);
    if (suffix.empty()) return false;
    for (wchar_t c : suffix) {
      if (!IsTypeChar(c) && c != L'$' && c != L'.') return false;
    }
  }
  std::size_t parts = 0;
  std::size_t from = 0;
  while (true) {
    const std::size_t dot = main.find(L'.', from);
    const std::wstring part = main.substr(from, dot == std::wstring::npos ? dot : dot - from);
    // The first part needs two characters and later parts need one, so "ab.c" passes and "a.bc"
    // fails. The size test also comes before part[0] is read, which rejects the empty parts of
    // "ab..c" and "ab.".
    const std::size_t least = parts == 0 ? 2 : 1;
    if (part.size() < least || !IsTypeStart(part[0])) return false;
    for (wchar_t c : part) {
      if (!IsTypeChar(c)) return false;
    }
    ++parts;
    if (dot == std::wstring::npos) break;
    from = dot + 1;
  }
  // At least one dot is required: "ab" alone has one part and is not a valid type.
  return parts >= 2;
}

std::wstring CurrentEventContext() {
  // Any non-null value ends the search, even an empty string; key 90 is tried only when this
  // lookup gives null.
  if (const wchar_t* context = GetContextValue(StringView(L"X-EventContext"))) return context;
  if (const wchar_t* context = GetContextValue(90)) return context;
  return {};
}

// A module frame named "\"EventSubscription\"" for the aggregator's calls.
class EventSubscriptionScope {
 public:
  EventSubscriptionScope()
      : scope_(Session::PushModule(&CurrentContext(), L"\"EventSubscription\"")) {}
  ~EventSubscriptionScope() { Session::PopMethod(scope_); }
  // A copy would pop the same method scope a second time.
  EventSubscriptionScope(const EventSubscriptionScope&) = delete;
  EventSubscriptionScope& operator=(const EventSubscriptionScope&) = delete;

 private:
  Session::MethodScope scope_;
};

// Calls the aggregator with the arguments in order; a platform failure goes on with details that
// say what failed, and whether aggregation works only in the cloud (no brokers of that side
// configured).
void CallAggregator(const wchar_t* method, const wchar_t* failure, const std::wstring& type,
                    const wchar_t* brokersSection, const blcore::ParamList& params) {
  try {
    // Lives inside the try block, so unwinding has already popped the module frame when the
    // handler below reads the configuration.
    const EventSubscriptionScope module;
    const blcore::Object aggregator(L"Event", kAggregatorEndpoint, true);
    quor::detail::EmptyStruct none;
    quor::detail::ValueParam<quor::detail::EmptyStruct> result(none);
    aggregator.Impl()->Invoke(aggregator.Name(), method, nullptr, nullptr, params, result);
  } catch (Exception& e) {
    // No broker of this system reports itself outside the cloud: only a missing list does.
    const bool cloudOnly = ReadEndpointSection(brokersSection).empty();
    // The old details are read while the new text is being built, so they survive inside it. The
    // exception is caught by reference, and the bare throw passes on the same object with the new
    // details. Exceptions of other types leave unchanged.
    e.SetDetails((cloudOnly ? std::wstring(kCloudOnlyPrefix) : std::wstring(L"[event] ")) +
                 Format(failure, type, e.Details()));
    throw;
  }
}

void WarnNoBrokers(const wchar_t* section) {
  log::LogTyped(1, log::kWarning,
                L"[event] Не задана настройка \"%1%\". Событие опубликовано не будет!", section);
}

// A key alone does not aggregate a server event; aggregateServerEvents must be set as well. With
// the key only, an error is logged and the event continues to the brokers unaggregated. The
// request and unique ids travel only on the broker route, since the aggregator call does not take
// them.
void PublishServerSide(const Event& event, const std::wstring& requestId,
                       const std::wstring& uniqueId, const std::wstring& type) {
  if (!event.aggregationKey.empty()) {
    if (event.aggregateServerEvents) {
      // The parameters refer to these locals, so the locals must live until CallAggregator
      // returns. The order in the list below is the argument order of the aggregator's method.
      std::wstring typeText = type;
      std::wstring body = FromUtf8(event.body);
      std::wstring key = event.aggregationKey;
      bool option = event.aggregatorOption;
      quor::detail::ValueParam<std::wstring> typeParam(typeText), bodyParam(body), keyParam(key);
      quor::detail::ValueParam<bool> optionParam(option);
      CallAggregator(L"AggregateServer",
                     L"Ошибка при публикации агрегированного серверного события %1%: %2%", type,
                     kServerEventBrokersSection, {&typeParam, &bodyParam, &keyParam, &optionParam});
      return;
    }
    log::LogTyped(1, log::kError,
                  L"[event] Серверное событие \"%1%\" будет опубликовано без агрегации. Для "
                  L"агрегации серверных событий нужно задать ключ агрегации через AggregationKey "
                  L"и указать в нем, что необходима агрегация серверных событий.",
                  event.name);
  }
  const OptArray<std::wstring> brokers = ReadServerEventBrokers();
  // The list is also empty when the section has entries but none of them yields a master address.
  if (brokers.empty()) {
    WarnNoBrokers(kServerEventBrokersSection);
    return;
  }
  const EventHandOffs handOffs = CurrentEventHandOffs();
  // An empty hand-off is skipped silently, so the event then goes nowhere on this side.
  if (handOffs.publishServerMessage) {
    handOffs.publishServerMessage(event, brokers, requestId, uniqueId, type);
  }
}

// Refuses a client event that names no application when a recipient is a guest. The check is off
// by default, and it also needs the Configuration.IsAnonymous service function to be present. The
// conditions run from cheap to costly, so a global event or one with applications never reaches
// the configuration read.
void CheckGuestRecipients(const Event& event) {
  if (event.isolationLevel == Delivery::Global || !event.applications.empty() ||
      !Config::Instance().GetBoolOr(
          L"Ядро.Асинхронные сообщения.ПроверятьПубликациюКлиентскогоСобытияБезПриложенияДляГостя",
          false) ||
      !ServiceFuncList::Instance().Contains(StringView(L"Configuration.IsAnonymous"), 1)) {
    return;
  }
  // Makes one service call per non-null recipient and throws at the first guest, before anything
  // has been sent to the client side.
  for (const boost::optional<long>& recipient : event.recipients) {
    if (!recipient) continue;
    const blcore::Object configuration(L"Configuration", L"", true);
    unsigned int id = static_cast<unsigned int>(*recipient);
    detail::IntegralParam<unsigned int> idParam(&id);
    bool anonymous = false;
    {
      quor::detail::ValueParam<bool> result(anonymous);
      configuration.Impl()->Invoke(configuration.Name(), L"IsAnonymous", nullptr, nullptr,
                                   {&idParam}, result);
    }
    if (anonymous) {
      ThrowInternalError(-1, Format(L"[event] Публикуется событие \"%1%\" в адрес гостя \"%2%\" "
                                    L"без указания приложения! ",
                                    event.name, std::to_wstring(*recipient)));
    }
  }
}

// Asks the channel manager (none: allowed), except for a global event addressed to applications.
void CheckPublishAllowed(const Event& event, const std::wstring& type) {
  const bool global = event.isolationLevel == Delivery::Global;
  if ((global && !event.applications.empty()) ||
      IsChannelPublishAllowed(type, event.isolationLevel)) {
    return;
  }
  // Reached only after a refusal. A global event gets here only without applications, since one
  // with applications returned above.
  if (global) {
    ThrowInternalError(-1, Format(L"[event] Внимание! При публикации события в канал \"%1%\" "
                                  L"используется режим global, требуется согласование такого "
                                  L"сценария с командой платформы",
                                  event.name));
  }
  ThrowInternalError(-1, Format(L"[event] Внимание! Используемый менеджер запрещает публикацию "
                                L"события \"%1%\" в выбранном режиме",
                                type));
}

void PublishClientSide(const Event& event, const std::wstring& requestId,
                       const std::wstring& uniqueId, const std::wstring& type,
                       const std::wstring& eventContext) {
  // A global event has no recipients by nature, so only the other levels stop here. This is also
  // where an event ends up when the session supplied no id to the longer Publish overload.
  if (event.recipients.empty() && event.isolationLevel != Delivery::Global) {
    log::LogTyped(1, log::kWarning,
                  L"[event] Не задан ни один получатель. Клиентское событие \"%1%\" опубликовано "
                  L"не будет",
                  event.name);
    return;
  }
  // Both checks come before the aggregation branch, so they hold for aggregated events too, and
  // either may throw.
  CheckGuestRecipients(event);
  CheckPublishAllowed(event, type);
  if (!event.aggregationKey.empty()) {
    std::wstring typeText = type;
    std::wstring body = FromUtf8(event.body);
    std::wstring key = event.aggregationKey;
    int level = static_cast<int>(event.isolationLevel);
    OptArray<long> recipients;
    for (const boost::optional<long>& recipient : event.recipients) {
      // Converts boost::optional to std::optional element by element. Null recipients are kept as
      // nulls, so the list keeps its length and order.
      recipients.push_back(recipient ? std::optional<long>(*recipient) : std::nullopt);
    }
    OptArray<std::wstring> sites = event.sites;
    OptArray<std::wstring> applications = event.applications;
    bool option = event.aggregatorOption;
    quor::detail::ValueParam<std::wstring> typeParam(typeText), bodyParam(body), keyParam(key);
    detail::IntegralParam<int> levelParam(&level);
    quor::detail::ValueParam<OptArray<long>> recipientsParam(recipients);
    quor::detail::ValueParam<OptArray<std::wstring>> sitesParam(sites), applicationsParam(applications);
    quor::detail::ValueParam<bool> optionParam(option);
    CallAggregator(L"AggregateClient",
                   L"Ошибка при публикации агрегированного клиентского события %1%: %2%", type,
                   kClientEventBrokersSection,
                   {&typeParam, &bodyParam, &keyParam, &levelParam, &recipientsParam, &sitesParam,
                    &applicationsParam, &optionParam});
    return;
  }
  // Read only to learn whether brokers are configured; the addresses are not passed to the
  // hand-off.
  if (ReadEndpointSection(kClientEventBrokersSection).empty()) {
    WarnNoBrokers(kClientEventBrokersSection);
    return;
  }
  const EventHandOffs handOffs = CurrentEventHandOffs();
  if (handOffs.addClientEvent)
    handOffs.addClientEvent(event, requestId, uniqueId, type, eventContext);
}

}  // namespace

std::wstring EventType(const Event& event) {
  // An empty name gives an empty type without the error that other invalid names log.
  if (event.name.empty()) return {};
  const std::size_t at = event.name.find(L'@');
  std::wstring type = at == std::wstring::npos ? event.name : event.name.substr(at + 1);
  for (wchar_t& c : type) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  if (!IsValidEventType(type)) {
    log::LogTyped(1, log::kError,
                  L"[event] Имя события \"%1%\" не соответствует правилам именования события",
                  type);
  }
  return type;
}

void Publish(const Event& event) {
  // Read now and not in PublishNow, because a deferred callback may run when the current context
  // is a different one.
  const std::wstring context = CurrentEventContext();
  switch (event.policy) {
    case PublishPolicy::Immediate:
      PublishNow(event, context);
      return;
    case PublishPolicy::OnTransactionCallback:
      // The callback captures copies, since the caller's event may be gone by the time it runs. A
      // false result means that the callback was not registered, so the event is published at once
      // instead of being lost.
      if (!AddOnTransactionCommitCallback([event, context] { PublishNow(event, context); })) {
        PublishNow(event, context);
      }
      return;
    case PublishPolicy::AfterCommit:
      if (!blcore::AddTransactionCallback([event, context] { PublishNow(event, context); })) {
        PublishNow(event, context);
      }
      return;
  }
  // Reached only by a value outside the enumeration, because each case above returns.
  ThrowInternalError(
      -1, Format(L"Неизвестная политика публикации событий: %1%", static_cast<int>(event.policy)));
}

void Publish(std::wstring name, std::string body, Visibility visibility, PublishPolicy policy,
             Delivery level, const AggregationKey& key, boost::optional<long> recipient) {
  std::vector<boost::optional<long>> recipients;
  if (recipient) {
    recipients.push_back(recipient);
  } else if (level != Delivery::Global) {
    // The session identifier carries the client id first and the user id second.
    const std::uint64_t id = level == Delivery::Client ? Session::SessionIdFirstNumber()
                                                       : Session::SessionIdSecondNumber();
    // An id of 0 counts as no id. The recipient list then stays empty, and PublishClientSide drops
    // the event with a warning.
    if (id != 0) recipients.push_back(static_cast<long>(id));
  }
  Event event(std::move(name), visibility);
  event.body = std::move(body);
  event.policy = policy;
  switch (level) {
    case Delivery::User:
      event.SetUserIds(std::move(recipients));
      break;
    case Delivery::Client:
      event.SetClientIds(std::move(recipients));
      break;
    // Any level other than User and Client is turned into Global here, and a recipient given by
    // the caller is discarded with it.
    default:
      event.isolationLevel = Delivery::Global;
      event.recipients.clear();
      break;
  }
  event.aggregationKey = key.key;
  event.aggregateServerEvents = key.aggregateServerEvents;
  event.aggregatorOption = key.aggregatorOption;
  Publish(event);
}

// For the deferred policies this runs inside the callback, so the X-Uniq-ID header is read at that
// moment, unlike the context. A unique id already in the session is passed on; otherwise a new one
// is made. The request id is new on each call.
void PublishNow(const Event& event, const std::wstring& eventContext) {
  const std::wstring requestId = ToWString(GenerateUuid());
  const StringView uniqueHeader = Session::GetHeader(StringView(L"X-Uniq-ID"));
  const std::wstring uniqueId =
      uniqueHeader.empty() ? ToWString(GenerateUuid()) : uniqueHeader.str();
  const std::wstring type = EventType(event);
  const auto visibility = static_cast<int>(event.visibility);
  // For visibility 2 the server side goes first, and an exception from it keeps the client side
  // from running.
  if (visibility == 1 || visibility == 2) PublishServerSide(event, requestId, uniqueId, type);
  if (visibility == 0 || visibility == 2) {
    PublishClientSide(event, requestId, uniqueId, type, eventContext);
  }
}

}  // namespace quor::event
