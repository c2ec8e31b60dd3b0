// The toolkit's shared layout state and its drawing scopes. A container registers a separator
// (same line, or a gap) that runs after each of its direct children; every control wraps its
// drawing in one item scope that runs the separators. The other scopes change one piece of the
// library's drawing state and put it back when they end, on every path out.
//   ui::ScopedSameLine row(horizontal);             // the container, before its item scope
//   ui::ItemScope item(ui::LayoutState::Get());
//   item.RunSeparatorsBefore();  ImGui::BeginGroup();  DrawChildren();  ImGui::EndGroup();
//   item.RunSeparatorsAfter();
#pragma once

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <new>
#include <type_traits>

struct ImGuiWindow;

namespace quor::appcore::ui {

// A callable without arguments whose capture (up to 16 bytes, trivially copyable) lives inside
// the object, so a list node is the only allocation of a registration.
class Separator {
 public:
  static constexpr std::size_t kCaptureSize = 16;
  static constexpr std::size_t kCaptureAlignment = alignof(std::int64_t);

  template <class F>
    requires(sizeof(F) <= kCaptureSize && alignof(F) <= kCaptureAlignment &&
             std::is_trivially_copyable_v<F> && std::is_invocable_v<const F&>)
  explicit Separator(const F& function) noexcept
      : call_([](const void* storage) { (*std::launder(static_cast<const F*>(storage)))(); }) {
    ::new (static_cast<void*>(storage_)) F(function);
  }

  void operator()() const { call_(storage_); }

 private:
  alignas(kCaptureAlignment) unsigned char storage_[kCaptureSize];
  void (*call_)(const void* storage);
};

using SeparatorList = std::list<Separator>;

// Flags for the next item only.
struct ItemFlags {
  bool skipBefore = false;
  bool skipAfter = false;
};

class LayoutState {
 public:
  // The process-wide state, made on first use.
  static LayoutState& Get();

  void SetItemFlags(ItemFlags flags) noexcept { itemFlags = flags; }

  // Run by every item before its drawing; nothing registers here.
  SeparatorList separatorsBefore;
  // Run by every item after its drawing, in registration order; used as a stack.
  SeparatorList separatorsAfter;
  // Item scopes open, less the open layout-depth scopes.
  std::int64_t level = 0;
  ItemFlags itemFlags;
};

// One control's drawing: takes the next item's flags and counts one level deeper.
class ItemScope {
 public:
  explicit ItemScope(LayoutState& state) noexcept;
  ItemScope(const ItemScope&) = delete;
  ItemScope& operator=(const ItemScope&) = delete;
  ~ItemScope();

  void RunSeparatorsBefore() const;
  void RunSeparatorsAfter() const;

 private:
  ItemFlags flags_;
  std::int64_t& level_;
  const SeparatorList& before_;
  const SeparatorList& after_;
};

// Puts the direct children of the container that opens next on one line.
class ScopedSameLine {
 public:
  explicit ScopedSameLine(const bool& horizontal);
  ScopedSameLine(const ScopedSameLine&) = delete;
  ScopedSameLine& operator=(const ScopedSameLine&) = delete;
  ~ScopedSameLine();

 private:
  bool registered_ = false;
};

// Moves the cursor by the spacing after every direct child of the container that opens next,
// the last one included.
class ScopedSpacing {
 public:
  explicit ScopedSpacing(const ImVec2& spacing);
  ScopedSpacing(const ScopedSpacing&) = delete;
  ScopedSpacing& operator=(const ScopedSpacing&) = delete;
  ~ScopedSpacing();
};

// When on, the items of a wrapper's body count as direct children of the wrapper's container.
class ScopedLayoutDepth {
 public:
  explicit ScopedLayoutDepth(const bool& on) noexcept;
  ScopedLayoutDepth(const ScopedLayoutDepth&) = delete;
  ScopedLayoutDepth& operator=(const ScopedLayoutDepth&) = delete;
  ~ScopedLayoutDepth();

