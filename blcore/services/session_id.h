// The platform's textual session identifier: client id and user id as 8 lowercase hex digits each,
// the session kind as 4, and a 16-character random part, joined by "-" (39 characters).
//   MakeSessionId(0x1a, 0x2b, 10) == L"0000001a-0000002b-000a-0000000000000000"
#pragma once

#include <cstdint>
#include <string>

namespace quor::blcore {

// The kind of guest sessions, whose random part comes from the configuration.
inline constexpr std::uint32_t kGuestSessionKind = 13;
// The kind of the sessions that asynchronous calls report back with.
inline constexpr std::uint32_t kAsyncSessionKind = 10;

// Kinds a, aa, ec00 and ecca end in sixteen zeros; the guest kind in the configured random part
// ("1111111111111111" when it is unset or not 16 characters long, the latter logged as an error);
// any other kind in 16 hex digits of a new uuid. A kind above 0xffff does not fit its group and
// throws the internal error.
std::wstring MakeSessionId(std::uint32_t clientId, std::uint32_t userId, std::uint32_t kind);
std::wstring MakeAsyncSessionId(std::uint32_t clientId, std::uint32_t userId);

}  // namespace quor::blcore
