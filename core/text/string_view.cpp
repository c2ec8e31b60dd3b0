// Out-of-line bounds errors of the text and array views.
#include "core/text/string_view.h"

#include "core/text/exception.h"

namespace quor::detail {

void ThrowViewError(const wchar_t* details) { throw Exception(std::wstring(details)); }

}  // namespace quor::detail
