// The file-system resource storage: listings by extension and type, walks, path resolution,
// streams and mappings of resource files.
#include "core/runtime/resource_storage.h"

#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <fstream>
#include <set>

#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/tests/support/fifo_guard.h"
#include "gtest/gtest.h"

namespace {

namespace fs = boost::filesystem;
using quor::ld::FilesystemResourceStorage;

// Runs the file-system storage against a small real tree that is rebuilt for each test and removed
// afterwards. Six files and the folder sub lie at the top, with one more file in sub and another
// in sub/deeper, so the expected counts follow from the depth of the walk: six regular files
// without recursion, eight with it. The tests reach the shared storage object through its
// interface and compare listings as sets of relative paths, because directory order is not fixed.
class ResourceStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("quor_res_" + std::to_string(::getpid()));
    // Clears what an earlier process with the same pid may have left, since stray entries would
    // change the counts.
    fs::remove_all(root_);
    fs::create_directories(root_ / "sub" / "deeper");
    // The names probe the extension match: letter case, a bare ".json", and the near misses
    // a.json.bak and a.jsonx. Each file holds its own name as text, so a reader can tell which
    // file it was given.
    for (const char* name : {"a.json", "B.JSON", ".json", "a.json.bak", "a.jsonx", "c.ini",
                             "sub/d.json", "sub/deeper/e.Json"})
      std::ofstream((root_ / name).string()) << name;
  }
  void TearDown() override { fs::remove_all(root_); }

  // Returns paths relative to root_ with forward slashes. A set hides duplicates, so tests that
  // care about repeats check the vector's size instead.
  std::set<std::string> Names(const std::vector<fs::path>& paths) {
    std::set<std::string> names;
    for (const auto& p : paths) names.insert(fs::relative(p, root_).generic_string());
    return names;
  }

  quor::ld::IResourceStorage& storage() { return *FilesystemResourceStorage::Instance(); }
  fs::path root_;
};

TEST_F(ResourceStorageTest, InstanceIsOneObject) {
  EXPECT_EQ(FilesystemResourceStorage::Instance().get(),
            FilesystemResourceStorage::Instance().get());
}

TEST_F(ResourceStorageTest, ListsByExtensionIgnoringCase) {
  std::vector<fs::path> files;
  ASSERT_TRUE(storage().ListFiles(root_, files, L"json", fs::regular_file, false));
  EXPECT_EQ(Names(files), (std::set<std::string>{"a.json", "B.JSON", ".json"}));

  // ListFiles appends to the vector, so without clearing it the earlier results would mix with the
  // new ones.
  files.clear();
  ASSERT_TRUE(storage().ListFiles(root_, files, L"json", fs::regular_file, true));
  EXPECT_EQ(Names(files), (std::set<std::string>{"a.json", "B.JSON", ".json", "sub/d.json",
                                                 "sub/deeper/e.Json"}));

  // The extension is pattern text: two kinds at once.
  files.clear();
  ASSERT_TRUE(storage().ListFiles(root_, files, L"json|ini", fs::regular_file, false));
  EXPECT_EQ(Names(files), (std::set<std::string>{"a.json", "B.JSON", ".json", "c.ini"}));
}

TEST_F(ResourceStorageTest, EmptyExtensionListsEveryEntryOfTheType) {
  std::vector<fs::path> dirs;
  ASSERT_TRUE(storage().ListFiles(root_, dirs, L"", fs::directory_file, true));
  EXPECT_EQ(Names(dirs), (std::set<std::string>{"sub", "sub/deeper"}));

  std::vector<fs::path> all;
  // type_unknown switches the type filter off, so files and folders are listed together.
  ASSERT_TRUE(storage().ListFiles(root_, all, L"", fs::type_unknown, false));
  EXPECT_EQ(all.size(), 7u);  // six files and one folder
}

TEST_F(ResourceStorageTest, ListingAppendsAndRefusesWhatIsNoDirectory) {
  std::vector<fs::path> files = {"kept"};
  EXPECT_FALSE(storage().ListFiles(root_ / "missing", files, L"json", fs::regular_file, true));
  EXPECT_FALSE(storage().ListFiles(root_ / "a.json", files, L"json", fs::regular_file, true));
  ASSERT_EQ(files.size(), 1u);

  // Without recursion only sub/d.json matches, as e.Json lies a level deeper. Two calls add it
  // twice: 1 + 1 + 1 = 3.
  ASSERT_TRUE(storage().ListFiles(root_ / "sub", files, L"json", fs::regular_file, false));
  ASSERT_TRUE(storage().ListFiles(root_ / "sub", files, L"json", fs::regular_file, false));
  EXPECT_EQ(files.size(), 3u);  // never cleared: the one entry twice after "kept"
}

TEST_F(ResourceStorageTest, ForEachFileStopsWhenTheCallbackSaysSo) {
  int visits = 0;
  EXPECT_TRUE(storage().ForEachFile(root_, fs::regular_file, true, [&](const fs::path&) {
    ++visits;
    return true;
  }));
  EXPECT_EQ(visits, 8);

  visits = 0;
  // The callback returns false on its second visit, which ends the walk there. The result is still
  // true: stopping early is no failure, unlike the missing folder below.
  EXPECT_TRUE(storage().ForEachFile(root_, fs::regular_file, true,
                                    [&](const fs::path&) { return ++visits < 2; }));
  EXPECT_EQ(visits, 2);
  EXPECT_FALSE(storage().ForEachFile(root_ / "missing", fs::regular_file, true,
                                     [](const fs::path&) { return true; }));
}

