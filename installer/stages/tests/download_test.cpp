// Downloads against nginx and the fault server: resumption after a cut, leftovers of earlier
// calls, the answers that break the rules, refusals that end after one attempt, time-outs, and
// a link planted at the temporary name.
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "installer/stages/tests/stages_test_support.h"

namespace quor::shared::setup::web::testing {
namespace {

// Downloads run through a download manager against servers that the tests start: nginx, whose log
// shows which requests arrived, and a fault server, whose answers are scripted per path and whose
// requests are recorded. A test publishes or scripts the bytes, may put a file or a link at the
// temporary name, downloads, and compares the destination file, the requests seen and the log
// records. The temporary file sits in the destination's folder under a name made from the server
// base and the path, which is how a test can plant one beforehand. A last argument of 0 turns the
// hash check off; otherwise the path with .sha256 added must be served too. The full-disk case
// runs its download in a child process that reports back through a file.
class DownloadTest : public StagesTest {};

TEST_F(DownloadTest, AVerifiedDownloadEqualsTheServedFileAndLeavesNoTemporary) {
  Nginx nginx;
  ASSERT_TRUE(nginx.Started());
  // 3 MiB plus 17 bytes is 3,145,745 bytes, so the file does not end on a whole MiB and a short
  // last piece has to be written as well.
  const std::string bytes = MakeBytes(3 * 1024 * 1024 + 17, 1);
  nginx.Publish("app/1.0/app.deb", bytes);
  const std::string target = Dest("sub/dir/app.deb");  // missing parents are made

  std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> reports;
  const DownloadProgress progress = [&](const std::string& path, std::uint64_t received,
                                        std::uint64_t total) {
    reports.emplace_back(path, received, total);
    return true;
  };
  ASSERT_TRUE(manager.DownloadFile(Wide(nginx.Base()), L"/app/1.0/app.deb", Wide(target), {},
                                   &progress, kVerifyHash))
      << Dump();
  EXPECT_EQ(ReadFile(target), bytes);
  // The sha256sum tool reads both files from disk, so this comparison does not lean on the hashing
  // done during the download.
  EXPECT_EQ(ToolDigest("sha256sum", target),
            ToolDigest("sha256sum", nginx.Root() + "/app/1.0/app.deb"));
  EXPECT_FALSE(
      Exists(dir.Path() + "/sub/dir/" + TemporaryFileName(nginx.Base(), "/app/1.0/app.deb")));
  struct stat folder {};
  // The download itself made this folder, so its mode is what the downloader chose. The mask 0777
  // drops the file type bits that st_mode also carries.
  ASSERT_EQ(::stat((dir.Path() + "/sub/dir").c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  // Whole percentages only, each once, ending with the whole length.
  ASSERT_FALSE(reports.empty());
  // Whole percentages run from 0 to 100, which makes 101 possible values; more reports than that
  // would mean a percentage was repeated.
  EXPECT_LE(reports.size(), 101u);
  EXPECT_EQ(std::get<0>(reports.back()), "/app/1.0/app.deb");
  EXPECT_EQ(std::get<1>(reports.back()), bytes.size());
  EXPECT_EQ(std::get<2>(reports.back()), bytes.size());
  // The space after the path keeps the request for app.deb.sha256 out of the match, so the single
  // line is the one transfer of the file itself.
  EXPECT_EQ(LogLines(nginx, "GET /app/1.0/app.deb ", 1).size(), 1u);
  EXPECT_TRUE(Log().Has(
      L"INFO <DownloadManager::DownloadFile> File downloaded successfully at " +
      Wide(dir.Path() + "/sub/dir/" + TemporaryFileName(nginx.Base(), "/app/1.0/app.deb")) +
      L", and moved to " + Wide(target)));
}

TEST_F(DownloadTest, ACutTransferResumesFromTheByteWhereItStopped) {
  FaultServer server;
  const std::string bytes = MakeBytes(1536 * 1024 + 5, 2);
  // The first 300001 bytes are numbers 0 to 300000, so the resumed request must start at byte
  // 300001. An offset that is wrong by one, or rounded to a block, shows up both in the Range
  // header and in the digest.
  const std::size_t cut = 300001;
  const std::string local = Dest("reference");
  WriteFile(local, bytes);
  server.Set("/f.bin", Fault{.body = bytes, .cut_after = cut});
  // This body has the form sha256sum prints, digest, two spaces and file name. Tests further down
  // serve the digest alone, with and without a line end, and their downloads must accept those
  // forms too.
  server.Set("/f.bin.sha256", Fault{.body = ToolDigest("sha256sum", local) + "  f.bin\n"});

  ASSERT_TRUE(Download(server.Base(), "/f.bin", Dest("f.bin"))) << Dump();
  EXPECT_EQ(ToolDigest("sha256sum", Dest("f.bin")), ToolDigest("sha256sum", local));
  std::vector<std::string> gets;
  for (const std::string& r : server.Requests()) {
    // Searching backwards from position 0 can match at the front alone, which makes this a prefix
    // test; the space after the name leaves out the .sha256 request.
    if (r.rfind("GET /f.bin ", 0) == 0) gets.push_back(r);
  }
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[0], "GET /f.bin range=");
  EXPECT_EQ(gets[1], "GET /f.bin range=bytes=" + std::to_string(cut) + "-");
  EXPECT_EQ(Attempts(), 2u);
  EXPECT_EQ(Log().Count(L"Connection closed by server"), 2u) << Dump();  // [HTTP] and the line
}

// The server writes 66,000 bytes at a time, so its TLS records, and the pieces read from them,
// end at odd places: pieces that straddle the 1 MiB write blocks are stored and hashed whole.
TEST_F(DownloadTest, PiecesStraddlingTheWriteBlocksAreStoredAndHashedWhole) {
  FaultServer server;
  const std::string unit = MakeBytes(1000, 3);
  // 3,145,735 bytes are 3145 whole units of 1000 and 735 bytes more, so the announced length stops
  // the repeated body in the middle of a unit.
  const std::size_t length = 3 * 1024 * 1024 + 7;
  std::string bytes;
  while (bytes.size() < length) bytes += unit;
  // The loop ends at 3146 units, 3,146,000 bytes. Cutting that to the announced length gives the
  // reference the same end as the body a client sees when it stops there.
  bytes.resize(length);
  const std::string local = Dest("reference");
  WriteFile(local, bytes);
  server.Set("/f.bin",
             Fault{.body = unit, .content_length = std::to_string(length), .endless = true});
  server.Set("/f.bin.sha256", Fault{.body = ToolDigest("sha256sum", local) + "  f.bin\n"});

  ASSERT_TRUE(Download(server.Base(), "/f.bin", Dest("f.bin"))) << Dump();
  EXPECT_EQ(ReadFile(Dest("f.bin")), bytes);
  EXPECT_EQ(Attempts(), 1u);
}

TEST_F(DownloadTest, ALeftoverOfAnEarlierCallIsResumedOnlyByAVerifiedDownload) {
  Nginx nginx;
  ASSERT_TRUE(nginx.Started());
  const std::string bytes = MakeBytes(2 * 1024 * 1024, 3);
  nginx.Publish("pkg.deb", bytes);
  // Of the 2,097,152 bytes served, 1,234,567 are already there, so the server should be asked for
  // the remaining 862,585 alone.
  const std::size_t kept = 1234567;

  // The leftover is a true beginning of the served file. The hash over old and new bytes together
  // therefore matches, and the first attempt can finish the download.
  WriteFile(Temporary(nginx.Base(), "/pkg.deb"), bytes.substr(0, kept));
  ASSERT_TRUE(Download(nginx.Base(), "/pkg.deb", Dest("pkg.deb"))) << Dump();
  EXPECT_EQ(ReadFile(Dest("pkg.deb")), bytes);
  EXPECT_EQ(
      LogLines(nginx, "GET /pkg.deb ", 1),
      (std::vector<std::string>{"GET /pkg.deb 206 range=bytes=" + std::to_string(kept) + "-"}));

  // An unverified download starts afresh: nothing would vouch for the kept bytes.
  WriteFile(Temporary(nginx.Base(), "/pkg.deb"), std::string(kept, 'x'));
  ASSERT_TRUE(Download(nginx.Base(), "/pkg.deb", Dest("plain.deb"), 0)) << Dump();
  // The leftover was filled with the letter x and the hash check was off, so a resumed download
  // would have succeeded with wrong bytes at the front. Comparing the content is what catches
  // that.
  EXPECT_EQ(ReadFile(Dest("plain.deb")), bytes);
  // nginx logs a dash for a request header that was not sent, so this entry is a request for the
  // whole file. The log still holds the earlier 206 line, hence the look at the last one.
  EXPECT_EQ(LogLines(nginx, "GET /pkg.deb ", 2).back(), "GET /pkg.deb 200 range=-");
}

TEST_F(DownloadTest, AWholeFileAnsweringARangeRequestReplacesTheKeptBytes) {
  FaultServer server;
  const std::string bytes = MakeBytes(700000, 4);
  // With honour_range off the server sends the whole body although the request names a range, as a
  // server without range support may do.
  server.Set("/w.bin", Fault{.body = bytes, .honour_range = false});
  WriteFile(Dest("reference"), bytes);
  server.Set("/w.bin.sha256", Fault{.body = ToolDigest("sha256sum", Dest("reference")) + "\n"});
  // Were the answer added to these 5000 bytes, the result would be 705,000 bytes long and begin
  // with the letter z. The download has to notice that the answer is not a partial one and start
  // the file over.
  WriteFile(Temporary(server.Base(), "/w.bin"), std::string(5000, 'z'));

  ASSERT_TRUE(Download(server.Base(), "/w.bin", Dest("w.bin"))) << Dump();
  EXPECT_EQ(ReadFile(Dest("w.bin")), bytes);
  // Comparing the whole list also fixes the order, body first and digest second, and shows that
  // replacing the kept bytes cost no second attempt.
  EXPECT_EQ(server.Requests(),
            (std::vector<std::string>{"GET /w.bin range=bytes=5000-", "GET /w.bin.sha256 range="}))
      << Dump();
}

TEST_F(DownloadTest, A416WithABodyCompletesAWholeLeftoverAndRemovesAShortOne) {
  FaultServer server;
  const std::string bytes = MakeBytes(400000, 5);
  WriteFile(Dest("reference"), bytes);
  const std::string digest = ToolDigest("sha256sum", Dest("reference"));
  // This path keeps the default range handling. A request that starts at byte 400000 of a 400,000
  // byte file lies past its last byte, 399,999, and that is what brings the 416.
  server.Set("/c.bin", Fault{.body = bytes});
  server.Set("/c.bin.sha256", Fault{.body = digest});

  // The kept file is whole: the 416's body is not added to it.
  WriteFile(Temporary(server.Base(), "/c.bin"), bytes);
  ASSERT_TRUE(Download(server.Base(), "/c.bin", Dest("c.bin"))) << Dump();
  EXPECT_EQ(ReadFile(Dest("c.bin")), bytes);
  EXPECT_EQ(Attempts(), 1u);

  // A short leftover answered 416 (and HEAD 416 too) is not the file: removed, never moved.
  server.Set("/s.bin", Fault{.status = 416, .body = "<html>no</html>", .honour_range = false});
  server.Set("/s.bin.sha256", Fault{.body = digest});
  WriteFile(Temporary(server.Base(), "/s.bin"), bytes.substr(0, 1000));
  // The digest served belongs to the full 400,000 bytes while the leftover has 1000, so a 416 by
  // itself must not be taken as proof that the file is complete.
  EXPECT_FALSE(Download(server.Base(), "/s.bin", Dest("s.bin"))) << Dump();
  EXPECT_FALSE(Exists(Dest("s.bin")));
  EXPECT_EQ(Log().Count(L"holds 1000 bytes, not the file's length: removed"), 1u) << Dump();
}

TEST_F(DownloadTest, AWrongContentLengthNeverPutsAFileInPlace) {
  FaultServer server;
  const std::string bytes = MakeBytes(200000, 9);
  WriteFile(Dest("reference"), bytes);
  const std::string digest = ToolDigest("sha256sum", Dest("reference"));
  // Longer than the body: every answer ends early, and the kept bytes never reach the length
  // the server names. Shorter: the body is cut where the header says, and the digest differs.
  for (const auto& [path, length] :
       {std::pair<std::string, std::string>{"/long.bin", std::to_string(bytes.size() + 100)},
        std::pair<std::string, std::string>{"/short.bin", "1000"}}) {
    SCOPED_TRACE(path);
    // For /long.bin the header says 200,100 while 200,000 bytes exist, so 100 bytes stay missing
    // however often the download resumes. For /short.bin the transfer ends after 1000 bytes and
    // looks complete until the digest is compared.
    server.Set(path, Fault{.body = bytes, .content_length = length});
    server.Set(path + ".sha256", Fault{.body = digest});
    EXPECT_FALSE(Download(server.Base(), path, Dest(path.substr(1)))) << Dump();
    EXPECT_FALSE(Exists(Dest(path.substr(1))));
  }
  // Only the short body was complete by its header; its digest failed and it was deleted.
  EXPECT_EQ(Log().Count(L"Hash check of "), 1u) << Dump();
  EXPECT_FALSE(Exists(Temporary(server.Base(), "/short.bin")));
}

TEST_F(DownloadTest, A404IsTriedThreeTimesAndShowsTheStatusAndTheBody) {
  Nginx nginx;
  ASSERT_TRUE(nginx.Started());
  EXPECT_FALSE(Download(nginx.Base(), "/missing.bin", Dest("m.bin"), 0));
  EXPECT_EQ(LogLines(nginx, "GET /missing.bin 404", 3).size(), 3u);
  EXPECT_EQ(Attempts(), 3u);
  EXPECT_EQ(Log().Count(L"INFO <DownloadManager::DownloadData> Status: 404"), 3u);
  const std::vector<std::wstring> errors = Log().Matching(L"Error downloading ");
  // An assertion rather than an expectation, because the next check reads errors[0] and must not
  // run on an empty list.
  ASSERT_EQ(errors.size(), 3u);
  // This tests the start of the record alone: the body of nginx's error page follows, and its
  // wording is left open beyond the opening tag.
  EXPECT_EQ(errors[0].rfind(L"ERROR <DownloadManager::DownloadData> Error downloading " +
                                Wide(nginx.Base()) +
                                L"/missing.bin: HTTP status 404, response: <html>",
                            0),
            0u)
      << Dump();
  EXPECT_TRUE(
      Log().Has(L"ERROR <DownloadManager::DownloadFile> [DownloadFile] File download at "
                L"address " +
                Wide(nginx.Base()) + L"/missing.bin failed: HTTP status 404"));
  EXPECT_FALSE(Exists(Dest("m.bin")));
}

TEST_F(DownloadTest, RefusedConnectionsEndAfterOneAttempt) {
  const Certificates* certificates = TestCertificates();
  Nginx wrongHost({}, certificates->wrong_host_cert, certificates->wrong_host_key);
  Nginx untrusted({}, certificates->untrusted_cert, certificates->untrusted_key);
  Nginx plain;
  FaultServer server;
  ASSERT_TRUE(wrongHost.Started() && untrusted.Started() && plain.Started());
  plain.Publish("f", "data");
  wrongHost.Publish("f", "data");
  untrusted.Publish("f", "data");
  // This server is reached over an accepted connection, and the refusal comes from where it
  // points: a plain http address. The target does hold a file named f, so following the redirect
  // would find something to download.
  server.Set("/f", Fault{.status = 302,
                         .location = "http://127.0.0.1:" + std::to_string(plain.Port()) + "/f"});
  struct Case {
    std::string base;
    std::wstring shown;
    std::wstring last;  // the cause after the address in the last record, read in the sentence
  };
  const std::string http = "http://127.0.0.1:" + std::to_string(plain.Port());
  const std::vector<Case> cases = {
      {wrongHost.Base(), L"SSL server verification failed", L"SSL server verification failed"},
      {untrusted.Base(), L"SSL server verification failed", L"SSL server verification failed"},
      {http, L"Plain http is refused: " + Wide(http) + L"/f",
       L"plain http is refused: " + Wide(http) + L"/f"},
      {server.Base(), L"Plain http is refused: " + Wide(http) + L"/f",
       L"plain http is refused: " + Wide(http) + L"/f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    // The counts below are per case, so records of the case before must be gone first.
    Log().Clear();
    EXPECT_FALSE(Download(c.base, "/f", Dest("f"), 0));
    EXPECT_EQ(Attempts(), 1u) << Dump();
    EXPECT_EQ(Log().Count(L"ERROR <DownloadManager::DownloadFile> Non-retryable: "), 1u) << Dump();
    // In the two plain http cases the last record writes "plain" with a small letter because it
    // stands inside a sentence. The search for "Plain" then misses that record and finds 3; the
    // certificate cases use the same text throughout and give 4.
    EXPECT_EQ(Log().Count(c.shown), c.shown == c.last ? 4u : 3u) << Dump();  // [HTTP], the
    // attempt's line, Non-retryable, and the last record that names the address.
    EXPECT_EQ(Log().Count(L"ERROR <DownloadManager::DownloadFile> [DownloadFile] File download at "
                          L"address " +
                          Wide(c.base) + L"/f failed: " + c.last),
              1u)
        << Dump();
    EXPECT_FALSE(Exists(Dest("f")));
  }
  // The plain-http base never reached the server; the redirect was not followed.
  EXPECT_TRUE(LogLines(plain, "/f").empty()) << plain.ErrorLog();
  EXPECT_TRUE(LogLines(wrongHost, "/f").empty());
  // One request and no second one: the redirect answer is final, and with the hash check off no
  // digest is asked for either.
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{"GET /f range="}));
  EXPECT_EQ(Log().Count(L"(SSL: 62/"), 0u);
}

TEST_F(DownloadTest, VerificationFailuresNameTheCertificateCheck) {
  const Certificates* certificates = TestCertificates();
  Nginx wrongHost({}, certificates->wrong_host_cert, certificates->wrong_host_key);
  Nginx untrusted({}, certificates->untrusted_cert, certificates->untrusted_key);
  ASSERT_TRUE(wrongHost.Started() && untrusted.Started());
  // Neither server publishes /f, and it makes no difference: the certificate is rejected during
  // the handshake, before a request could be sent.
  EXPECT_FALSE(manager.Fetch(wrongHost.Base(), std::string("/f")));
  EXPECT_FALSE(manager.Fetch(untrusted.Base(), std::string("/f")));
  const std::vector<std::wstring> lines = Log().Matching(L"Error fetching");
  ASSERT_EQ(lines.size(), 2u);
  // 64: the address is not among the certificate's addresses; 20: the issuer is not trusted.
  EXPECT_NE(lines[0].find(L"msg: SSL server verification failed: IP address mismatch (SSL: 64/"), std::wstring::npos)
      << Dump();
  EXPECT_NE(lines[1].find(L"msg: SSL server verification failed: unable to get local issuer certificate (SSL: 20/"), std::wstring::npos)
      << Dump();
}

TEST_F(DownloadTest, AStallPastTheReadTimeOutFailsEachAttempt) {
  FaultServer server;
  server.Set("/slow", Fault{.body = "late", .stall = std::chrono::seconds(3)});
  // The server waits 3 seconds, ten times this limit, so a slow machine does not turn the time-out
  // into a success, and three attempts still spend only about a second waiting to read.
  manager.timeouts.read = std::chrono::milliseconds(300);
  EXPECT_FALSE(Download(server.Base(), "/slow", Dest("slow"), 0));
  EXPECT_EQ(Attempts(), 3u);
  EXPECT_EQ(Log().Count(L"msg: Read timeout"), 3u) << Dump();
  EXPECT_EQ(Log().Count(L"[HTTP] GET /slow -> Read timeout"), 3u) << Dump();
}

TEST_F(DownloadTest, ALinkPlantedAtTheTemporaryNameLeavesItsTargetAlone) {
  Nginx nginx;
  ASSERT_TRUE(nginx.Started());
  const std::string bytes = MakeBytes(100000, 6);
  nginx.Publish("l.bin", bytes);
  const std::string victim = Dest("victim");
  WriteFile(victim, "precious");
  // The temporary name can be worked out in advance, so a link may be waiting there. Opening it in
  // the ordinary way would write the download into the victim file.
  ASSERT_EQ(::symlink(victim.c_str(), Temporary(nginx.Base(), "/l.bin").c_str()), 0);

  // A verified download would resume the file: it refuses to open the link, every attempt.
  EXPECT_FALSE(Download(nginx.Base(), "/l.bin", Dest("l.bin")));
  EXPECT_EQ(ReadFile(victim), "precious");
  EXPECT_EQ(Log().Count(L"Can't open temp file "), 3u) << Dump();
  // No request reached nginx, which shows that the temporary file is opened before the server is
  // asked for anything.
  EXPECT_TRUE(LogLines(nginx, "GET /l.bin ").empty());

  // An unverified one removes the link itself and starts a fresh file.
  EXPECT_TRUE(Download(nginx.Base(), "/l.bin", Dest("l.bin"), 0)) << Dump();
  EXPECT_EQ(ReadFile(victim), "precious");
  EXPECT_EQ(ReadFile(Dest("l.bin")), bytes);
}

TEST_F(DownloadTest, AFolderOpenToOthersIsNotUsed) {
  Nginx nginx;
  ASSERT_TRUE(nginx.Started());
  nginx.Publish("o.bin", "data");
  const std::string open = Dest("open");
  ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
  // mkdir takes the umask off the mode it is given: with a umask of 022, 0777 becomes 0755. chmod
  // is not subject to it, so the folder really is writable by others.
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  EXPECT_FALSE(Download(nginx.Base(), "/o.bin", open + "/o.bin", 0));
  // The folder is looked at again in each of the three attempts, and the empty nginx log below
  // shows that the refusal comes before any request.
  EXPECT_EQ(Log().Count(L"is not private to this user"), 3u) << Dump();
  EXPECT_TRUE(LogLines(nginx, "GET /o.bin").empty());
}

TEST_F(DownloadTest, ADestinationThatCannotBeLookedAtFailsWithoutThrowing) {
  Nginx nginx;
  ASSERT_TRUE(nginx.Started());
  nginx.Publish("e.bin", "data");
  // A link to itself: looking at anything under it fails with ELOOP.
  const std::string loop = Dest("loop");
  ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
  // It starts as true so that an exception, which would skip the assignment, cannot leave behind
  // the false expected below.
  bool result = true;
  EXPECT_NO_THROW(result = Download(nginx.Base(), "/e.bin", loop + "/e.bin"));
  EXPECT_FALSE(result);
  EXPECT_EQ(Log().Count(L"Failed due to exception: status of "), 1u) << Dump();
}

TEST_F(DownloadTest, AStopRequestEndsEachAttemptAtItsFirstCallback) {
  Nginx nginx;
  ASSERT_TRUE(nginx.Started());
  nginx.Publish("stop.bin", MakeBytes(100000, 7));
  StopSource source;
  source.RequestStop();
  // Calls the manager directly in order to hand over a token. The stop was requested before the
  // call, so the transfer is given up at once; the three records below show that the cancellation
  // is still retried.
  EXPECT_FALSE(manager.DownloadFile(Wide(nginx.Base()), L"/stop.bin", Wide(Dest("stop.bin")),
                                    source.GetToken(), nullptr, 0));
  EXPECT_EQ(Log().Count(L"msg: Connection handling canceled"), 3u) << Dump();
  EXPECT_FALSE(Exists(Dest("stop.bin")));
}

}  // namespace
}  // namespace quor::shared::setup::web::testing

