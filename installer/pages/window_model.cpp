// The window model.
#include "installer/pages/window_model.h"

#include "appcore/framework/event_bus.h"
#include "appcore/framework/events.h"
#include "appcore/graphics/texture.h"

namespace quor::shared::setup::web::installer {

Slide::Slide() = default;
Slide::Slide(std::wstring resource, std::string title, std::string info)
    : Resource(std::move(resource)), Title(std::move(title)), Info(std::move(info)) {}
Slide::Slide(Slide&&) noexcept = default;
Slide& Slide::operator=(Slide&&) noexcept = default;
Slide::~Slide() = default;

WindowModel::WindowModel(appcore::EventBus* bus) : CurrentSlide(Slides.begin()), Bus(bus) {}

WindowModel::~WindowModel() = default;

RedrawScope::~RedrawScope() {
  if (bus_ == nullptr) return;
  try {
    appcore::Emit(*bus_, appcore::Events::System::RedrawUiEvent{});
  } catch (...) {
    // Only making the bus's list can fail (out of memory); the controller's ticker asks for a
    // frame soon anyway, and a destructor that may run during unwinding must not throw.
  }
}

}  // namespace quor::shared::setup::web::installer
