// Assigning a value something that lives inside it (its own element or member, deeper down, or
// itself): the old contents go only after the new ones are taken, for every kind a value holds.
// Run under ASan (scripts/sanitize asan core_values_tests) a wrong order is a use after free.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/values/any_value.h"
#include "core/values/hash_table.h"
#include "core/values/mixed_array.h"

namespace quor {
namespace {

struct AssignCase {
  std::string name;
  std::wstring document;
  std::function<void(AnyValue&)> assign;
  std::wstring expected;
};

void PrintTo(const AssignCase& c, std::ostream* out) { *out << c.name; }

// One value of each kind; texts and keys are long enough to live on the heap.
struct Kind {
  const char* name;
  const wchar_t* json;
};
constexpr Kind kKinds[] = {
    {"Null", L"null"},
    {"Bool", L"true"},
    {"Int", L"7"},
    {"Float", L"2.5"},
    {"Text", L"\"a text long enough to live on the heap\""},
    {"Array", L"[1,[\"a text long enough to live on the heap\"]]"},
    {"Object", L"{\"a key long enough to live on the heap\":{\"b\":[1]}}"},
};

std::vector<AssignCase> AssignCases() {
  std::vector<AssignCase> cases;
  for (const Kind& kind : kKinds) {
    const std::wstring x = kind.json;
    const std::string name = kind.name;
    cases.push_back({"CopyOf" + name + "Element", L"[" + x + L",0]",
                     [](AnyValue& v) { v = v[0]; }, x});
    cases.push_back({"MoveOf" + name + "Element", L"[" + x + L",0]",
                     [](AnyValue& v) { v = std::move(v[0]); }, x});
    cases.push_back({"CopyOf" + name + "Member", L"{\"k\":" + x + L",\"z\":0}",
                     [](AnyValue& v) { v = v[L"k"]; }, x});
    cases.push_back({"MoveOf" + name + "Member", L"{\"k\":" + x + L",\"z\":0}",
                     [](AnyValue& v) { v = std::move(v[L"k"]); }, x});
    cases.push_back({"MoveOf" + name + "ThreeLevelsDown", L"[{\"k\":[" + x + L"]},1]",
                     [](AnyValue& v) { v = std::move(v[0][L"k"][0]); }, x});
    cases.push_back({"CopyOf" + name + "ThreeLevelsDown", L"{\"k\":[{\"m\":" + x + L"}]}",
                     [](AnyValue& v) { v = v[L"k"][0][L"m"]; }, x});
    cases.push_back({"SelfCopyOf" + name, x,
                     [](AnyValue& v) {
                       const AnyValue& alias = v;
                       v = alias;
                     },
                     x});
    cases.push_back({"SelfMoveOf" + name, x,
                     [](AnyValue& v) {
                       AnyValue& alias = v;
                       v = std::move(alias);
                     },
                     x});
  }
  // The typed assignments, from a container or a text inside the value.
  cases.push_back({"ArrayOfItsElementMovedIn", L"[[1,[2]],0]",
                   [](AnyValue& v) { v = std::move(v[0].GetArray()); }, L"[1,[2]]"});
  cases.push_back({"ObjectOfItsMemberMovedIn", L"{\"k\":{\"a\":{\"b\":1}},\"z\":[0]}",
                   [](AnyValue& v) { v = std::move(v[L"k"].GetObject()); },
                   L"{\"a\":{\"b\":1}}"});
  cases.push_back({"ArrayOfAnObjectsMemberMovedIn", L"{\"k\":[{\"a\":1},2]}",
                   [](AnyValue& v) { v = std::move(v[L"k"].GetArray()); }, L"[{\"a\":1},2]"});
  cases.push_back({"ObjectOfAnArraysElementMovedIn", L"[{\"a\":[1]},2]",
                   [](AnyValue& v) { v = std::move(v[0].GetObject()); }, L"{\"a\":[1]}"});
  cases.push_back({"ItsOwnKeyMovedIn", L"{\"a key long enough to live on the heap\":1}",
                   [](AnyValue& v) { v = v.GetObject().begin()->first.str(); },
                   L"\"a key long enough to live on the heap\""});
  return cases;
}

class AssignmentFromInside : public ::testing::TestWithParam<AssignCase> {};

TEST_P(AssignmentFromInside, TakesTheSourceBeforeTheOldContentsGo) {
  const AssignCase& c = GetParam();
  AnyValue value = AnyValue::FromString(c.document);
  c.assign(value);
  EXPECT_EQ(value.ToString(), c.expected);
  // The value is whole: it changes and copies as any other.
  AnyValue copy = value;
  EXPECT_EQ(copy, value);
}

// The same while a copy shares the old contents: the copy keeps them unchanged.
TEST_P(AssignmentFromInside, LeavesACopyOfTheOldContentsAlone) {
  const AssignCase& c = GetParam();
  AnyValue value = AnyValue::FromString(c.document);
  const AnyValue before = value;
  c.assign(value);
  EXPECT_EQ(value.ToString(), c.expected);
  EXPECT_EQ(before.ToString(), AnyValue::FromString(c.document).ToString());
}

INSTANTIATE_TEST_SUITE_P(AnyValue, AssignmentFromInside, ::testing::ValuesIn(AssignCases()),
                         [](const ::testing::TestParamInfo<AssignCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace quor
