// A node of the UI element tree: a name, children by name and owned per-type records, which the
// controls use to keep state between frames and UI tests read. Each node knows its parent and the
// last frame that entered it, so readers tell the controls on display from those no longer drawn.
//   Element root("/");
//   Element& button = root.GetChild("ok", frame);   // made on first use
//   Element* content = root.GetChild("Content");     // stamped with the library's frame count
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quor::appcore {

class ElementTreeView;

class Element {
 public:
  // Children by name; bytes compare unsigned, a proper prefix first.
  using ChildMap = std::map<std::string, std::unique_ptr<Element>, std::less<>>;
  // One record: the object and the function that destroys it.
  struct Record {
    void* object = nullptr;
    void (*destroy)(void*) = nullptr;
  };

  explicit Element(std::string name) : name_(std::move(name)) {}
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;
  // Destroys its records, its children and its name.
  virtual ~Element();

  const std::string& Name() const noexcept { return name_; }
  // The last frame that entered the element; 0 until one did.
  std::uint64_t Frame() const noexcept { return frame_; }
  // The element the child was made under; null for a root.
  Element* Parent() const noexcept { return parent_; }

  // The named child, added when absent; stamped with the frame either way.
  Element& GetChild(std::string_view name, std::uint64_t frame);
  // The named child, added when absent; stamped with the current library context's frame count
  // when there is a context, else left as it was.
  Element* GetChild(std::string_view name);
  // Stamps the element as GetChild stamps a child.
  void StampFrame() noexcept;
  // Null when there is no such child.
  Element* FindChild(std::string_view name) const;
  std::size_t ChildCount() const noexcept { return children_.size(); }
  const ChildMap& Children() const noexcept { return children_; }
  // Visits the children in name order.
  template <class Visitor>
  void ForEachChild(Visitor&& visit) const {
    for (const auto& [name, child] : children_) visit(static_cast<const Element&>(*child));
  }

  // Takes the record under the key, destroying any earlier one.
  void SetRecord(std::uint64_t key, Record record);
  void* FindRecord(std::uint64_t key) const noexcept;

 private:
  // The tree's reader finds and adds children for the element.
  friend class ElementTreeView;
  Element& FindOrAddChild(std::string_view name);

  std::string name_;
  Element* parent_ = nullptr;
  std::uint64_t frame_ = 0;
  ChildMap children_;
  std::unordered_map<std::uint64_t, Record> records_;
};

}  // namespace quor::appcore
