// What a download takes from a server that sends too much: small documents stop at their limit,
// packages at their announced length and at the free space of their folder; a passed bound is
// never retried and leaves nothing behind. Against the fault server, which can send without end.
#include <filesystem>

#include "installer/stages/tests/stages_test_support.h"

namespace quor::shared::setup::web::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kTeraByte[] = "1000000000000";
constexpr std::uint64_t kKeptFree = DownloadManager::kKeptFree;

class DownloadBoundsTest : public StagesTest {
 protected:
  // The requests the server saw for a path, HEAD and side files left out.
  static std::size_t Gets(const FaultServer& server, const std::string& path) {
    std::size_t count = 0;
    for (const std::string& request : server.Requests()) {
      count += request.rfind("GET " + path + " ", 0) == 0;
    }
    return count;
  }
};

TEST_F(DownloadBoundsTest, ASmallDocumentStopsAtItsLimitOnceAndLeavesNothing) {
  FaultServer server;
  const std::string rules = R"({"1.0.0.0": {"status": "active"}, "pad": ")";
  server.Set("/endless.json", Fault{.body = rules, .chunked = true, .endless = true});
  server.Set("/huge.json", Fault{.body = rules, .content_length = kTeraByte, .endless = true});
  server.Set("/lying.json",
             Fault{.body = rules, .content_length = "100", .chunked = true, .endless = true});
  for (const std::string path : {"/endless.json", "/huge.json"}) {
    SCOPED_TRACE(path);
    Log().Clear();
    EXPECT_FALSE(Download(server.Base(), path, Dest("rules.json"), kSmallDocument)) << Dump();
    EXPECT_EQ(Gets(server, path), 1u) << "a passed bound is never tried again";
    EXPECT_EQ(Attempts(), 1u);
    EXPECT_TRUE(Log().Has(L"ERROR <DownloadManager::DownloadFile> Non-retryable: The document " +
                          Wide(path) + L" is larger than 16 MiB"))
        << Dump();
    EXPECT_TRUE(Files().empty()) << ::testing::PrintToString(Files());
  }
  // The limit counts the bytes, whatever the head says; a document of exactly the limit fits.
  manager.document_limit = 1000;
  server.Set("/fits.json", Fault{.body = std::string(1000, 'a')});
  server.Set("/over.json", Fault{.body = std::string(1001, 'a')});
  server.Set("/quiet.json", Fault{.body = std::string(1001, 'a'), .chunked = true});
  EXPECT_TRUE(Download(server.Base(), "/fits.json", Dest("fits.json"), kSmallDocument));
  EXPECT_EQ(ReadFile(Dest("fits.json")), std::string(1000, 'a'));
  for (const std::string path : {"/over.json", "/quiet.json", "/lying.json"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(Download(server.Base(), path, Dest("doc.json"), kSmallDocument)) << Dump();
    EXPECT_EQ(
        Log().Count(L"Non-retryable: The document " + Wide(path) + L" is larger than 1000 bytes"),
        1u)
        << Dump();
    EXPECT_EQ(Files(), std::vector<std::string>{Dest("fits.json")});
  }
  // A file without the flag is a package, bounded by the free space instead.
  EXPECT_TRUE(Download(server.Base(), "/over.json", Dest("over.json"), 0)) << Dump();
}

TEST_F(DownloadBoundsTest, APackageLargerThanTheFreeSpaceIsRefusedBeforeItsBody) {
  FaultServer server;
  server.Set("/huge.pkg", Fault{.body = "x", .content_length = kTeraByte, .endless = true});
  EXPECT_FALSE(Download(server.Base(), "/huge.pkg", Dest("huge.pkg"))) << Dump();
  EXPECT_EQ(Gets(server, "/huge.pkg"), 1u);
  const std::vector<std::wstring> refusals = Log().Matching(L"Non-retryable: ");
  ASSERT_EQ(refusals.size(), 1u) << Dump();
  EXPECT_NE(refusals[0].find(L"The file /huge.pkg cannot be downloaded: the folder " +
                             Wide(dir.Path()) + L" is full ("),
            std::wstring::npos)
      << Dump();
  EXPECT_TRUE(Files().empty());

  // The folder's free space as the manager sees it; what the answer's head announces decides.
  const std::string bytes = MakeBytes(300000, 21);
  WriteFile(Dest("reference"), bytes);
  const std::string digest = ToolDigest("sha256sum", Dest("reference"));
  fs::remove(Dest("reference"));
  // The last 64 MiB of it always stay free.
  std::vector<std::string> asked;
  manager.free_space = [&](const std::string& folder) -> std::optional<std::uint64_t> {
    asked.push_back(folder);
    return kKeptFree + 300000;
  };
  server.Set("/fits.pkg", Fault{.body = bytes});
  server.Set("/fits.pkg.sha256", Fault{.body = digest});
  EXPECT_TRUE(Download(server.Base(), "/fits.pkg", Dest("pkg/fits.pkg"))) << Dump();
  EXPECT_EQ(asked, std::vector<std::string>{Dest("pkg")});
  server.Set("/over.pkg", Fault{.body = bytes + "y"});
  EXPECT_FALSE(Download(server.Base(), "/over.pkg", Dest("pkg/over.pkg"))) << Dump();
  EXPECT_EQ(Gets(server, "/over.pkg"), 1u);
  EXPECT_TRUE(
      Log().Has(L"ERROR <DownloadManager::DownloadFile> Non-retryable: The file /over.pkg cannot "
                L"be downloaded: the folder " +
                Wide(Dest("pkg")) + L" is full (67408864 bytes free, of which 64 MiB stay free)"))
      << Dump();
  EXPECT_EQ(Files(), std::vector<std::string>{Dest("pkg/fits.pkg")});
}

