// Joins the UI-testing driver and the UI-inspection controller, which know only their own events:
// each driver request Signal is re-emitted as the inspection controller's Slot, each inspection
// Signal as the driver's response Slot, with a copy of the payload, inside the same emission.
//   UiTestingDriverWindowBinder binder(context);   // before the two controllers
#pragma once

#include "appcore/framework/application.h"
#include "appcore/framework/controller.h"
#include "appcore/framework/event_bus.h"

namespace quor::appcore {

class UiTestingDriverWindowBinder : public IBinder {
 public:
  explicit UiTestingDriverWindowBinder(const AppContext& context);
  ~UiTestingDriverWindowBinder() override;
  UiTestingDriverWindowBinder(const UiTestingDriverWindowBinder&) = delete;
  UiTestingDriverWindowBinder& operator=(const UiTestingDriverWindowBinder&) = delete;

 private:
  template <class From, class To>
  void Bind();

  EventBus& bus_;
  ScopedConnections connections_;
};

}  // namespace quor::appcore
