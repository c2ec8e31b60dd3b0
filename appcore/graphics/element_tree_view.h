// Reading the UI element tree by path for the UI tests: a path is cut into components as a POSIX
// file path is ("/A/B" → "/", "A", "B"), "*" stands for any one element and "**" for one or more
// levels, and only elements drawn no earlier than the one a lookup descends from count.
//   ElementTreeView view(gui.Root());
//   if (Element* ok = view.FindByPath("/Installer/**/Ok")) Click(*ok);
//   view.Walk([](const std::string& path, Element&) { Print(path); return true; });
// Nothing here changes the tree or logs; the tree must not change while a lookup runs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appcore/graphics/element.h"

namespace quor::appcore {

// The components of an element path: a leading "/" is one of its own, runs of "/" separate, a
// trailing "/" adds ".", and "//name" at the start is one component followed by "/".
std::vector<std::string> SplitElementPath(std::string_view path);

// `text` with `name` appended after a "/" unless either side already has one there.
std::string JoinElementPath(std::string text, std::string_view name);

class ElementTreeView {
 public:
  using Visitor = std::function<bool(const std::string& path, Element& element)>;

  explicit ElementTreeView(Element& node) noexcept : node_(node), min_frame_(node.Frame()) {}

  Element& Node() const noexcept { return node_; }
  std::uint64_t MinFrame() const noexcept { return min_frame_; }

  // The node's children, for adding one.
  Element::ChildMap& ChildMap() const noexcept { return node_.children_; }
  // The child of exactly that name, drawn or not; null when there is none.
  Element* FindChild(std::string_view name) const;

  // The element the path designates, or null. The empty path, "/" and a single name designate
  // the node itself.
  Element* FindByPath(std::string_view path) const;
  // The path from the node to the element, starting with the node's name; none when the
  // element is not below the node.
  std::optional<std::string> GetFullPath(const Element& element) const;
  // Visits the node and every element below it drawn no earlier than the node, parents before
  // children, children in name order, skipping an older element with all below it. False from
  // the visitor ends the walk.
  void Walk(const Visitor& visitor) const;

 private:
  Element& node_;
  std::uint64_t min_frame_;
};

// Appends the window elements below `from` (not `from` itself) in walk order; an element drawn
// earlier than its parent is left out with everything below it.
void CollectWindowElements(Element& from, std::vector<Element*>& out);

}  // namespace quor::appcore
