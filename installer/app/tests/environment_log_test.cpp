// The environment as the start-up log shows it: every entry, masked, in one bracketed list.
#include "installer/app/environment_log.h"

#include <gtest/gtest.h>

namespace web {
namespace {

TEST(EnvironmentLogTest, TheListIsBracketedAndCommaSeparated) {
  EXPECT_EQ(DescribeEnvironment({}), L"[]");
  EXPECT_EQ(DescribeEnvironment({L"A=1"}), L"[ A=1 ]");
  EXPECT_EQ(DescribeEnvironment({L"A=1", L"MY_TOKEN=t", L"B=http://u:p@h"}),
            L"[ A=1, MY_TOKEN=***, B=http://***@h ]");
}

}  // namespace
}  // namespace web
