/*
 * Makes the secrets of the driver handshake, checks the driver's answer and builds the address to
 * connect to. Kernel random bytes fill both the token and the nonces. The token leaves the process
 * as hex, but the HMAC is keyed with its raw bytes, so the reader of the file must decode the hex
 * first. A failed system call here throws std::system_error with its errno, while an unusable port
 * setting falls back to the default.
 */
#include "uitest/driver_auth.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "appcore/framework/generic_log.h"
#include "core/log/log_folder.h"
#include "core/runtime/descriptor.h"
#include "core/text/encoding.h"
#include "core/text/hex.h"

namespace quor::appcore {

namespace {

void FillRandom(unsigned char* bytes, std::size_t size) {
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal. If 20 of 32 bytes
  // arrive, the next call asks for 12 at offset 20.
  while (filled < size) {
    const ssize_t got = getrandom(bytes + filled, size - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(got);
  }
}

}  // namespace

UiTestingDriverToken UiTestingDriverToken::Generate() {
  UiTestingDriverToken token;
  FillRandom(token.bytes_.data(), token.bytes_.size());
  return token;
}

UiTestingDriverToken UiTestingDriverToken::FromBytes(const std::array<unsigned char, 32>& bytes) {
  UiTestingDriverToken token;
  token.bytes_ = bytes;
  return token;
}

std::string UiTestingDriverToken::Hex() const { return LowerHex(bytes_.data(), bytes_.size()); }

std::string UiTestingDriverToken::Proof(std::string_view nonce) const {
  // EVP_MAX_MD_SIZE has room for the largest OpenSSL digest; SHA-256 sets length to 32, so a proof
  // is 64 hex digits.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), bytes_.data(), static_cast<int>(bytes_.size()),
           reinterpret_cast<const unsigned char*>(nonce.data()), nonce.size(), digest,
           &length) == nullptr) {
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  return LowerHex(digest, length);
}

bool UiTestingDriverToken::IsProof(std::string_view nonce, std::string_view proof) const {
  const std::string expected = Proof(nonce);
  // The lengths must match first, because CRYPTO_memcmp reads expected.size() bytes from both
  // sides. The digits are compared as bytes, so a proof in uppercase hex fails.
  return proof.size() == expected.size() &&
         CRYPTO_memcmp(proof.data(), expected.data(), expected.size()) == 0;
}

void WriteUiTestingToken(const UiTestingDriverToken& token, const std::string& folder) {
  // The unlink and the open both work relative to this descriptor, so they act on the same
  // directory even if its path is renamed in between.
  const FileDescriptor base = log::OpenLogBase(folder);
  // A file left by an earlier run (or planted) goes; unlinking a link removes only the link.
  if (::unlinkat(base.Get(), kUiTestingTokenFileName, 0) != 0 && errno != ENOENT) {
    throw std::system_error(errno, std::generic_category(), "unlink uitest.token");
  }
  // O_EXCL makes the open fail if the name has appeared again since the unlink, so the token is
  // never written into an existing file.
  const int descriptor = ::openat(base.Get(), kUiTestingTokenFileName,
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor < 0) throw std::system_error(errno, std::generic_category(), "open uitest.token");
  const FileDescriptor file(descriptor);
  const std::string text = token.Hex() + "\n";
  std::size_t written = 0;
  // write may accept only part of the 65 bytes (64 digits and a newline), so the loop goes on from
  // where it stopped.
  while (written < text.size()) {
    const ssize_t done = ::write(file.Get(), text.data() + written, text.size() - written);
    if (done < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "write uitest.token");
    }
    written += static_cast<std::size_t>(done);
  }
  const std::string path = log::JoinLogPath(log::AbsoluteLogPath(folder), kUiTestingTokenFileName);
  generic::logging::LogFormatted(generic::logging::GenericLogLevel::kInfo, "WriteUiTestingToken",
                                 L"UI-testing driver token written to %1%", FromUtf8(path));
}

std::string MakeUiTestingNonce() {
  unsigned char bytes[16];
  FillRandom(bytes, sizeof bytes);
  return LowerHex(bytes, sizeof bytes);
}

std::string UiTestingDriverUrl() {
  unsigned port = kUiTestingDriverPort;
  if (const char* text = std::getenv("QUOR_UITEST_DRIVER_PORT")) {
    const std::string_view digits(text);
    unsigned value = 0;
    // Five digits keep a valid value at 99999 or less, far from overflow; a longer text may wrap,
    // but its value is not used.
    bool valid = !digits.empty() && digits.size() <= 5;
    for (const char c : digits) {
      if (c < '0' || c > '9') {
        valid = false;
        break;
      }
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // "8080" is taken, while "70000", "0", "+80" and an empty text leave the default port.
    if (valid && value >= 1 && value <= 65535) port = value;
  }
  return "ws://127.0.0.1:" + std::to_string(port);
}

}  // namespace quor::appcore
