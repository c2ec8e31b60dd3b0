// The default context id provider answers the calling thread's kernel id.
#include "core/runtime/current_context_id.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "gtest/gtest.h"

namespace {

TEST(CurrentContextId, DefaultIsTheKernelThreadId) {
  auto* provider = quor::Factory::Find<quor::ICurrentContextIdProvider>();
  ASSERT_NE(provider, nullptr);
  // The id is a pair: the default provider puts 0 first and the kernel thread id second.
  EXPECT_EQ(provider->GetId(),
            quor::ContextId(0, static_cast<std::uint64_t>(::syscall(SYS_gettid))));
  quor::ContextId other;
  // One provider object is asked from another thread, and join() makes the result ready to read.
  // This thread is still alive meanwhile, so the kernel cannot have given its id to the other one.
  std::thread([&] { other = provider->GetId(); }).join();
  EXPECT_NE(other, provider->GetId());
}

// Its first half is 7, which the default provider does not return, so one look at the pair tells
// which provider answered.
class FixedId : public quor::ICurrentContextIdProvider {
 public:
  quor::ContextId GetId() const override { return {7, 8}; }
};

TEST(CurrentContextId, ANewerRegistrationAnswersUntilItGoes) {
  {
    // The registration lasts as long as this object; the end of the block removes it.
    quor::Factory::TemplateItem<quor::ICurrentContextIdProvider, FixedId> item;
    EXPECT_EQ(quor::Factory::Find<quor::ICurrentContextIdProvider>()->GetId(),
              quor::ContextId(7, 8));
  }
  EXPECT_EQ(quor::Factory::Find<quor::ICurrentContextIdProvider>()->GetId().first, 0u);
}

}  // namespace

namespace {

TEST(CurrentContextId, EqualOnOneThreadDifferentOnTwo) {
  const quor::ContextId here = quor::GetCurrentContextId();
  EXPECT_EQ(quor::GetCurrentContextId(), here);
  EXPECT_EQ(here, quor::ContextId(0, static_cast<std::uint64_t>(::syscall(SYS_gettid))));
  quor::ContextId there;
  std::thread([&] { there = quor::GetCurrentContextId(); }).join();
  // Two threads share the first half of the id and differ in the second.
  EXPECT_EQ(there.first, here.first);
  EXPECT_NE(there.second, here.second);
  // The provider in force answers.
  quor::Factory::TemplateItem<quor::ICurrentContextIdProvider, FixedId> item;
  // The free function asks the provider registered at the time of the call, even though it has
  // already answered through the default on this thread.
  EXPECT_EQ(quor::GetCurrentContextId(), quor::ContextId(7, 8));
}

}  // namespace
