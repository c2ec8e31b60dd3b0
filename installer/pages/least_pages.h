// The size of the frame's content zone, the area every page draws in.
#pragma once

namespace quor::shared::setup::web::installer::pages {

inline constexpr float kContentWidth = 560;
inline constexpr float kContentHeight = 480;

}  // namespace quor::shared::setup::web::installer::pages
