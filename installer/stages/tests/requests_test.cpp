// Sizes by HEAD, small documents by GET, the error texts of failed requests and the "[HTTP]"
// lines, against the fault server and nginx.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "installer/stages/tests/misbehaving_server.h"
#include "installer/stages/tests/stages_test_support.h"
#include "rpc/tests/support/host_grammar_table.h"

namespace quor::shared::setup::web::testing {
namespace {

class RequestsTest : public StagesTest {};

TEST_F(RequestsTest, ContentLengthCountsOnlyTheFilesOwnAnswer) {
  FaultServer server;
  server.Set("/ok", Fault{.body = std::string(12345, 'a')});
  server.Set("/gone", Fault{.status = 404, .body = "not here"});
  server.Set("/none", Fault{.body = "abc", .chunked = true});
  server.Set("/bad", Fault{.body = "abc", .content_length = "12x"});
  const std::wstring base = Wide(server.Base());
  EXPECT_EQ(manager.ContentLength(base, L"/ok"), 12345);
  EXPECT_EQ(manager.ContentLength(base, L"/gone"), std::nullopt);
  EXPECT_EQ(manager.ContentLength(base, L"/none"), DownloadManager::kNoAnnouncedLength);
  EXPECT_EQ(manager.ContentLength(base, L"/bad"), std::nullopt);
  // A failed size query ends as a download does, with the one line that names the file's
  // address and the cause.
  const std::wstring failed = L"ERROR <DownloadManager::DownloadFile> [DownloadFile] File download "
                              L"at address " + base;
  EXPECT_EQ(Log().Matching(L"<DownloadManager::"),
            (std::vector<std::wstring>{
                L"INFO <DownloadManager::ContentLength> Start content len retrieval of /ok",
                L"INFO <DownloadManager::ContentLength> File: /ok, size (Content-Length): 12345",
                L"INFO <DownloadManager::ContentLength> Start content len retrieval of /gone",
                // An unexpected status is asked again, as a download's GET asks again.
                L"WARNING <DownloadManager::ContentLength> HEAD " + base +
                    L"/gone failed (attempt #1): HTTP status 404",
                L"WARNING <DownloadManager::ContentLength> HEAD " + base +
                    L"/gone failed (attempt #2): HTTP status 404",
                L"WARNING <DownloadManager::ContentLength> HEAD " + base +
                    L"/gone failed (attempt #3): HTTP status 404",
                failed + L"/gone failed: HTTP status 404",
                L"INFO <DownloadManager::ContentLength> Start content len retrieval of /none",
                L"INFO <DownloadManager::ContentLength> File: /none, size (Content-Length): none "
                L"announced",
                L"INFO <DownloadManager::ContentLength> Start content len retrieval of /bad",
                // The answer's reader refuses such a length before anyone reads it: no attempt
                // mends that.
                failed + L"/bad failed: the answer's Content-Length is not a plain number of bytes "
                         L"(\"12x\")",
            }))
      << Dump();
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{
                                   "HEAD /ok range=", "HEAD /gone range=", "HEAD /gone range=",
                                   "HEAD /gone range=", "HEAD /none range=", "HEAD /bad range="}));
}

