// Publishing through brokers with the in-process fake driver: candidates, the one retry, the order
// by recent failures and the recovery period, and what reaches the broker.
#include "blcore/brokers/amqp_publish.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "blcore/brokers/amqp_brokers.h"
#include "blcore/brokers/amqp_exception.h"
#include "blcore/brokers/detail/broker_failures.h"
#include "blcore/tests/support/fake_broker_driver.h"
#include "core/config/config.h"
#include "core/text/error_log.h"
#include "core/text/tests/support/error_log_records.h"
#include "core/values/date_time.h"

namespace quor::rpc::amqp {
namespace {

using blcore::testing::FakeBrokerBehaviour;
using blcore::testing::FakeBrokerDriver;

// The config object is shared by the whole process, so a test that sets this parameter has to put
// 600 back before it ends. Two tests also look this name up among the names read, so it must match
// the name that publishing reads.
constexpr wchar_t kPublishRecoveryParameter[] =
    L"Ядро.Асинхронные сообщения.ПериодВосстановленияБрокера";

// The id is there so that a test can tell whether the object behind a shared message is the one it
// built.
struct PublishTestMessage : IAmqpMessage {
  explicit PublishTestMessage(int id) : id(id) {}
  int id;
};

// The second argument of the delta counts microseconds, so 599 seconds become 599,000,000. The
// parameter is 64 bits wide because the largest age used here, 100000 seconds, comes to
// 100,000,000,000 and would overflow 32 bits.
DateTime PublishSecondsAgo(std::int64_t seconds) {
  return DateTime::Now() - DateTimeDelta(0, seconds * 1'000'000);
}

// Publishes with fixed texts; the answer, or the exception's details prefixed by its kind.
std::wstring PublishOnce(const OptArray<std::wstring>& brokers) {
  // It starts empty, so a publish that returns without an answer comes out as "(no answer)". An
  // exception other than AmqpException is not caught here and fails the calling test.
  std::optional<std::wstring> result;
  try {
    PublishToBrokers(result, brokers, MakeSharedMessage(std::make_unique<PublishTestMessage>(1)),
                     L"exchange", L"routing", true, true);
  } catch (const AmqpException& e) {
    return L"amqp: " + e.Details();
  }
  return result.value_or(L"(no answer)");
}

TEST(AmqpPublishTest, AListWithoutABrokerFailsAtOnceAndLogsTheReason) {
  FakeBrokerDriver driver(L"publish-none");
  driver.Add(L"");  // even a driver that took the empty string is never asked
  const ErrorLogWriter previous = SetErrorLogWriter(&testing_support::CaptureErrorLog);
  // The captured records outlive a single test, so leftovers would upset the count of two expected
  // below.
  testing_support::ErrorLogRecords().clear();
  std::optional<std::wstring> result;
  // The first list is empty; the second has three entries but no candidate, as null and empty
  // entries do not count. Both must end in the same refusal.
  for (const OptArray<std::wstring>& brokers :
       {OptArray<std::wstring>{}, OptArray<std::wstring>{std::nullopt, L"", std::nullopt}}) {
    try {
      PublishToBrokers(result, brokers, nullptr, L"a", L"b", false, true);
      ADD_FAILURE() << "published without brokers";
    } catch (const AmqpException& e) {
      EXPECT_EQ(e.ErrorCode(), -1);
      EXPECT_EQ(e.Details(), L"Unable to publish message since no brokers were provided");
      EXPECT_EQ(e.Message(), L"An internal server error occurred.\nPlease try again later.");
      // Asserted rather than expected, because the next line reads index 1.
      ASSERT_EQ(e.TypeHierarchy().size(), 2u);
      EXPECT_EQ(*e.TypeHierarchy()[1], typeid(AmqpException));
    }
  }
  SetErrorLogWriter(previous);
  // This is a copy taken after the previous writer is back, so later logging cannot change what is
  // checked.
  const auto records = testing_support::ErrorLogRecords();
  // One record for each of the two refused lists.
  ASSERT_EQ(records.size(), 2u);
  for (const auto& record : records) {
    EXPECT_EQ(record.type, kErrorRecordType);
    EXPECT_EQ(record.text, L"Unable to publish message since no brokers were provided");
  }
  EXPECT_TRUE(driver.Calls().empty());
  // The empty string was registered with the driver, so a zero here shows that no broker was even
  // created for it.
  EXPECT_EQ(driver.Created(L""), 0);
}

// The list has three entries but one candidate. With a single candidate there is nothing to order,
// so neither the random generator nor the recovery period should be touched, and its failure goes
// straight to the caller.
TEST(AmqpPublishTest, OneCandidateIsNeitherShuffledNorOrderedNorRetried) {
  FakeBrokerDriver driver(L"publish-one");
  driver.Add(L"amqp://one/only").behaviour = FakeBrokerBehaviour::kThrowAmqp;
  // The first draw after seed 77 is kept as a reference, then the same seed is set again. If
  // publishing draws even once, the next std::rand() yields the second value of the sequence and
  // the comparison below fails.
  std::srand(77);
  const int firstDraw = std::rand();
  std::srand(77);
  // The registration gathers the names of the parameters read from here on, which shows whether
  // the recovery period was looked up.
  auto reads = Config::Instance().MakeContextRegistration();
  EXPECT_EQ(PublishOnce({std::nullopt, L"", L"amqp://one/only"}),
            L"amqp: refused by amqp://one/only");
  EXPECT_EQ(std::rand(), firstDraw);  // the generator was not drawn from
  EXPECT_EQ(reads->ReadNames().count(kPublishRecoveryParameter), 0u);
  EXPECT_EQ(driver.Tried(), std::vector<std::wstring>{L"amqp://one/only"});
  // The failure is recorded even though there was no other broker to move on to, so later
  // publishes can take it into account.
  EXPECT_TRUE(detail::LastBrokerFailure(L"amqp://one/only").has_value());

  // Two candidates do both, which shows the checks above can fail.
  driver.Add(L"amqp://one/second");
  std::srand(77);
  auto readsOfTwo = Config::Instance().MakeContextRegistration();
  // The outcome is ignored: what matters here is that ordering two candidates draws from the
  // generator and reads the period once.
  PublishOnce({L"amqp://one/only", L"amqp://one/second"});
  EXPECT_NE(std::rand(), firstDraw);
  EXPECT_EQ(readsOfTwo->ReadNames().count(kPublishRecoveryParameter), 1u);
}

TEST(AmqpPublishTest, ABrokerFailureMovesOnToTheSecondCandidateAndNeverToAThird) {
  FakeBrokerDriver driver(L"publish-retry");
  const std::vector<std::wstring> names = {L"amqp://retry/a", L"amqp://retry/b", L"amqp://retry/c"};
  for (const std::wstring& name : names) {
    driver.Add(name).behaviour = FakeBrokerBehaviour::kThrowAmqp;
    // Adding a known name again gives access to the same broker, so both settings hold together.
    // The answer is set while the broker still refuses, ready for when the second half switches b
    // to succeed.
    driver.Add(name).answer = L"taken by " + name;
  }
  const OptArray<std::wstring> brokers(names.begin(), names.end());

  // All fail: two are tried and the second one's exception reaches the caller.
  for (int round = 0; round < 12; ++round) {
    driver.ClearCalls();
    const std::wstring outcome = PublishOnce(brokers);
    const std::vector<std::wstring> tried = driver.Tried();
    ASSERT_EQ(tried.size(), 2u);
    EXPECT_NE(tried[0], tried[1]);
    // The caller sees the exception of the second broker; that of the first is dropped.
    EXPECT_EQ(outcome, L"amqp: refused by " + tried[1]);
  }
  // One of them works: whichever it is, the message is taken by at most the second try.
  driver.Add(L"amqp://retry/b").behaviour = FakeBrokerBehaviour::kSucceed;
  for (int round = 0; round < 12; ++round) {
    driver.ClearCalls();
    const std::wstring outcome = PublishOnce(brokers);
    const std::vector<std::wstring> tried = driver.Tried();
    // The lower bound is asserted because back() on an empty list is undefined.
    ASSERT_GE(tried.size(), 1u);
    ASSERT_LE(tried.size(), 2u);
    // The last broker tried decides the outcome. If b is not among the first two, both refuse and
    // the message is not delivered, as there is no third try.
    if (tried.back() == L"amqp://retry/b") {
      EXPECT_EQ(outcome, L"taken by amqp://retry/b");
    } else {
      EXPECT_EQ(outcome, L"amqp: refused by " + tried.back());
    }
  }
}

// Only an AmqpException counts as a broker failure. Both brokers throw the other kind because
// either may come first, and whichever does must end the publish with its exception intact and no
// failure recorded.
TEST(AmqpPublishTest, AnErrorThatIsNoBrokerFailureEndsAtTheFirstBroker) {
  FakeBrokerDriver driver(L"publish-other");
  driver.Add(L"amqp://other/a").behaviour = FakeBrokerBehaviour::kThrowOther;
  driver.Add(L"amqp://other/b").behaviour = FakeBrokerBehaviour::kThrowOther;
  std::optional<std::wstring> result;
  EXPECT_THROW(PublishToBrokers(result, {L"amqp://other/a", L"amqp://other/b"}, nullptr, L"x", L"y",
                                false, false),
               std::runtime_error);
  EXPECT_EQ(driver.Tried().size(), 1u);
  EXPECT_FALSE(detail::LastBrokerFailure(L"amqp://other/a").has_value());
  EXPECT_FALSE(detail::LastBrokerFailure(L"amqp://other/b").has_value());

  // No driver takes these strings: the platform's no-driver error, no retry, nothing recorded.
  try {
    PublishToBrokers(result, {L"amqp://nodriver/a", L"amqp://nodriver/b"}, nullptr, L"x", L"y",
                     false, false);
    // The more specific type is caught first; otherwise the general handler would accept an
    // AmqpException too and hide the difference being tested.
    ADD_FAILURE() << "published without a driver";
  } catch (const AmqpException&) {
    ADD_FAILURE() << "the no-driver error is no broker failure";
  } catch (const Exception& e) {
    EXPECT_EQ(e.ErrorCode(), -1);
    // Either broker may be tried first, so the check looks for the part that both names share.
    EXPECT_NE(e.Details().find(L"amqp://nodriver/"), std::wstring::npos) << e.what();
  }
  EXPECT_FALSE(detail::LastBrokerFailure(L"amqp://nodriver/a").has_value());
  EXPECT_FALSE(detail::LastBrokerFailure(L"amqp://nodriver/b").has_value());
}

// How often each broker was tried first over many publishes of the list.
std::map<std::wstring, int> PublishFirstTries(FakeBrokerDriver& driver,
                                              const OptArray<std::wstring>& brokers, int rounds) {
  // Calls are cleared before each publish, so entry 0 is that round's first try. A broker that was
  // never first has no entry in the map, and at(0) throws if a round tried nobody.
  std::map<std::wstring, int> first;
  for (int round = 0; round < rounds; ++round) {
    driver.ClearCalls();
    PublishOnce(brokers);
    ++first[driver.Tried().at(0)];
  }
  return first;
}

TEST(AmqpPublishTest, ABrokerThatFailedWithinTheRecoveryPeriodComesLast) {
  FakeBrokerDriver driver(L"publish-recovery");
  const std::wstring recent = L"amqp://recovery/recent", old = L"amqp://recovery/old",
                     never = L"amqp://recovery/never";
  for (const std::wstring& name : {recent, old, never}) driver.Add(name);
  // The default period is 600 seconds: 599 seconds ago is within it, 601 is not.
  detail::RecordBrokerFailure(recent, PublishSecondsAgo(599));
  detail::RecordBrokerFailure(old, PublishSecondsAgo(601));
  // These brokers all succeed, so no new failure disturbs the order between rounds. Two brokers
  // sharing the first place evenly get about 100 of the 200 rounds each, which leaves the limit of
  // 40 far below normal random variation.
  const std::map<std::wstring, int> first = PublishFirstTries(driver, {recent, old, never}, 200);
  EXPECT_EQ(first.count(recent), 0u);
  // The older failure counts as none: both share the first place at random.
  EXPECT_GT(first.at(old), 40);
  EXPECT_GT(first.at(never), 40);
}

TEST(AmqpPublishTest, TheRecoveryPeriodComesFromItsParameter) {
  FakeBrokerDriver driver(L"publish-period");
  const std::wstring a = L"amqp://period/a", b = L"amqp://period/b";
  driver.Add(a);
  driver.Add(b);
  Config::Instance().Set(kPublishRecoveryParameter, L"30", ConfigLayer::Runtime);
  // With a period of 30 seconds, a failure 31 seconds ago no longer counts. Both brokers share the
  // first place, about 50 rounds each, so more than 20 is expected for a.
  detail::RecordBrokerFailure(a, PublishSecondsAgo(31));
  std::map<std::wstring, int> first = PublishFirstTries(driver, {a, b}, 100);
  EXPECT_GT(first[a], 20);
  // This replaces the older time. At 29 seconds the failure is inside the period, so b must come
  // first in all 100 rounds.
  detail::RecordBrokerFailure(a, PublishSecondsAgo(29));
  first = PublishFirstTries(driver, {a, b}, 100);
  // Indexing adds a zero entry when a was never first, so the comparison works without checking
  // for the key.
  EXPECT_EQ(first[a], 0);
  Config::Instance().Set(kPublishRecoveryParameter, L"600", ConfigLayer::Runtime);
}

// The failure of sound, 100000 seconds old, lies outside the 600-second period and counts as none,
// so sound goes first. It refuses, and the retry goes to the broker that failed 10 seconds ago
// rather than the one that failed 5 seconds ago.
TEST(AmqpPublishTest, OfTwoRecentlyFailedBrokersTheEarlierFailureIsTriedFirst) {
  FakeBrokerDriver driver(L"publish-earlier");
  const std::wstring later = L"amqp://earlier/later", earlier = L"amqp://earlier/earlier",
                     sound = L"amqp://earlier/sound";
  for (const std::wstring& name : {later, earlier, sound}) {
    driver.Add(name).behaviour = FakeBrokerBehaviour::kThrowAmqp;
  }
  for (int round = 0; round < 20; ++round) {
    // The times are set again in every round because publishing records fresh failures for sound
    // and earlier. The last recorded time must win even when it is older than the stored one, or
    // the order would drift after the first round.
    detail::RecordBrokerFailure(later, PublishSecondsAgo(5));
    detail::RecordBrokerFailure(earlier, PublishSecondsAgo(10));
    detail::RecordBrokerFailure(sound, PublishSecondsAgo(100000));
    driver.ClearCalls();
    EXPECT_EQ(PublishOnce({later, earlier, sound}), L"amqp: refused by " + earlier);
    EXPECT_EQ(driver.Tried(), (std::vector<std::wstring>{sound, earlier}));
  }
  // Each failure was recorded when it happened.
  EXPECT_GT(*detail::LastBrokerFailure(sound), PublishSecondsAgo(60));
}

TEST(AmqpPublishTest, TheBrokerGetsTheCallersArgumentsAndItsAnswerIsTheResult) {
  FakeBrokerDriver driver(L"publish-arguments");
  driver.Add(L"amqp://arguments/a").answer = L"ответ";
  auto message = MakeSharedMessage(std::make_unique<PublishTestMessage>(42));
  // The old text shows that the broker's answer replaces whatever the caller had in the result.
  std::optional<std::wstring> result = L"stale";
  PublishToBrokers(result, {L"amqp://arguments/a"}, message, L"текст А", L"текст Б", true, false);
  EXPECT_EQ(result, L"ответ");
  // The trailing -5 is the optional argument. The first call leaves it out, and the broker must
  // then see no value rather than a default number.
  PublishToBrokers(result, {L"amqp://arguments/a"}, message, L"A2", L"B2", false, true, -5);

  const std::vector<blcore::testing::FakePublishCall> calls = driver.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].textA, L"текст А");
  EXPECT_EQ(calls[0].textB, L"текст Б");
  EXPECT_TRUE(calls[0].confirm);
  EXPECT_FALSE(calls[0].flag);
  EXPECT_FALSE(calls[0].option.has_value());
  // Compares the pointers, so the broker must have received the caller's own message and not a
  // copy.
  EXPECT_EQ(calls[0].message, message);
  EXPECT_EQ(calls[1].textA, L"A2");
  EXPECT_FALSE(calls[1].confirm);
  EXPECT_TRUE(calls[1].flag);
  EXPECT_EQ(calls[1].option, -5);
  // One handle is taken for each publish, in the order of the calls.
  EXPECT_EQ(driver.TakenHandles(), (std::vector<PublishHandle>{1001, 1002}));
  // The broker came from the cache, made once for publishing (driver argument 1).
  EXPECT_EQ(driver.Created(L"amqp://arguments/a"), 1);
  EXPECT_EQ(driver.DriverArgs(), std::vector<int>{1});

  // No answer from the broker leaves no result.
  driver.Add(L"amqp://arguments/a").answer.reset();
  PublishToBrokers(result, {L"amqp://arguments/a"}, message, L"A", L"B", true, true);
  // The result still held a value from the earlier publishes, so it has to be cleared, not merely
  // left alone.
  EXPECT_FALSE(result.has_value());
}

TEST(AmqpPublishTest, ASharedMessageOwnsItsMessage) {
  // A null message stays null instead of becoming a non-null wrapper around nothing.
  EXPECT_EQ(MakeSharedMessage(nullptr), nullptr);
  auto shared = MakeSharedMessage(std::make_unique<PublishTestMessage>(9));
  ASSERT_NE(shared, nullptr);
  // The cast to a reference throws if the object is of another type, so the id is read only from
  // the right message.
  EXPECT_EQ(dynamic_cast<PublishTestMessage&>(*shared).id, 9);
}

}  // namespace
}  // namespace quor::rpc::amqp
