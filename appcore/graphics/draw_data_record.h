// A copy of what one frame's draw data puts on screen: the display rectangle and scale and, per
// draw list, its commands, vertices and indices. The frame loop keeps the record of the frame it
// presented last, so that a frame drawing the same again is neither rendered nor swapped.
//   DrawDataRecord shown;
//   if (!shown.Matches(*data)) { shown.Assign(*data); Render(data); Present(); }
#pragma once

#include <imgui.h>

#include <vector>

namespace quor::appcore {

class DrawDataRecord {
 public:
  // True when the draw data draws exactly what the record holds. Never true for an empty record,
  // nor for data whose commands call back into the application (the callback may draw anything).
  bool Matches(const ImDrawData& data) const noexcept;
  // Makes the record a copy of the draw data.
  void Assign(const ImDrawData& data);
  // Empties the record: nothing matches it until the next Assign.
  void Clear() noexcept;

 private:
  struct Command {
    ImVec4 clip;
    ImTextureID texture;
    unsigned int vertex_offset;
    unsigned int index_offset;
    unsigned int element_count;
  };
  struct List {
    std::vector<Command> commands;
    std::vector<ImDrawVert> vertices;
    std::vector<ImDrawIdx> indices;
  };

  bool valid_ = false;
  ImVec2 display_pos_;
  ImVec2 display_size_;
  ImVec2 framebuffer_scale_;
  std::vector<List> lists_;
};

}  // namespace quor::appcore
