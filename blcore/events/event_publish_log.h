// What the event publication writes down and reads: priority names, the broker lists of a
// configuration section, a publication's channel information and description, and the log and
// statistics records of one published message.
//   EventPublishLog logged(26, name, channel, body.size(), requestId, event::Visibility::Server,
//                          L"", nullptr);
//   PublishToBrokers(...);  // the records are written when `logged` goes, also on an exception
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "blcore/events/event.h"
#include "core/log/log_record.h"
#include "core/log/statistics.h"
#include "core/text/opt_array.h"

namespace quor {
template <class C>
class Allocator;
}

namespace quor::event {

// "no", "low", "medium", "high"; "invalid" from 4 up.
void PriorityText(std::uint8_t priority, Allocator<wchar_t>& out);
std::wstring PriorityText(std::uint8_t priority);

// The master addresses of the named cluster endpoints of the section (a JSON object from
// endpoint name to its description), in name order; endpoints without one are skipped. An absent
// section gives nothing; a malformed one throws the configuration's error.
OptArray<std::wstring> ReadEndpointSection(const std::wstring& section);
// ReadEndpointSection of "Ядро.Асинхронные сообщения.БрокерыСерверныеСобытияПубликация".
OptArray<std::wstring> ReadServerEventBrokers();

inline constexpr wchar_t kServerEventBrokersSection[] =
    L"Ядро.Асинхронные сообщения.БрокерыСерверныеСобытияПубликация";
inline constexpr wchar_t kClientEventBrokersSection[] =
    L"Ядро.Асинхронные сообщения.БрокерыКлиентскиеСобытияПубликация";

// Where a message goes and to whom.
struct ChannelInfo {
  // The exchange with one empty routing key; everything else empty.
  explicit ChannelInfo(std::wstring exchange);

  std::wstring exchange;
  std::vector<std::wstring> routingKeys;
  std::wstring visibility;
  OptArray<std::wstring> sites;
  OptArray<std::wstring> senders;
  OptArray<std::wstring> applications;
  std::uint8_t priority = 0;
};

// "\"<name>\" id \"<request id>\" channel \"<exchange>\"" with the visibility, application, sites
// and receivers that are not empty, the priority's name and the size in bytes.
std::wstring EventDescription(const std::wstring& name, const ChannelInfo& channelInfo,
                              unsigned long size, const std::wstring& requestId,
                              const std::wstring& application,
                              const OptArray<std::wstring>* receivers);

inline constexpr std::int32_t kEventPublishStatisticKind = 15;

// The statistics record of one published message: the common head (start time, elapsed
// milliseconds as the amount) and the publication's own fields.
struct EventPublishStatistic : stats::StatisticRecord {
  std::shared_ptr<log::ThreadContext> logContext;
  std::uint64_t bodySize = 0;
  std::int64_t visibility = 0;
  std::wstring eventName;
  std::wstring sitesText;      // each site followed by ";"
  std::wstring receiversText;  // each receiver followed by ";"
  std::wstring channelVisibility;
  std::wstring application;  // "НеЗадано" when none
  std::int64_t monotonicDifference = 0;
};

// Takes the start stamps when made; when it goes (however its scope is left) writes the
// description as a level 1 record of the given record type code, dated at the start with the
// elapsed time, and hands a statistics record to the registered storage. The referenced values
// must outlive it.
class EventPublishLog {
 public:
  EventPublishLog(std::int32_t kind, const std::wstring& name, const ChannelInfo& channelInfo,
                  unsigned long size, const std::wstring& requestId, Visibility visibility,
                  const std::wstring& application, const OptArray<std::wstring>* receivers);
  EventPublishLog(const EventPublishLog&) = delete;
  EventPublishLog& operator=(const EventPublishLog&) = delete;
  ~EventPublishLog();

 private:
  std::int32_t kind_;
  log::TimeStamp start_;
  const std::wstring& name_;
  const std::wstring& application_;
  const ChannelInfo& channelInfo_;
  unsigned long size_;
  const std::wstring& requestId_;
  Visibility visibility_;
  const OptArray<std::wstring>* receivers_;
};

}  // namespace quor::event
