// The RPC service pool: one pool however many threads ask first, its loop, its handler list and
// the reloaded set of method names.
#include "blcore/loops/service_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "blcore/loops/event_loop_service.h"
#include "blcore/services/methods_to_redirect.h"
#include "core/config/config.h"

namespace quor::rpc {
namespace {

// The value is a JSON array of method names.
constexpr wchar_t kPoolMethodsParameter[] =
    L"Ядро.Сервер приложений.MethodsToRedirectIntoServicePool";

// Runs the body on `count` threads released together.
template <class Body>
void PoolRunTogether(int count, Body body) {
  // Each thread reports itself and then spins until `count` threads have done so, which makes the
  // bodies start close together and raises the chance of a race. The body runs on several threads
  // at once and must allow for that.
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because the threads are joined before the function returns.
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < count) std::this_thread::yield();
      body(i);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

TEST(ServicePoolTest, ThreadsAskingAtOnceGetOnePool) {
  std::vector<ServicePool*> pools(8);
  // Each thread writes only its own element of a vector that is already full size, so no lock is
  // needed.
  PoolRunTogether(8, [&](int i) { pools[i] = ServicePool::Instance(); });
  for (ServicePool* pool : pools) EXPECT_EQ(pool, pools[0]);
  // Eight null pointers would also pass the comparison above, so the result is checked for null
  // before use.
  ASSERT_NE(pools[0], nullptr);
  EXPECT_EQ(pools[0]->EventLoop().Name(), L"RpcServiceEventLoop");
  EXPECT_EQ(&pools[0]->EventLoop(), &ServicePool::Instance()->EventLoop());
}

TEST(ServicePoolTest, HandlersAddedFromManyThreadsAreAllKept) {
  ServicePool* pool = ServicePool::Instance();
  // The pool is shared by the process and may already hold handlers, so the test compares growth:
  // 8 threads times 100 handlers is 800.
  const std::size_t before = detail::ServicePoolHandlerCount();
  std::atomic<int> calls{0};
  PoolRunTogether(8, [&](int) {
    for (int i = 0; i < 100; ++i) pool->AddHandler([&calls] { calls.fetch_add(1); });
  });
  EXPECT_EQ(detail::ServicePoolHandlerCount(), before + 800);
  EXPECT_EQ(calls.load(), 0);  // kept, not run
}

TEST(ServicePoolTest, TheMethodSetIsReloadedFromItsParameter) {
  MethodsToRedirectIntoServicePool methods;
  EXPECT_TRUE(methods.Methods().empty());
  EXPECT_FALSE(methods.IsSubscribed());
  // Five entries become three names: null reads as an empty string and merges with the empty
  // entry, and the repeated "A.B" is kept once.
  Config::Instance().Set(kPoolMethodsParameter, L"[\"Файл.Прочитать\",null,\"\",\"A.B\",\"A.B\"]",
                         ConfigLayer::Runtime);
  EXPECT_TRUE(methods.Methods().empty());  // never subscribed: only Reload reads
  methods.Reload({});
  EXPECT_EQ(methods.Methods(), (std::set<std::wstring>{L"", L"A.B", L"Файл.Прочитать"}));
  Config::Instance().Set(kPoolMethodsParameter, L"[]", ConfigLayer::Runtime);
  methods.Reload({});
  EXPECT_TRUE(methods.Methods().empty());
}

TEST(ServicePoolTest, ReadersSeeAWholeSetWhileItIsReplaced) {
  MethodsToRedirectIntoServicePool methods;
  const std::set<std::wstring> one = {L"A.One"};
  const std::set<std::wstring> two = {L"B.Two", L"C.Two"};
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const auto seen = methods.Methods();
        // An empty set is allowed because readers may look before the first Reload. Anything else
        // that is neither complete set would be a half-made replacement.
        if (!seen.empty() && seen != one && seen != two) torn.fetch_add(1);
      }
    });
  }
  for (int round = 0; round < 200; ++round) {
    // Round 0 sets the pair, and odd rounds set the single name. The last round is 199, which is
    // why the final set must be `one`.
    Config::Instance().Set(kPoolMethodsParameter,
                           round % 2 ? L"[\"A.One\"]" : L"[\"B.Two\",\"C.Two\"]",
                           ConfigLayer::Runtime);
    methods.Reload({});
  }
  // Has to come before the joins, since the readers loop until they see it.
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(methods.Methods(), one);
}

}  // namespace
}  // namespace quor::rpc