// HEAD is asked again after a cut of its answer's head (a close, a reset) or a time-out in it,
// as a transfer is: once cut, the length comes with the second answer; cut every time, the size
// query ends after the attempts of a download with the one line of a failed download.
TEST_F(RequestsTest, AHeadCutOrSilentIsAskedAgainAsATransferIs) {
  MisbehavingServer server;
  ASSERT_TRUE(server.Started());
  server.Publish("/pkg.sh", std::string(5000, 'p'));
  struct Case {
    const char* name;
    std::string fault;
    std::optional<std::int64_t> length;
    std::size_t heads;
  };
  const Case cases[] = {
      {"close once", R"({"/pkg.sh": {"head_cut": 20, "times": 1}})", 5000, 2},
      {"reset once", R"({"/pkg.sh": {"head_cut": 20, "reset": true, "times": 1}})", 5000, 2},
      {"close always", R"({"/pkg.sh": {"head_cut": 20}})", std::nullopt,
       DownloadManager::kAttempts},
      {"reset always", R"({"/pkg.sh": {"head_cut": 40, "reset": true}})", std::nullopt,
       DownloadManager::kAttempts},
      // Silence in the middle of the head, past the read time-out.
      {"silent once", R"({"/pkg.sh": {"head_cut": 20, "hold": 5, "times": 1}})", 5000, 2},
      {"silent always", R"({"/pkg.sh": {"head_cut": 20, "hold": 5}})", std::nullopt,
       DownloadManager::kAttempts},
  };
  manager.timeouts.read = std::chrono::milliseconds(300);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log().Clear();
    server.SetFaults(c.fault);
    const std::size_t before = server.Requests().size();
    EXPECT_EQ(manager.ContentLength(Wide(server.Base()), L"/pkg.sh"), c.length) << Dump();
    const std::vector<std::string> requests = server.Requests();
    EXPECT_EQ(std::vector<std::string>(requests.begin() + before, requests.end()),
              std::vector<std::string>(c.heads, "HEAD /pkg.sh range="));
    const std::vector<std::wstring> ends =
        Log().Matching(L"[DownloadFile] File download at address " + Wide(server.Base()) +
                       L"/pkg.sh failed: ");
    EXPECT_EQ(ends.size(), c.length ? 0u : 1u) << Dump();
    // The line is the last ERROR record: nothing the client logged comes after it.
    if (!c.length) {
      EXPECT_EQ(Log().Matching(L"ERROR <").back(), ends.back()) << Dump();
    }
    EXPECT_EQ(Log().Count(L"Failed to retrieve file size"), 0u) << Dump();
  }
}

TEST_F(RequestsTest, FetchReturnsBodiesUpTo398AndFollowsRedirects) {
  FaultServer server;
  server.Set("/doc", Fault{.body = "{\"a\": 1}"});
  server.Set("/moved", Fault{.status = 302, .location = "/doc"});
  server.Set("/odd", Fault{.status = 399, .body = "odd"});
  const std::string base = server.Base();
  EXPECT_EQ(manager.Fetch(base, std::string("/doc")), "{\"a\": 1}");
  EXPECT_EQ(manager.Fetch(Wide(base), L"/moved"), "{\"a\": 1}");
  EXPECT_EQ(manager.Fetch(base, std::string("/odd")), std::nullopt);
  EXPECT_EQ(manager.Fetch(base, std::string("/missing")), std::nullopt);
  EXPECT_EQ(Log().Matching(L"<DownloadManager::Fetch>"),
            (std::vector<std::wstring>{
                L"INFO <DownloadManager::Fetch> location: " + Wide(base) + L"/doc",
                L"INFO <DownloadManager::Fetch> Error while fetching " + Wide(base) +
                    L"/odd: http status 399",
                L"INFO <DownloadManager::Fetch> Error while fetching " + Wide(base) +
                    L"/missing: http status 404",
            }));
}

TEST_F(RequestsTest, FetchTakesNoDocumentLongerThanItsLimit) {
  FaultServer server;
  server.Set("/fits", Fault{.body = std::string(1000, 'a')});
  server.Set("/long", Fault{.body = std::string(1001, 'b')});
  server.Set("/endless", Fault{.body = std::string(3000000, 'c'), .chunked = true});
  manager.document_limit = 1000;
  EXPECT_EQ(manager.Fetch(server.Base(), std::string("/fits")), std::string(1000, 'a'));
  EXPECT_EQ(manager.Fetch(server.Base(), std::string("/long")), std::nullopt);
  EXPECT_EQ(manager.Fetch(server.Base(), std::string("/endless")), std::nullopt);
  EXPECT_EQ(Log().Count(L"the document is larger than 1000 bytes"), 2u) << Dump();
}

