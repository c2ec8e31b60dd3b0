// The element scopes.
#include "appcore/graphics/element_scope.h"

namespace quor::appcore::ui {

namespace {
// Each scope saves this pointer and puts it back when it ends, so scopes must end in the reverse
// order of their start.
Element* current_element = nullptr;
}  // namespace

Element* CurrentElement() noexcept { return current_element; }

ScopedElementRoot::ScopedElementRoot(Element*& root) noexcept : saved_(current_element) {
  // A null root is stored too, which turns the element scopes inside it into no-ops.
  current_element = root;
  if (root != nullptr) root->StampFrame();
}

ScopedElementRoot::~ScopedElementRoot() { current_element = saved_; }

ScopedElement::ScopedElement(std::string_view name, Element** entered) : saved_(current_element) {
  if (current_element == nullptr) return;
  Element* child = current_element->GetChild(name);
  current_element = child;
  if (entered != nullptr) *entered = child;
}

ScopedElement::~ScopedElement() { current_element = saved_; }

}  // namespace quor::appcore::ui
