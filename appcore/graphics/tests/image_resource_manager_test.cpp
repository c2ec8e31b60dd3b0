// The scaled resource manager: names pass through unchanged, misses are logged once and asked
// again.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "appcore/framework/tests/framework_test_support.h"
#include "appcore/graphics/resource_manager_with_scale.h"

namespace quor::appcore {
namespace {

// Answers from a table and keeps every name it was asked for.
class TableResources final : public IResourceManager {
 public:
  // The name is recorded before the lookup, so misses count in asked too. The returned span points
  // into the vector stored in table and stays valid only while that entry is left unchanged.
  std::span<const unsigned char> GetData(std::wstring_view name) override {
    asked.emplace_back(name);
    // The map has no transparent comparator, so the view must become a std::wstring to serve as a
    // key.
    const auto found = table.find(std::wstring(name));
    if (found == table.end()) return {};
    return {found->second.data(), found->second.size()};
  }

  std::map<std::wstring, std::vector<unsigned char>> table;
  std::vector<std::wstring> asked;
};

class ResourceManagerWithScaleTest : public testing::LogCaptureTest {};

TEST_F(ResourceManagerWithScaleTest, KnownNamesPassThroughOnceWithoutALog) {
  TableResources inner;
  inner.table[L"CommonResources/logo.png"] = {1, 2, 3};
  inner.table[L"Картинка.png"] = {4};
  ResourceManagerWithScale scaled(inner);
  for (const std::wstring name : {L"CommonResources/logo.png", L"Картинка.png"}) {
    // Without this, the names from the previous round would still be in asked and the one-element
    // comparison below would fail.
    inner.asked.clear();
    const std::span<const unsigned char> bytes = scaled.GetData(name);
    // Comparing addresses rather than contents proves that nothing was copied on the way. Both
    // names are in the table, so operator[] finds them and inserts nothing.
    EXPECT_EQ(bytes.data(), inner.table[name].data()) << "the inner manager's own bytes";
    EXPECT_EQ(bytes.size(), inner.table[name].size());
    EXPECT_EQ(inner.asked, std::vector<std::wstring>{name}) << "unchanged, no _hires variant";
  }
  EXPECT_TRUE(Log().Texts().empty());
}

TEST_F(ResourceManagerWithScaleTest, MissingAndEmptyResourcesAreLoggedOnceAndAskedTwice) {
  TableResources inner;
  // Unlike a missing name, this one is found, but its span has size 0. The expectations in the
  // loop are the same for both.
  inner.table[L"empty.png"] = {};
  ResourceManagerWithScale scaled(inner);
  for (const std::wstring name : {L"missing.png", L"empty.png", L"Нет такого"}) {
    inner.asked.clear();
    Log().Clear();
    EXPECT_TRUE(scaled.GetData(name).empty());
    EXPECT_EQ(inner.asked, (std::vector<std::wstring>{name, name}));
    EXPECT_EQ(Log().Texts(), std::vector<std::wstring>{L"ERROR <ResourceManagerWithScale::GetData> "
                                                       L"Scaled resource [" +
                                                       name + L"] not found!"});
  }
}

// A manager that fills itself on a miss: the second lookup's answer is what the caller gets.
class FillingResources final : public IResourceManager {
 public:
  std::span<const unsigned char> GetData(std::wstring_view) override {
    // The post-increment lets only the first call see 0, so call one returns an empty span and
    // call two returns the bytes.
    if (calls++ == 0) return {};
    return bytes;
  }
  int calls = 0;
  std::vector<unsigned char> bytes{9, 8, 7};
};

TEST_F(ResourceManagerWithScaleTest, TheSecondAnswerIsReturned) {
  FillingResources inner;
  ResourceManagerWithScale scaled(inner);
  const std::span<const unsigned char> bytes = scaled.GetData(L"late.png");
  // The address of inner.bytes can only come from the second call, as the first one returned an
  // empty span. The miss is still logged once, although the caller ends up with data.
  EXPECT_EQ(bytes.data(), inner.bytes.data());
  EXPECT_EQ(inner.calls, 2);
  EXPECT_EQ(Log().Count(L"Scaled resource [late.png] not found!"), 1u);
}

}  // namespace
}  // namespace quor::appcore
