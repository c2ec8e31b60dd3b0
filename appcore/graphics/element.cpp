// The UI element tree.
#include "appcore/graphics/element.h"

#include <imgui.h>

#include "appcore/graphics/element_tree_view.h"

namespace quor::appcore {

namespace {
void Destroy(Element::Record& record) noexcept {
  if (record.object != nullptr && record.destroy != nullptr) record.destroy(record.object);
  // The emptied record makes a second call on it do nothing.
  record = {};
}
}  // namespace

Element::~Element() {
  // Records go first, so their destroy functions run while the child elements still exist.
  for (auto& [key, record] : records_) Destroy(record);
  records_.clear();
  children_.clear();
}

// Both GetChild overloads come through here, and they differ only in how they stamp the result.
Element& Element::FindOrAddChild(std::string_view name) {
  const ElementTreeView view(*this);
  if (Element* found = view.FindChild(name)) return *found;
  Element& child = *view.ChildMap()
                        .emplace(std::string(name), std::make_unique<Element>(std::string(name)))
                        .first->second;
  // A new child has frame 0 until the caller stamps it.
  child.parent_ = this;
  return child;
}

Element& Element::GetChild(std::string_view name, std::uint64_t frame) {
  Element& child = FindOrAddChild(name);
  child.frame_ = frame;
  return child;
}

Element* Element::GetChild(std::string_view name) {
  Element& child = FindOrAddChild(name);
  child.StampFrame();
  return &child;
}

void Element::StampFrame() noexcept {
  // GetFrameCount reads the current context, so without one it must not be called.
  if (ImGui::GetCurrentContext() != nullptr) {
    frame_ = static_cast<std::uint64_t>(ImGui::GetFrameCount());
  }
}

Element* Element::FindChild(std::string_view name) const {
  return ElementTreeView(const_cast<Element&>(*this)).FindChild(name);
}

void Element::SetRecord(std::uint64_t key, Record record) {
  Record& slot = records_[key];
  // The new record is in place before the old object is destroyed, so a destroy function that
  // looks up this key finds the new object. The record passed in must not hold the object already
  // stored, because that object is destroyed here.
  Record old = slot;
  slot = record;
  Destroy(old);
}

void* Element::FindRecord(std::uint64_t key) const noexcept {
  const auto found = records_.find(key);
  return found == records_.end() ? nullptr : found->second.object;
}

}  // namespace quor::appcore
