// Answers that misbehave at the connection: resets in the middle of an answer (never a death by
// SIGPIPE, whatever this process's disposition), bodies past the length HEAD announced, heads
// without end, trickles, and certificates whose subjectAltName names another host. Against
// misbehaving_server.py on 127.0.0.1.
#include <signal.h>

#include <filesystem>
#include <regex>

#include "installer/stages/tests/misbehaving_server.h"
#include "installer/stages/tests/stages_test_support.h"

namespace quor::shared::setup::web::testing {
namespace {

namespace fs = std::filesystem;

class MisbehavingAnswersTest : public StagesTest {
 protected:
  void SetUp() override {
    StagesTest::SetUp();
    // Whatever another test left: a reset must not end this process even with the default.
    ::signal(SIGPIPE, SIG_DFL);
  }
  static std::size_t Gets(const MisbehavingServer& server, const std::string& path) {
    std::size_t count = 0;
    for (const std::string& request : server.Requests()) {
      count += request.rfind("GET " + path + " ", 0) == 0;
    }
    return count;
  }
  // Publishes a package with its ".sha256" side file; its bytes.
  std::string PublishPackage(const MisbehavingServer& server, const std::string& path,
                             std::size_t size) {
    const std::string bytes = MakeBytes(size, 31);
    server.Publish(path, bytes);
    WriteFile(Dest("reference"), bytes);
    server.Publish(path + ".sha256", ToolDigest("sha256sum", Dest("reference")) + "  pkg\n");
    fs::remove(Dest("reference"));
    return bytes;
  }
};

TEST_F(MisbehavingAnswersTest, AResetIsARetryableErrorThatResumesWhereItStopped) {
  MisbehavingServer server;
  ASSERT_TRUE(server.Started());
  const std::string bytes = PublishPackage(server, "/app/pkg.sh", 600000);
  server.Publish("/rules.json", R"({"1.0.0.0": {"status": "active"}})");
  struct Case {
    std::string name;
    std::string faults;
    std::vector<std::string> gets;  // the package's GETs, in order
  };
  const Case cases[] = {
      {"at the first byte",
       R"({"/app/pkg.sh": {"reset_after": 0, "times": 1}})",
       {"GET /app/pkg.sh range=", "GET /app/pkg.sh range=bytes=0-"}},
      {"200 kB into the package",
       R"({"/app/pkg.sh": {"reset_after": 200000, "times": 1}})",
       {"GET /app/pkg.sh range=", "GET /app/pkg.sh range=bytes=200000-"}},
      // The file is complete: the next attempt finds nothing left and asks for the hash again.
      {"in its side file",
       R"({"/app/pkg.sh.sha256": {"reset_after": 10, "times": 1}})",
       {"GET /app/pkg.sh range=", "GET /app/pkg.sh range=bytes=600000-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log().Clear();
    fs::remove(Dest("pkg.sh"));
    server.SetFaults(c.faults);
    const std::size_t before = server.Requests().size();
    ASSERT_TRUE(Download(server.Base(), "/app/pkg.sh", Dest("pkg.sh"))) << Dump();
    EXPECT_EQ(ReadFile(Dest("pkg.sh")), bytes);
    std::vector<std::string> gets;
    const std::vector<std::string> requests = server.Requests();
    for (std::size_t i = before; i < requests.size(); ++i) {
      if (requests[i].rfind("GET /app/pkg.sh ", 0) == 0) gets.push_back(requests[i]);
    }
    EXPECT_EQ(gets, c.gets);
    EXPECT_EQ(Log().Count(L"Non-retryable"), 0u) << Dump();
  }
  // A versions file reset every time: three attempts, each a failure, and the process lives on.
  server.SetFaults(R"({"/rules.json": {"reset_after": 5}})");
  Log().Clear();
  EXPECT_FALSE(Download(server.Base(), "/rules.json", Dest("rules.json"), kSmallDocument));
  EXPECT_EQ(Attempts(), 3u);
  EXPECT_EQ(Log().Count(L"[DownloadFile] File download at address "), 1u) << Dump();
  EXPECT_EQ(manager.Fetch(server.Base(), std::string("/rules.json")), std::nullopt);
  EXPECT_FALSE(Exists(Dest("rules.json")));
}

TEST_F(MisbehavingAnswersTest, ABodyNeverRunsPastWhatHeadAnnounced) {
  MisbehavingServer server;
  ASSERT_TRUE(server.Started());
  PublishPackage(server, "/endless.sh", 1000);
  PublishPackage(server, "/large.sh", 1000);
  server.SetFaults(R"({
    "/endless.sh": {"head_length": 3000000, "endless_chunked": true},
    "/large.sh": {"head_length": 3000000, "content_length": 52428800}})");
  ASSERT_EQ(manager.ContentLength(Wide(server.Base()), L"/endless.sh"), 3000000);
  ASSERT_EQ(manager.ContentLength(Wide(server.Base()), L"/large.sh"), 3000000);

  // A chunked body without end stops at the announced length, once, and leaves nothing.
  EXPECT_FALSE(Download(server.Base(), "/endless.sh", Dest("endless.sh"), kVerifyHash, 3000000))
      << Dump();
  EXPECT_EQ(Gets(server, "/endless.sh"), 1u);
  const std::vector<std::wstring> stopped = Log().Matching(L"Non-retryable: ");
  ASSERT_EQ(stopped.size(), 1u) << Dump();
  std::wsmatch received;
  ASSERT_TRUE(std::regex_search(
      stopped[0], received,
      std::wregex(L"The answer for /endless.sh runs past its announced length of 3000000 bytes "
                  L"\\((\\d+) bytes received\\)")))
      << Dump();
  EXPECT_LT(std::stoull(received[1].str()), 16u * 1024 * 1024);
  EXPECT_TRUE(Files().empty()) << ::testing::PrintToString(Files());

  // A whole length other than HEAD's is refused at the answer's head.
  Log().Clear();
  EXPECT_FALSE(Download(server.Base(), "/large.sh", Dest("large.sh"), kVerifyHash, 3000000));
  EXPECT_EQ(Gets(server, "/large.sh"), 1u);
  EXPECT_TRUE(
      Log().Has(L"ERROR <DownloadManager::DownloadFile> Non-retryable: The file /large.sh "
                L"was announced with 3000000 bytes, but its answer has 52428800 bytes"))
      << Dump();
  EXPECT_EQ(Log().Count(L"runs past"), 0u) << "refused before its body";
  EXPECT_TRUE(Files().empty()) << ::testing::PrintToString(Files());
}

// HEAD's length holds whatever the framing: a chunked body that ends whole but short of it is a
// cut, retried, and the last line names the short body; a body to the close that runs past it is
// refused at once.
TEST_F(MisbehavingAnswersTest, ABodyShortOfWhatHeadAnnouncedIsACutWhateverItsFraming) {
  MisbehavingServer server;
  ASSERT_TRUE(server.Started());
  PublishPackage(server, "/short.sh", 1000);
  PublishPackage(server, "/long.sh", 1000);
  server.SetFaults(R"({
    "/short.sh": {"head_length": 1010, "gets_only": true,
                  "framed": {"head": "Transfer-Encoding: chunked\r\n", "chunk": 100}},
    "/long.sh": {"head_length": 990, "gets_only": true,
                 "framed": {"status": "HTTP/1.0 200 OK"}}})");
  ASSERT_EQ(manager.ContentLength(Wide(server.Base()), L"/short.sh"), 1010);
  ASSERT_EQ(manager.ContentLength(Wide(server.Base()), L"/long.sh"), 990);

  EXPECT_FALSE(Download(server.Base(), "/short.sh", Dest("short.sh"), kVerifyHash, 1010));
  EXPECT_EQ(Attempts(), 3u);
  // Its chunks ended properly: the cause is the length HEAD announced, not a close.
  EXPECT_EQ(Log().Count(L"/short.sh failed: the body ended after 1000 bytes, shorter than the 1010 "
                        L"bytes HEAD announced"),
            1u)
      << Dump();
  EXPECT_EQ(Log().Count(L"Hash check"), 0u) << Dump();
  EXPECT_FALSE(Exists(Dest("short.sh")));

  Log().Clear();
  EXPECT_FALSE(Download(server.Base(), "/long.sh", Dest("long.sh"), kVerifyHash, 990));
  EXPECT_EQ(Gets(server, "/long.sh"), 1u);
  EXPECT_GE(Log().Count(L"The answer for /long.sh runs past its announced length of 990 bytes"), 1u)
      << Dump();
  // The short body's kept part stays for a later resume; nothing of the long one does.
  EXPECT_TRUE(Exists(Temporary(server.Base(), "/short.sh")));
  EXPECT_FALSE(Exists(Temporary(server.Base(), "/long.sh")));
  EXPECT_FALSE(Exists(Dest("long.sh")));
}

// A 2xx in a content coding the request did not ask for is not the file: refused at its head with
// the coding it names, never tried again. Our requests ask for "identity" alone; a caller's own
// Accept-Encoding asks for what it names, "*" for any, and "q=0" for none of it.
TEST_F(MisbehavingAnswersTest, AContentCodingNotAskedForIsRefusedWithItsName) {
  MisbehavingServer server;
  ASSERT_TRUE(server.Started());
  server.Publish("/coded.json", "{}");
  struct Case {
    std::string status;
    std::string codings;   // the answer's Content-Encoding
    std::string accepted;  // the request's Accept-Encoding, when it sets one
    std::string refused;   // the coding named, or empty when the answer is taken
  };
  const Case cases[] = {
      {"200 OK", "gzip", "", "gzip"},
      {"206 Partial Content", "br", "", "br"},
      {"200 OK", "identity", "", ""},
      {"200 OK", "GZIP", "gzip", ""},
      {"200 OK", "gzip, br", "gzip", "br"},
      {"200 OK", "br", "gzip;q=1, *", ""},
      {"200 OK", "br", "br;q=0, *", "br"},
      {"200 OK", "br", "*; q=0.00", "br"},
      {"200 OK", "x-odd", "identity", "x-odd"},
      // An error's page is no file: its status is the cause.
      {"404 Not Found", "gzip", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status + " " + c.codings + " / " + c.accepted);
    server.SetFaults(R"({"/coded.json": {"framed": {"status": "HTTP/1.1 )" + c.status +
                     R"(", "head": "Content-Encoding: )" + c.codings +
                     R"(\r\nContent-Length: {len}\r\n"}}})");
    const std::size_t before = Gets(server, "/coded.json");
    http::Request request;
    request.path = "/coded.json";
    if (!c.accepted.empty()) request.headers = {{"Accept-Encoding", c.accepted}};
    const http::Result result =
        http::Client(http::ClientOptions{.base = server.Base()}).Send(request);
    EXPECT_EQ(Gets(server, "/coded.json"), before + 1);
    if (c.refused.empty()) {
      ASSERT_TRUE(result.response.has_value()) << http::ErrorText(result);
      EXPECT_EQ(result.response->status, std::stoi(c.status));
      continue;
    }
    EXPECT_FALSE(result.response.has_value());
    EXPECT_EQ(result.error, static_cast<int>(http::ErrorCode::kUnaskedCoding));
    EXPECT_TRUE(http::IsNonRetryable(result.error));
    EXPECT_EQ(http::ErrorText(result), L"the answer is in the content coding \"" + Wide(c.refused) +
                                           L"\", which was not asked for");
  }
}

