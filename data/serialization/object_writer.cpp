// The one body of WriteDecimal that every object writer inherits.
#include "core/runtime/object_writer.h"

#include "core/text/stack_string.h"
#include "core/values/decimal.h"

namespace quor {

void WriteDecimalAsNumberText(IObjectWriter& writer, const Decimal& value) {
  StackString<64> text;
  StlContainerAllocator<StackString<64>> window(text, 0);
  writer.WriteNumberText(value.ToString(window));
}

}  // namespace quor
