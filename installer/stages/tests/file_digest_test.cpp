// The SHA-256 that follows a filling block on a thread of its own, against sha256sum over the same
// bytes: pieces of every size around the wake-up step, blocks reused after each drain, and a
// digest started over in the middle, and a process that cannot start the thread.
#include "installer/stages/file_digest.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "installer/stages/tests/stages_test_support.h"

namespace quor::shared::setup::web::testing {
namespace {

class TrailingSha256Test : public StagesTest {
 protected:
  // sha256sum's digest of the bytes.
  std::string Reference(const std::string& bytes) {
    const std::string file = Dest("reference");
    WriteFile(file, bytes);
    return ToolDigest("sha256sum", file);
  }
};

// Fills a block of `blockSize` with `bytes` in pieces of the sizes given (cycled), draining and
// starting the block over whenever it is full, as a download does.
std::string Feed(const std::string& bytes, std::size_t blockSize,
                 const std::vector<std::size_t>& pieces) {
  std::vector<char> block(blockSize);
  Sha256 sha;
  TrailingSha256 trailing(sha, block.data());
  std::size_t used = 0;
  for (std::size_t done = 0, next = 0; done < bytes.size(); ++next) {
    std::size_t piece = std::min(pieces[next % pieces.size()], bytes.size() - done);
    while (piece > 0) {
      const std::size_t taken = std::min(piece, blockSize - used);
      std::memcpy(block.data() + used, bytes.data() + done, taken);
      used += taken;
      trailing.Filled(taken);
      done += taken;
      piece -= taken;
      if (used == blockSize) {
        trailing.Drain();
        // Overwritten at once: a byte hashed late would change the digest.
        std::fill(block.begin(), block.end(), '\xA5');
        used = 0;
      }
    }
  }
  trailing.Drain();
  return sha.FinalHex();
}

// In an address space without room for a thread's stack, so that no thread can be started: 0 when
// the bytes fed still give the expected digest, 2 when a thread could be started after all.
int FeedWithoutThreads(const std::string& bytes, const std::string& expected) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line) && line.rfind("VmSize:", 0) != 0) {
  }
  const rlim_t room = std::strtoull(line.c_str() + 7, nullptr, 10) * 1024 + 2 * 1024 * 1024;
  const rlimit limit{room, room};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) return 3;
  try {
    std::thread([] {}).join();
    return 2;
  } catch (const std::system_error&) {
  }
  return Feed(bytes, 256 * 1024, {4096, 300000}) == expected ? 0 : 1;
}

TEST_F(TrailingSha256Test, EveryWayOfFillingTheBlockGivesTheDigestOfTheBytes) {
  const std::string bytes = MakeBytes(3 * 256 * 1024 + 12345, 31);
  const std::string expected = Reference(bytes);
  struct Case {
    std::size_t block;
    std::vector<std::size_t> pieces;
  };
  const Case cases[] = {
      {256 * 1024, {4096}},                    // the HTTP library's pieces
      {256 * 1024, {1}},                       // a byte at a time
      {256 * 1024, {65535, 1, 65536, 65537}},  // around the step that wakes the hashing
      {256 * 1024, {256 * 1024}},              // whole blocks
      {256 * 1024, {300000, 7}},               // pieces that straddle blocks
      {100 * 1024 + 3, {16384, 999}},          // a block of an odd size
      {1024 * 1024, {bytes.size()}},           // one piece past the end of a block
  };
  for (const Case& c : cases) {
    // A byte-at-a-time feed of the whole file takes long under sanitizers: a prefix is enough.
    const std::string fed =
        c.pieces.size() == 1 && c.pieces[0] == 1 ? bytes.substr(0, 70000) : bytes;
    EXPECT_EQ(Feed(fed, c.block, c.pieces), fed == bytes ? expected : Reference(fed))
        << "block " << c.block << ", first piece " << c.pieces[0];
  }
}

TEST_F(TrailingSha256Test, ADigestStartedOverAfterADrainCoversOnlyWhatFollows) {
  const std::string first = MakeBytes(200000, 32);
  const std::string second = MakeBytes(300000, 33);
  std::vector<char> block(1024 * 1024);
  Sha256 sha;
  TrailingSha256 trailing(sha, block.data());
  std::memcpy(block.data(), first.data(), first.size());
  trailing.Filled(first.size());
  trailing.Drain();
  sha.Reset();  // a whole file came instead of the rest: the kept bytes are dropped
  std::memcpy(block.data(), second.data(), second.size());
  trailing.Filled(second.size());
  trailing.Drain();
  EXPECT_EQ(sha.FinalHex(), Reference(second));
}

TEST_F(TrailingSha256Test, EndingWithBytesNotDrainedDoesNotWaitForThem) {
  std::vector<char> block(1024 * 1024, 'x');
  Sha256 sha;
  {
    TrailingSha256 trailing(sha, block.data());
    trailing.Filled(block.size());
  }  // a failed transfer ends here: the digest is not wanted
  Sha256 other;
  { TrailingSha256 idle(other, block.data()); }  // nothing filled at all
  EXPECT_EQ(other.FinalHex(), Reference(""));
}

TEST_F(TrailingSha256Test, WithoutAThreadTheFillerHashesEachPieceItself) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory does not live within an address-space limit";
#else
  const std::string bytes = MakeBytes(600000, 34);
  const std::string expected = Reference(bytes);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(FeedWithoutThreads(bytes, expected)), ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
}  // namespace quor::shared::setup::web::testing
