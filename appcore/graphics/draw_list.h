// The frame callbacks the GUI frame loop calls every frame, after the frame queue's tasks, and the
// handler through which a view adds its own and removes them again when it goes away.
//   DrawListHandler handler(start.frame_context.draw_list);
//   handler.Add([&] { view.Draw(); });   // drawn every frame until `handler` is destroyed
#pragma once

#include <cstdint>
#include <vector>

#include "appcore/framework/unique_function.h"

namespace quor::appcore {

struct DrawCallback {
  std::uint64_t id = 0;
  std::uint64_t reserved = 0;
  UniqueFunction<void()> callback;
};

// Sorted by ascending id, which is the order of the calls; ids are never reused.
struct DrawList {
  std::uint64_t next_id = 0;
  std::vector<DrawCallback> callbacks;
};

// Used under the logic mutex (on the logic thread, or by the window thread inside a frame);
// a callback must not add or remove callbacks while the list is being called.
class DrawListHandler {
 public:
  explicit DrawListHandler(DrawList& list) noexcept : list_(list) {}
  DrawListHandler(const DrawListHandler&) = delete;
  DrawListHandler& operator=(const DrawListHandler&) = delete;
  // Removes the callbacks this handler added, and only those.
  ~DrawListHandler();

  // Returns the new callback's id.
  std::uint64_t Add(UniqueFunction<void()> callback);

 private:
  DrawList& list_;
  std::vector<std::uint64_t> ids_;
};

}  // namespace quor::appcore
