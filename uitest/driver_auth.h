// Only the driver a UI-testing run was started for may drive it. The run makes a random token and
// leaves it, in hex, in "uitest.token" inside its private log folder, where the driver (started by
// the same user) reads it. Every connection attempt sends a fresh nonce in the handshake header
// "X-Quor-UiTest-Nonce"; the driver proves itself with "X-Quor-UiTest-Proof", the hex
// HMAC-SHA256 of the nonce's hex text keyed with the token's 32 bytes.
//   (driver side) proof = hmac.new(bytes.fromhex(token), nonce.encode(), sha256).hexdigest()
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quor::appcore {

inline constexpr const char* kUiTestingNonceHeader = "X-Quor-UiTest-Nonce";
inline constexpr const char* kUiTestingProofHeader = "X-Quor-UiTest-Proof";
inline constexpr const char* kUiTestingTokenFileName = "uitest.token";
// The port the driver listens on; QUOR_UITEST_DRIVER_PORT (digits, 1 to 65535) replaces it.
inline constexpr std::uint16_t kUiTestingDriverPort = 17400;

class UiTestingDriverToken {
 public:
  // A fresh token from getrandom.
  static UiTestingDriverToken Generate();
  static UiTestingDriverToken FromBytes(const std::array<unsigned char, 32>& bytes);

  // 64 lowercase hex digits; never logged.
  std::string Hex() const;
  // The proof the driver must send for the nonce.
  std::string Proof(std::string_view nonce) const;
  // Compared in constant time.
  bool IsProof(std::string_view nonce, std::string_view proof) const;

 private:
  std::array<unsigned char, 32> bytes_{};
};

// Writes the token's hex into `folder`/uitest.token (the folder made 0700 when missing and checked
// to be the user's own and private; the file made anew 0600, never through a link) and logs the
// path. Throws when it cannot.
void WriteUiTestingToken(const UiTestingDriverToken& token, const std::string& folder);

// 16 random bytes as 32 hex digits.
std::string MakeUiTestingNonce();

// "ws://127.0.0.1:<port>" with the port of QUOR_UITEST_DRIVER_PORT when that holds a valid one.
std::string UiTestingDriverUrl();

}  // namespace quor::appcore
