// Publishing through brokers: candidates, their order by recent failures, and the one retry.
#include "blcore/brokers/amqp_publish.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "blcore/brokers/amqp_brokers.h"
#include "blcore/brokers/amqp_exception.h"
#include "blcore/brokers/detail/broker_failures.h"
#include "core/config/config.h"
#include "core/text/error_log.h"
#include "core/text/internal_error_core.h"
#include "core/text/translate.h"

namespace quor::rpc::amqp {
namespace {

constexpr wchar_t kNoBrokers[] = L"Unable to publish message since no brokers were provided";
constexpr wchar_t kRecoveryPeriodParameter[] =
    L"Ядро.Асинхронные сообщения.ПериодВосстановленияБрокера";
constexpr int kDefaultRecoverySeconds = 600;
// The cache's driver argument for brokers that publish events.
constexpr int kPublishDriverArg = 1;

struct FailureTable {
  std::mutex mutex;
  std::map<std::wstring, DateTime> lastFailure;
};

FailureTable& Failures() {
  static FailureTable table;
  return table;
}

// Spreads the load over the brokers; the process-wide C generator is enough for that.
void Shuffle(std::vector<std::size_t>& indices) {
  for (std::size_t i = indices.size(); i >= 2; --i) {
    std::swap(indices[i - 1], indices[static_cast<std::size_t>(std::rand()) % i]);
  }
}

// Brokers that failed within the recovery period go last, the longest-failed first among them;
// the others keep their shuffled places relative to each other only by chance (the sort need not
// be stable), which is all the spreading needs.
void PutRecentFailuresLast(std::vector<std::size_t>& indices,
                           const OptArray<std::wstring>& brokers) {
  const std::int64_t period =
      Config::Instance().GetIntOr(kRecoveryPeriodParameter, kDefaultRecoverySeconds);
  const DateTime threshold = DateTime::Now() - DateTimeDelta(0, period * 1'000'000);
  FailureTable& table = Failures();
  std::lock_guard lock(table.mutex);
  std::map<std::size_t, DateTime> suspectSince;
  for (std::size_t index : indices) {
    const auto found = table.lastFailure.find(*brokers[index]);
    if (found != table.lastFailure.end() && !(found->second < threshold)) {
      suspectSince.emplace(index, found->second);
    }
  }
  std::sort(indices.begin(), indices.end(), [&](std::size_t a, std::size_t b) {
    const auto failedB = suspectSince.find(b);
    if (failedB == suspectSince.end()) return false;
    const auto failedA = suspectSince.find(a);
    return failedA == suspectSince.end() || failedA->second < failedB->second;
  });
}

std::optional<std::wstring> PublishThrough(const std::wstring& connectionString,
                                           const std::shared_ptr<IAmqpMessage>& message,
                                           const std::wstring& textA, const std::wstring& textB,
                                           bool confirm, bool flag,
                                           const std::optional<PublishOption>& option) {
  const std::shared_ptr<IBroker> broker = GetBroker(connectionString, false, kPublishDriverArg);
  const PublishHandle handle =
      option ? broker->PublishWithOption(textA, message, textB, confirm, flag, *option)
             : broker->Publish(textA, message, textB, confirm, flag);
  return broker->TakeResult(handle);
}

}  // namespace

namespace detail {

void RecordBrokerFailure(const std::wstring& connectionString, DateTime when) {
  FailureTable& table = Failures();
  std::lock_guard lock(table.mutex);
  table.lastFailure.insert_or_assign(connectionString, when);
}

std::optional<DateTime> LastBrokerFailure(const std::wstring& connectionString) {
  FailureTable& table = Failures();
  std::lock_guard lock(table.mutex);
  const auto found = table.lastFailure.find(connectionString);
  if (found == table.lastFailure.end()) return std::nullopt;
  return found->second;
}

}  // namespace detail

std::shared_ptr<IAmqpMessage> MakeSharedMessage(std::unique_ptr<IAmqpMessage> message) {
  return std::shared_ptr<IAmqpMessage>(std::move(message));
}

void PublishToBrokers(std::optional<std::wstring>& result, const OptArray<std::wstring>& brokers,
                      const std::shared_ptr<IAmqpMessage>& message, const std::wstring& textA,
                      const std::wstring& textB, bool confirm, bool flag) {
  PublishToBrokers(result, brokers, message, textA, textB, confirm, flag, std::nullopt);
}

void PublishToBrokers(std::optional<std::wstring>& result, const OptArray<std::wstring>& brokers,
                      const std::shared_ptr<IAmqpMessage>& message, const std::wstring& textA,
                      const std::wstring& textB, bool confirm, bool flag,
                      std::optional<PublishOption> option) {
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < brokers.size(); ++i) {
    if (brokers[i] && !brokers[i]->empty()) candidates.push_back(i);
  }
  if (candidates.empty()) {
    LogError(StringView(kNoBrokers));
    throw AmqpException(-1, kNoBrokers, lang::Translate(StringView(kInternalErrorMessage)));
  }
  if (candidates.size() >= 2) {
    Shuffle(candidates);
    PutRecentFailuresLast(candidates, brokers);
  }
  // One broker that takes the message is enough; a second is tried only after a broker failure
  // of the first, and never a third.
  for (std::size_t attempt = 0;; ++attempt) {
    const std::wstring& connectionString = *brokers[candidates[attempt]];
    try {
      result = PublishThrough(connectionString, message, textA, textB, confirm, flag, option);
      return;
    } catch (const AmqpException&) {
      detail::RecordBrokerFailure(connectionString, DateTime::Now());
      if (attempt == 0 && candidates.size() >= 2) continue;
      throw;
    }
  }
}

}  // namespace quor::rpc::amqp
