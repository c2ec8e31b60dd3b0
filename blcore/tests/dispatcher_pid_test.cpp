#include "blcore/services/dispatcher_pid.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "core/config/config.h"

namespace quor::rpc {
namespace {

TEST(DispatcherPidTest, IsTheParameterOrElseThisProcess) {
  constexpr wchar_t kName[] = L"__quor__DispatcherPid";
  if (!Config::Instance().Has(kName)) {
    EXPECT_EQ(DispatcherPid(), ::getpid());
  }
  // Beyond 32 bits, to show the value is read whole.
  Config::Instance().Set(kName, L"8589934597", ConfigLayer::Runtime);
  EXPECT_EQ(DispatcherPid(), 8589934597LL);
  // Put back as the unset parameter reads, for the tests that follow in this process.
  Config::Instance().Set(kName, std::to_wstring(::getpid()), ConfigLayer::Runtime);
  EXPECT_EQ(DispatcherPid(), ::getpid());
}

}  // namespace
}  // namespace quor::rpc
