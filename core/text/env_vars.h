// Expansion of environment variables and shell words in a path or command text. Commands are
// never run: a command substitution is refused.
#pragma once

#include <string>

#include "core/text/string_view.h"

namespace quor {

// Variables substituted (an undefined one expands to nothing), quotes and escapes removed, words
// joined by one blank. A view whose size is the largest size_t is NUL-terminated and counted.
// Failures throw quor::Exception "Unable to perform env vars substitution in string ...".
//   ExpandEnvVars(L"$HOME/a   b") == L"/home/u/a b";  ExpandEnvVars(L"'a  b'") == L"a  b"
std::wstring ExpandEnvVars(StringView text);

}  // namespace quor
