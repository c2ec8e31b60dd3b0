// The window binder's 26 forwarding rows.
#include "uitest/window_binder.h"

#include "uitest/driver_controller.h"
#include "uitest/inspection_controller.h"

namespace quor::appcore {

namespace {
using Driver = UiTestingDriverController;
using Inspection = UiInspectionController;
}  // namespace

// Forwards events between two controllers by type alone. `Bind` subscribes to one event type and,
// inside the callback, emits another built from it on the same bus; the constructor lists the
// pairs, requests towards the inspection side and responses back to the driver. All the
// subscriptions sit in `connections_`, which the destructor empties.
template <class From, class To>
void UiTestingDriverWindowBinder::Bind() {
  // Both sides derive from the same record: `To{from}` copies its fields as they are.
  Subscribe<From>(connections_, [this](const From& from) { Emit(bus_, To{from}); });
}

// The bus is kept by reference and must outlive the binder. A new event needs a row of its own
// here; without it the Signal is emitted but never becomes the other side's Slot.
UiTestingDriverWindowBinder::UiTestingDriverWindowBinder(const AppContext& context)
    : bus_(context.event_bus), connections_(context.event_bus) {
  Bind<Driver::Signal::Click, Inspection::Slot::Click>();
  Bind<Driver::Signal::InputValue, Inspection::Slot::InputValue>();
  Bind<Driver::Signal::Clear, Inspection::Slot::Clear>();
  Bind<Driver::Signal::ScreenShot, Inspection::Slot::ScreenShot>();
  Bind<Driver::Signal::ElementScreenShot, Inspection::Slot::ElementScreenShot>();
  // The source and target sides change places for responses. Swapping them by mistake would
  // subscribe to the Slot and emit the Signal.
  Bind<Inspection::Signal::GenericResponse, Driver::Slot::GenericResponse>();
  Bind<Inspection::Signal::ScreenShotResponse, Driver::Slot::ScreenShotResponse>();
  Bind<Driver::Signal::WindowInfoRequest, Inspection::Slot::WindowInfoRequest>();
  Bind<Inspection::Signal::WindowInfoResponse, Driver::Slot::WindowInfoResponse>();
  Bind<Driver::Signal::WindowListRequest, Inspection::Slot::WindowListRequest>();
  Bind<Inspection::Signal::WindowListResponse, Driver::Slot::WindowListResponse>();
  Bind<Driver::Signal::WindowMoveRequest, Inspection::Slot::WindowMoveRequest>();
  Bind<Driver::Signal::FindElementsRequest, Inspection::Slot::FindElementsRequest>();
  Bind<Inspection::Signal::FindElementsResponse, Driver::Slot::FindElementsResponse>();
  Bind<Driver::Signal::GetElementTextRequest, Inspection::Slot::GetElementTextRequest>();
  Bind<Inspection::Signal::GetElementTextResponse, Driver::Slot::GetElementTextResponse>();
  Bind<Driver::Signal::GetElementRectRequest, Inspection::Slot::GetElementRectRequest>();
  Bind<Inspection::Signal::GetElementRectResponse, Driver::Slot::GetElementRectResponse>();
  Bind<Driver::Signal::GetElementEnabledRequest, Inspection::Slot::GetElementEnabledRequest>();
  Bind<Inspection::Signal::GetElementEnabledResponse, Driver::Slot::GetElementEnabledResponse>();
  Bind<Driver::Signal::GetElementIsCheckedRequest, Inspection::Slot::GetElementIsCheckedRequest>();
  Bind<Inspection::Signal::GetElementIsCheckedResponse,
       Driver::Slot::GetElementIsCheckedResponse>();
  Bind<Driver::Signal::ElementListRequest, Inspection::Slot::ElementListRequest>();
  Bind<Inspection::Signal::ElementListResponse, Driver::Slot::ElementListResponse>();
  Bind<Driver::Signal::KillRequest, Inspection::Slot::KillRequest>();
  Bind<Driver::Signal::ActionChainsRequest, Inspection::Slot::ActionChainsRequest>();
}

// The callbacks capture `this` and use `bus_` through it, so they are disconnected before the
// members go.
UiTestingDriverWindowBinder::~UiTestingDriverWindowBinder() { connections_.DisconnectAll(); }

}  // namespace quor::appcore
