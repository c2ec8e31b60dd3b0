// The context stacks' error.
#include "appcore/graphics/context_stack.h"

#include <string>

#include "appcore/framework/api_misuse.h"
#include "core/text/format.h"

namespace quor::appcore::ui {

// `%1%` takes the tag's name: an empty FontCache stack gives "Не задан
// quor::appcore::ui::FontCache, стек пуст!".
void ThrowEmptyStack(std::string_view name) {
  std::string text;
  FormatAppend(text, "Не задан %1%, стек пуст!", name);
  throw ApiMisuse(text);
}

}  // namespace quor::appcore::ui
