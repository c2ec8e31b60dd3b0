// Digests of downloaded files: SHA-256 through OpenSSL's message-digest interface, fed in pieces
// while a file is written or read back in blocks.
//   Sha256 digest;  digest.Update(data, size);  std::string hex = digest.FinalHex();
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <thread>

namespace quor::shared::setup::web {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* data, std::size_t size);
  // 64 lower-case hexadecimal digits; the digest starts over afterwards.
  std::string FinalHex();
  void Reset();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// Feeds a Sha256 on a thread of its own from a block that another thread fills, so that hashing
// overlaps receiving (or in Filled itself, when no thread can be started). The filler appends at
// the block's end and reports it; before it writes the block out and fills it again from the start,
// Drain waits for the hashing to catch up.
//   TrailingSha256 trailing(sha, block);
//   std::memcpy(block + used, piece, size); used += size; trailing.Filled(size);
//   if (used == kBlock) { trailing.Drain(); Write(block, used); used = 0; }
//   trailing.Drain();  // before the digest is read or reset
class TrailingSha256 {
 public:
  TrailingSha256(Sha256& sha, const char* block);
  // Hashes nothing further: the bytes filled since the last Drain may stay unhashed.
  ~TrailingSha256();
  TrailingSha256(const TrailingSha256&) = delete;
  TrailingSha256& operator=(const TrailingSha256&) = delete;

  // `size` more bytes follow the earlier ones in the block.
  void Filled(std::size_t size);
  // Returns once every byte filled so far is hashed; the next Filled counts from the block's
  // start again, and the Sha256 may be used here until then. Rethrows a failure of the digest.
  void Drain();

 private:
  void Run();

  Sha256& sha_;
  const char* block_;
  // Bytes filled and hashed since the start, counted on: the block holds those from blockStart_.
  std::atomic<std::uint64_t> filled_{0};
  std::atomic<std::uint64_t> hashed_{0};
  std::uint64_t blockStart_ = 0;  // changed only while the hashing has caught up
  std::uint64_t notified_ = 0;    // the filled count the hashing thread was last woken for
  std::exception_ptr failure_;
  std::thread thread_;
};

enum class HashType : std::int32_t;

// No bound on a file's size.
inline constexpr std::uint64_t kAnySize = ~std::uint64_t{0};

// The file's digest of the kind as lower-case hexadecimal, read in 1 MiB blocks from an open
// descriptor's start; false when reading fails or finds more than `bound` bytes.
bool DigestDescriptor(int fd, HashType type, std::string& hex, std::uint64_t bound = kAnySize);
// The same for a path; false when it cannot be opened or read, is not a regular file (a
// symbolic link at the path included), or is larger than `bound` by the size its descriptor
// states, and then nothing of it is read.
bool DigestFile(const std::string& path, HashType type, std::string& hex,
                std::uint64_t bound = kAnySize);

}  // namespace quor::shared::setup::web