TEST_F(MisbehavingAnswersTest, WithoutAnyLengthAPackageStopsAtFourTimesItsConfiguredSize) {
  MisbehavingServer server;
  ASSERT_TRUE(server.Started());
  server.Publish("/nolength.sh", "n");
  server.SetFaults(R"({"/nolength.sh": {"endless_chunked": true}})");
  struct Case {
    std::uint64_t configured;
    std::wstring bound;
  };
  // At least 64 MiB: a small configured size is no reason to refuse a file a little larger.
  for (const Case& c : {Case{20 * 1024 * 1024, L"83886080"}, Case{1000, L"67108864"}}) {
    Log().Clear();
    EXPECT_FALSE(Download(server.Base(), "/nolength.sh", Dest("n.sh"), 0, c.configured));
    EXPECT_EQ(Log().Count(L"Non-retryable: The answer for /nolength.sh runs past " + c.bound +
                          L" bytes (the bound of a file without a length)"),
              1u)
        << Dump();
    EXPECT_TRUE(Files().empty()) << ::testing::PrintToString(Files());
  }
}

TEST_F(MisbehavingAnswersTest, AHeadOfMoreThan256LinesOrWithoutEndIsRefusedOnce) {
  MisbehavingServer server;
  ASSERT_TRUE(server.Started());
  server.Publish("/endless.json", "{}");
  server.Publish("/256.json", "{}");
  server.Publish("/257.json", "{}");
  PublishPackage(server, "/endless.sh", 1000);
  // With Connection and Content-Length, 254 more make 256 header lines.
  server.SetFaults(R"({"/endless.json": {"endless_headers": true},
                       "/endless.sh": {"endless_headers": true},
                       "/256.json": {"pad_headers": 254}, "/257.json": {"pad_headers": 255}})");
  EXPECT_EQ(manager.Fetch(server.Base(), std::string("/256.json")), "{}");
  const std::wstring refused =
      L"The answer has more than 256 header lines or 65536 bytes of headers";
  EXPECT_EQ(manager.Fetch(server.Base(), std::string("/257.json")), std::nullopt);
  EXPECT_EQ(manager.Fetch(server.Base(), std::string("/endless.json")), std::nullopt);
  EXPECT_EQ(Log().Count(L"WARNING <DownloadManager::Fetch> Error fetching " + Wide(server.Base()) +
                        L"/257.json: msg: " + refused),
            1u)
      << Dump();
  EXPECT_EQ(
      Log().Count(L"Error fetching " + Wide(server.Base()) + L"/endless.json: msg: " + refused), 1u)
      << Dump();
  for (const auto& [path, flags] :
       {std::pair<std::string, std::uint32_t>{"/endless.json", kSmallDocument},
        {"/endless.sh", kVerifyHash}}) {
    SCOPED_TRACE(path);
    Log().Clear();
    const std::size_t before = Gets(server, path);
    EXPECT_FALSE(Download(server.Base(), path, Dest("f"), flags));
    EXPECT_EQ(Gets(server, path), before + 1) << "never tried again";
    EXPECT_EQ(Log().Count(L"ERROR <DownloadManager::DownloadFile> Non-retryable: " + refused), 1u)
        << Dump();
  }
}

