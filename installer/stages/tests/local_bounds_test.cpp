// Every local file a run reads is bounded by what the file can be, checked on its size before a
// byte is read: a package's file or kept temporary larger than its announced length is replaced
// unread, and each reader of a small file refuses one past its bound. The oversized files are
// sparse, so a reader that read them would not end within any test's time.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>

#include "core/runtime/child_process.h"
#include "installer/stages/file_digest.h"
#include "installer/stages/tests/stages_test_support.h"
#include "installer/startup/config_sources.h"
#include "installer/startup/installer_helpers.h"

namespace quor::shared::setup::web::testing {
namespace {

constexpr std::uint64_t kHundredGigabytes = 100ull << 30;

// A file of `size` bytes: `bytes`, then holes.
void WriteSparse(const std::string& path, const std::string& bytes, std::uint64_t size) {
  WriteFile(path, bytes);
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0) << path;
}

class LocalBoundsTest : public StagesTest {};

// A package's final name or its kept temporary holding more than the file can be: it is not the
// file, so it is downloaded again without being hashed or resumed, and the right file ends up
// in place. The bound is the length HEAD announced, else four times the configured size.
TEST_F(LocalBoundsTest, AFileLargerThanThePackageCanBeIsReplacedUnread) {
  Nginx nginx;
  ASSERT_TRUE(nginx.Started());
  const std::string bytes = MakeBytes(1 << 20, 7);
  nginx.Publish("pkg.deb", bytes);
  struct Case {
    const char* name;
    bool temporary;       // at the temporary's name, else at the final one
    std::uint64_t size;   // of what is there
    bool head;            // HEAD announced the length first
    std::uint64_t bound;  // what the log names as the most the file can have
  };
  const std::uint64_t announced = bytes.size();
  const std::uint64_t unannounced = DownloadManager::kUnannouncedMinimum;
  const Case cases[] = {
      {"100 GB at the final name", false, kHundredGigabytes, true, announced},
      {"one byte more at the final name", false, announced + 1, true, announced},
      {"100 GB as the kept temporary", true, kHundredGigabytes, true, announced},
      {"one byte more as the kept temporary", true, announced + 1, true, announced},
      {"100 GB without a HEAD, by the configured size", false, kHundredGigabytes, false,
       unannounced},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log().Clear();
    DownloadManager fresh;
    HangOnlyTimeouts(fresh.timeouts);
    if (c.head) {
      ASSERT_EQ(fresh.ContentLength(Wide(nginx.Base()), L"/pkg.deb"),
                static_cast<std::int64_t>(announced));
    }
    const std::string target = Dest("pkg-" + std::to_string(round++) + ".deb");
    const std::string at = c.temporary ? Temporary(nginx.Base(), "/pkg.deb") : target;
    WriteSparse(at, bytes, c.size);
    const std::size_t gets = LogLines(nginx, "GET /pkg.deb ").size();
    ASSERT_TRUE(fresh.DownloadFile(Wide(nginx.Base()), L"/pkg.deb", Wide(target), {}, nullptr,
                                   kVerifyHash, 256 << 10))
        << Dump();
    EXPECT_EQ(ReadFile(target), bytes);
    EXPECT_EQ(LogLines(nginx, "GET /pkg.deb ", gets + 1).size(), gets + 1);
    const std::wstring held = Wide(at) + L" holds " + std::to_wstring(c.size) +
                              L" bytes, more than the " + std::to_wstring(c.bound) +
                              L" the file can have";
    EXPECT_EQ(Log().Count(held), 1u) << Dump();
    EXPECT_FALSE(Exists(Temporary(nginx.Base(), "/pkg.deb")));
  }
  // The file itself, of its announced length, is kept without a download.
  const std::size_t gets = LogLines(nginx, "GET /pkg.deb ").size();
  ASSERT_EQ(manager.ContentLength(Wide(nginx.Base()), L"/pkg.deb"),
            static_cast<std::int64_t>(announced));
  WriteFile(Dest("kept.deb"), bytes);
  ASSERT_TRUE(Download(nginx.Base(), "/pkg.deb", Dest("kept.deb"))) << Dump();
  EXPECT_EQ(LogLines(nginx, "GET /pkg.deb ").size(), gets);
}

// Each reader of a small local file, at its bound and one byte past it, and with a sparse
// terabyte: read at the bound, refused past it, by the size its descriptor states.
TEST_F(LocalBoundsTest, EachReaderRefusesAFilePastItsBoundUnread) {
  struct Reader {
    const char* name;
    std::uint64_t bound;
    std::string start;  // what the file starts with; spaces fill it to its size
    // Empty when the file was read; else what the refusal says.
    std::function<std::string(const std::string& path)> refusal;
  };
  const Reader readers[] = {
      {"configuration", Helper::kMaxConfigFileSize, "{}",
       [](const std::string& path) {
         std::wstring text, reason;
         const Helper::ConfigFileStatus status = Helper::ReadConfigFile(path, text, reason);
         return status == Helper::ConfigFileStatus::Read ? std::string() : ToUtf8(reason);
       }},
      {"versions file", Helper::kMaxVersionsFileSize, R"({"1.2":{"status":"active"}})",
       [](const std::string& path) {
         std::wstring version;
         const bool read = Helper::ParseJsonVersions(path, version);
         return read && version == L"1.2" ? std::string() : "refused";
       }},
      {"package digest", 1 << 20, "",
       [](const std::string& path) {
         std::string hex;
         return DigestFile(path, HashType::SHA256, hex, 1 << 20) && hex.size() == 64 ? std::string()
                                                                                     : "refused";
       }},
  };
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.name);
    const std::string path = Dest("small");
    std::string content = reader.start;
    content.resize(reader.bound, ' ');
    WriteFile(path, content);
    EXPECT_EQ(reader.refusal(path), "");
    content += ' ';
    WriteFile(path, content);
    EXPECT_NE(reader.refusal(path), "");
    WriteSparse(path, reader.start, 1ull << 40);
    EXPECT_NE(reader.refusal(path), "");
  }
  // The configuration names the size it found.
  std::wstring text, reason;
  ASSERT_EQ(Helper::ReadConfigFile(Dest("small"), text, reason), Helper::ConfigFileStatus::Refused);
  EXPECT_EQ(reason, L"1099511627776 bytes, more than the 16777216 bytes a configuration may have");
}

