// The published-hash check against nginx serving side files: which side file decides, how a side
// file's text is read, and what a verified download does with each result.
#include "installer/stages/tests/stages_test_support.h"

namespace quor::shared::setup::web::testing {
namespace {

class HashCheckTest : public StagesTest {
 protected:
  static void SetUpTestSuite() { nginx_ = new Nginx(); }
  static void TearDownTestSuite() {
    delete nginx_;
    nginx_ = nullptr;
  }
  void SetUp() override {
    StagesTest::SetUp();
    ASSERT_TRUE(nginx_->Started());
  }
  static Nginx* nginx_;
};

Nginx* HashCheckTest::nginx_ = nullptr;

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST_F(HashCheckTest, TheSideFilesDecideAsTheTableSays) {
  const std::string bytes = MakeBytes(200000, 11);
  const std::string local = Dest("local.bin");
  WriteFile(local, bytes);
  const std::string sha = ToolDigest("sha256sum", local);
  const std::string md5 = ToolDigest("md5sum", local);
  const std::string wrongMd5 = ToolDigest("md5sum", "/dev/null");
  struct Case {
    std::string name;
    std::optional<std::string> sha256;  // the side files' texts; none when not published
    std::optional<std::string> md5;
    CheckHashResult expected;
    std::vector<std::string> asked;  // the side files requested, in order
  };
  const std::vector<Case> cases = {
      {"only-sha", sha + "  only-sha\n", std::nullopt, CheckHashResult::Match, {".sha256"}},
      {"only-md5", std::nullopt, md5 + "  only-md5\n", CheckHashResult::Match, {".sha256", ".md5"}},
      {"both-wrong-md5", sha + "\n", wrongMd5 + "\n", CheckHashResult::Match, {".sha256"}},
      {"neither", std::nullopt, std::nullopt, CheckHashResult::HashNotFound, {".sha256", ".md5"}},
      // sha256sum --check takes a digest in capitals as well.
      {"upper", Upper(sha) + "\n", md5, CheckHashResult::Match, {".sha256"}},
      {"other", wrongMd5 + wrongMd5 + "\n", md5, CheckHashResult::Mismatch, {".sha256"}},
      {"crlf", sha + "\r\n", std::nullopt, CheckHashResult::Match, {".sha256"}},
      {"name", sha + "  upper.bin\n", std::nullopt, CheckHashResult::Match, {".sha256"}},
      // What is no digest of its kind tells nothing of the file, and no weaker digest decides.
      {"tab", sha + "\tupper.bin\n", std::nullopt, CheckHashResult::NotADigest, {".sha256"}},
      {"leading", " " + sha + "\n", std::nullopt, CheckHashResult::NotADigest, {".sha256"}},
      {"empty", "", md5, CheckHashResult::NotADigest, {".sha256"}},
      {"half", sha.substr(0, 32) + "\n", md5, CheckHashResult::NotADigest, {".sha256"}},
      {"md5-as-sha", md5 + "\n", md5, CheckHashResult::NotADigest, {".sha256"}},
      {"html", "<!DOCTYPE html>\n<html></html>\n", md5, CheckHashResult::NotADigest, {".sha256"}},
      {"empty-md5", std::nullopt, "", CheckHashResult::NotADigest, {".sha256", ".md5"}},
      {"sha-as-md5", std::nullopt, sha + "\n", CheckHashResult::NotADigest, {".sha256", ".md5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string served = nginx_->Root() + "/" + c.name;
    WriteFile(served, bytes);
    if (c.sha256) WriteFile(served + ".sha256", *c.sha256);
    if (c.md5) WriteFile(served + ".md5", *c.md5);
    const std::size_t before = nginx_->AccessLog().size();
    EXPECT_EQ(manager.CheckHash(nginx_->Base(), "/" + c.name, local), c.expected) << Dump();
    std::vector<std::string> asked;
    const std::vector<std::string> lines = LogLines(*nginx_, "GET /", before + c.asked.size());
    for (std::size_t i = before; i < lines.size(); ++i) {
      const std::size_t dot = lines[i].find('.');
      asked.push_back(lines[i].substr(dot, lines[i].find(' ', dot) - dot));
    }
    EXPECT_EQ(asked, c.asked);
  }
}

TEST_F(HashCheckTest, TheLinesOfAMatchingCheck) {
  const std::string local = Dest("lines.bin");
  WriteFile(local, "");  // an empty file has the digest of zero bytes
  nginx_->Publish("lines.bin", "");
  EXPECT_EQ(manager.CheckHash(nginx_->Base(), "/lines.bin", local), CheckHashResult::Match);
  const std::wstring empty = L"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  EXPECT_EQ(Log().Texts(),
            (std::vector<std::wstring>{
                L"INFO <(anonymous class)::operator()> Download hash file: /lines.bin.sha256",
                L"INFO <(anonymous class)::operator()> Remote hash: " + empty,
                L"INFO <(anonymous class)::operator()> Local file path - " + Wide(local) +
                    L", type - 1, local hash - " + empty,
            }));
}

TEST_F(HashCheckTest, AMissingLocalFileAsksNothing) {
  const std::size_t before = nginx_->AccessLog().size();
  EXPECT_EQ(manager.CheckHash(nginx_->Base(), "/x", Dest("none")), CheckHashResult::NotDownloaded);
  EXPECT_TRUE(
      Log().Has(L"INFO <DownloadManager::CheckHash> File has not been downloaded yet, "
                L"skip CheckHash " +
                Wide(Dest("none"))));
  EXPECT_EQ(nginx_->AccessLog().size(), before);
}

// No request for a side file is conditional: a 304 is no digest, and the failure names it.
TEST_F(HashCheckTest, A304IsNoSideFileAndIsNamedByItsStatus) {
  FaultServer server;
  server.Set("/n.bin.sha256", Fault{.status = 304});
  WriteFile(Dest("n.bin"), "x");
  EXPECT_EQ(manager.CheckHash(server.Base(), "/n.bin", Dest("n.bin")),
            CheckHashResult::HashDownloadFailed);
  EXPECT_TRUE(Log().Has(L"INFO <(anonymous class)::operator()> Download hash file - failed, "
                        L"status: 304, HTTP status 304"))
      << Dump();
  EXPECT_FALSE(Log().Has(L"INFO <(anonymous class)::operator()> Remote hash: ")) << Dump();
}

TEST_F(HashCheckTest, AVerifiedDownloadMovesOnlyAMatchingFileIntoPlace) {
  const std::string bytes = MakeBytes(300000, 12);
  struct Case {
    std::string name;
    bool sha256, md5;
    bool corrupt;  // the side files describe other bytes
    bool expected;
  };
  const std::vector<Case> cases = {
      {"v-sha", true, false, false, true},
      {"v-md5", false, true, false, true},
      {"v-none", false, false, false, false},
      {"v-bad", true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nginx_->Publish(c.name, c.corrupt ? bytes + "x" : bytes, c.sha256, c.md5);
    if (c.corrupt) WriteFile(nginx_->Root() + "/" + c.name, bytes);
    const std::string target = Dest(c.name);
    EXPECT_EQ(Download(nginx_->Base(), "/" + c.name, target), c.expected) << Dump();
    EXPECT_EQ(Exists(target), c.expected);
    if (c.expected) {
      EXPECT_EQ(ReadFile(target), bytes);
    }
    // A rejected file is deleted, not kept for a later resume.
    EXPECT_FALSE(Exists(Temporary(nginx_->Base(), "/" + c.name)));
    EXPECT_EQ(Attempts(), 1u);
    Log().Clear();
  }
}

// Only the server's "no such file" for ".sha256" lets ".md5" decide; any other failure fails
// the check, even when a correct ".md5" is there.
TEST_F(HashCheckTest, OnlyA404ForTheSha256SideFileLetsMd5Decide) {
  FaultServer server;
  const std::string bytes = MakeBytes(100000, 14);
  WriteFile(Dest("local.bin"), bytes);
  const std::string md5 = ToolDigest("md5sum", Dest("local.bin"));
  struct Case {
    std::string name;
    Fault sha256;
    CheckHashResult expected;
  };
  const std::vector<Case> cases = {
      {"404", Fault{.status = 404, .body = "no such file"}, CheckHashResult::Match},
      {"500", Fault{.status = 500, .body = "try later"}, CheckHashResult::HashDownloadFailed},
      {"403", Fault{.status = 403}, CheckHashResult::HashDownloadFailed},
      {"503", Fault{.status = 503}, CheckHashResult::HashDownloadFailed},
      {"cut", Fault{.body = std::string(64, 'a'), .cut_after = 10, .cut_times = 100},
       CheckHashResult::HashDownloadFailed},
      // Past its 64 KiB bound a side file is refused for good: no attempt mends it.
      {"endless", Fault{.body = "a", .chunked = true, .endless = true}, CheckHashResult::Refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/" + c.name + ".bin";
    server.Set(path + ".sha256", c.sha256);
    server.Set(path + ".md5", Fault{.body = md5 + "  x.bin\n"});
    EXPECT_EQ(manager.CheckHash(server.Base(), path, Dest("local.bin")), c.expected) << Dump();
    std::size_t md5Asked = 0;
    for (const std::string& request : server.Requests()) {
      md5Asked += request.rfind("GET " + path + ".md5 ", 0) == 0;
    }
    EXPECT_EQ(md5Asked, c.expected == CheckHashResult::Match ? 1u : 0u);
  }
}

// A verified download whose ".sha256" answers 500 is never put in place: each attempt asks for
// the hash again without fetching the file again, and the unverified file goes at the end.
TEST_F(HashCheckTest, AServerErrorForTheSha256SideFileFailsTheDownloadAfterThreeAttempts) {
  FaultServer server;
  const std::string bytes = MakeBytes(150000, 15);
  WriteFile(Dest("reference"), bytes);
  const std::string md5 = ToolDigest("md5sum", Dest("reference"));
  server.Set("/p.bin", Fault{.body = bytes});
  server.Set("/p.bin.sha256", Fault{.status = 500});
  server.Set("/p.bin.md5", Fault{.body = md5});
  EXPECT_FALSE(Download(server.Base(), "/p.bin", Dest("p.bin"))) << Dump();
  EXPECT_FALSE(Exists(Dest("p.bin")));
  EXPECT_FALSE(Exists(Temporary(server.Base(), "/p.bin")));
  EXPECT_EQ(Attempts(), 3u);
  std::vector<std::string> asked;
  for (const std::string& request : server.Requests()) {
    if (request.rfind("GET /p.bin ", 0) == 0) asked.push_back(request);
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"GET /p.bin range=", "GET /p.bin range=bytes=150000-",
                                             "GET /p.bin range=bytes=150000-"}));
  EXPECT_EQ(Log().Count(L"Hash of "), 3u) << Dump();
  // Once the side file is served again, the kept file would have been checked and used.
  server.Set("/p.bin.sha256", Fault{.body = ToolDigest("sha256sum", Dest("reference"))});
  EXPECT_TRUE(Download(server.Base(), "/p.bin", Dest("p.bin"))) << Dump();
  EXPECT_EQ(ReadFile(Dest("p.bin")), bytes);
}

// A side file that answers with something other than a digest is what the download's end names:
// its address and what it held, short and with its control bytes escaped. The package is not
// blamed: the file is kept for the next attempt, which asks for the hash again.
TEST_F(HashCheckTest, ASideFileThatIsNoDigestIsNamedWithWhatItHeld) {
  const std::string bytes = MakeBytes(120000, 16);
  WriteFile(Dest("reference"), bytes);
  const std::string sha = ToolDigest("sha256sum", Dest("reference"));
  struct Case {
    std::string name;
    std::optional<std::string> sha256;  // none: answered 404
    std::string md5;
    std::wstring cause;  // after the side file's address
  };
  const std::vector<Case> cases = {
      {"empty", "", "", L".sha256 is empty"},
      {"injected", "injected\n", "", L".sha256 holds no SHA-256 digest: it reads \"injected\\n\""},
      {"half", sha.substr(0, 32), "", L".sha256 holds no SHA-256 digest: it reads \"" +
                                          Wide(sha.substr(0, 32)) + L"\""},
      {"terminal", "\x1b[2J\"ok\"\r", "",
       L".sha256 holds no SHA-256 digest: it reads \"\\x1b[2J\\\"ok\\\"\\r\""},
      {"page", "<html>" + std::string(300, 'z'), "",
       L".sha256 holds no SHA-256 digest: it reads \"<html>" + std::wstring(34, L'z') +
           L"\u2026\""},
      {"empty-md5", std::nullopt, "", L".md5 is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log().Clear();
    const std::string path = "/" + c.name + ".bin";
    WriteFile(nginx_->Root() + path, bytes);
    if (c.sha256) WriteFile(nginx_->Root() + path + ".sha256", *c.sha256);
    WriteFile(nginx_->Root() + path + ".md5", c.md5);
    EXPECT_FALSE(Download(nginx_->Base(), path, Dest(c.name))) << Dump();
    const std::wstring side = Wide(nginx_->Base() + path) + c.cause;
    EXPECT_EQ(Log().Count(L"[DownloadFile] File download at address " + Wide(nginx_->Base() + path) +
                          L" failed: its hash file " + side),
              1u)
        << Dump();
    EXPECT_EQ(Log().Count(L"its hash is not the one the server publishes"), 0u) << Dump();
    EXPECT_EQ(Attempts(), 3u);
    EXPECT_FALSE(Exists(Dest(c.name)));
    EXPECT_FALSE(Exists(Temporary(nginx_->Base(), path)));
  }
}

TEST_F(HashCheckTest, AMatchingDestinationIsNotDownloadedAgain) {
  const std::string bytes = MakeBytes(50000, 13);
  nginx_->Publish("same.bin", bytes);
  WriteFile(Dest("same.bin"), bytes);
  ASSERT_TRUE(Download(nginx_->Base(), "/same.bin", Dest("same.bin")));
  EXPECT_EQ(Attempts(), 0u);
  EXPECT_EQ(LogLines(*nginx_, "/same.bin ").size(), 0u);
  EXPECT_EQ(LogLines(*nginx_, "GET /same.bin.sha256 ", 1).size(), 1u);
  // A destination that differs is downloaded and replaced.
  WriteFile(Dest("same.bin"), "old");
  ASSERT_TRUE(Download(nginx_->Base(), "/same.bin", Dest("same.bin")));
  EXPECT_EQ(ReadFile(Dest("same.bin")), bytes);
  EXPECT_EQ(LogLines(*nginx_, "GET /same.bin 200", 1).size(), 1u);
}

}  // namespace
}  // namespace quor::shared::setup::web::testing
