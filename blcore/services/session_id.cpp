/*
 * Builds session identifiers in two steps: a prefix of hex groups from the client, user and kind,
 * then a tail chosen by the kind. The tail is constant, configured or random, so equal arguments
 * give different identifiers only where it comes from a new uuid.
 */
#include "blcore/services/session_id.h"

#include <cwchar>

#include "core/config/config.h"
#include "core/log/log.h"
#include "core/text/internal_error.h"
#include "core/text/uuid.h"

namespace quor::blcore {
namespace {

constexpr wchar_t kGuestRandomPartParameter[] = L"Аутентификация.Anonymous.SessionRandomPart";
constexpr std::size_t kRandomPartLength = 16;
constexpr std::size_t kSessionIdLength = 39;

std::wstring GuestRandomPart() {
  std::wstring configured = Config::Instance().GetStringOrEmpty(kGuestRandomPartParameter);
  // Only the length is checked; the 16 characters themselves are taken as they are.
  if (configured.size() == kRandomPartLength) return configured;
  if (!configured.empty()) {
    log::LogError(L"Случайная часть гостевой сессии '%1%' не соответствует формату", configured);
  }
  return L"1111111111111111";
}

}  // namespace

std::wstring MakeSessionId(std::uint32_t clientId, std::uint32_t userId, std::uint32_t kind) {
  // %04x sets only a minimum width: 0x10000 would print five digits and make the identifier 40
  // characters long.
  if (kind > 0xffff) {
    ThrowInternalError(-1, L"Тип сессии " + std::to_wstring(kind) +
                               L" не помещается в идентификатор сессии");
  }
  wchar_t buffer[kSessionIdLength + 1];
  const int prefix = std::swprintf(buffer, sizeof buffer / sizeof *buffer, L"%08x-%08x-%04x-",
                                   clientId, userId, kind);
  // The prefix has 8+1+8+1+4+1 = 23 characters; the 16 of the tail bring it to 39.
  std::wstring id(buffer, static_cast<std::size_t>(prefix));
  switch (kind) {
    case 0xa:
    case 0xaa:
    case 0xec00:
    case 0xecca:
      id.append(kRandomPartLength, L'0');
      break;
    case kGuestSessionKind:
      id += GuestRandomPart();
      break;
    default:
      id += ToCompactWString(GenerateRandomUuid()).substr(0, kRandomPartLength);
      break;
  }
  return id;
}

std::wstring MakeAsyncSessionId(std::uint32_t clientId, std::uint32_t userId) {
  // Kind 10 is 0xa, so the tail is zeros and equal ids give equal identifiers.
  return MakeSessionId(clientId, userId, kAsyncSessionKind);
}

}  // namespace quor::blcore