TEST_F(MisbehavingAnswersTest, AProxysAnswerToConnectIsBoundedAsAnAnswersHeadIs) {
  MisbehavingServer server;
  ASSERT_TRUE(server.Started());
  server.Publish("/f", "through the proxy");
  // The server is its own proxy: its answer to CONNECT carries the header lines.
  const auto get = [&] {
    http::ClientOptions options;
    options.base = server.Base();
    options.proxy = http::ProxyEndpoint{"127.0.0.1", server.Port()};
    return http::Client(options).Send(http::Request{.path = "/f"});
  };
  server.SetFaults(R"({"CONNECT": {"pad_headers": 256}})");
  const http::Result passed = get();
  ASSERT_TRUE(passed.response) << http::ErrorText(passed) << Dump();
  EXPECT_EQ(passed.response->body, "through the proxy");
  for (const std::string fault :
       {R"({"CONNECT": {"pad_headers": 257}})", R"({"CONNECT": {"endless_headers": true}})"}) {
    SCOPED_TRACE(fault);
    server.SetFaults(fault);
    const http::Result refused = get();
    EXPECT_FALSE(refused.response);
    EXPECT_EQ(refused.error, static_cast<int>(http::ErrorCode::kInvalidHeaders));
    EXPECT_EQ(http::ErrorText(refused),
              L"The proxy's answer has more than 256 header lines or 65536 bytes of headers");
  }
}