// A body the client keeps in memory for its caller (a POST's answer, a GET without a receiver)
// is a small document: one without end is stopped at 16 MiB.
TEST_F(RequestsTest, AnAnswerKeptInMemoryStopsAt16MiB) {
  FaultServer server;
  server.Set("/small", Fault{.body = "accepted"});
  server.Set("/endless", Fault{.body = "z", .chunked = true, .endless = true});
  server.Set("/huge", Fault{.body = "z", .content_length = "1000000000000", .endless = true});
  const http::Client client(http::ClientOptions{.base = server.Base()});
  for (const std::string method : {"POST", "GET"}) {
    SCOPED_TRACE(method);
    http::Request request{.method = method, .path = "/small"};
    if (method == "POST") {
      request.body = "{\"action\": 1}";
      request.content_type = "application/json";
    }
    const http::Result small = client.Send(request);
    ASSERT_TRUE(small.response) << Dump();
    EXPECT_EQ(small.response->status, 200);
    EXPECT_EQ(small.response->body, "accepted");
    for (const std::string path : {"/endless", "/huge"}) {
      request.path = path;
      const http::Result result = client.Send(request);
      EXPECT_FALSE(result.response);
      EXPECT_EQ(result.error, static_cast<int>(http::ErrorCode::kTooLarge));
      EXPECT_EQ(http::ErrorText(result), L"The answer is larger than 16 MiB");
      EXPECT_TRUE(Log().Has(L"ERROR <(anonymous class)::operator()> [HTTP] " + Wide(method) + L" " +
                            Wide(path) + L" -> The answer is larger than 16 MiB"))
          << Dump();
    }
  }
  EXPECT_EQ(server.Requests().front(), "POST /small range=");
}

// Redirects end after twenty; a loop, an address with no host, of another scheme or that does not
// parse ends at the first hop that shows it. None of these is asked again: a download makes one
// request of each, its cause in the last record.
TEST_F(RequestsTest, RedirectsThatLeadNowhereEndAtOnceAndAreNotAskedAgain) {
  FaultServer server;
  const std::string base = server.Base();
  for (int hop = 0; hop <= 25; ++hop) {
    server.Set("/r" + std::to_string(hop),
               Fault{.status = 302, .location = "/r" + std::to_string(hop + 1)});
  }
  server.Set("/loop", Fault{.status = 302, .location = "/loop"});
  server.Set("/x", Fault{.status = 307, .location = base + "/y"});
  server.Set("/y", Fault{.status = 308, .location = "x"});
  server.Set("/nohost", Fault{.status = 302, .location = "https:///f"});
  server.Set("/ftp", Fault{.status = 301, .location = "ftp://127.0.0.1/f"});
  server.Set("/spaced", Fault{.status = 302, .location = "https://127.0.0.1 x/f"});
  struct Case {
    std::string path;
    std::vector<std::string> requests;  // the GETs the download makes
    std::wstring cause;                 // after "failed: "
    std::wstring first;                 // the log's line of the first redirect
  };
  std::vector<std::string> chain;
  for (int hop = 0; hop <= 20; ++hop) chain.push_back("GET /r" + std::to_string(hop) + " range=");
  const std::wstring wide = Wide(base);
  const std::vector<Case> cases = {
      {"/r0", chain, L"maximum redirect count exceeded", L"GET " + wide + L"/r0 -> 302, to /r1"},
      {"/loop",
       {"GET /loop range="},
       L"the redirects go round in a loop: " + wide + L"/loop redirected back to " + wide +
           L"/loop",
       L"GET " + wide + L"/loop -> 302, to /loop"},
      {"/x",
       {"GET /x range=", "GET /y range="},
       L"the redirects go round in a loop: " + wide + L"/y redirected back to " + wide + L"/x",
       L"GET " + wide + L"/x -> 307, to " + wide + L"/y"},
      {"/nohost",
       {"GET /nohost range="},
       L"invalid redirect address: https:///f",
       L"GET " + wide + L"/nohost -> 302, to https:///f"},
      {"/ftp",
       {"GET /ftp range="},
       L"invalid redirect address: ftp://127.0.0.1/f",
       L"GET " + wide + L"/ftp -> 301, to ftp://127.0.0.1/f"},
      {"/spaced",
       {"GET /spaced range="},
       L"invalid redirect address: https://127.0.0.1 x/f",
       L"GET " + wide + L"/spaced -> 302, to https://127.0.0.1 x/f"},
  };
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Log().Clear();
    EXPECT_FALSE(Download(base, c.path, Dest("f"), 0));
    EXPECT_EQ(Attempts(), 1u) << Dump();
    const std::vector<std::string> requests = server.Requests();
    EXPECT_EQ(std::vector<std::string>(requests.begin() + static_cast<long>(seen), requests.end()),
              c.requests);
    seen = requests.size();
    EXPECT_EQ(Log().Count(L"ERROR <DownloadManager::DownloadFile> Non-retryable: "), 1u) << Dump();
    EXPECT_EQ(Log().Count(L"ERROR <DownloadManager::DownloadFile> [DownloadFile] File download at "
                          L"address " +
                          wide + Wide(c.path) + L" failed: " + c.cause),
              1u)
        << Dump();
    EXPECT_FALSE(Exists(Dest("f")));
    // The log names every redirect with the server that answered and where it led.
    EXPECT_TRUE(Log().Has(L"INFO <(anonymous class)::operator()> [HTTP] " + c.first)) << Dump();
  }
}