// Another process that writes the download's temporary between its open for verification and
// the rename (it grows, its bytes change, or another file takes its name) never gets it put in
// place: each attempt refuses the file with that cause and removes it, and the download fails.
TEST_F(LocalBoundsTest, ATemporaryWrittenByAnotherProcessWhileItIsVerifiedIsNeverPutInPlace) {
  Nginx nginx;
  ASSERT_TRUE(nginx.Started());
  const std::string bytes = MakeBytes(3 << 20, 11);
  nginx.Publish("pkg.sh", bytes);
  const std::string size = std::to_string(bytes.size());
  const struct {
    const char* name;
    bool hashed;          // the writer comes once the file is verified, else before it is hashed
    const char* command;  // run by /bin/sh with the temporary as $0
    std::wstring cause;
  } cases[] = {
      {"grows before it is hashed", false, "head -c 1048576 /dev/zero >> \"$0\"",
       L"it grew past its " + Wide(size) + L" bytes while it was hashed"},
      {"a byte changes before it is hashed", false,
       "printf X | dd of=\"$0\" conv=notrunc 2>/dev/null", L"its bytes are not those received"},
      {"grows once it is verified", true, "printf x >> \"$0\"",
       L"it changed from " + Wide(size) + L" to " + std::to_wstring(bytes.size() + 1) +
           L" bytes after it was hashed"},
      {"another file takes its name once it is verified", true,
       "cp \"$0\" \"$0.other\" && mv \"$0.other\" \"$0\"",
       L"another file took its name after it was hashed"},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Log().Clear();
    DownloadManager fresh;
    HangOnlyTimeouts(fresh.timeouts);
    int writes = 0;
    fresh.verification_seam = [&](const std::string& temporary, bool hashed) {
      if (hashed != c.hashed) return;
      ++writes;
      Process writer = Process::Start(L"/bin/sh", {L"-c", Wide(c.command), Wide(temporary)},
                                      ProcessStartOptions::kPipeStreams);
      ASSERT_TRUE(writer.Wait(kInfiniteWait));
      ASSERT_EQ(writer.ExitCode(), 0);
    };
    const std::string target = Dest("pkg-" + std::to_string(round++) + ".sh");
    EXPECT_FALSE(fresh.DownloadFile(Wide(nginx.Base()), L"/pkg.sh", Wide(target), {}, nullptr,
                                    kVerifyHash, bytes.size()))
        << Dump();
    EXPECT_EQ(writes, 3);
    EXPECT_FALSE(Exists(target));
    EXPECT_FALSE(Exists(Temporary(nginx.Base(), "/pkg.sh")));
    EXPECT_EQ(Log().Count(L"is not used: " + c.cause + L": file removed"), 3u) << Dump();
  }
  // Left alone, the same download is put in place.
  DownloadManager fresh;
  HangOnlyTimeouts(fresh.timeouts);
  ASSERT_TRUE(fresh.DownloadFile(Wide(nginx.Base()), L"/pkg.sh", Wide(Dest("pkg.sh")), {}, nullptr,
                                 kVerifyHash, bytes.size()))
      << Dump();
  EXPECT_EQ(ReadFile(Dest("pkg.sh")), bytes);
}

}  // namespace
}  // namespace quor::shared::setup::web::testing