TEST_F(MisbehavingAnswersTest, ATrickleEndsAtTheSpeedLimitAndASmallDocumentAtItsTimeLimit) {
  MisbehavingServer server;
  ASSERT_TRUE(server.Started());
  server.Publish("/rules.json", std::string(4000, ' ') + "{}");
  server.Publish("/pkg.sh", std::string(4000, 'p'));
  server.SetFaults(R"({"/rules.json": {"trickle": 0.05}, "/pkg.sh": {"trickle": 0.05}})");
  // A byte every 50 ms is never silent for the read time-out, yet far below 1024 bytes a second.
  manager.timeouts.speed_time = std::chrono::seconds(1);
  EXPECT_FALSE(Download(server.Base(), "/pkg.sh", Dest("pkg.sh"), 0));
  EXPECT_EQ(Attempts(), 3u) << "a time-out is tried again";
  EXPECT_EQ(Log().Count(L"Error downloading " + Wide(server.Base()) +
                        L"/pkg.sh: msg: Read timeout: fewer than 1,024 bytes a second for 1 s"),
            3u)
      << Dump();
  // The speed limit met, a small document still has its own limit for the whole answer.
  Log().Clear();
  manager.timeouts.speed_limit = 1;
  manager.timeouts.document = std::chrono::seconds(1);
  EXPECT_EQ(manager.Fetch(server.Base(), std::string("/rules.json")), std::nullopt);
  EXPECT_TRUE(Log().Has(L"WARNING <DownloadManager::Fetch> Error fetching " + Wide(server.Base()) +
                        L"/rules.json: msg: Read timeout: the answer took longer than 1 s"))
      << Dump();
}

