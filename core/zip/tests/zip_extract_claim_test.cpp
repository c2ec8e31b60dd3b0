// Extraction against another thread's claim of the run's end (a stop ending the run): from the
// claim on, nothing more is made or put in place below the folder, and the extracting thread
// blocks for good. Each case runs in a forked child that really ends; the parent lists what the
// child left.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "core/runtime/tests/claim_race.h"
#include "core/zip/tests/zip_test_support.h"
#include "core/zip/zip.h"
#include "core/zip/zip_reader.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using ziptest::TempDir;

// An archive held in memory that calls a hook, once, on the first read that reaches a chosen
// offset: the thread reading the archive does what the hook does at that instant.
class HookedArchive : public std::stringbuf {
 public:
  explicit HookedArchive(const std::string& bytes) : std::stringbuf(bytes, std::ios::in) {}

  void HookAt(std::streamoff offset, std::function<void()> hook) {
    offset_ = offset;
    hook_ = std::move(hook);
  }

 protected:
  std::streamsize xsgetn(char* out, std::streamsize count) override {
    const std::streamoff at = gptr() - eback();
    if (hook_ && at <= offset_ && offset_ < at + count) std::exchange(hook_, nullptr)();
    return std::stringbuf::xsgetn(out, count);
  }

 private:
  std::streamoff offset_ = 0;
  std::function<void()> hook_;
};

// Two stored entries, the second in a folder of its own, so that each one's data stands in the
// archive as it is.
struct TwoEntries {
  std::string first = ziptest::RandomBytes(40000, 11);
  std::string second = ziptest::RandomBytes(40000, 12);
  std::string archive;

  TwoEntries() {
    std::stringstream out;
    Zip zip;
    EXPECT_EQ(zip.Open(out, Encoding::Utf8, 0, false), kZipOk);
    std::istringstream first_in(first);
    std::istringstream second_in(second);
    EXPECT_EQ(zip.Add(first_in, L"first.bin", DateTime()), kZipOk);
    EXPECT_EQ(zip.Add(second_in, L"sub/second.bin", DateTime()), kZipOk);
    EXPECT_EQ(zip.Close(), kZipOk);
    archive = out.str();
  }
};

// The names below the folder, those of the reader's hidden temporaries apart (a stop removes
// them with the folder); `hidden` counts those.
std::set<std::string> PlacedBelow(const std::string& folder, int& hidden) {
  std::set<std::string> names;
  hidden = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string relative = fs::relative(it->path(), folder).string();
    if (it->path().filename().string().starts_with(".quor-unzip-")) {
      ++hidden;
    } else {
      names.insert(relative);
    }
  }
  return names;
}

// The claim comes before the extraction begins (the folder there or not), or on the first read
// of an entry's data, when that entry's file is made under its hidden name and its folder is
// there: what was in place before the claim stays, nothing comes after it.
TEST(UnZipClaimTest, NothingIsMadeOrPutInPlaceOnceAnotherThreadHoldsTheEnd) {
  const TwoEntries made;
  struct Case {
    const char* instant;
    bool folder_there;
    const std::string* claimed_at;  // the entry whose data's first read claims; null: before
    bool folder_left;
    std::set<std::string> placed;
    int hidden;
  };
  const Case cases[] = {
      {"before, no folder", false, nullptr, false, {}, 0},
      {"before, in an empty folder", true, nullptr, true, {}, 0},
      {"at the first entry's data", true, &made.first, true, {}, 1},
      {"at the second entry's data", true, &made.second, true, {"first.bin", "sub"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instant);
    TempDir dir;
    const std::string folder = dir / "out";
    if (c.folder_there) fs::create_directory(folder);
    const int code = testing_support::ActAroundAClaim([&](const std::function<void()>& claim) {
      HookedArchive bytes(made.archive);
      std::istream in(&bytes);
      UnZip unzip;
      if (unzip.Open(in, kUnZipNamesUtf8, 0) != kZipOk) return;
      if (c.claimed_at == nullptr) {
        claim();
      } else {
        bytes.HookAt(static_cast<std::streamoff>(made.archive.find(*c.claimed_at)), claim);
      }
      unzip.ExtractAll(folder);
    });
    EXPECT_EQ(code, 143) << "the extraction went on after the claim (4), or never blocked (90)";
    EXPECT_EQ(fs::exists(folder), c.folder_left);
    int hidden = 0;
    EXPECT_EQ(PlacedBelow(folder, hidden), c.placed);
    EXPECT_EQ(hidden, c.hidden);
  }
}

}  // namespace
}  // namespace quor
