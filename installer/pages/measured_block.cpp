// The pages' measured blocks.
#include "installer/pages/measured_block.h"

#include <string>

#include "appcore/graphics/gui_context.h"

namespace quor::shared::setup::web::installer::pages {

// Keeps block sizes by name in the page fields; a store replaces the earlier size and, given a GUI
// context, raises its request flag; without one, only the size is kept.
ImVec2 StoredSize(const PageContext& context, std::string_view name) {
  return context.Fields->MeasuredSize(name);
}

void StoreSize(const PageContext& context, std::string_view name, ImVec2 measured) {
  context.Fields->MeasuredSizes.insert_or_assign(std::string(name), measured);
  if (context.Gui != nullptr) context.Gui->SetRequestFlag(1);
}

}  // namespace quor::shared::setup::web::installer::pages
