// The broker cache and the driver registry, with the in-process fake driver.
#include "blcore/brokers/amqp_brokers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "blcore/brokers/amqp_exception.h"
#include "blcore/tests/support/fake_broker_driver.h"
#include "core/config/config.h"

namespace quor::rpc::amqp {
namespace {

using blcore::testing::FakeBrokerDriver;

// Compared whole with the exception's details, so it must match the message character for
// character, the quoted connection string included.
constexpr wchar_t kBrokersNoDriverText[] =
    L"Работа с брокером асинхронного обмена невозможна, т.к. строке подключения "
    L"\"amqp://cache/unknown\" не соответствует ни один из зарегистрированных драйверов";

void ChangeSomeParameter() {
  // The counter lives as long as the process, so each call sets a new value, also when several
  // tests use it.
  static int generation = 0;
  Config::Instance().Set(L"Тест.Брокеры.Поколение", std::to_wstring(++generation),
                         ConfigLayer::Runtime);
}

TEST(AmqpBrokersTest, ConcurrentFirstRequestsForOneStringMakeOneBroker) {
  FakeBrokerDriver driver(L"cache-race");
  driver.Add(L"amqp://cache/race");
  // The delay keeps the first creation running while the other threads arrive; without it they
  // could simply find a finished broker.
  driver.SetCreationDelay(std::chrono::milliseconds(20));
  AmqpBrokers cache;
  std::vector<std::shared_ptr<IBroker>> got(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // The index is captured by value because the loop goes on changing it. Each thread writes its
    // own element of a vector sized beforehand, so no lock is needed.
    threads.emplace_back([&, i] { got[i] = cache.GetBroker(L"amqp://cache/race", false, 1); });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(driver.Created(L"amqp://cache/race"), 1);
  for (const auto& broker : got) EXPECT_EQ(broker, got[0]);
  EXPECT_NE(got[0], nullptr);
  EXPECT_EQ(cache.Size(), 1u);
}

TEST(AmqpBrokersTest, AConfigurationChangeAfterTheFirstBrokerEmptiesTheCache) {
  FakeBrokerDriver driver(L"cache-reload");
  driver.Add(L"amqp://cache/a");
  driver.Add(L"amqp://cache/b");
  AmqpBrokers cache;
  ChangeSomeParameter();
  EXPECT_FALSE(cache.Subscribed());  // nothing made yet: nothing to drop

  const auto a = cache.GetBroker(L"amqp://cache/a", false, 1);
  EXPECT_TRUE(cache.Subscribed());
  EXPECT_EQ(cache.GetBroker(L"amqp://cache/a", false, 1), a);
  cache.GetBroker(L"amqp://cache/b", false, 1);
  EXPECT_EQ(cache.Size(), 2u);
  EXPECT_EQ(driver.Created(L"amqp://cache/a"), 1);

  // The parameter is one that only the helper above writes, yet both brokers are dropped.
  ChangeSomeParameter();
  EXPECT_EQ(cache.Size(), 0u);
  const auto fresh = cache.GetBroker(L"amqp://cache/a", false, 1);
  // The old broker is still held by `a`, so the new one cannot get its address by chance and the
  // comparison proves a second creation.
  EXPECT_NE(fresh, a);
  EXPECT_EQ(driver.Created(L"amqp://cache/a"), 2);
  // Strings are keys as they are: another spelling is another broker.
  driver.Add(L"amqp://cache/A");
  EXPECT_NE(cache.GetBroker(L"amqp://cache/A", false, 1), fresh);
  // The two are the spellings "a" and "A"; "b" was dropped and not requested again.
  EXPECT_EQ(cache.Size(), 2u);
}

TEST(AmqpBrokersTest, BypassingTheCacheNeitherKeepsNorSubscribes) {
  FakeBrokerDriver driver(L"cache-bypass");
  driver.Add(L"amqp://cache/bypass");
  AmqpBrokers cache;
  const auto first = cache.GetBroker(L"amqp://cache/bypass", true, 0);
  const auto second = cache.GetBroker(L"amqp://cache/bypass", true, 0);
  // Both brokers are held here, so different pointers mean different objects.
  EXPECT_NE(first, second);
  EXPECT_EQ(driver.Created(L"amqp://cache/bypass"), 2);
  // The last argument of GetBroker reaches the driver unchanged, once per creation.
  EXPECT_EQ(driver.DriverArgs(), (std::vector<int>{0, 0}));
  EXPECT_EQ(cache.Size(), 0u);
  EXPECT_FALSE(cache.Subscribed());
}

TEST(AmqpBrokersTest, WithoutADriverTheErrorNamesTheStringAndNothingIsCached) {
  FakeBrokerDriver driver(L"cache-known");
  driver.Add(L"amqp://cache/known");
  AmqpBrokers cache;
  // Both paths must fail in the same way, with the cache and around it.
  for (bool bypass : {true, false}) {
    try {
      cache.GetBroker(L"amqp://cache/unknown", bypass, 1);
      ADD_FAILURE() << "a broker without a driver";
    } catch (const AmqpException&) {
      // Handlers are tried in order, so this one has to stand before the one for the general
      // exception.
      ADD_FAILURE() << "the missing driver is no broker failure";
    } catch (const Exception& e) {
      EXPECT_EQ(e.ErrorCode(), -1);
      EXPECT_EQ(e.Details(), kBrokersNoDriverText);
      // A derived exception appends its own type to the list, so a single entry means the plain
      // Exception.
      EXPECT_EQ(e.TypeHierarchy().size(), 1u);
    }
  }
  EXPECT_EQ(cache.Size(), 0u);
  // The call through the cache subscribed it all the same, ready for the next broker.
  EXPECT_TRUE(cache.Subscribed());
}

TEST(AmqpBrokersTest, DriversAreAskedInKeyOrderUntilOneMakesABroker) {
  // The drivers are set up in the reverse of their key order, so the result below cannot come from
  // the order of registration.
  FakeBrokerDriver second(L"order-2");
  FakeBrokerDriver first(L"order-1");
  FakeBrokerDriver declining(L"order-0");  // knows no string, asked first
  second.Add(L"amqp://order/both");
  first.Add(L"amqp://order/both");
  second.Add(L"amqp://order/second-only");
  CreateBroker(L"amqp://order/both", 3);
  EXPECT_EQ(first.DriverArgs(), std::vector<int>{3});
  // order-1 has made the broker, so order-2 has received no argument.
  EXPECT_TRUE(second.DriverArgs().empty());
  CreateBroker(L"amqp://order/second-only", 4);
  // The list holds 4 alone: the earlier call with 3 never got this far.
  EXPECT_EQ(second.DriverArgs(), std::vector<int>{4});
  // An unregistered driver is asked no more.
  {
    FakeBrokerDriver gone(L"order-gone");
    gone.Add(L"amqp://order/gone");
  }
  // Only the driver destroyed with the scope above knew this string, so no driver is left to make
  // the broker.
  EXPECT_THROW(CreateBroker(L"amqp://order/gone", 0), Exception);
}

TEST(AmqpBrokersTest, TheProcessWideCacheServesGetBroker) {
  FakeBrokerDriver driver(L"cache-global");
  driver.Add(L"amqp://cache/global");
  // Unlike the local caches of the other tests, this one outlives the test, so the string must be
  // one that no other test uses.
  const auto broker = GetBroker(L"amqp://cache/global", false, 1);
  EXPECT_EQ(GetBroker(L"amqp://cache/global", false, 1), broker);
  // Bypassing makes a new broker even though one for this string is cached.
  EXPECT_NE(GetBroker(L"amqp://cache/global", true, 0), broker);
  EXPECT_EQ(&AmqpBrokers::Instance(), &AmqpBrokers::Instance());
  EXPECT_TRUE(AmqpBrokers::Instance().Subscribed());
}

}  // namespace
}  // namespace quor::rpc::amqp
