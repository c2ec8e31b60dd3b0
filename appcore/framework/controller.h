// A controller: an object of the application's logic that lives for the run; the one that serves
// the window is called once per frame.
#pragma once

namespace quor::appcore {

class IController {
 public:
  virtual ~IController() = default;
  // Once per frame, on the window thread under the logic mutex; windowless runs never call it.
  virtual void OnFrame() {}
};

// A binder: joins controllers that know only their own events by re-emitting one's events as
// the other's, for as long as it lives.
class IBinder {
 public:
  virtual ~IBinder() = default;
};

}  // namespace quor::appcore
