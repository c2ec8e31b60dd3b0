// Text of the system as the informers show it: UTF-8 decoded with '?' for every invalid sequence,
// so that an odd byte in a file, a name or a command's output never ends a collection.
#pragma once

#include <string>
#include <string_view>

#include "core/text/encoding.h"

namespace quor::appcore::informers::detail {

//   DecodeUtf8Replacing("a\xFF") == L"a?"
inline std::wstring DecodeUtf8Replacing(std::string_view bytes) {
  return DecodeToString<Encoding::Utf8>(BinaryStringView(bytes.data(), bytes.size()),
                                        quor::detail::BaseReplacePolicy<wchar_t>(L'?'));
}

}  // namespace quor::appcore::informers::detail
