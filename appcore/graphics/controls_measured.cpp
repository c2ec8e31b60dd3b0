// The measured child region.
#include "appcore/graphics/controls_measured.h"

#include <imgui_internal.h>

#include <cmath>

#include "appcore/graphics/controls_detail.h"
#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/element_scope.h"
#include "appcore/graphics/layout.h"

namespace quor::appcore::ui {

namespace {

// Unordered comparisons count as a difference, so a NaN size is reported rather than kept.
bool Differs(ImVec2 a, ImVec2 b) { return !(a.x == b.x) || !(a.y == b.y); }

// BeginChild and EndChild have to be paired even when BeginChild returns false, so EndChild sits
// in the destructor and runs on the early return in DrawMeasured too. Copying is deleted because a
// copy would end the child twice.
class ChildWindowScope {
 public:
  ChildWindowScope(std::string_view name, ImVec2 size)
      : visible_(ImGui::BeginChild(ImGui::GetID(name.data(), name.data() + name.size()), size, true,
                                   kRegionWindowFlags)) {}
  ChildWindowScope(const ChildWindowScope&) = delete;
  ChildWindowScope& operator=(const ChildWindowScope&) = delete;
  ~ChildWindowScope() { ImGui::EndChild(); }

  bool visible() const noexcept { return visible_; }

 private:
  bool visible_;
};

// Caps each axis first and rounds up second: a width of 120.2 with a cap of 100 draws 100, and
// without a cap 121. A zero size passes through as zero, which BeginChild reads as the free space.
ImVec2 DrawnSize(const MeasuredChildDescriptor& d) {
  ImVec2 size = d.size;
  if (d.maxSize) {
    // A NaN size stays NaN: it is reported, not hidden by the cap.
    if (size.x > d.maxSize->x) size.x = d.maxSize->x;
    if (size.y > d.maxSize->y) size.y = d.maxSize->y;
  }
  return ImVec2(std::ceil(size.x), std::ceil(size.y));
}

void DrawMeasured(const MeasuredChildDescriptor& d, Body body) {
  const ImVec2 rounded = DrawnSize(d);
  detail::ItemGroup([&] {
    NamedContainer({.position = ImGui::GetCursorPos(),
                    .name = d.name,
                    .nested = true,
                    .skipBefore = true,
                    .skipAfter = true},
                   [&] {
                     ChildWindowScope child(d.name, rounded);
                     // Leaves before the comparison below: nothing was laid out, so a report from
                     // here would make the page store (0, 0) in place of its content's size.
                     if (!child.visible()) return;
                     if (Element* element = CurrentElement()) {
                       // What the UI tests read of a region, as the click areas record it.
                       ElementState& state = ControlStateMap::TryEmplace(*element);
                       state.globalPosition = ImGui::GetCursorScreenPos();
                       state.size = ImGui::GetContentRegionMax();
                       state.SetText(d.name);
                       state.state = LastItemState();
                       state.buttonFlags = DefaultButtonFlags;
                     }
                     // MeasuredContainer fills this through the pointer, so it holds the body's
                     // size once that call has returned and not before.
                     ImVec2 measured(0.0f, 0.0f);
                     MeasuredContainer({.position = ImVec2(0.0f, 0.0f),
                                        .size = &measured,
                                        .nested = true,
                                        .skipBefore = true,
                                        .skipAfter = true},
                                       body);
                     // Compares with the size as given, not with the rounded one. Content 120.3
                     // wide is stored as 120.3 and drawn at 121; measured against 121 it would
                     // differ again in every frame.
                     if (Differs(measured, d.size) && !d.onSizeChanged.IsEmpty())
                       d.onSizeChanged(measured, d.size);
                   });
  });
}

}  // namespace

void MeasuredChild(const MeasuredChildDescriptor& d, Body body) {
  if (d.shift) {
    ScopedCursorShift shift(*d.shift);
    DrawMeasured(d, body);
    return;
  }
  if (d.position) {
    ScopedCursorPos at(*d.position);
    DrawMeasured(d, body);
    return;
  }
  if (d.alignment) {
    const ImVec2 max = ImGui::GetContentRegionMax();
    const ImVec2 rounded = DrawnSize(d);
    // Uses the rounded size, the one the child is really drawn at. With 400 available, a width of
    // 99.5 and a factor of 0.5, the region starts at (400 − 100) × 0.5 = 150.
    ScopedCursorPos at(
        ImVec2((max.x - rounded.x) * d.alignment->x, (max.y - rounded.y) * d.alignment->y));
    DrawMeasured(d, body);
    return;
  }
  DrawMeasured(d, body);
}

}  // namespace quor::appcore::ui
