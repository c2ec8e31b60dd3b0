// The process environment as the start-up log shows it: every variable's name, with the values
// that look secret masked.
//   DescribeEnvironment({L"LANG=C", L"API_TOKEN=abc", L"http_proxy=http://u:p@host:3128"})
//   == L"[ LANG=C, API_TOKEN=***, http_proxy=http://***@host:3128 ]"
#pragma once

#include <string>
#include <vector>

namespace web {

// A NAME=VALUE entry with its value masked as quor::MaskSecretText masks a named text: wholly
// when the name is a secret name, else the secrets inside it (URL credentials, NAME=VALUE).
std::wstring MaskEnvironmentEntry(const std::wstring& entry);

// The masked entries as one list: "[ a, b ]", or "[]" when there are none.
std::wstring DescribeEnvironment(const std::vector<std::wstring>& entries);

}  // namespace web
