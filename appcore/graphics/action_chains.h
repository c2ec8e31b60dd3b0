// The input-action chains a UI test plays: each chain is a list of key, pointer or pause items;
// the chains play side by side, all first items, then all second items, and so on.
//   ActionChains keys{{KeyInputAction{KeyInputAction::KeyDown, 'a'},
//                      KeyInputAction{KeyInputAction::KeyUp, 'a'}}};
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace quor::appcore {

struct KeyInputAction {
  enum Type : std::int32_t { KeyUp = 0, KeyDown = 1, Pause = 2 };
  std::int32_t type = KeyUp;
  // A Unicode code point; the WebDriver codes U+E000 and up name the other keys.
  std::int32_t value = 0;
  // Milliseconds, for Pause.
  std::int32_t duration = 0;
};

struct PointerInputAction {
  enum Type : std::int32_t { PointerMove = 0, PointerUp = 1, PointerDown = 2, Pause = 3 };
  std::int32_t type = PointerMove;
  // 0 left, 1 right, 2 middle.
  std::int32_t button = 0;
  // "pointer" moves by (x, y) from where the pointer is; otherwise the move goes to the item
  // `targetElementId`, then by (x, y).
  std::string origin;
  std::int32_t x = 0;
  std::int32_t y = 0;
  // Milliseconds, for Pause.
  std::int32_t duration = 0;
  // The item the origin names; 0 for none.
  std::uint32_t targetElementId = 0;
};

struct PauseAction {
  std::int32_t duration = 0;
};

using InputAction = std::variant<KeyInputAction, PointerInputAction, PauseAction>;

struct ActionChains {
  std::vector<InputAction> actions;
};

}  // namespace quor::appcore
