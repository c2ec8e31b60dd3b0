// The element tree lookup over a hand-built tree whose frame stamps make some elements stale.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/element_tree_view.h"

namespace quor::appcore {
namespace {

constexpr std::uint64_t kFrame = 5;

// The root "/" sits under a holder so that it can carry a frame stamp of its own.
class ElementTreeViewTest : public ::testing::Test {
 protected:
  ElementTreeViewTest() : root_(holder_.GetChild("/", kFrame)) {
    Add("A", kFrame);
    Add("A/0old", 3);
    Add("A/B", kFrame);
    Add("A/B/Deep", kFrame);
    Add("A/C", 4);
    Add("A/X", kFrame);
    Add("A/X/B3", kFrame);
    Add("B1", kFrame);
    Add("G", kFrame);
    Add("G/B2", kFrame);
    Add("Old", 4);
    Add("Old/Fresh", kFrame);
    Add("S", 2);
    Add("S/New", 9);
    Add("V", kFrame);
    // A name holding "/": made by hand, no path can spell it.
    Find("V").GetChild("a/b", kFrame);
    ui::ControlStateMap::TryEmplace(Find("A/B")).isWindow = true;
    ui::ControlStateMap::TryEmplace(Find("A/B/Deep")).isWindow = true;
    ui::ControlStateMap::TryEmplace(Find("Old/Fresh")).isWindow = true;
    ui::ControlStateMap::TryEmplace(Find("A/X")).SetText("not a window");
  }

  // Adds the last name of the "/"-separated list below the element the others name.
  Element& Add(const std::string& names, std::uint64_t frame) {
    const std::size_t cut = names.rfind('/');
    Element& parent = cut == std::string::npos ? root_ : Find(names.substr(0, cut));
    return parent.GetChild(cut == std::string::npos ? names : names.substr(cut + 1), frame);
  }

  Element& Find(const std::string& names) {
    Element* at = &root_;
    std::size_t start = 0;
    while (start <= names.size()) {
      const std::size_t end = std::min(names.find('/', start), names.size());
      at = at->FindChild(names.substr(start, end - start));
      EXPECT_NE(at, nullptr) << names;
      start = end + 1;
    }
    return *at;
  }

  Element& Slashed() { return *Find("V").FindChild("a/b"); }