TEST_F(DownloadBoundsTest, ABodyPastItsLengthOrPastTheFreeSpaceIsStoppedAndRemoved) {
  FaultServer server;
  manager.free_space = [](const std::string&) -> std::optional<std::uint64_t> {
    return kKeptFree + 3 * 1024 * 1024;
  };
  // Without a length, the body may fill the free space but its last 64 MiB, and no more.
  server.Set("/endless.pkg", Fault{.body = "z", .chunked = true, .endless = true});
  const std::pair<std::string, std::wstring> cases[] = {
      {"/endless.pkg",
       L"runs past the free space of its folder (70254592 bytes, of which 64 MiB stay free) ("},
  };
  for (const auto& [path, refusal] : cases) {
    SCOPED_TRACE(path);
    Log().Clear();
    EXPECT_FALSE(Download(server.Base(), path, Dest("p.pkg"), 0)) << Dump();
    EXPECT_EQ(Gets(server, path), 1u);
    EXPECT_EQ(Log().Count(L"Non-retryable: The answer for " + Wide(path) + L" " + refusal), 1u)
        << Dump();
    EXPECT_TRUE(Files().empty()) << ::testing::PrintToString(Files());
  }
}

// With chunks the Content-Length line is not the body's length: the chunks are, and the whole
// body is the file.
TEST_F(DownloadBoundsTest, AChunkedBodyIsReadByItsChunksWhateverItsLengthLineSays) {
  FaultServer server;
  const std::string bytes = MakeBytes(200000, 9);
  server.Set("/chunked.pkg",
             Fault{.body = bytes, .chunked = true, .headers = {{"Content-Length", "1000"}}});
  EXPECT_TRUE(Download(server.Base(), "/chunked.pkg", Dest("p.pkg"), 0)) << Dump();
  EXPECT_EQ(ReadFile(Dest("p.pkg")), bytes);
}

TEST_F(DownloadBoundsTest, AKeptPartOfAFileGoesWithTheAnswerThatPassesItsBound) {
  FaultServer server;
  const std::string bytes = MakeBytes(100000, 22);
  // The kept part of an earlier call; the rest the server offers would overfill the folder.
  WriteFile(Temporary(server.Base(), "/kept.pkg"), bytes.substr(0, 40000));
  server.Set("/kept.pkg", Fault{.body = bytes});
  manager.free_space = [](const std::string&) -> std::optional<std::uint64_t> {
    return kKeptFree + 50000;
  };
  EXPECT_FALSE(Download(server.Base(), "/kept.pkg", Dest("kept.pkg"))) << Dump();
  EXPECT_EQ(server.Requests().back(), "GET /kept.pkg range=bytes=40000-");
  EXPECT_TRUE(
      Log().Has(L"ERROR <DownloadManager::DownloadFile> Non-retryable: The file /kept.pkg cannot "
                L"be downloaded: the folder " +
                Wide(dir.Path()) + L" is full (67158864 bytes free, of which 64 MiB stay free)"))
      << Dump();
  EXPECT_TRUE(Files().empty()) << ::testing::PrintToString(Files());
}

TEST_F(DownloadBoundsTest, FetchRefusesADocumentAnnouncedLargerThanItsLimitBeforeItsBody) {
  FaultServer server;
  server.Set("/index", Fault{.body = "[", .content_length = kTeraByte, .endless = true});
  EXPECT_EQ(manager.Fetch(server.Base(), std::string("/index")), std::nullopt);
  EXPECT_TRUE(Log().Has(L"WARNING <DownloadManager::Fetch> Error fetching " + Wide(server.Base()) +
                        L"/index: the document is larger than 16 MiB"))
      << Dump();
}

TEST(SizeTextTest, WholeMebibytesOrBytes) {
  EXPECT_EQ(SizeText(16 * 1024 * 1024), L"16 MiB");
  EXPECT_EQ(SizeText(1024 * 1024), L"1 MiB");
  EXPECT_EQ(SizeText(1024 * 1024 + 1), L"1048577 bytes");
  EXPECT_EQ(SizeText(1000), L"1000 bytes");
  EXPECT_EQ(SizeText(0), L"0 bytes");
}

// A folder with less free than the 64 MiB that always stay free is full: it is blamed, not the
// file, however small the file, announced or not.
TEST_F(DownloadBoundsTest, AFullFolderIsBlamedWhateverTheFileSize) {
  FaultServer server;
  manager.free_space = [](const std::string&) -> std::optional<std::uint64_t> {
    return kKeptFree - 1;
  };
  server.Set("/tiny.pkg", Fault{.body = "tiny"});
  server.Set("/tiny.pkg.sha256", Fault{.body = std::string(64, 'a')});
  server.Set("/chunked.pkg", Fault{.body = "tiny", .chunked = true});
  for (const std::string path : {"/tiny.pkg", "/chunked.pkg"}) {
    SCOPED_TRACE(path);
    Log().Clear();
    EXPECT_FALSE(Download(server.Base(), path, Dest("pkg/p.pkg"), 0)) << Dump();
    EXPECT_EQ(Gets(server, path), 1u);
    EXPECT_EQ(Log().Count(L"Non-retryable: The file " + Wide(path) +
                          L" cannot be downloaded: the folder " + Wide(Dest("pkg")) +
                          L" is full (67108863 bytes free, of which 64 MiB stay free)"),
              1u)
        << Dump();
    EXPECT_EQ(Log().Count(L"larger than"), 0u) << Dump();
    EXPECT_TRUE(Files().empty()) << ::testing::PrintToString(Files());
  }
}

}  // namespace
}  // namespace quor::shared::setup::web::testing
