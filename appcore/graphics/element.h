// A node of the UI element tree: a name, children by name and owned per-type records, which the
// controls use to keep state between frames and UI tests read.
//   Element root("/");
//   Element& button = root.GetChild("ok", frame);   // made on first use
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quor::appcore {

class Element {
 public:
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
  std::uint64_t Frame() const noexcept { return frame_; }

  // The named child, added when absent; stamped with the frame either way.
  Element& GetChild(std::string_view name, std::uint64_t frame);
  // Null when there is no such child.
  Element* FindChild(std::string_view name) const;
  std::size_t ChildCount() const noexcept { return children_.size(); }
  // Visits the children in name order.
  template <class Visitor>
  void ForEachChild(Visitor&& visit) const {
    for (const auto& [name, child] : children_) visit(static_cast<const Element&>(*child));
  }

  // Takes the record under the key, destroying any earlier one.
  void SetRecord(std::uint64_t key, Record record);
  void* FindRecord(std::uint64_t key) const noexcept;

 private:
  std::string name_;
  std::uint64_t frame_ = 0;
  std::map<std::string, std::unique_ptr<Element>, std::less<>> children_;
  std::unordered_map<std::uint64_t, Record> records_;
};

}  // namespace quor::appcore
