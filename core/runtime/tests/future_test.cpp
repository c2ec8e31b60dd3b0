// Promises and futures: results across threads, misuse codes and ready callbacks.
#include "core/runtime/future.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "core/runtime/promise.h"

namespace quor {
namespace {

using namespace std::chrono_literals;

// Runs the action and checks the code, the text and the recorded type chain of the FutureError it
// throws. An exception of another type passes through the handler and fails the calling test.
void ExpectFutureError(const std::function<void()>& action, int code, const wchar_t* text) {
  try {
    action();
    ADD_FAILURE() << "no FutureError";
  } catch (const FutureError& e) {
    EXPECT_EQ(e.ErrorCode(), code);
    EXPECT_EQ(e.Details(), text);
    // Must stop here on a mismatch, since the next line indexes element 1.
    ASSERT_EQ(e.TypeHierarchy().size(), 2u);
    EXPECT_EQ(*e.TypeHierarchy()[1], typeid(FutureError));
  }
}

TEST(FutureTest, ValueTravelsToAnotherThread) {
  Promise<std::pair<std::wstring, std::string>> promise;
  auto future = promise.GetFuture();
  // The lambda owns the promise, and it is mutable because SetValue changes that captured copy.
  // Get may run before or after SetValue; the result is the same.
  std::thread producer([p = std::move(promise)]() mutable { p.SetValue({L"ключ", "value"}); });
  const auto value = future.Get();
  producer.join();
  EXPECT_EQ(value.first, L"ключ");
  EXPECT_EQ(value.second, "value");
  EXPECT_FALSE(future.IsValid());
  // The successful Get used up the future, so a second Get or a Wait reports code 0 instead of
  // blocking.
  ExpectFutureError([&] { future.Get(); }, 0, L"Попытка использования невалидного объекта Future");
  ExpectFutureError([&] { future.Wait(); }, 0, L"Попытка использования невалидного объекта Future");
}

TEST(FutureTest, MisuseCodes) {
  Promise<int> promise;
  auto future = promise.GetFuture();
  ExpectFutureError([&] { promise.GetFuture(); }, 3,
                    L"Попытка повторного получения объекта Future");
  promise.SetValue(1);
  ExpectFutureError([&] { promise.SetValue(2); }, 1,
                    L"Попытка повторной установки значения для объекта Future");
  // A value and an exception compete for the same single result, so this fails with code 1 just as
  // a second SetValue does.
  ExpectFutureError([&] { promise.SetException(std::make_exception_ptr(std::runtime_error("x"))); },
                    1, L"Попытка повторной установки значения для объекта Future");
  EXPECT_EQ(future.Get(), 1);  // the first result is untouched

  Promise<int> moved_from;
  Promise<int> target(std::move(moved_from));
  ExpectFutureError([&] { moved_from.SetValue(1); }, 0,
                    L"Попытка использования невалидного объекта Promise");
  ExpectFutureError([&] { moved_from.GetFuture(); }, 0,
                    L"Попытка использования невалидного объекта Promise");
}

TEST(FutureTest, BrokenPromiseWakesTheConsumerWithCode2) {
  // Declared outside the block so that the future outlives its promise.
  Future<int> future;
  {
    Promise<int> promise;
    future = promise.GetFuture();
  }
  ExpectFutureError([&] { future.Get(); }, 2, L"Не установлен результат для объекта Promise");

  // Destroyed after a result: nothing changes.
  Future<int> kept;
  {
    Promise<int> promise;
    kept = promise.GetFuture();
    promise.SetValue(5);
  }
  EXPECT_EQ(kept.Get(), 5);

  // A consumer blocked in Get wakes up when the promise dies on another thread.
  Promise<int> dying;
  Future<int> waiting = dying.GetFuture();
  // The promise dies at the end of the lambda's body, on the killer thread. Whether Get is already
  // blocked or starts later, it throws.
  std::thread killer([p = std::move(dying)]() mutable { Promise<int> local(std::move(p)); });
  EXPECT_THROW(waiting.Get(), FutureError);
  killer.join();
}

TEST(FutureTest, StoredExceptionIsRethrownUnwrapped) {
  struct Custom {
    int value;
  };
  Promise<int> promise;
  auto future = promise.GetFuture();
  promise.SetException(std::make_exception_ptr(Custom{7}));
  try {
    // With false the stored exception is rethrown but the future stays valid, so the Get below can
    // throw it again.
    future.WaitAndGetState(false);
    FAIL();
  } catch (const Custom& c) {
    EXPECT_EQ(c.value, 7);
  }
  EXPECT_TRUE(future.IsValid());
  EXPECT_THROW(future.Get(), Custom);
}

TEST(FutureTest, ReadyCallbacksRunOnceOnTheProducingThreadOrAtOnce) {
  Promise<int> promise;
  auto future = promise.GetFuture();
  int calls = 0;
  std::thread::id ran_on;
  // Registered before the result exists, so it runs inside SetValue on the producer. The join
  // orders its writes to the plain variables before the checks.
  future.GetWaitable().AddReadyCallback([&] {
    ++calls;
    ran_on = std::this_thread::get_id();
  });
  std::thread producer([&] { promise.SetValue(3); });
  // Read before join, after which the thread object no longer holds this id.
  const auto producer_id = producer.get_id();
  producer.join();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ran_on, producer_id);
  int late = 0;
  // The result is already there, so the callback has run by the time this call returns.
  future.GetWaitable().AddReadyCallback([&] { ++late; });
  EXPECT_EQ(late, 1);
  EXPECT_TRUE(future.GetWaitable().WaitFor(0ms));
  EXPECT_EQ(future.Get(), 3);
}

TEST(FutureTest, MoveOnlyValues) {
  Promise<std::unique_ptr<int>> promise;
  auto future = promise.GetFuture();
  promise.SetValue(std::make_unique<int>(9));
  // The value has to be moved out, as unique_ptr cannot be copied; the temporary lives until the
  // comparison is done.
  EXPECT_EQ(*future.Get(), 9);
}

}  // namespace
}  // namespace quor
