#include "installer/stages/file_digest.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "core/runtime/checked_file.h"
#include "core/runtime/text_digest.h"
#include "core/text/hex.h"
#include "installer/stages/download_manager.h"

namespace quor::shared::setup::web {

namespace {

constexpr std::size_t kBlock = 1024 * 1024;
// The hashing thread is woken once this much is waiting. It hashes faster than a download fills,
// so it sleeps between wake-ups: a step of 64 KiB cost three times the futex calls of this one.
constexpr std::uint64_t kWakeAfter = 256 * 1024;
// The filled count that tells the hashing thread to end.
constexpr std::uint64_t kEnd = UINT64_MAX;

}  // namespace

struct Sha256::Context {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  if (context_->ctx == nullptr) throw std::bad_alloc();
  Reset();
}

Sha256::~Sha256() = default;

void Sha256::Reset() {
  if (EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
}

void Sha256::Update(const void* data, std::size_t size) {
  if (size != 0 && EVP_DigestUpdate(context_->ctx, data, size) != 1) {
    throw std::runtime_error("SHA-256 update failed");
  }
}

std::string Sha256::FinalHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context_->ctx, digest, &size) != 1) {
    throw std::runtime_error("SHA-256 final failed");
  }
  std::string hex = LowerHex(digest, size);
  Reset();
  return hex;
}

TrailingSha256::TrailingSha256(Sha256& sha, const char* block) : sha_(sha), block_(block) {
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // No thread to be had (a limit of the process): Filled hashes each piece itself.
  }
}

TrailingSha256::~TrailingSha256() {
  if (!thread_.joinable()) return;
  filled_.store(kEnd, std::memory_order_release);
  filled_.notify_one();
  thread_.join();
}

void TrailingSha256::Filled(std::size_t size) {
  const std::uint64_t filled = filled_.load(std::memory_order_relaxed) + size;
  if (!thread_.joinable()) {
    sha_.Update(block_ + (filled - size - blockStart_), size);
    hashed_.store(filled, std::memory_order_relaxed);
    filled_.store(filled, std::memory_order_relaxed);
    notified_ = filled;
    return;
  }
  filled_.store(filled, std::memory_order_release);
  if (filled - notified_ >= kWakeAfter) {
    notified_ = filled;
    filled_.notify_one();
  }
}

void TrailingSha256::Drain() {
  const std::uint64_t filled = filled_.load(std::memory_order_relaxed);
  if (notified_ != filled) {
    notified_ = filled;
    filled_.notify_one();
  }
  for (std::uint64_t hashed = hashed_.load(std::memory_order_acquire); hashed != filled;
       hashed = hashed_.load(std::memory_order_acquire)) {
    hashed_.wait(hashed, std::memory_order_acquire);
  }
  blockStart_ = filled;
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void TrailingSha256::Run() {
  std::uint64_t hashed = 0;
  for (;;) {
    std::uint64_t filled = filled_.load(std::memory_order_acquire);
    while (filled == hashed) {
      filled_.wait(filled, std::memory_order_acquire);
      filled = filled_.load(std::memory_order_acquire);
    }
    if (filled == kEnd) return;
    try {
      sha_.Update(block_ + (hashed - blockStart_), filled - hashed);
    } catch (...) {
      // Kept for Drain; the rest of the block is skipped, as the digest is lost anyway.
      if (!failure_) failure_ = std::current_exception();
    }
    hashed = filled;
    hashed_.store(hashed, std::memory_order_release);
    hashed_.notify_one();
  }
}

bool DigestDescriptor(int fd, HashType type, std::string& hex, std::uint64_t bound) {
  std::vector<char> block(kBlock);
  Sha256 sha;
  Md5 md5;
  off_t offset = 0;
  for (;;) {
    const ssize_t got = ::pread(fd, block.data(), block.size(), offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    if (static_cast<std::uint64_t>(got) > bound - static_cast<std::uint64_t>(offset)) return false;
    if (type == HashType::SHA256) {
      sha.Update(block.data(), static_cast<std::size_t>(got));
    } else {
      md5.Update(block.data(), static_cast<std::size_t>(got));
    }
    offset += got;
  }
  hex = type == HashType::SHA256 ? sha.FinalHex() : md5.FinalHex();
  return true;
}

bool DigestFile(const std::string& path, HashType type, std::string& hex, std::uint64_t bound) {
  // A FIFO or a device at the name (or a link to one) would hold the read for ever, and a file
  // larger than it can be would hold it for hours.
  const OpenedForReading file = OpenForReading(path, LastLink::Refuse);
  return file.status == OpenStatus::Opened && file.size <= bound &&
         DigestDescriptor(file.descriptor.Get(), type, hex, bound);
}

}  // namespace quor::shared::setup::web