  Element holder_{"holder"};
  Element& root_;
};

TEST(ElementPathTest, CutsPathsAsPosixFilePaths) {
  using Parts = std::vector<std::string>;
  const struct {
    const char* path;
    Parts parts;
  } cases[] = {
      {"", {}},
      {"/", {"/"}},
      {"name", {"name"}},
      {"/A/B", {"/", "A", "B"}},
      {"A//B", {"A", "B"}},
      {"///A", {"/", "A"}},
      {"/A/", {"/", "A", "."}},
      {"A//", {"A", "."}},
      {"//name", {"//name"}},
      {"//name/x", {"//name", "/", "x"}},
      {"/**/B", {"/", "**", "B"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitElementPath(c.path), c.parts) << c.path;
}

TEST(ElementPathTest, JoinsWithOneSeparator) {
  EXPECT_EQ(JoinElementPath("/", "W"), "/W");
  EXPECT_EQ(JoinElementPath("/W", "B"), "/W/B");
  EXPECT_EQ(JoinElementPath("/W", ""), "/W");
  EXPECT_EQ(JoinElementPath("", "W"), "W");
  EXPECT_EQ(JoinElementPath("/W", "/B"), "/W/B");
}

TEST_F(ElementTreeViewTest, FindsByPathOnlyWhatWasDrawnNoEarlierThanItsParent) {
  const struct {
    const char* path;
    const char* expected;  // names below the root, "" for the root, null for nothing
  } cases[] = {
      {"", ""},
      {"/", ""},
      {"single", ""},
      {"//name", ""},
      {"/A/B", "A/B"},
      {"/A/B/Deep", "A/B/Deep"},
      {"/A/C", nullptr},          // older than A
      {"/S/New", nullptr},        // S is older than the root, whatever is below it
      {"/A/*", "A/B"},            // the first fresh child: "0old" sorts first but is stale
      {"/A/**", "A/B"},
      {"/**/B1", nullptr},        // a direct child of the root
      {"/**/B2", "G/B2"},         // depth 2
      {"/**/B3", "A/X/B3"},       // depth 3
      {"/**/Deep", "A/B/Deep"},
      {"A/*", "A"},               // the root's name is not compared
      {"/*", "A"},
      {"/A/", nullptr},           // looks for an element named "."
      {"/V/a/b", nullptr},        // a name holding "/" is no path
      {"/V/*", "V/a/b"},          // but a wildcard reaches it
      {"/Missing", nullptr},
      {"/A/Missing/*", nullptr},
  };
  const ElementTreeView view(root_);
  for (const auto& c : cases) {
    Element* found = view.FindByPath(c.path);
    if (c.expected == nullptr) {
      EXPECT_EQ(found, nullptr) << c.path << " found " << found->Name();
    } else {
      Element* expected = *c.expected == '\0'                  ? &root_
                          : std::string(c.expected) == "V/a/b" ? &Slashed()
                                                               : &Find(c.expected);
      EXPECT_EQ(found, expected) << c.path;
    }
  }
}

TEST_F(ElementTreeViewTest, FullPathsStartAtTheViewsNode) {
  const ElementTreeView view(root_);
  EXPECT_EQ(view.GetFullPath(root_), "/");
  EXPECT_EQ(view.GetFullPath(Find("A/B")), "/A/B");
  EXPECT_EQ(view.GetFullPath(Slashed()), "/V/a/b");
  // Staleness plays no part.
  EXPECT_EQ(view.GetFullPath(Find("S/New")), "/S/New");
  // An element outside the node's subtree has none.
  EXPECT_EQ(ElementTreeView(Find("A")).GetFullPath(Find("G/B2")), std::nullopt);
  EXPECT_EQ(ElementTreeView(Find("A")).GetFullPath(Find("A/X/B3")), "A/X/B3");
}

TEST_F(ElementTreeViewTest, WalkSkipsStaleSubtreesEvenWithNewerStampsBelow) {
  std::vector<std::string> paths;
  ElementTreeView(root_).Walk([&](const std::string& path, Element& element) {
    EXPECT_EQ(ElementTreeView(root_).GetFullPath(element), path);
    paths.push_back(path);
    return true;
  });
  EXPECT_EQ(paths, (std::vector<std::string>{"/", "/A", "/A/B", "/A/B/Deep", "/A/X", "/A/X/B3",
                                             "/B1", "/G", "/G/B2", "/V", "/V/a/b"}));

  paths.clear();
  ElementTreeView(root_).Walk([&](const std::string& path, Element&) {
    paths.push_back(path);
    return paths.size() < 3;
  });
  EXPECT_EQ(paths, (std::vector<std::string>{"/", "/A", "/A/B"}));
}

TEST_F(ElementTreeViewTest, CollectsFreshWindowsNestedOrNot) {
  std::vector<Element*> windows;
  CollectWindowElements(root_, windows);
  EXPECT_EQ(windows, (std::vector<Element*>{&Find("A/B"), &Find("A/B/Deep")}));

  // Seen from its own stale parent, the window is fresh.
  windows.clear();
  CollectWindowElements(Find("Old"), windows);
  EXPECT_EQ(windows, (std::vector<Element*>{&Find("Old/Fresh")}));
  // A tree whose only window sits below a parent older than the root.
  Element holder("holder");
  Element& root = holder.GetChild("/", 3);
  Element& parent = root.GetChild("Parent", 2);
  ui::ControlStateMap::TryEmplace(parent.GetChild("Window", 9)).isWindow = true;
  windows.clear();
  CollectWindowElements(root, windows);
  EXPECT_TRUE(windows.empty());
}

TEST_F(ElementTreeViewTest, GetChildFindsAndAddsThroughTheView) {
  Element& a = Find("A");
  const std::size_t before = a.ChildCount();
  Element& b = a.GetChild("B", 8);
  EXPECT_EQ(&b, &Find("A/B"));
  EXPECT_EQ(b.Frame(), 8u);
  Element& added = a.GetChild("New", 8);
  EXPECT_EQ(a.ChildCount(), before + 1);
  EXPECT_EQ(added.Parent(), &a);
  EXPECT_EQ(ElementTreeView(a).FindChild("New"), &added);
  EXPECT_EQ(ElementTreeView(a).FindChild("C")->Frame(), 4u);  // stale ones are found too
  EXPECT_EQ(ElementTreeView(a).FindChild("Missing"), nullptr);
}

}  // namespace
}  // namespace quor::appcore
