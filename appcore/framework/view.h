// A view: what a controller of the window owns and calls once per frame to draw its part.
#pragma once

namespace quor::appcore {

class IView {
 public:
  virtual ~IView() = default;
  // Once per frame, on the window thread inside the frame.
  virtual void Draw() = 0;
};

}  // namespace quor::appcore
