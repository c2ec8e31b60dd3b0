// Filling and sending the messages of published events.
#include "blcore/events/event_broker_messages.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "blcore/brokers/amqp_brokers.h"
#include "blcore/brokers/amqp_publish.h"
#include "blcore/events/event_channel_manager.h"
#include "blcore/events/event_publish.h"
#include "blcore/events/event_publish_log.h"
#include "blcore/events/queued_client_event.h"
#include "core/config/cached_option.h"
#include "core/config/config.h"
#include "core/log/log.h"
#include "core/runtime/local_slots.h"
#include "core/runtime/session.h"
#include "core/text/encoding.h"
#include "core/text/internal_error_format.h"
#include "core/text/url_encoding.h"
#include "core/text/uuid.h"

namespace quor::event {
namespace {

constexpr wchar_t kMaxSizeParameter[] = L"Ядро.Асинхронные сообщения.МаксимальныйРазмерСобытия";
constexpr wchar_t kWarnSizeParameter[] =
    L"Ядро.Асинхронные сообщения.ПредупредительныйПорогРазмераСобытия";
constexpr wchar_t kRecipientsParameter[] =
    L"Ядро.Асинхронные сообщения.ЧислоПолучателейВЗаголовкеСобытия";
constexpr wchar_t kServerConfirmParameter[] =
    L"Ядро.Асинхронные сообщения.ИспользоватьПодтвержденияПриОтправкеСерверныхСобытий";
constexpr wchar_t kClientConfirmParameter[] =
    L"Ядро.Асинхронные сообщения.ИспользоватьПодтвержденияПриОтправкеКлиентскихСобытий";
constexpr wchar_t kSizeText[] =
    L"Событие \"%1%\" имеет слишком большой размер тела (%2% байт). Установлено ограничение "
    L"размера в %3% байт.";

// The limit counts the UTF-8 bytes of the whole event name, site prefix included. A Cyrillic
// letter takes two bytes, so 125 of them just fit and 126 (252 bytes) are refused.
constexpr std::size_t kMaxChannelNameBytes = 250;
constexpr int kDefaultRecipients = 50;
// The cache's driver argument for brokers that publish events.
constexpr int kPublishDriverArg = 1;
constexpr int kClientPublishTimeoutMs = 5000;
// This kind and the next one end up as the extra field of the log record that EventPublishLog
// writes.
constexpr std::int32_t kServerMessageRecord = 26;
constexpr std::int32_t kClientMessageRecord = 63;
// One below the largest signed 32-bit value, so it fits a long even where long has 32 bits.
constexpr long kProbeClientId = 2147483646;
constexpr wchar_t kProbeEventName[] = L"test.event";

// PublishServerMessage copies these from the session's headers under the same names;
// PublishClientMessages does not use them.
const wchar_t* const kCopiedRequestHeaders[] = {L"x-zemo-appid", L"x-zemo-appversion",
                                                L"x-zemo-cfgid"};

void LogBadEventName(const std::wstring& type) {
  log::LogError(L"[event] Имя события \"%1%\" не соответствует правилам именования события", type);
}

}  // namespace

std::wstring FullChannelName(const Event& event, const std::wstring& defaultSite) {
  if (ToUtf8(event.name).size() > kMaxChannelNameBytes) {
    ThrowInternalErrorFormat(
        L"[event] Невозможно опубликовать событие в канал \"%1%\". Слишком длинное название.",
        event.name);
  }
  const std::size_t at = event.name.find(L'@');
  std::wstring site = at == std::wstring::npos ? defaultSite : event.name.substr(0, at);
  std::wstring eventName = at == std::wstring::npos ? event.name : event.name.substr(at + 1);
  // Copied before the host-name check so that the error quotes the site as it was written.
  const std::wstring writtenSite = site;
  if (!IsValidHostName(site)) {
    ThrowInternalErrorFormat(
        L"[event] Невозможно создать полное имя канала для \"%1%\". Имя сайта \"%2%\" не "
        L"соответствует шаблону.",
        event.name, writtenSite);
  }
  if (!IsValidDottedName(eventName)) LogBadEventName(eventName);
  return site + L"@" + eventName;
}

void PublishServerMessage(const Event& event, const OptArray<std::wstring>& brokerNames,
                          const std::wstring& requestId, const std::wstring& uniqueId,
                          const std::wstring& eventType) {
  // An empty list or a null first element gives an empty broker name. The broker obtained with it
  // fills the message and tells whether it is outside the cloud; sending is left to
  // PublishToBrokers, which gets the whole list.
  const std::wstring firstBroker =
      !brokerNames.empty() && brokerNames.front() ? *brokerNames.front() : std::wstring();
  const std::shared_ptr<rpc::amqp::IBroker> broker =
      rpc::amqp::GetBroker(firstBroker, false, kPublishDriverArg);
  const std::wstring defaultSite = ChannelDefaultSite();
  // FullChannelName can throw. That happens before a message exists, so nothing is sent for an
  // oversized name or a bad site.
  ChannelInfo channelInfo(FullChannelName(event, defaultSite));

  const std::shared_ptr<rpc::amqp::IAmqpMessage> message =
      rpc::amqp::MakeSharedMessage(broker->NewMessage());
  broker->SetHeader(*message, L"X-RequestUUID", requestId);
  broker->SetHeader(*message, L"X-Uniq-ID", uniqueId);
  broker->SetHeader(*message, L"event-type", eventType);
  for (const wchar_t* name : kCopiedRequestHeaders) {
    // A header that the session lacks is left out instead of being sent empty.
    if (const std::optional<StringView> value = Session::Headers().Find(StringView(name))) {
      broker->SetHeader(*message, name, std::wstring(value->begin(), value->end()));
    }
  }

  const std::size_t at = event.name.find(L'@');
  if (at != std::wstring::npos) {
    broker->SetHeader(*message, L"site", event.name.substr(0, at));
    // Inside the cloud an explicit site is reported as an error, yet the message still goes out
    // with that site in its header.
    if (!broker->IsOutsideCloud()) {
      log::LogError(
          L"[event] Для событий между бизнес-логиками не нужно указывать сайт. Указано имя "
          L"события \"%1%\", должно быть \"%2%\".",
          event.name, event.name.substr(at + 1));
    }
  } else {
    broker->SetHeader(*message, L"site", defaultSite);
  }

  broker->SetBody(*message, event.body);
  CheckEventSize(event, event.body.size());

  const std::wstring noApplication;
  // The destructor writes the record, so this object has to be created before the send. The record
  // then covers the time spent in PublishToBrokers and is also written when that call throws.
  const EventPublishLog logged(kServerMessageRecord, event.name, channelInfo, event.body.size(),
                               requestId, Visibility::Server, noApplication, nullptr);
  // The full channel name must go into the header before the next line replaces it, because the
  // message itself is published to the "!entrypoint" exchange.
  broker->SetHeader(*message, L"X-Exchange", channelInfo.exchange);
  channelInfo.exchange = L"!entrypoint";

  const bool confirm = Config::Instance().GetBoolOr(kServerConfirmParameter, true);
  std::optional<std::wstring> result;
  rpc::amqp::PublishToBrokers(result, brokerNames, message, channelInfo.exchange, std::wstring(),
                              confirm, true);
}

// Sends one message for each pair of application and recipient batch, reusing a single message
// whose headers change between sends. A non-global event with 120 routing keys, the default batch
// of 50 and two applications has batches of 50, 50 and 20 keys, so six messages go out: five
// copies and then the original.
void PublishClientMessages(rpc::amqp::IBroker& broker, QueuedClientEvent& queued) {
  // Stays first so that the configuration reads, the log records and the sends below run with the
  // event's own local slots.
  const quor::detail::LocalSlotsScope slots(queued.localSlots);
  const Event& event = queued.event;
  const ChannelInfo& channelInfo = queued.channelInfo;

  std::shared_ptr<rpc::amqp::IAmqpMessage> message =
      rpc::amqp::MakeSharedMessage(broker.NewMessage());
  broker.SetHeader(*message, L"X-RequestUUID", queued.requestId);
  broker.SetHeader(*message, L"X-Uniq-ID", queued.uniqueId);
  broker.SetHeader(*message, L"event-type", queued.eventType);
  broker.SetHeader(*message, L"method-name", queued.methodName);
  broker.SetHeader(*message, L"routing_ver", std::int64_t{1});
  broker.SetBody(*message, event.body);
  if (!queued.eventContext.empty()) {
    broker.SetHeader(*message, L"X-EventContext", queued.eventContext);
  }

  const bool confirm = Config::Instance().GetBoolOr(kClientConfirmParameter, true);
  const std::vector<std::wstring>& keys = channelInfo.routingKeys;
  std::size_t batchSize = 1;
  // A global event keeps the batch size of 1, so it gets a separate message for each routing key.
  if (event.isolationLevel != Delivery::Global && keys.size() >= 2) {
    batchSize = static_cast<std::size_t>(RecipientsPerMessage());
  }

  // What is set before the loops is common to all the messages, since the copies are taken from
  // this one.
  if (!channelInfo.sites.empty()) broker.SetHeader(*message, L"sites", channelInfo.sites);
  if (!channelInfo.senders.empty()) broker.SetHeader(*message, L"sender", channelInfo.senders);
  broker.SetPriority(*message, channelInfo.priority);
  CheckEventSize(event, event.body.size());

  const std::size_t applicationCount = channelInfo.applications.size();
  // Without an entry in the list nothing is sent. An event meant for no particular application
  // therefore needs one null or empty entry.
  if (applicationCount == 0) return;
  for (std::size_t i = 0; i < applicationCount; ++i) {
    if (!channelInfo.visibility.empty()) {
      broker.SetHeader(*message, L"scope", channelInfo.visibility);
      broker.SetHeader(*message, L"delivery", channelInfo.visibility);
    }
    const std::optional<std::wstring>& application = channelInfo.applications[i];
    const std::wstring applicationName = application ? *application : std::wstring();
    // The headers of the previous round are still on the message. With the applications "a" and
    // null, the second round would go out addressed to "a" if they were not removed.
    if (!applicationName.empty()) {
      broker.SetHeader(*message, L"app", applicationName);
      broker.SetHeader(*message, L"application", applicationName);
    } else {
      broker.RemoveHeader(*message, L"app");
      broker.RemoveHeader(*message, L"application");
    }
    for (std::size_t start = 0; start < keys.size(); start += batchSize) {
      const std::size_t end = std::min(keys.size(), start + batchSize);
      OptArray<std::wstring> batch;
      for (std::size_t k = start; k < end; ++k) {
        // A channel whose only routing key is empty still takes one pass of the loop and sends a
        // message without a recipients header.
        if (!keys[k].empty()) batch.emplace_back(keys[k]);
      }
      if (!batch.empty()) broker.SetHeader(*message, L"recipients", batch);
      // The log keeps the pointer to the batch and reads it in its destructor. The batch is
      // declared first and so outlives the log.
      const EventPublishLog logged(kClientMessageRecord, event.name, channelInfo,
                                   event.body.size(), queued.requestId, Visibility::Client,
                                   applicationName, &batch);
      // Every message but the very last goes out as a copy, so that the next batch can change
      // the headers of the original.
      const bool last = i + 1 == applicationCount && end == keys.size();
      const std::shared_ptr<rpc::amqp::IAmqpMessage> outgoing =
          last ? message : rpc::amqp::MakeSharedMessage(broker.CopyMessage(*message));
      broker.Publish(channelInfo, outgoing, kClientPublishTimeoutMs, std::wstring(), confirm,
                     !confirm);
    }
  }
}

// Sends on the given broker directly, past PublishNow with its permission check and aggregation.
// The ids, type and channel of the queue entry are therefore filled in here by hand.
void PublishTestEvent(rpc::amqp::IBroker& broker) {
  Event event(kProbeEventName, Visibility::Client);
  event.SetClientId(kProbeClientId);
  QueuedClientEvent queued(event);
  queued.requestId = ToWString(GenerateUuid());
  queued.uniqueId = ToWString(GenerateUuid());
  queued.eventType = EventType(event);
  queued.channelInfo = MakeChannelInfo(event);
  PublishClientMessages(broker, queued);
}

// Only logs; both callers go on to send the body. The two limits are independent, and zero or less
// switches one off. With a limit of 1500 and a threshold of 1000, a body of 2000 bytes writes both
// records, one of 1200 only the warning and one of 1000 neither.
void CheckEventSize(const Event& event, unsigned long size) {
  const Config& config = Config::Instance();
  const long maxSize = config.GetLongOr(kMaxSizeParameter, 0);
  const long warnSize = config.GetLongOr(kWarnSizeParameter, 0);
  if (maxSize > 0 && size > static_cast<unsigned long>(maxSize)) {
    log::LogError(kSizeText, event.name, size, maxSize);
  }
  if (warnSize > 0 && size > static_cast<unsigned long>(warnSize)) {
    log::LogRecordPtr record;
    log::Log(record, logging::kLevelMinimal, kSizeText, event.name, size, warnSize);
    log::SetRecordType(record, log::kWarning);
    log::WriteRecord(std::move(record));
  }
}

int RecipientsPerMessage() {
  static Value<int> recipients(StringView(kRecipientsParameter), kDefaultRecipients);
  const int value = *recipients.Get();
  // The batch loop of PublishClientMessages relies on this floor: a step of 0 would never advance,
  // and a negative number would become a huge batch when cast to size_t.
  return value >= 2 ? value : 1;
}

}  // namespace quor::event
