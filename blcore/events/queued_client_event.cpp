// Building the queued form of a client event and its routing.
#include "blcore/events/queued_client_event.h"

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <vector>

#include "blcore/executor/detail/capture_local_slots.h"
#include "blcore/services/dispatcher_pid.h"
#include "blcore/events/event_broker_messages.h"
#include "blcore/events/event_publish_log.h"
#include "core/config/config.h"
#include "core/log/log.h"
#include "core/log/log_context.h"
#include "core/runtime/process_info.h"
#include "core/text/internal_error_format.h"

namespace quor::event {
namespace {

constexpr wchar_t kClientExchange[] = L"!web-entrypoint";
constexpr wchar_t kSegmentsParameter[] =
    L"Ядро.Асинхронные сообщения.ЧислоСегментовБрокеровКлиентскихСобытий";
constexpr wchar_t kMobileExchangesParameter[] =
    L"Ядро.Асинхронные сообщения.Временные."
    L"ПубликоватьВОбщийОбменникИПоПриложениюMobileДляКлиентскихСобытий";

// At least eight lower-case hexadecimal digits.
std::wstring RoutingKey(long id) {
  // The room for 24 characters holds the 16 digits of a 64-bit long and the terminator. Eight is a
  // minimum width, not a limit: 255 gives "000000ff", while a negative id is printed as its
  // unsigned value and can take 16 digits.
  wchar_t text[24];
  std::swprintf(text, sizeof text / sizeof text[0], L"%08lx", static_cast<unsigned long>(id));
  return text;
}

std::vector<std::wstring> RoutingKeys(const std::vector<boost::optional<long>>& recipients) {
  std::vector<std::wstring> keys;
  keys.reserve(recipients.size());
  for (const boost::optional<long>& id : recipients) {
    // Recipients without an id are skipped, so the result can be shorter than the list, even
    // empty.
    if (id) keys.push_back(RoutingKey(*id));
  }
  return keys;
}

// Users are spread over broker segments: ((low 32 bits) >> 8) modulo the segment count.
std::vector<boost::optional<long>> BySegment(std::vector<boost::optional<long>> recipients,
                                             int segments) {
  // Shifting by 8 puts 256 neighbouring ids into one segment: with 4 segments, id 4660 gives 4660
  // >> 8 = 18 and 18 % 4 = 2. A missing id counts as 0. The count must not be zero;
  // MakeChannelInfo skips this sorting in that case.
  const auto segment = [segments](const boost::optional<long>& id) -> std::int64_t {
    const std::uint32_t low = id ? static_cast<std::uint32_t>(*id) : 0;
    return static_cast<std::int64_t>(low >> 8) % segments;
  };
  // Makes recipients of one segment adjacent; the stable sort keeps their given order within it.
  std::stable_sort(recipients.begin(), recipients.end(),
                   [&](const auto& a, const auto& b) { return segment(a) < segment(b); });
  return recipients;
}

}  // namespace

QueuedClientEvent::QueuedClientEvent(const Event& publishedEvent)
    : event(publishedEvent),
      channelInfo(std::wstring()),
      localSlots(quor::detail::CaptureLocalSlots()) {
  // The ChannelInfo constructor puts in one empty routing key, which is what a Global event uses.
  // Clearing it leaves a new object with no destination until its channel information is filled
  // in.
  channelInfo.routingKeys.clear();
}

ChannelInfo MakeChannelInfo(const Event& event) {
  ChannelInfo info(kClientExchange);
  switch (event.isolationLevel) {
    case Delivery::Global:
      // The single empty key stands for everybody; the other levels get one key per recipient id.
      info.routingKeys.assign(1, std::wstring());
      info.visibility = L"global";
      break;
    case Delivery::Client:
      if (event.recipients.empty()) {
        ThrowInternalErrorFormat(
            L"При публикации события в канал \"%1%\" не указан идентификатор клиента.",
            event.name);
      }
      info.routingKeys = RoutingKeys(event.recipients);
      info.visibility = L"client";
      break;
    case Delivery::User: {
      if (event.recipients.empty()) {
        ThrowInternalErrorFormat(
            L"При публикации события в канал \"%1%\" не указан идентификатор пользователя.",
            event.name);
      }
      // Zero, also the default when the parameter is absent, keeps the recipients in their given
      // order.
      const int segments = Config::Instance().GetIntOr(kSegmentsParameter, 0);
      info.routingKeys = RoutingKeys(segments != 0 ? BySegment(event.recipients, segments)
                                                   : event.recipients);
      info.visibility = L"user";
      break;
    }
    default:
      ThrowInternalErrorFormat(L"При публикации события в канал \"%1%\" передан не корректный тип: %2%",
                               event.name, static_cast<std::int32_t>(event.isolationLevel));
  }
  // User 2, Client 1, Global 0.
  info.priority = event.priority != 0
                      ? event.priority
                      : static_cast<std::uint8_t>(2 - static_cast<int>(event.isolationLevel));
  info.senders = {GetHostName(), std::to_wstring(GetPid())};
  info.sites = event.sites;
  info.applications = event.applications;
  if (info.applications.empty()) {
    // The empty entry stands for no particular application and keeps the list from being empty;
    // LogClientEvent writes one record per entry. "mobile" is added only when the configured list
    // names this exchange, and never to applications given by the event.
    info.applications.emplace_back(std::wstring());
    const OptArray<std::wstring> mobileExchanges =
        Config::Instance().GetStringArrayOr(kMobileExchangesParameter, {});
    if (std::find(mobileExchanges.begin(), mobileExchanges.end(), info.exchange) !=
        mobileExchanges.end()) {
      info.applications.emplace_back(L"mobile");
    }
  }
  return info;
}

std::wstring CurrentMethodName() {
  if (const std::shared_ptr<log::ThreadContext>& context = log::CurrentThreadContext()) {
    const StringView name = context->RootMethodName();
    // The number -1 marks a name that does not come from a real method call, here and in the two
    // fallbacks for threads without a context.
    if (name.empty()) return L"Метод.БезНазвания/-1";
    return Format(StringView(L"%1%/%2%"), std::wstring(name.begin(), name.end()),
                  context->RootMethodNumber());
  }
  return rpc::DispatcherPid() == GetPid() ? L"Координатор.ВнутренняяДеятельность/-1"
                                          : L"Воркер.ВнутренняяДеятельность/-1";
}

void LogClientEvent(const QueuedClientEvent& queued) {
  if (!log::IsLevelEnabled(logging::kLevelMinimal)) return;
  const ChannelInfo& info = queued.channelInfo;
  const std::vector<std::wstring>& keys = info.routingKeys;
  // Only the keys of the first message are listed, and "..." stands for the rest: with 5 keys and
  // 3 recipients per message, three keys and "..." are logged. Global events and single keys need
  // no limit beyond 1.
  std::size_t perMessage = 1;
  if (queued.event.isolationLevel != Delivery::Global && keys.size() > 1) {
    perMessage = static_cast<std::size_t>(RecipientsPerMessage());
  }
  OptArray<std::wstring> receivers;
  for (std::size_t i = 0; i < std::min(keys.size(), perMessage); ++i) receivers.emplace_back(keys[i]);
  if (keys.size() > perMessage) receivers.emplace_back(L"...");
  for (const std::optional<std::wstring>& application : info.applications) {
    log::Log(logging::kLevelMinimal, L"[client_event] %1%",
             EventDescription(queued.event.name, info, queued.BodySize(), queued.requestId,
                              application ? *application : std::wstring(), &receivers));
  }
}

}  // namespace quor::event
