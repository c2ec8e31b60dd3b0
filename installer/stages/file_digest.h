// Digests of downloaded files: SHA-256 through OpenSSL's message-digest interface, fed in pieces
// while a file is written or read back in blocks.
//   Sha256 digest;  digest.Update(data, size);  std::string hex = digest.FinalHex();
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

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

enum class HashType : std::int32_t;

// The file's digest of the kind as lower-case hexadecimal, read in 1 MiB blocks from an open
// descriptor's start; false when reading fails.
bool DigestDescriptor(int fd, HashType type, std::string& hex);
// The same for a path; false when it cannot be opened or read.
bool DigestFile(const std::string& path, HashType type, std::string& hex);

}  // namespace quor::shared::setup::web
