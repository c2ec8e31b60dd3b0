// Text forms of the tri-state boolean.
#include "core/text/tribool.h"

namespace quor {

// Converts the tri-state value to text and back; the first letters written here are among those
// the parser accepts, so each of the three values survives a round trip.
void ToString(Tribool value, Allocator<wchar_t>& out) {
  switch (value) {
    case Tribool::kTrue:
      out.Write(L"true", 4);
      break;
    case Tribool::kIndeterminate:
      out.Write(L"null", 4);
      break;
    default:
      out.Write(L"false", 5);
      break;
  }
}

Tribool DeStringify<Tribool>::FromString(const StringView& text) {
  if (!text.empty()) {
    switch (text.data()[0]) {
      case L'0':
      case L'F':
      case L'f':
        return Tribool::kFalse;
      case L'1':
      case L'T':
      case L't':
        return Tribool::kTrue;
      case L'N':
      case L'n':
        return Tribool::kIndeterminate;
      default:
        break;
    }
  }
  // Reached by empty text and by an unknown first character, such as L"yes".
  ThrowDeStringifyError(text, StringView(L"Tribool"));
}

}  // namespace quor
