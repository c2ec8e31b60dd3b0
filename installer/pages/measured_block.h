// The pages' blocks sized to their content: the size a block measured is kept in the page fields
// under the block's name, and storing a new one asks for one more frame, in which the block is
// drawn at that size.
//   ui::MeasuredChild({.name = kName, .size = pages::StoredSize(context, kName),
//                      .onSizeChanged = [&](ImVec2 m, ImVec2) { pages::StoreSize(context, kName,
//                      m); }},
//                     body);
#pragma once

#include <imgui.h>

#include <string_view>

#include "installer/pages/page_context.h"

namespace quor::shared::setup::web::installer::pages {

// (0, 0) until the block first measured itself.
ImVec2 StoredSize(const PageContext& context, std::string_view name);
// Stores the size and raises the GUI context's request flag.
void StoreSize(const PageContext& context, std::string_view name, ImVec2 measured);

}  // namespace quor::shared::setup::web::installer::pages
