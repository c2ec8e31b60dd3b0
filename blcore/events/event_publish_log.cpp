/*
 * Reads broker addresses from the configuration and records the publications of events.
 * EventPublishLog is a scope object: its constructor notes the start time and the details of a
 * message, and its destructor, run after the send, writes a log record and stores a statistic. The
 * text helpers turn channel data and recipient lists into the wording of these two.
 */
#include "blcore/events/event_publish_log.h"

#include <map>
#include <utility>

#include "core/config/cluster_endpoint.h"
#include "core/config/config.h"
#include "core/log/log_context.h"
#include "core/log/log_level.h"
#include "core/log/log_pipeline.h"
#include "core/text/allocator.h"
#include "core/values/hash_table.h"

namespace quor::event {
namespace {

const wchar_t* PriorityName(std::uint8_t priority) {
  static const wchar_t* const kNames[] = {L"no", L"low", L"medium", L"high"};
  // The bound is tested before indexing, so a priority of 4 or more reads as "invalid" instead of
  // running past the table.
  return priority < 4 ? kNames[priority] : L"invalid";
}

// Every present element followed by ";".
std::wstring SemicolonList(const OptArray<std::wstring>* items) {
  std::wstring text;
  if (items == nullptr) return text;
  for (const std::optional<std::wstring>& item : *items) {
    if (!item) continue;
    text += *item;
    text += L';';
  }
  return text;
}

void AppendSpacedList(std::wstring& out, const wchar_t* title, const OptArray<std::wstring>& items) {
  // The title appears for any non-empty list, even if all its elements are null and nothing
  // follows it.
  if (items.empty()) return;
  out += title;
  for (const std::optional<std::wstring>& item : items) {
    if (!item) continue;
    out += L' ';
    out += *item;
  }
}

}  // namespace

void PriorityText(std::uint8_t priority, Allocator<wchar_t>& out) {
  const StringView name(PriorityName(priority));
  out.Append(name.data(), name.size());
}

std::wstring PriorityText(std::uint8_t priority) { return PriorityName(priority); }

// Returns the master address of the first endpoint in each entry and skips entries that have none.
// Entries are taken in order of name, which decides the broker that PublishServerMessage uses to
// build its message: with entries "b" and "a", the master of "a" comes first.
OptArray<std::wstring> ReadEndpointSection(const std::wstring& section) {
  OptArray<std::wstring> addresses;
  const std::wstring text = Config::Instance().GetStringOrEmpty(StringView(section));
  if (text.empty()) return addresses;
  HashTable endpoints;
  endpoints.FromString(text);
  // Ordered by name whatever the table's own order is.
  std::map<std::wstring, std::wstring> descriptions;
  for (const auto& [name, description] : endpoints) {
    descriptions.emplace(std::wstring(name), description.ToString());
  }
  for (const auto& [name, description] : descriptions) {
    const ClusterEndpoint endpoint{StringView(description)};
    // Emptiness is tested first because begin() of an empty endpoint must not be dereferenced.
    const std::wstring master = endpoint.Empty() ? std::wstring() : endpoint.begin()->master;
    if (!master.empty()) addresses.push_back(master);
  }
  return addresses;
}

OptArray<std::wstring> ReadServerEventBrokers() {
  return ReadEndpointSection(kServerEventBrokersSection);
}

// Starts with one empty routing key, so the batch loop of PublishClientMessages makes a pass even
// for a channel without recipients. Inside the initializer, exchange in the parentheses is the
// parameter, not the member.
ChannelInfo::ChannelInfo(std::wstring exchange)
    : exchange(std::move(exchange)), routingKeys(1) {}

std::wstring EventDescription(const std::wstring& name, const ChannelInfo& channelInfo,
                              unsigned long size, const std::wstring& requestId,
                              const std::wstring& application,
                              const OptArray<std::wstring>* receivers) {
  std::wstring text = L"\"" + name + L"\" id \"" + requestId + L"\" channel \"" +
                      channelInfo.exchange + L"\"";
  if (!channelInfo.visibility.empty()) text += L" visibility: " + channelInfo.visibility;
  if (!application.empty()) text += L" application: " + application;
  AppendSpacedList(text, L" sites:", channelInfo.sites);
  if (receivers != nullptr) AppendSpacedList(text, L" receivers:", *receivers);
  text += L" priority: ";
  text += PriorityName(channelInfo.priority);
  text += L" size " + std::to_wstring(size) + L" bytes";
  return text;
}

EventPublishLog::EventPublishLog(std::int32_t kind, const std::wstring& name,
                                 const ChannelInfo& channelInfo, unsigned long size,
                                 const std::wstring& requestId, Visibility visibility,
                                 const std::wstring& application,
                                 const OptArray<std::wstring>* receivers)
    : kind_(kind),
      start_(log::CurrentTimeStamp()),
      name_(name),
      application_(application),
      channelInfo_(channelInfo),
      size_(size),
      requestId_(requestId),
      visibility_(visibility),
      receivers_(receivers) {}

// Also runs while an exception from the send is unwinding. Letting a second one out of a
// destructor would terminate the process, hence the catch of everything.
EventPublishLog::~EventPublishLog() {
  try {
    const log::TimeStamp now = log::CurrentTimeStamp();
    // The wall clock is local time, so a change of zone offset during the send must be taken out
    // of the difference. If the offset goes from 120 to 180 minutes over a send of 500 ms, the
    // clocks differ by 3,600,500 ms and subtracting 3,600,000 leaves 500.
    const std::int64_t zoneMs =
        (static_cast<std::int64_t>(now.zone_offset) - start_.zone_offset) * 60'000;
    const log::RecordDuration elapsed{(now.wall.Ticks() - start_.wall.Ticks()) / 1000 - zoneMs,
                                      now.monotonic - start_.monotonic};
    log::LogRecordPtr record;
    // The level governs the log record alone; the statistic below is stored whatever the level.
    if (log::IsLevelEnabled(1)) {
      const std::wstring description =
          EventDescription(name_, channelInfo_, size_, requestId_, application_, receivers_);
      // The record is dated by the start of the publication, not by the moment it is written.
      log::MakeRecord(record, 1, start_, StringView(description));
      log::SetRecordDuration(record, elapsed);
      log::SetRecordExtra(record, kind_);
      log::WriteRecord(std::move(record));
    }

    EventPublishStatistic statistic;
    stats::InitRecord(statistic, kEventPublishStatisticKind, start_, elapsed.period_ms);
    statistic.logContext = log::CurrentThreadContext();
    statistic.bodySize = size_;
    statistic.visibility = static_cast<std::int64_t>(visibility_);
    statistic.eventName = name_;
    statistic.sitesText = SemicolonList(&channelInfo_.sites);
    statistic.receiversText = SemicolonList(receivers_);
    statistic.channelVisibility = channelInfo_.visibility;
    // Server events are logged with an empty application, so their statistics carry this
    // placeholder.
    statistic.application = application_.empty() ? std::wstring(L"НеЗадано") : application_;
    statistic.monotonicDifference = elapsed.monotonic_difference;
    stats::StoreStatistic(&statistic);
  } catch (...) {
    // The records of a publication never turn it into a failure.
  }
}

}  // namespace quor::event