 private:
  bool on_;
};

// Draws at the window-local position, then puts the cursor back.
class ScopedCursorPos {
 public:
  explicit ScopedCursorPos(const ImVec2& position);
  ScopedCursorPos(const ScopedCursorPos&) = delete;
  ScopedCursorPos& operator=(const ScopedCursorPos&) = delete;
  ~ScopedCursorPos();

 private:
  ImVec2 saved_;
};

// Moves the cursor by the offset; the move stays.
class ScopedCursorShift {
 public:
  explicit ScopedCursorShift(const ImVec2& offset);
};

// Lets the scope draw outside the window's clip rectangle (65535 pixels each way).
class ScopedNoClip {
 public:
  ScopedNoClip();
  ScopedNoClip(const ScopedNoClip&) = delete;
  ScopedNoClip& operator=(const ScopedNoClip&) = delete;
  ~ScopedNoClip();
};

// Disabled when the control's state is 2 (its disabled state).
class ScopedDisabledState {
 public:
  static constexpr int kDisabledState = 2;
  explicit ScopedDisabledState(const int& state);
  ScopedDisabledState(const ScopedDisabledState&) = delete;
  ScopedDisabledState& operator=(const ScopedDisabledState&) = delete;
  ~ScopedDisabledState();
};

class ScopedDisabled {
 public:
  explicit ScopedDisabled(const bool& disabled);
  ScopedDisabled(const ScopedDisabled&) = delete;
  ScopedDisabled& operator=(const ScopedDisabled&) = delete;
  ~ScopedDisabled();
};

// Turns what the scope drew around its centre by the angle in radians (clockwise as displayed);
// an angle that is not above 0 leaves it as drawn.
class ScopedRotation {
 public:
  explicit ScopedRotation(const float& angle);
  ScopedRotation(const ScopedRotation&) = delete;
  ScopedRotation& operator=(const ScopedRotation&) = delete;
  ~ScopedRotation();

 private:
  const float& angle_;
  ImDrawList* draw_list_;
  int first_vertex_;
};

// Writes the size the scope's content took through the caller's pointer (when not null).
class ScopedItemSize {
 public:
  explicit ScopedItemSize(ImVec2*& size);
  ScopedItemSize(const ScopedItemSize&) = delete;
  ScopedItemSize& operator=(const ScopedItemSize&) = delete;
  ~ScopedItemSize();

 private:
  ImVec2*& size_;
  ImVec2 start_;
};

// An entry of the layer stack: the draw-list channels of one split.
struct LayerSplit {
  std::uint64_t count = 0;
  // The layer drawn into; 0 at push.
  std::uint64_t current = 0;
  // The window draw list that was split; null until the first split.
  ImDrawList* drawList = nullptr;
};

// Pushes a layer split of that many layers for the scope.
class ScopedLayerStack {
 public:
  explicit ScopedLayerStack(const std::uint64_t& count);
  ScopedLayerStack(const ScopedLayerStack&) = delete;
  ScopedLayerStack& operator=(const ScopedLayerStack&) = delete;
  ~ScopedLayerStack();
};

// Splits the window draw list into the top split's layers, and merges them back, layer 0 at the
// bottom. Does nothing without a layer stack.
class ScopedLayers {
 public:
  ScopedLayers();
  ScopedLayers(const ScopedLayers&) = delete;
  ScopedLayers& operator=(const ScopedLayers&) = delete;
  ~ScopedLayers();
};

// Draws into layer k of the top split, then back into layer 0.
class ScopedLayer {
 public:
  explicit ScopedLayer(const std::uint64_t& layer);
  ScopedLayer(const ScopedLayer&) = delete;
  ScopedLayer& operator=(const ScopedLayer&) = delete;
  ~ScopedLayer();

 private:
  std::uint64_t layer_;
};

// Whether the window (null: the current one) or a window of its hierarchy holds the focus. With
// one OS window, a window holds it when the OS window is focused and the library's navigation
// window lies in its hierarchy, popups included; a tooltip holding it counts for every window.
bool IsWindowFocused(ImGuiWindow* window = nullptr);

}  // namespace quor::appcore::ui