// A hop reached by a redirect that cannot be reached is named with its host and port and the
// address that sent the request there, in the [HTTP] line and the last record; it is asked again
// as any connection is.
TEST_F(RequestsTest, AFailureAfterARedirectNamesTheServerThatFailed) {
  // Bound and never listening: the kernel refuses every connection to it.
  const int closed = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(closed, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(closed, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string target = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  FaultServer server;
  server.Set("/moved", Fault{.status = 302, .location = target + "/f"});
  server.Set("/doc", Fault{.status = 404, .body = "gone"});
  server.Set("/to404", Fault{.status = 301, .location = "/doc"});
  const std::wstring from = Wide(server.Base()) + L"/moved";
  EXPECT_FALSE(Download(server.Base(), "/moved", Dest("f"), 0));
  EXPECT_EQ(Attempts(), 3u) << Dump();
  EXPECT_EQ(Log().Count(L"ERROR <(anonymous class)::operator()> [HTTP] GET /f -> " + Wide(target) +
                        L" (redirected from " + from + L"): could not establish connection"),
            3u)
      << Dump();
  EXPECT_TRUE(
      Log().Has(L"ERROR <DownloadManager::DownloadFile> [DownloadFile] File download at "
                L"address " +
                from + L" failed: " + Wide(target) + L" (redirected from " + from +
                L"): could not establish connection"))
      << Dump();
  // A server reached after a redirect that answers is told by its status, named as the server
  // that answered.
  Log().Clear();
  EXPECT_FALSE(Download(server.Base(), "/to404", Dest("f"), 0));
  EXPECT_TRUE(
      Log().Has(L"ERROR <DownloadManager::DownloadFile> [DownloadFile] File download at "
                L"address " +
                Wide(server.Base()) + L"/to404 failed: " + Wide(server.Base()) +
                L" (redirected from " + Wide(server.Base()) + L"/to404): HTTP status 404"))
      << Dump();
  ::close(closed);
}

TEST_F(RequestsTest, HttpErrorTextGoldenTexts) {
  struct Case {
    http::Result result;
    std::string body;
    std::wstring text;
  };
  http::Result notFound;
  notFound.response = http::Response{.status = 404};
  http::Result refused;
  refused.error = 2;
  refused.os_error = 111;
  http::Result tls;
  tls.error = 10;
  tls.ssl_error = 20;
  tls.openssl_error = 167772294;
  http::Result odd;
  odd.error = 99;
  http::Result plain;
  plain.error = 100;
  plain.detail = L"Plain http is refused: http://h/x";
  const std::vector<Case> cases = {
      {notFound, "", L"HTTP status 404"},
      {notFound, "<p>\xff</p>", L"HTTP status 404, response: <p>?</p>"},
      {notFound, std::string(3000, 'b'), L"HTTP status 404, response: " + std::wstring(2048, L'b')},
      {refused, "", L"msg: Could not establish connection (OS error: 111)"},
      {tls, "", L"msg: SSL server verification failed (SSL: 20/167772294)"},
      {odd, "", L"msg: Invalid"},
      {plain, "", L"msg: Plain http is refused: http://h/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(HttpErrorText(c.result, c.body), c.text);
  const std::vector<std::wstring> texts = {L"Success (no error)",
                                           L"Unknown",
                                           L"Could not establish connection",
                                           L"Failed to bind IP address",
                                           L"Failed to read connection",
                                           L"Failed to write connection",
                                           L"Maximum redirect count exceeded",
                                           L"Connection handling canceled",
                                           L"SSL connection failed",
                                           L"SSL certificate loading failed",
                                           L"SSL server verification failed",
                                           L"Unsupported HTTP multipart boundary characters",
                                           L"Compression failed",
                                           L"Connection timed out",
                                           L"Proxy connection failed",
                                           L"Connection closed by server",
                                           L"Read timeout",
                                           L"Too many form data files",
                                           L"Exceeded maximum URI length",
                                           L"Exceeded maximum socket descriptor count",
                                           L"Invalid headers",
                                           L"HTTP parsing failed",
                                           L"Invalid"};
  for (int code = 0; code <= 22; ++code) EXPECT_EQ(http::ErrorCodeText(code), texts[code]);
  EXPECT_EQ(http::ErrorCodeText(-1), L"Invalid");
  for (int code : {10, 20, 21, 100, 101, 102}) EXPECT_TRUE(http::IsNonRetryable(code)) << code;
  for (int code : {0, 2, 4, 7, 15, 16, 22}) EXPECT_FALSE(http::IsNonRetryable(code)) << code;
}

TEST_F(RequestsTest, TheHttpLinesOfFailedRequests) {
  // A port where nothing listens: a refused connection. The library connects without blocking
  // and keeps the socket's error to itself, so no system error number is shown.
  const int closed = FreePort();
  const std::string base = "https://127.0.0.1:" + std::to_string(closed);
  EXPECT_EQ(manager.Fetch(base, std::string("/\xd0\x94ok")), std::nullopt);
  EXPECT_EQ(Log().Texts(),
            (std::vector<std::wstring>{
                // The [HTTP] line names the request target as it went out.
                L"ERROR <(anonymous class)::operator()> [HTTP] GET /%D0%94ok -> Could not "
                L"establish connection",
                L"WARNING <DownloadManager::Fetch> Error fetching " + Wide(base) +
                    L"/Дok: msg: Could not establish connection",
            }))
      << Dump();
  Log().Clear();
  EXPECT_EQ(manager.ContentLength(L"http://127.0.0.1:1", L"/x"), std::nullopt);
  EXPECT_EQ(Log().Matching(L"[HTTP]"),
            (std::vector<std::wstring>{L"ERROR <(anonymous class)::operator()> [HTTP] connection "
                                       L"error: Plain http is refused: http://127.0.0.1:1/x"}));
}

// A base that is no address asks nothing of any server: each request fails at once, never tried
// again, with what the address lacks.
TEST_F(RequestsTest, ABaseThatIsNoAddressSaysWhatItLacks) {
  struct Case {
    std::string base;
    std::wstring cause;
  };
  const Case cases[] = {
      {"https://:19301", L"the address \"https://:19301\" names no host"},
      {"https://[]:8443", L"the address \"https://[]:8443\" names no host"},
      {"https://", L"the address \"https://\" names no host"},
      {"https://127.0.0.1:0", L"the address \"https://127.0.0.1:0\" has no port from 1 to 65535"},
      {"https://127.0.0.1:65536",
       L"the address \"https://127.0.0.1:65536\" has no port from 1 to 65535"},
      {"https://[::1]:", L"the address \"https://[::1]:\" has no port from 1 to 65535"},
      {"ftp://127.0.0.1", L"the address \"ftp://127.0.0.1\" is not https://host[:port]"},
      {"https://[::1:8443", L"the address \"https://[::1:8443\" is not https://host[:port]"},
      {"127.0.0.1:8443", L"the address \"127.0.0.1:8443\" is not https://host[:port]"},
      {"https://127.0.0.1/files",
       L"the address \"https://127.0.0.1/files\" is not https://host[:port]"},
      // Never a secret in the text: the user information is masked.
      {"https://ann:secret-9@127.0.0.1:9",
       L"the address \"https://***@127.0.0.1:9\" is not https://host[:port]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    Log().Clear();
    EXPECT_EQ(manager.Fetch(c.base, std::string("/x")), std::nullopt);
    EXPECT_EQ(Log().Matching(L"[HTTP]"),
              (std::vector<std::wstring>{
                  L"ERROR <(anonymous class)::operator()> [HTTP] connection error: " + c.cause}));
    const http::Result result = http::Client(http::ClientOptions{.base = c.base}).Send({});
    EXPECT_EQ(result.error, static_cast<int>(http::ErrorCode::kBadAddress));
    EXPECT_TRUE(http::IsNonRetryable(result.error));
    EXPECT_EQ(http::ErrorText(result), c.cause);
  }
}

TEST_F(RequestsTest, ParseBaseTakesSchemeHostAndPortOnly) {
  http::BaseAddress a;
  ASSERT_TRUE(http::ParseBase("https://127.0.0.1:8443", a));
  EXPECT_EQ(a.scheme, "https");
  EXPECT_EQ(a.host, "127.0.0.1");
  EXPECT_EQ(a.port, 8443);
  ASSERT_TRUE(http::ParseBase("HTTP://[::1]", a));
  EXPECT_EQ(a.scheme, "http");
  EXPECT_EQ(a.host, "::1");
  EXPECT_EQ(a.port, 80);
  ASSERT_TRUE(http::ParseBase("https://h/", a));
  EXPECT_EQ(a.port, 443);
  for (const char* bad : {"", "h:1", "ftp://h", "https://", "https://h:0", "https://h:70000",
                          "https://h:1x", "https://h/p", "https://u:p@h", "https://h:"}) {
    EXPECT_FALSE(http::ParseBase(bad, a)) << bad;
  }
}

// The run's one grammar of hosts as the update client reads its server's address, whose host its
// CONNECT asks a proxy for: the address is taken exactly when the grammar takes its host.
TEST_F(RequestsTest, ParseBaseTakesAHostExactlyWhereTheRunsGrammarTakesIt) {
  for (const HostGrammarCase& c : HostGrammarTable()) {
    SCOPED_TRACE(c.host);
    const std::string address =
        c.host.front() == '[' ? c.host.substr(1, c.host.size() - 2) : c.host;
    for (const std::string& base : {"https://" + c.host, "https://" + c.host + ":8443/"}) {
      http::BaseAddress a;
      const bool taken = http::ParseBase(base, a);
      EXPECT_EQ(taken && a.host == address, c.taken) << base;
    }
  }
}

}  // namespace
}  // namespace quor::shared::setup::web::testing
