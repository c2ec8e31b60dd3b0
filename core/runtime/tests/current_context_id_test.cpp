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
  EXPECT_EQ(provider->CurrentContextId(),
            quor::ContextId(0, static_cast<std::uint64_t>(::syscall(SYS_gettid))));
  quor::ContextId other;
  std::thread([&] { other = provider->CurrentContextId(); }).join();
  EXPECT_NE(other, provider->CurrentContextId());
}

class FixedId : public quor::ICurrentContextIdProvider {
 public:
  quor::ContextId CurrentContextId() const override { return {7, 8}; }
};

TEST(CurrentContextId, ANewerRegistrationAnswersUntilItGoes) {
  {
    quor::Factory::TemplateItem<quor::ICurrentContextIdProvider, FixedId> item;
    EXPECT_EQ(quor::Factory::Find<quor::ICurrentContextIdProvider>()->CurrentContextId(),
              quor::ContextId(7, 8));
  }
  EXPECT_EQ(quor::Factory::Find<quor::ICurrentContextIdProvider>()->CurrentContextId().first, 0u);
}

}  // namespace
