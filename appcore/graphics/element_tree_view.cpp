// The element tree lookup.
#include "appcore/graphics/element_tree_view.h"

#include "appcore/graphics/controls_state.h"

namespace quor::appcore {

namespace {

constexpr std::string_view kAnyOne = "*";
constexpr std::string_view kAnyLevels = "**";

bool IsWildcard(std::string_view component) {
  return component == kAnyOne || component == kAnyLevels;
}

bool Fresh(const Element* element, std::uint64_t frame) {
  return element != nullptr && element->Frame() >= frame;
}

// The element designated by components[p..] when x stands at p; x's own frame is the one its
// descendants must reach.
Element* MatchPath(Element& x, const std::vector<std::string>& components, std::size_t p) {
  std::size_t q = p + 1;
  // The last component is not compared here: a literal one was already matched by FindChild in the
  // caller, and a wildcard accepts any element.
  if (q >= components.size()) return &x;
  const std::string& cur = components[p];
  std::string_view next = components[q];
  const std::uint64_t frame = x.Frame();
  const bool matches = x.Name() == cur || IsWildcard(cur);
  if (matches && !IsWildcard(next)) {
    Element* child = ElementTreeView(x).FindChild(next);
    if (Fresh(child, frame)) return MatchPath(*child, components, q);
    // A literal name or "*" covers exactly one level, so a missing or stale child ends this
    // branch.
    if (cur != kAnyLevels) return nullptr;
    // "**" that found no such child here stands for one more level.
    q = p;
    next = kAnyLevels;
  }
  // Children are descended into whatever their frame: only the result must be fresh.
  if (next == kAnyOne) {
    for (const auto& [name, child] : x.Children()) {
      Element* found = MatchPath(*child, components, q);
      // The inner call measured freshness against the child's own frame, which may be older than
      // x's, so the result is tested again. A failed child does not end the search; the next in
      // name order is tried.
      if (Fresh(found, frame)) return found;
    }
    return nullptr;
  }
  if (next == kAnyLevels) {
    for (const auto& [name, child] : x.Children()) {
      Element* found = MatchPath(*child, components, q);
      // Puts the child at x's own component, so that "**" can start a level further down. When q
      // equals p this would repeat the call just made.
      if (!Fresh(found, frame) && q != p) found = MatchPath(*child, components, p);
      if (Fresh(found, frame)) return found;
    }
  }
  return nullptr;
}

bool Visit(const std::string& path, Element& element, std::uint64_t min_frame,
           const ElementTreeView::Visitor& visitor) {
  // True here means "carry on": the stale subtree is skipped and its siblings are still visited.
  // One limit holds for the whole walk, whereas MatchPath takes a new one from each element it
  // descends through.
  if (element.Frame() < min_frame) return true;
  if (!visitor(path, element)) return false;
  for (const auto& [name, child] : element.Children()) {
    if (!Visit(JoinElementPath(path, child->Name()), *child, min_frame, visitor)) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> SplitElementPath(std::string_view path) {
  std::vector<std::string> components;
  std::size_t at = 0;
  const std::size_t size = path.size();
  const auto run_end = [&](std::size_t from) {
    while (from < size && path[from] == '/') ++from;
    return from;
  };
  // Exactly two leading slashes count: "//host/x" gives "//host", "/", "x", while "///x" gives
  // "/", "x".
  if (size >= 3 && path[0] == '/' && path[1] == '/' && path[2] != '/') {
    // A network-style root name: "//name" is one component, the "/" after it another.
    const std::size_t end = path.find('/', 2);
    components.emplace_back(path.substr(0, end));
    if (end == std::string_view::npos) return components;
    components.emplace_back("/");
    at = run_end(end);
  } else if (size > 0 && path[0] == '/') {
    components.emplace_back("/");
    at = run_end(0);
  }
  // Here `at` is past any separators, so no component is empty. "/A//B/" gives "/", "A", "B", ".";
  // a lone "/" never enters the loop and so gets no ".".
  while (at < size) {
    const std::size_t end = std::min(path.find('/', at), size);
    components.emplace_back(path.substr(at, end - at));
    at = run_end(end);
    // A separator that ends the text names the "." after it.
    if (end < size && at == size) components.emplace_back(".");
  }
  return components;
}

std::string JoinElementPath(std::string text, std::string_view name) {
  if (name.empty()) return text;
  // "/" and "A" give "/A", and adding "B" gives "/A/B". An empty text gets no leading slash.
  if (!text.empty() && text.back() != '/' && name.front() != '/') text.push_back('/');
  text.append(name);
  return text;
}

Element* ElementTreeView::FindChild(std::string_view name) const {
  // The map's transparent comparison takes the string_view as it is, without building a string.
  const auto found = node_.children_.find(name);
  return found == node_.children_.end() ? nullptr : found->second.get();
}

Element* ElementTreeView::FindByPath(std::string_view path) const {
  const std::vector<std::string> components = SplitElementPath(path);
  if (components.empty()) return &node_;
  // The node itself stands at the first component, so a path starts with the node's name and not
  // with a child's.
  return MatchPath(node_, components, 0);
}

std::optional<std::string> ElementTreeView::GetFullPath(const Element& element) const {
  if (&element == &node_) return node_.Name();
  if (element.Parent() == nullptr) return std::nullopt;
  // Climbs to the node and appends names on the way back. Reaching an element without a parent
  // first means the element lies outside this node's subtree, and that empty result passes down
  // unchanged.
  std::optional<std::string> parent = GetFullPath(*element.Parent());
  if (!parent) return std::nullopt;
  return JoinElementPath(std::move(*parent), element.Name());
}

void ElementTreeView::Walk(const Visitor& visitor) const {
  // The limit is the node's frame when the view was made, so a view kept across frames still uses
  // the old one.
  Visit(node_.Name(), node_, min_frame_, visitor);
}

void CollectWindowElements(Element& from, std::vector<Element*>& out) {
  for (const auto& [name, child] : from.Children()) {
    // Each child is compared with its direct parent: under frames 8 > 9 > 8 the last element is
    // left out, though a Walk from the first would visit it.
    if (child->Frame() < from.Frame()) continue;
    const ui::ElementState* state = ui::FindElementState(*child);
    if (state != nullptr && state->isWindow) out.push_back(child.get());
    // Descends whether or not the child is a window, so windows nested in windows or below
    // elements without state are found too.
    CollectWindowElements(*child, out);
  }
}

}  // namespace quor::appcore
