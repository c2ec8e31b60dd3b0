// The process environment as the start-up log shows it: every variable's name, with the values
// that look secret masked.
//   DescribeEnvironment({L"LANG=C", L"API_TOKEN=abc", L"http_proxy=http://u:p@host:3128"})
//   == L"[ LANG=C, API_TOKEN=***, http_proxy=http://***@host:3128 ]"
#pragma once

#include <string>
#include <vector>

namespace web {

// The entries, each masked by quor::MaskEnvironmentEntry, as one list: "[ a, b ]", or "[]" when
// there are none.
std::wstring DescribeEnvironment(const std::vector<std::wstring>& entries);

}  // namespace web
