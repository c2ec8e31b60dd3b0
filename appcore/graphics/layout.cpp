// The layout state and the drawing scopes.
#include "appcore/graphics/layout.h"

#include <imgui_internal.h>

#include <cmath>
#include <deque>
#include <limits>

#include "appcore/graphics/viewport_window.h"

namespace quor::appcore::ui {

namespace {

// Keeps the layout state shared by containers and controls, and implements the scopes that change
// ImGui's cursor, clipping, disabled flag, vertices and draw channels. A container registers
// separators tagged with a level; an item raises the level while it is open and runs the list, and
// a separator acts only when the level matches. Draw layers use a second stack: ScopedLayerStack
// pushes an entry, ScopedLayers splits the window's draw list for it, and ScopedLayer picks a
// channel. Destructors pop the newest entry or undo the last change, so scopes must close in
// reverse order of opening.
constexpr float kNoClipExtent = 65535.0f;

// A deque keeps references to its other entries valid on push_back and pop_back, so a LayerSplit
// pointer holds until its own entry is popped.
std::deque<LayerSplit>& LayerStack() {
  static std::deque<LayerSplit> stack;
  return stack;
}

LayerSplit* TopLayerSplit() noexcept {
  std::deque<LayerSplit>& stack = LayerStack();
  return stack.empty() ? nullptr : &stack.back();
}

// With one OS window every library window shares its platform data: the OS window's focus.
bool HasFocus(ImGuiWindow* window) {
  const ImGuiContext& g = *GImGui;
  ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ViewportWindowRecord* record = FindViewportRecord(viewport);
  // Without a record or its window the OS focus is unknown, and the navigation window alone
  // decides.
  if (record != nullptr && record->Window != nullptr && !IsViewportFocused(viewport)) {
    return false;
  }
  return g.NavWindow != nullptr && ImGui::IsWindowChildOf(g.NavWindow, window, true);
}

// The level at which the next container's direct children draw.
std::int64_t ChildLevel() noexcept { return LayoutState::Get().level + 2; }

}  // namespace

LayoutState& LayoutState::Get() {
  static LayoutState state;
  return state;
}

ItemScope::ItemScope(LayoutState& state) noexcept
    : flags_(state.itemFlags),
      level_(state.level),
      before_(state.separatorsBefore),
      after_(state.separatorsAfter) {
  // Cleared once copied into flags_, so that items nested in this one do not inherit them.
  state.itemFlags = {};
  ++level_;
}

ItemScope::~ItemScope() { --level_; }

void ItemScope::RunSeparatorsBefore() const {
  // Separators compare the current level, so both run methods must be called while this scope is
  // still open.
  if (flags_.skipBefore) return;
  for (const Separator& separator : before_) separator();
}

void ItemScope::RunSeparatorsAfter() const {
  if (flags_.skipAfter) return;
  for (const Separator& separator : after_) separator();
}

ScopedSameLine::ScopedSameLine(const bool& horizontal) {
  if (!horizontal) return;
  // At level 0 the target is 2: the container's own item raises the level to 1 and a direct
  // child's to 2. The container itself (1) and grandchildren (3) do not match.
  const std::int64_t target = ChildLevel();
  LayoutState::Get().separatorsAfter.emplace_back([target] {
    if (LayoutState::Get().level == target) ImGui::SameLine(0.0f, -1.0f);
  });
  registered_ = true;
}

ScopedSameLine::~ScopedSameLine() {
  if (registered_) LayoutState::Get().separatorsAfter.pop_back();
}

ScopedSpacing::ScopedSpacing(const ImVec2& spacing) {
  // The capture takes 8 + 4 + 4 = 16 bytes, exactly Separator::kCaptureSize; one more field would
  // not compile. Register the gap after a ScopedSameLine, because SameLine sets the cursor anew
  // and would discard a gap added before it.
  struct Gap {
    std::int64_t target;
    float x;
    float y;
    void operator()() const {
      if (LayoutState::Get().level != target) return;
      const ImVec2 cursor = ImGui::GetCursorPos();
      ImGui::SetCursorPos(ImVec2(cursor.x + x, cursor.y + y));
    }
  };
  LayoutState::Get().separatorsAfter.emplace_back(Gap{ChildLevel(), spacing.x, spacing.y});
}

ScopedSpacing::~ScopedSpacing() { LayoutState::Get().separatorsAfter.pop_back(); }

ScopedLayoutDepth::ScopedLayoutDepth(const bool& on) noexcept : on_(on) {
  // Cancels the wrapper's own item: inside a container at level 1 the level drops to 0, the
  // wrapper raises it to 1, and its body's items run at 2, the container's target.
  if (on_) --LayoutState::Get().level;
}

ScopedLayoutDepth::~ScopedLayoutDepth() {
  if (on_) ++LayoutState::Get().level;
}

ScopedCursorPos::ScopedCursorPos(const ImVec2& position) : saved_(ImGui::GetCursorPos()) {
  ImGui::SetCursorPos(position);
}

ScopedCursorPos::~ScopedCursorPos() { ImGui::SetCursorPos(saved_); }

ScopedCursorShift::ScopedCursorShift(const ImVec2& offset) {
  const ImVec2 cursor = ImGui::GetCursorPos();
  ImGui::SetCursorPos(ImVec2(cursor.x + offset.x, cursor.y + offset.y));
}

ScopedNoClip::ScopedNoClip() {
  // The last argument, false, replaces the current clip rectangle instead of intersecting with it.
  ImGui::PushClipRect(ImVec2(-kNoClipExtent, -kNoClipExtent), ImVec2(kNoClipExtent, kNoClipExtent),
                      false);
}

ScopedNoClip::~ScopedNoClip() { ImGui::PopClipRect(); }

ScopedDisabledState::ScopedDisabledState(const int& state) {
  // BeginDisabled pushes an entry even for false, which is why the destructor calls EndDisabled
  // unconditionally.
  ImGui::BeginDisabled(state == kDisabledState);
}

ScopedDisabledState::~ScopedDisabledState() { ImGui::EndDisabled(); }

ScopedDisabled::ScopedDisabled(const bool& disabled) { ImGui::BeginDisabled(disabled); }

ScopedDisabled::~ScopedDisabled() { ImGui::EndDisabled(); }

// Remembers where the scope's vertices begin in this window's draw list; what goes to another
// list, such as a child window's, is not turned. The angle is held by reference and read at the
// end, so the float must outlive the scope.
ScopedRotation::ScopedRotation(const float& angle)
    : angle_(angle),
      draw_list_(ImGui::GetWindowDrawList()),
      first_vertex_(draw_list_->VtxBuffer.Size) {}

ScopedRotation::~ScopedRotation() {
  // Written so that an angle that is not a number does nothing too.
  if (!(angle_ > 0.0f)) return;
  ImVector<ImDrawVert>& vertices = draw_list_->VtxBuffer;
  if (vertices.Size <= first_vertex_) return;
  // The bounds start inverted so that the first vertex sets both corners.
  ImVec2 low(std::numeric_limits<float>::max(), std::numeric_limits<float>::max());
  ImVec2 high(std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest());
  for (int i = first_vertex_; i < vertices.Size; ++i) {
    const ImVec2& p = vertices[i].pos;
    low = ImMin(low, p);
    high = ImMax(high, p);
  }
  const ImVec2 centre((low.x + high.x) * 0.5f, (low.y + high.y) * 0.5f);
  const float s = std::sin(angle_);
  const float k = std::cos(angle_);
  // R·p − (R·c − c): the turn about the origin, moved back onto the centre.
  const ImVec2 shift(centre.x * k - centre.y * s - centre.x, centre.x * s + centre.y * k - centre.y);
  for (int i = first_vertex_; i < vertices.Size; ++i) {
    ImVec2& p = vertices[i].pos;
    // A quarter turn (s = 1, k = 0) about (10, 10) gives shift (-20, 0), so (12, 10) moves to (10,
    // 12): right becomes down, since y grows downwards.
    p = ImVec2(p.x * k - p.y * s - shift.x, p.x * s + p.y * k - shift.y);
  }
}

// Holds a reference to the caller's pointer and reads it only at the end, so the pointer variable
// must outlive the scope.
ScopedItemSize::ScopedItemSize(ImVec2*& size) : size_(size), start_(ImGui::GetCursorPos()) {}

ScopedItemSize::~ScopedItemSize() {
  const ImVec2 cursor = ImGui::GetCursorPos();
  ImVec2 measured(cursor.x - start_.x, cursor.y - start_.y);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (measured.x <= 0.0f) {
    // The content ended with a line break: measure up to the end of its last line, then break
    // the line again.
    ImGui::SameLine(0.0f, -1.0f);
    // Read between SameLine and NewLine, since SameLine restores the last line's size and NewLine
    // resets it. The width includes the item spacing SameLine adds; the height is the last line's,
    // which is the full height when the content is one group.
    measured.x = ImGui::GetCursorPos().x - start_.x;
    measured.y = window->DC.CurrLineSize.y;
    ImGui::NewLine();
  } else if (measured.y == 0.0f) {
    // The cursor is still on the starting line, so the height comes from the line in progress.
    measured.y = window->DC.CurrLineSize.y;
  }
  if (size_ != nullptr) *size_ = measured;
}

ScopedLayerStack::ScopedLayerStack(const std::uint64_t& count) {
  LayerStack().push_back(LayerSplit{count, 0, nullptr});
}

ScopedLayerStack::~ScopedLayerStack() { LayerStack().pop_back(); }

ScopedLayers::ScopedLayers() {
  LayerSplit* split = TopLayerSplit();
  // One layer needs no channels. drawList stays set after the merge, so an entry is split only
  // once.
  if (split == nullptr || split->count <= 1 || split->drawList != nullptr) return;
  split->drawList = ImGui::GetWindowDrawList();
  // The list's own splitter cannot nest, so nothing inside may split the same list with
  // ChannelsSplit.
  split->drawList->_Splitter.Split(split->drawList, static_cast<int>(split->count));
}

ScopedLayers::~ScopedLayers() {
  LayerSplit* split = TopLayerSplit();
  if (split == nullptr || split->drawList == nullptr) return;
  // The merge needs the split window to be current again, so the scope must end in the window it
  // began in.
  if (ImGui::GetWindowDrawList() == split->drawList) {
    split->drawList->_Splitter.Merge(split->drawList);
  }
}

ScopedLayer::ScopedLayer(const std::uint64_t& layer) : layer_(layer) {
  LayerSplit* split = TopLayerSplit();
  // When a check fails, drawing simply goes on in the channel already selected.
  if (split == nullptr || layer_ >= split->count || split->drawList == nullptr) return;
  if (ImGui::GetWindowDrawList() != split->drawList) return;
  // Merged back already: there is no such channel any more.
  if (layer_ >= static_cast<std::uint64_t>(split->drawList->_Splitter._Count)) return;
  split->current = layer_;
  split->drawList->_Splitter.SetCurrentChannel(split->drawList, static_cast<int>(layer_));
}

ScopedLayer::~ScopedLayer() {
  LayerSplit* split = TopLayerSplit();
  // With layer 2 opened inside layer 1, the inner scope resets current to 0; the outer then finds
  // 0 instead of 1 and has nothing to undo.
  if (split == nullptr || split->drawList == nullptr || split->current != layer_) return;
  if (ImGui::GetWindowDrawList() != split->drawList) return;
  if (split->drawList->_Splitter._Count <= 0) return;
  split->current = 0;
  split->drawList->_Splitter.SetCurrentChannel(split->drawList, 0);
}

bool IsWindowFocused(ImGuiWindow* window) {
  if (ImGui::GetCurrentContext() == nullptr) return false;
  if (window == nullptr) window = ImGui::GetCurrentWindowRead();
  if (window == nullptr) return false;
  if (HasFocus(window)) return true;
  // Back to front: the first window holding the focus decides.
  for (ImGuiWindow* candidate : GImGui->Windows) {
    // The first match returns even when the answer is false, so windows further to the front are
    // not asked.
    if (!HasFocus(candidate)) continue;
    // The library has no dock hierarchy: its two settings are the one without popups.
    return (candidate->Flags & ImGuiWindowFlags_Tooltip) != 0 ||
           ImGui::IsWindowChildOf(candidate, window, false) ||
           ImGui::IsWindowChildOf(candidate, window, true);
  }
  return false;
}

}  // namespace quor::appcore::ui