TEST_F(ResourceStorageTest, CallbackErrorsEndTheWalkWithTheDirectoryNamed) {
  try {
    // An empty callback makes the first visit fail, and the failure must arrive as a
    // quor::Exception.
    storage().ForEachFile(root_, fs::regular_file, false, {});
    FAIL() << "no exception";
  } catch (const quor::Exception& e) {
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // directory and the cause after it open.
    EXPECT_EQ(e.Details().rfind(L"Ошибка при итерации директории \"", 0), 0u) << e.what();
  }
}

TEST_F(ResourceStorageTest, QueriesNeverThrow) {
  EXPECT_TRUE(storage().Exists(root_ / "a.json"));
  EXPECT_FALSE(storage().Exists(root_ / "missing"));
  EXPECT_FALSE(storage().Exists(fs::path()));
  EXPECT_TRUE(storage().IsFile(root_ / "a.json"));
  EXPECT_FALSE(storage().IsFile(root_ / "sub"));
  EXPECT_TRUE(storage().IsDirectory(root_ / "sub"));
  EXPECT_FALSE(storage().IsDirectory(root_ / "missing"));

  // Exists follows links, so a link whose target is missing counts as absent although the link
  // itself is there.
  fs::create_symlink(root_ / "nowhere", root_ / "dangling");
  EXPECT_FALSE(storage().Exists(root_ / "dangling"));
  fs::create_symlink(root_ / "a.json", root_ / "link.json");
  EXPECT_TRUE(storage().IsFile(root_ / "link.json"));
  EXPECT_TRUE(storage().Equivalent(root_ / "a.json", root_ / "link.json", nullptr));
  EXPECT_FALSE(storage().Equivalent(root_ / "a.json", root_ / "c.ini", nullptr));

  boost::system::error_code error;
  // With an error_code the failure is reported through it and the result is false; with a null
  // pointer the same failure is thrown.
  EXPECT_FALSE(storage().Equivalent(root_ / "no1", root_ / "no2", &error));
  EXPECT_TRUE(error);
  EXPECT_THROW(storage().Equivalent(root_ / "no1", root_ / "no2", nullptr), fs::filesystem_error);
}

TEST_F(ResourceStorageTest, StreamsAndMappings) {
  auto stream = storage().OpenStream(root_ / "c.ini");
  ASSERT_TRUE(stream);
  std::string text;
  *stream >> text;
  EXPECT_EQ(text, "c.ini");

  // A stream that cannot be opened is still a non-null object, already in the failed state,
  // whereas MapFile throws for the same path.
  auto missing = storage().OpenStream(root_ / "missing");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->fail());

  auto chunk = storage().MapFile(root_ / "sub" / "d.json");
  EXPECT_EQ(std::string(chunk->Data(), chunk->Size()), "sub/d.json");
  EXPECT_THROW(storage().MapFile(root_ / "missing"), quor::Exception);
}

// Both ways of reading a resource take only a regular file: a FIFO (also through a link), a device
// or a folder fails at once, and the mapping's error names the kind.
TEST_F(ResourceStorageTest, StreamsAndMappingsRefuseAnythingButARegularFileAtOnce) {
  // Opening a FIFO for reading normally blocks until a writer appears, so a storage that opened it
  // plainly would hang here.
  const quor::testing_support::FifoGuard fifo((root_ / "fifo").string());
  fs::create_symlink(fifo.Path(), root_ / "to-fifo");
  // /dev/zero never reaches an end, so reading it as a resource would not finish.
  fs::create_symlink("/dev/zero", root_ / "to-zero");
  const struct {
    fs::path path;
    const wchar_t* kind;
  } cases[] = {
      {fifo.Path(), L"(a FIFO)"},
      {root_ / "to-fifo", L"(a FIFO)"},
      {root_ / "to-zero", L"(a character device)"},
      {root_ / "sub", L"(a folder)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_TRUE(fifo.ReturnsAtOnce([&] {
      auto stream = storage().OpenStream(c.path);
      ASSERT_TRUE(stream);
      EXPECT_TRUE(stream->fail());
      try {
        storage().MapFile(c.path);
        ADD_FAILURE() << "no exception";
      } catch (const quor::Exception& e) {
        EXPECT_NE(e.Details().find(c.kind), std::wstring::npos) << quor::ToUtf8(e.Details());
      }
    }));
  }
}

TEST_F(ResourceStorageTest, ResolvePathFromTheAnchorsFolder) {
  // The type says how to take the anchor. As a regular file its name is dropped, so ".." starts
  // from /etc/app and gives /etc/b.ini; as a directory, ".." removes only main.ini.
  EXPECT_EQ(storage().ResolvePath("../b.ini", "/etc/app/main.ini", fs::regular_file),
            fs::path("/etc/b.ini"));
  EXPECT_EQ(storage().ResolvePath("../b.ini", "/etc/app/main.ini", fs::directory_file),
            fs::path("/etc/app/b.ini"));
  // No type is passed here: the existing file a.json resolves from its folder, the existing folder
  // sub from itself. The folder x does not exist, and "x/.." still cancels out.
  EXPECT_EQ(storage().ResolvePath("./x/../y", root_ / "a.json"), root_ / "y");
  EXPECT_EQ(storage().ResolvePath("y", root_ / "sub"), root_ / "sub" / "y");
}

}  // namespace