namespace quor::shared::setup::web::testing {
namespace {

// Runs in a mount namespace of its own with a 1 MiB tmpfs at QUOR_FULL_DISK_FOLDER; started only
// by the test below.
TEST(DownloadChild, IntoAFullDisk) {
  const char* base = ::getenv("QUOR_FULL_DISK_BASE");
  const char* folder = ::getenv("QUOR_FULL_DISK_FOLDER");
  const char* report = ::getenv("QUOR_FULL_DISK_REPORT");
  // Stops here when a variable is missing, before a null pointer is used to build a string.
  ASSERT_TRUE(base && folder && report);
  DownloadManager manager;
  const std::string target = std::string(folder) + "/big.bin";
  const bool downloaded =
      manager.DownloadFile(Wide(base), L"/big.bin", Wide(target), {}, nullptr, kVerifyHash);
  // The child looks for the target itself, because the tmpfs exists in its own mount namespace and
  // the parent sees just the empty folder beneath it. The report lies outside that mount, so it
  // outlives the child.
  WriteFile(report, std::string(downloaded ? "downloaded" : "failed") +
                        (std::filesystem::exists(target) ? " present" : " absent"));
}

TEST_F(DownloadTest, AFullDiskFailsAndLeavesNothingAtTheDestination) {
  ASSERT_EQ(::geteuid(), 0u)
      << "mounting a 1 MiB tmpfs needs root (unshare -m), and the tests run as root";
  const std::string unshare = FindTool("unshare");
  ASSERT_FALSE(unshare.empty()) << "unshare (util-linux) is missing";
  Nginx nginx;
  ASSERT_TRUE(nginx.Started());
  nginx.Publish("big.bin", MakeBytes(3 * 1024 * 1024, 8));
  const std::string folder = Dest("small");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string report = Dest("report");
  ::setenv("QUOR_FULL_DISK_BASE", nginx.Base().c_str(), 1);
  ::setenv("QUOR_FULL_DISK_FOLDER", folder.c_str(), 1);
  ::setenv("QUOR_FULL_DISK_REPORT", report.c_str(), 1);
  std::string output;
  // After the script text, "sh" becomes $0, the folder $1 and the test binary $2. The binary's
  // path is resolved here because /proc/self/exe inside the shell would name the shell. exec puts
  // the tests in the shell's place, so their exit code comes back as the status, while 77 stands
  // for a failed mount.
  const int status =
      RunTool({unshare, "-m", "sh", "-c",
               "mount -t tmpfs -o size=1m,mode=0700 tmpfs \"$1\" || exit 77; exec \"$2\" "
               "--gtest_filter=DownloadChild.IntoAFullDisk",
               "sh", folder, std::filesystem::read_symlink("/proc/self/exe").string()},
              &output);
  for (const char* name :
       {"QUOR_FULL_DISK_BASE", "QUOR_FULL_DISK_FOLDER", "QUOR_FULL_DISK_REPORT"}) {
    ::unsetenv(name);  // for the child only
  }
  // A status other than 0 with no report is taken as an environment that does not allow the mount.
  // Once a report exists the download was tried, and a bad status counts as a failure below.
  if (status != 0 && !Exists(report)) {
    GTEST_SKIP() << "no private mount namespace with a tmpfs here (status " << status
                 << "): " << output;
  }
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(ReadFile(report), "failed absent") << output;
  // Refused at the answer's head, once: the folder has no room for the length it announces.
  EXPECT_EQ(LogCount(nginx, "GET /big.bin ", 1), 1u);
}

}  // namespace
}  // namespace quor::shared::setup::web::testing
