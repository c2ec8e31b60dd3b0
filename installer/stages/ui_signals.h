// The window's signals that the pipelines answer.
#pragma once

#include "rpc/internet_proxy.h"

namespace quor::shared::setup::web::UI::Signal {

// A proxy choice applied in the window; the run's downloads go through it.
struct SetProxySettings {
  communication::InternetProxy proxy;
};

}  // namespace quor::shared::setup::web::UI::Signal
