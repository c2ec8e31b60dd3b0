// The window settings of a windowed run: the mode name as the window's names, the product icon
// from the resources, the hardware rendering candidates and the event handling mode.
//   appcore::GuiApplicationSettings settings = web::MakeGuiSettings("Installer", options,
//   resources);
#pragma once

#include <string>

#include "appcore/framework/resource_manager.h"
#include "appcore/graphics/gui_application.h"
#include "appcore/graphics/gui_context_settings.h"

namespace quor::shared::setup::web {
struct ProgramOptions;
}

namespace web {

// RGBA pixels of "product_icon.png" as the resources give it; no icon (empty pixels) when it is
// missing or cannot be decoded.
quor::appcore::GuiIcon DecodeProductIcon(quor::appcore::IResourceManager& resources);

quor::appcore::GuiApplicationSettings MakeGuiSettings(
    const std::string& modeName, const quor::shared::setup::web::ProgramOptions& options,
    quor::appcore::IResourceManager& resources);

}  // namespace web