// A download whose every attempt failed ends with one record that names the last attempt's cause,
// not only the address: the line a failed run prints takes it.
TEST_F(MisbehavingAnswersTest, TheFailedDownloadsLastRecordNamesTheLastAttemptsCause) {
  MisbehavingServer misbehaving;
  ASSERT_TRUE(misbehaving.Started());
  PublishPackage(misbehaving, "/reset.sh", 1000);
  misbehaving.Publish("/trickle.sh", std::string(4000, 'p'));
  PublishPackage(misbehaving, "/endless-side.sh", 1000);
  // An HTTP/1.0 side file without end: its own 64 KiB bound ends it and names itself.
  misbehaving.SetFaults(R"({"/reset.sh": {"reset_after": 5}, "/trickle.sh": {"trickle": 0.05},
                            "/endless-side.sh.sha256": {"endless_body": 200}})");
  manager.timeouts.speed_time = std::chrono::seconds(1);
  FaultServer faults;
  const auto answer = [](int status, std::string body) {
    Fault fault;
    fault.status = status;
    fault.body = std::move(body);
    return fault;
  };
  faults.Set("/status.sh", answer(500, "oops"));
  faults.Set("/side.sh", answer(200, "#!/bin/sh\n"));
  faults.Set("/side.sh.sha256", answer(503, "busy"));
  struct Case {
    std::string base;
    std::string path;
    std::wstring cause;
    std::size_t attempts;  // a cut, a time-out and a 5xx are asked again; a bound passed is not
  };
  const Case cases[] = {
      // The cause reads in the words of the sentence after "failed: ".
      {misbehaving.Base(), "/reset.sh", L"connection closed by server", 3},
      {misbehaving.Base(), "/trickle.sh", L"read timeout: fewer than 1,024 bytes a second for 1 s",
       3},
      {faults.Base(), "/status.sh", L"HTTP status 500", 3},
      {faults.Base(), "/side.sh", L"its hash could not be downloaded: HTTP status 503", 3},
      {misbehaving.Base(), "/endless-side.sh",
       L"its hash could not be downloaded: the side file is larger than 65536 bytes", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Log().Clear();
    EXPECT_FALSE(Download(c.base, c.path, Dest("pkg.sh")));
    EXPECT_EQ(Attempts(), c.attempts) << Dump();
    const std::vector<std::wstring> last = Log().Matching(L"[DownloadFile] File download at ");
    ASSERT_EQ(last.size(), 1u) << Dump();
    EXPECT_NE(last[0].find(L"ERROR <DownloadManager::DownloadFile> [DownloadFile] File download at "
                           L"address " +
                           Wide(c.base + c.path) + L" failed: " + c.cause),
              std::wstring::npos)
        << Dump();
    EXPECT_FALSE(Exists(Dest("pkg.sh")));
  }
  // The side file over its bound was asked for once, and nothing of its package stays.
  std::size_t sideFiles = 0;
  for (const std::string& r : misbehaving.Requests()) {
    sideFiles += r.rfind("GET /endless-side.sh.sha256 ", 0) == 0;
  }
  EXPECT_EQ(sideFiles, 1u);
  EXPECT_FALSE(Exists(Temporary(misbehaving.Base(), "/endless-side.sh")));
}

