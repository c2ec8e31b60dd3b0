// The welcome page's vertical layout and what it depends on: worked out when one of its inputs
// changes, not every frame. The page keeps it in its fields; a frame with the same inputs reuses
// it.
//   const WelcomeLayout& layout = fields.WelcomeCache.Get(WelcomeLayoutInputsOf(model, room));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quor::shared::setup::web::installer::pages {

// The page's vertical spacing: the roomy one, and the compact one, the least each part of the
// column gives to blocks that would not fit above the install path otherwise.
struct WelcomeSpacing {
  float titleShift;     // of the title, which it moves twice: its item, then its text
  float afterTitle;     // between the title and the first block
  float featureHeight;  // of a feature card; the rows stand 8 px apart
  float blockGap;       // between the feature grid, the install-type row and the options
  float optionsShift;   // above the first option, after the gap
  float optionGap;      // between two options

  bool operator==(const WelcomeSpacing&) const = default;
};
inline constexpr WelcomeSpacing kWelcomeSpacing{47.0f, 23.0f, 54.0f, 12.0f, 15.0f, 14.0f};
inline constexpr WelcomeSpacing kCompactWelcomeSpacing{15.0f, 16.0f, 48.0f, 8.0f, 12.0f, 8.0f};

// Everything the layout is worked out from: the model's texts in the window's language (the title,
// the features', both install types' icons and texts), the room the window's size leaves for the
// title and the blocks, the options shown, and the fonts that measure the texts.
struct WelcomeLayoutInputs {
  float room = 0.0f;
  std::string title;
  std::vector<std::string> features;
  // Icon, primary and secondary text of the left, then the right install type; empty unless both
  // are given.
  std::vector<std::string> installTypes;
  int options = 0;
  // The feature cards' font as the theme and the display's scale give it.
  std::string featureFamily;
  std::uint8_t featureSize = 0;
  std::uint16_t featureWeight = 0;
  float featureScaling = 0.0f;
  // The frame's font cache and the generation of the text measures (a font build changes it).
  const void* fonts = nullptr;
  std::uint64_t measures = 0;

  bool operator==(const WelcomeLayoutInputs&) const = default;
};

// The layout worked out from the inputs: the spacing, the feature grid's rows and the install-type
// row's height in it (0 without that row), and the blocks' height from the first block's top to
// the last option's bottom.
struct WelcomeLayout {
  WelcomeSpacing spacing = kWelcomeSpacing;
  std::vector<float> featureRows;
  float installTypeRow = 0.0f;
  float blocks = 0.0f;

  bool operator==(const WelcomeLayout&) const = default;
};

// Works the layout out afresh (welcome_page.cpp). Inside a frame: it measures the texts.
WelcomeLayout ComputeWelcomeLayout(const WelcomeLayoutInputs& inputs);

// The layout of the last inputs, worked out again only when they differ.
class WelcomeLayoutCache {
 public:
  // The layout for the inputs; valid until the next call.
  const WelcomeLayout& Get(const WelcomeLayoutInputs& inputs);
  // How many times a layout was worked out.
  std::uint64_t Computations() const noexcept { return computations_; }

 private:
  std::optional<WelcomeLayoutInputs> inputs_;
  WelcomeLayout layout_;
  std::uint64_t computations_ = 0;
};

}  // namespace quor::shared::setup::web::installer::pages
