// The record of a presented frame's draw data.
#include "appcore/graphics/draw_data_record.h"

#include <cstring>

namespace quor::appcore {
namespace {

// Decides whether a frame would draw the same as the one recorded, and replaces the record when
// asked. Matches works from cheap to costly: the display values and list count first, then each
// list's commands, and last its index and vertex bytes. Assign copies the fields Matches compares,
// so a field that affects drawing has to be added to both.
static_assert(sizeof(ImDrawVert) == sizeof(ImVec2) * 2 + sizeof(ImU32),
              "vertices are compared bytewise: they must have no padding");

bool Same(ImVec2 a, ImVec2 b) noexcept { return a.x == b.x && a.y == b.y; }
bool Same(const ImVec4& a, const ImVec4& b) noexcept {
  return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

template <class T>
bool SameBytes(const std::vector<T>& kept, const ImVector<T>& now) noexcept {
  // The sizes are compared first, so memcmp never reads past the shorter array. Empty arrays skip
  // it because their data pointers may be null, which memcmp must not be given even for zero
  // bytes.
  return kept.size() == static_cast<std::size_t>(now.Size) &&
         (kept.empty() || std::memcmp(kept.data(), now.Data, kept.size() * sizeof(T)) == 0);
}

}  // namespace

bool DrawDataRecord::Matches(const ImDrawData& data) const noexcept {
  if (!valid_ || !data.Valid || !Same(data.DisplayPos, display_pos_) ||
      !Same(data.DisplaySize, display_size_) || !Same(data.FramebufferScale, framebuffer_scale_) ||
      static_cast<std::size_t>(data.CmdListsCount) != lists_.size()) {
    return false;
  }
  for (std::size_t i = 0; i < lists_.size(); ++i) {
    const ImDrawList& now = *data.CmdLists[i];
    const List& kept = lists_[i];
    if (kept.commands.size() != static_cast<std::size_t>(now.CmdBuffer.Size)) return false;
    for (std::size_t c = 0; c < kept.commands.size(); ++c) {
      const ImDrawCmd& command = now.CmdBuffer[static_cast<int>(c)];
      const Command& same = kept.commands[c];
      // A texture is compared by its id, not by its pixels.
      if (command.UserCallback != nullptr || !Same(command.ClipRect, same.clip) ||
          command.TextureId != same.texture || command.VtxOffset != same.vertex_offset ||
          command.IdxOffset != same.index_offset || command.ElemCount != same.element_count) {
        return false;
      }
    }
    if (!SameBytes(kept.indices, now.IdxBuffer) || !SameBytes(kept.vertices, now.VtxBuffer)) {
      return false;
    }
  }
  return true;
}

void DrawDataRecord::Assign(const ImDrawData& data) {
  valid_ = data.Valid;
  display_pos_ = data.DisplayPos;
  display_size_ = data.DisplaySize;
  framebuffer_scale_ = data.FramebufferScale;
  // Lists that survive the resize keep their vectors, and clear and assign keep the capacity of
  // those, so frames of similar size are copied with few allocations.
  lists_.resize(static_cast<std::size_t>(data.CmdListsCount));
  for (std::size_t i = 0; i < lists_.size(); ++i) {
    const ImDrawList& now = *data.CmdLists[i];
    List& kept = lists_[i];
    kept.commands.clear();
    for (const ImDrawCmd& command : now.CmdBuffer) {
      kept.commands.push_back(Command{command.ClipRect, command.TextureId, command.VtxOffset,
                                      command.IdxOffset, command.ElemCount});
    }
    kept.vertices.assign(now.VtxBuffer.begin(), now.VtxBuffer.end());
    kept.indices.assign(now.IdxBuffer.begin(), now.IdxBuffer.end());
  }
}

void DrawDataRecord::Clear() noexcept {
  // This flag alone makes Matches fail; dropping the lists also frees their copies.
  valid_ = false;
  lists_.clear();
}

}  // namespace quor::appcore
