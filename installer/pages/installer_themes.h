// The installer window's four colour themes: one table of design tokens each, built on the first
// call of its builder and kept for the whole process. The window view makes the table of the
// model's theme id the current theme of every frame.
//   ui::ContextStack<ui::ThemeRef>::Scope theme(InstallerTheme(model.theme));
#pragma once

#include <cstdint>

#include "appcore/graphics/theme.h"

namespace quor::shared::setup::web::installer {

enum InstallerThemeId : std::int32_t {
  kLightTheme = 0,
  kLargeDarkTheme = 1,
  kPurpleTheme = 2,
  kMorwentTheme = 3,
};

// Each returns its theme, built by the first call (a call that throws leaves nothing built and
// the next call tries again); later calls return the same object.
const appcore::ui::Theme* MakeLightTheme();
const appcore::ui::Theme* MakeLargeDarkTheme();
const appcore::ui::Theme* MakePurpleTheme();
const appcore::ui::Theme* MakeMorwentTheme();

// The theme of the id; an id outside 0 to 3 gives LIGHT.
const appcore::ui::Theme* InstallerTheme(std::int32_t id);

}  // namespace quor::shared::setup::web::installer
