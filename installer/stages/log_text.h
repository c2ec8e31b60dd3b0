// How the update client's log lines show bytes and addresses.
#pragma once

#include <string>
#include <string_view>

namespace quor::shared::setup::web {

// UTF-8 bytes as wide text, '?' for every byte that does not decode.
std::wstring DecodeLossy(std::string_view bytes);
// An address as a log line may show it: decoded, user information masked ("https://***@host").
std::wstring ShownAddress(std::string_view address);

}  // namespace quor::shared::setup::web
