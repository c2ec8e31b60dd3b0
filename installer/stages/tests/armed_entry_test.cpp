// Which entry the setup stage arms the run's success before: the last that starts a package tool,
// and only when every entry after it ends well without one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "installer/stages/stages.h"
#include "installer/stages/tests/run_test_support.h"

namespace quor::shared::setup::web {
namespace {

using Course = IEntry::SetupCourse;
using testing::FakeEntry;

TEST(ArmedEntryTest, TheLastToolIsArmedOnlyWhenNothingAfterItCanFail) {
  constexpr Course T = Course::kRunsTool;
  constexpr Course W = Course::kEndsWell;
  constexpr Course F = Course::kFails;
  struct Case {
    const char* name;
    std::vector<Course> courses;  // the entries A, B, C, ... in their order
    std::vector<std::wstring> setUp;
    std::wstring armed;  // empty: none
  };
  const Case cases[] = {
      {"one tool", {T}, {}, L"A"},
      {"two tools: the second", {T, T}, {}, L"B"},
      {"a tool, then one already current", {T, W}, {}, L"A"},
      {"a tool, then two that end well", {T, W, W}, {}, L"A"},
      {"a tool, then one that fails before its tool", {T, F}, {}, L""},
      {"a tool, one that ends well, then one that fails", {T, W, F}, {}, L""},
      {"a failure before the last tool keeps it armed", {F, T}, {}, L"B"},
      {"the later tool of two around a failure", {T, F, T, W}, {}, L"C"},
      {"none starts a tool", {W, W}, {}, L""},
      {"only failures", {F}, {}, L""},
      {"an entry set up already is passed over", {T, F}, {L"B"}, L"A"},
      {"the tool set up already starts none", {T, W}, {L"A"}, L""},
      {"nothing at all", {}, {}, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<IEntry>> entries;
    for (std::size_t i = 0; i < c.courses.size(); ++i) {
      auto entry = std::make_unique<FakeEntry>(std::wstring(1, static_cast<wchar_t>(L'A' + i)));
      entry->course = c.courses[i];
      entries.push_back(std::move(entry));
    }
    const IEntry* armed = ArmedEntry(entries, c.setUp);
    EXPECT_EQ(armed ? armed->InternalName() : std::wstring(), c.armed);
  }
}

}  // namespace
}  // namespace quor::shared::setup::web
