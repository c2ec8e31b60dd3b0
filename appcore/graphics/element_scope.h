// Moving through the element tree while drawing: the root scope makes the GUI's root element
// current for a frame, and each control enters its named child for the time it draws. Outside a
// root scope there is no current element and the element scopes do nothing.
//   ui::ScopedElementRoot root(root_pointer);
//   {
//     ui::ScopedElement button("Button", &entered);   // entered = the child, made on first use
//     DrawButton();
//   }
#pragma once

#include <string_view>

#include "appcore/graphics/element.h"

namespace quor::appcore::ui {

// The process-wide current element; null outside the drawing of a root.
Element* CurrentElement() noexcept;

class ScopedElementRoot {
 public:
  // Makes the root current and stamps it with the library context's frame count, if any.
  explicit ScopedElementRoot(Element*& root) noexcept;
  ScopedElementRoot(const ScopedElementRoot&) = delete;
  ScopedElementRoot& operator=(const ScopedElementRoot&) = delete;
  ~ScopedElementRoot();

 private:
  Element* saved_;
};

class ScopedElement {
 public:
  // Enters the current element's child of that name (storing it through entered, when given);
  // without a current element changes nothing and stores nothing.
  explicit ScopedElement(std::string_view name, Element** entered = nullptr);
  ScopedElement(const ScopedElement&) = delete;
  ScopedElement& operator=(const ScopedElement&) = delete;
  ~ScopedElement();

 private:
  Element* saved_;
};

}  // namespace quor::appcore::ui
