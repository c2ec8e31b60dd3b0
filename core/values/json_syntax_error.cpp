// The JSON reader's error text read back into a place in the text.
#include "core/values/json_syntax_error.h"

#include <algorithm>

namespace quor {

std::optional<JsonSyntaxError> FindJsonSyntaxError(const std::wstring& text,
                                                   const std::wstring& error) {
  // The reader quotes the whole text, then the position and the reason:
  // 'Строка "<text>" в позиции <position> не соответствует ...:\n<reason>'.
  const std::wstring head = L"Строка \"" + text + L"\" в позиции ";
  if (error.compare(0, head.size(), head) != 0) return std::nullopt;
  std::size_t at = head.size();
  std::size_t position = 0;
  const std::size_t digits = at;
  for (; at < error.size() && error[at] >= L'0' && error[at] <= L'9' && at - digits < 19; ++at) {
    position = position * 10 + static_cast<std::size_t>(error[at] - L'0');
  }
  const std::size_t reasonMark = error.find(L":\n", at);
  if (at == digits || reasonMark == std::wstring::npos) return std::nullopt;
  position = std::min(position, text.size());
  const std::size_t lineStart =
      position == 0 ? std::wstring::npos : text.rfind(L'\n', position - 1);
  JsonSyntaxError place;
  place.position = position;
  place.line = 1 + static_cast<std::size_t>(
                       std::count(text.begin(), text.begin() + static_cast<long>(position), L'\n'));
  place.column = position - (lineStart == std::wstring::npos ? 0 : lineStart + 1) + 1;
  place.reason = error.substr(reasonMark + 2);
  return place;
}

}  // namespace quor
