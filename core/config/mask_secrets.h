// Secrets kept out of log lines: JSON values with their "password" members hidden, and texts
// (option values, environment variables, URLs) with their secrets masked.
#pragma once

#include <string>
#include <string_view>

#include "core/values/any_value.h"

namespace quor {

// The value with the value of every object member named "password", at any depth (inside arrays
// too), replaced by the text "***".
//   MaskSecrets({"login":"u","password":"p"}) -> {"login":"u","password":"***"}
AnyValue MaskSecrets(const AnyValue& value);

// True when a name says its value is a secret: it contains PASS, PWD, SECRET, TOKEN, KEY,
// CREDENTIAL, AUTH, COOKIE, SESSION or "парол" in any letter case (Latin and Cyrillic).
bool IsSecretName(std::wstring_view name) noexcept;

// A named text as a log line may show it. The whole text becomes "***" when the name is a secret
// name; otherwise, in each word of the text (words end at blanks, "," and ";"):
// - NAME=VALUE with a secret NAME (leading dashes ignored) keeps "NAME=" and shows "***";
// - after "--NAME" with a secret NAME, the next word is "***";
// - the user information of a URL, with a scheme ("http://u:pw@host") or without one
//   ("u:pw@host:1", "--proxy=u:pw@host"), becomes "***@host".
// The name may be empty (a text that is not named).
//   MaskSecretText(L"DB_PASS", L"x")                 == L"***"
//   MaskSecretText(L"proxy", L"http://u:pw@h:3128") == L"http://***@h:3128"
//   MaskSecretText(L"args", L"--token=t --mode a")  == L"--token=*** --mode a"
std::wstring MaskSecretText(std::wstring_view name, std::wstring_view text);

// A NAME=VALUE entry of an environment with its value masked as MaskSecretText masks a named
// text: wholly when the name is a secret name, else the secrets inside it (URL credentials,
// NAME=VALUE). An entry without "=" is masked as a text without a name. Bytes held as
// PathBytesToWide holds them (GetEnvironment) are shown as U+FFFD.
//   MaskEnvironmentEntry(L"API_TOKEN=a=b")            == L"API_TOKEN=***"
//   MaskEnvironmentEntry(L"http_proxy=http://u:p@h") == L"http_proxy=http://***@h"
std::wstring MaskEnvironmentEntry(std::wstring_view entry);

}  // namespace quor