TEST_F(MisbehavingAnswersTest, ACertificateWithASubjectAltNameIsNeverMatchedOnItsCommonName) {
  const Certificates* certificates = TestCertificates();
  ASSERT_NE(certificates, nullptr);
  // The trusted CA issues it: CN 127.0.0.1, subjectAltName DNS:other.example.
  const std::string ca = certificates->ca;
  const std::string caKey = fs::path(ca).replace_extension(".key").string();
  const std::string key = Dest("cn.key");
  const std::string cert = Dest("cn.crt");
  WriteFile(Dest("cn.ext"), "subjectAltName=DNS:other.example\nextendedKeyUsage=serverAuth\n");
  std::string output;
  ASSERT_EQ(RunTool({FindTool("openssl"), "req", "-newkey", "ec", "-pkeyopt",
                     "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out",
                     Dest("cn.csr"), "-subj", "/CN=127.0.0.1"},
                    &output),
            0)
      << output;
  ASSERT_EQ(RunTool({FindTool("openssl"), "x509", "-req", "-in", Dest("cn.csr"), "-CA", ca,
                     "-CAkey", caKey, "-CAcreateserial", "-CAserial", Dest("cn.srl"), "-out", cert,
                     "-days", "1", "-extfile", Dest("cn.ext")},
                    &output),
            0)
      << output;
  MisbehavingServer server(cert, key);
  ASSERT_TRUE(server.Started());
  server.Publish("/f", "secret");
  EXPECT_EQ(manager.Fetch(server.Base(), std::string("/f")), std::nullopt);
  // 64: the address is not among the certificate's addresses.
  EXPECT_EQ(Log().Count(L"WARNING <DownloadManager::Fetch> Error fetching " + Wide(server.Base()) +
                        L"/f: msg: SSL server verification failed: IP address mismatch (SSL: 64/"),
            1u)
      << Dump();
  EXPECT_FALSE(Download(server.Base(), "/f", Dest("f"), 0));
  EXPECT_EQ(Attempts(), 1u) << "never tried again";
  EXPECT_TRUE(server.Requests().empty()) << "no request goes over the refused connection";
}

}  // namespace
}  // namespace quor::shared::setup::web::testing
