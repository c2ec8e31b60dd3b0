// Environment expansion through the C library's wordexp, with command substitution refused.
#include "core/text/env_vars.h"

#include <wordexp.h>

#include <cwchar>

#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/format.h"
#include "core/text/stack_string.h"

namespace quor {

namespace {

constexpr wchar_t kExpansionError[] =
    L"Unable to perform env vars substitution in string \"%1%\". %2%";

const wchar_t* WordexpErrorText(int code) {
  switch (code) {
    case WRDE_NOSPACE:
      return L"Ran out of memory.";
    case WRDE_BADCHAR:
      return L"A metachar appears in the wrong place.";
    case WRDE_BADVAL:
      return L"Undefined var reference with WRDE_UNDEF.";
    case WRDE_CMDSUB:
      return L"Command substitution with WRDE_NOCMD.";
    case WRDE_SYNTAX:
      return L"Shell syntax error.";
    default:
      return L"Unknown error.";
  }
}

// Frees the expansion result when wordexp asks for it: after success and after running out of
// memory, on every path out.
class WordexpResult {
 public:
  ~WordexpResult() {
    if (owned) ::wordfree(&words);
  }
  wordexp_t words{};
  bool owned = false;
};

}  // namespace

std::wstring ExpandEnvVars(StringView text) {
  if (text.size() == static_cast<std::size_t>(-1))
    text = StringView(text.data(), text.data() ? std::wcslen(text.data()) : 0);
  if (text.empty()) return std::wstring();

  BinaryStackString<512> encoded;
  StlContainerAllocator<BinaryStackString<512>> window(encoded, 0);
  EncodeText<Encoding::FileSystem>(window, text, ExceptionThrowPolicy{});
  encoded.resize(window.end);

  // Never run commands from a text that may come from configuration or the user.
  WordexpResult result;
  const int code = ::wordexp(encoded.c_str(), &result.words, WRDE_NOCMD);
  result.owned = code == 0 || code == WRDE_NOSPACE;
  if (code != 0 || result.words.we_wordc == 0)
    throw Exception(Format(kExpansionError, text, WordexpErrorText(code)));

  std::wstring expanded;
  expanded.reserve(encoded.size());
  for (std::size_t i = 0; i < result.words.we_wordc; ++i) {
    if (i != 0) expanded.push_back(L' ');
    const char* word = result.words.we_wordv[i];
    StlContainerAllocator<std::wstring> out(expanded);
    StringWriter scope(out);
    DecodeText<Encoding::FileSystem>(out, BinaryStringView(word), ExceptionThrowPolicy{});
    scope.Add(out.end - out.start);
  }
  return expanded;
}

}  // namespace quor
