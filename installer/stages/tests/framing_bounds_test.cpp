// The bounds hold at the socket whatever framing a server chooses: Transfer-Encoding forms that
// cpp-httplib reads as chunked, interim answers before an honest one, bodies nobody keeps, and
// each attempt's true cause (a silent TLS port, a shifted Content-Range, a proxy's refusal or
// silence). misbehaving_server.py sends each case on 127.0.0.1 and the real client meets it in this
// process, whose peak memory is watched case by case.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "installer/stages/tests/misbehaving_server.h"
#include "installer/stages/tests/peak_memory.h"
#include "installer/stages/tests/stages_test_support.h"

namespace quor::shared::setup::web::testing {
namespace {

struct FramingCase {
  std::string name;
  std::string faults;  // for "/pkg.sh", or the handshake's whole fault file
  std::function<void(http::Timeouts&)> limits;
  bool installs;         // the download succeeds, with the honest file's bytes
  std::size_t attempts;  // when it fails
  std::wstring record;   // what each failed attempt's record says after the address
  std::size_t records;   // how many attempts say it
};

void PrintTo(const FramingCase& c, std::ostream* out) { *out << c.name; }

void Unchanged(http::Timeouts&) {}
// The library waits for each step of its handshake as long as for the connection.
void ShortHandshakeWait(http::Timeouts& timeouts) { timeouts.connect = std::chrono::seconds(1); }
void ShortTlsDeadline(http::Timeouts& timeouts) {
  timeouts.tls_handshake = std::chrono::seconds(1);
}

const std::wstring kChunkLine = L"msg: a chunk-size line of the answer is longer than 8 KiB";

std::vector<FramingCase> FramingCases() {
  return {
      // An empty Transfer-Encoding line is faulty framing, whatever follows it: refused at the
      // head, once.
      {"empty_encoding_then_chunked",
       R"({"endless_chunk_line": true,
           "encoding": "Transfer-Encoding:\r\nTransfer-Encoding: chunked\r\n"})",
       Unchanged, false, 1,
       L"msg: the answer has an empty Transfer-Encoding: its framing is faulty", 1},
      // A chunk-size line without end is cut at its bound.
      {"endless_chunk_size_line", R"({"endless_chunk_line": true})", Unchanged, false, 1,
       kChunkLine, 1},
      // Anything but a lone "chunked" is refused at the head, before a body is read.
      {"percent_encoded_chunked",
       R"({"endless_chunk_line": true, "encoding": "Transfer-Encoding: %63hunked\r\n"})", Unchanged,
       false, 1, L"msg: the answer has an unsupported transfer coding (\"%63hunked\")", 1},
      {"chunked_then_nul",
       R"({"endless_chunk_line": true, "encoding": "Transfer-Encoding: chunked\u0000x\r\n"})",
       Unchanged, false, 1, L"msg: a header line of the answer is not a name and a value", 1},
      // Every line within its bound, yet 8 KiB of extensions for each byte of body: their total
      // bound ends it.
      {"chunk_extensions_without_end", R"({"chunk_extensions": 8000})", Unchanged, false, 1,
       L"msg: the answer's chunk extensions have more than 65536 bytes", 1},
      // A redirect's body is nobody's: 64 KiB of it is read, then the redirect is followed.
      {"redirect_with_endless_body", R"({"endless_body": 302, "location": "/honest.sh"})",
       Unchanged, true, 0, L"", 0},
      // Interim answers are passed over; the honest answer after them is the file.
      {"early_hints_then_200", R"({"before": "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"})",
       Unchanged, true, 0, L"", 0},
      {"early_hints_with_close_then_200",
       R"({"before": "HTTP/1.1 103 Early Hints\r\nConnection: close\r\n\r\n"})", Unchanged, true, 0,
       L"", 0},
      {"processing_then_200", R"({"before": "HTTP/1.1 102 Processing\r\n\r\n"})", Unchanged, true,
       0, L"", 0},
      {"processing_with_close_then_200",
       R"({"before": "HTTP/1.1 102 Processing\r\nConnection: close\r\n\r\n"})", Unchanged, true, 0,
       L"", 0},
      {"3000_processing_answers",
       R"({"before": "HTTP/1.1 102 Processing\r\n\r\n", "repeat": 3000})", Unchanged, false, 1,
       L"msg: The answer has more than 256 header lines or 65536 bytes of headers", 1},
      // A TLS port that takes the ClientHello and never answers: cut by the read wait, or by the
      // handshake's own deadline when that comes first.
      {"silent_tls_port", R"({"HANDSHAKE": {"silent": true}})", ShortHandshakeWait, false, 3,
       L"msg: Connection timed out: the TLS handshake did not finish: no byte for 1 s", 3},
      {"silent_tls_port_past_its_deadline", R"({"HANDSHAKE": {"silent": true}})", ShortTlsDeadline,
       false, 3, L"msg: Connection timed out: the TLS handshake did not finish in 1 s", 3},
      // The first attempt is cut after 2,000 bytes; the next ones are answered from byte 2,010.
      {"shifted_content_range", R"({"reset_after": 2000, "times": 1, "range_shift": 10})",
       Unchanged, false, 3,
       L"The answer for /pkg.sh starts at byte 2010, not at byte 2000 (Content-Range)", 2},
  };
}

class FramingBoundsTest : public StagesTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(FramingBoundsTest, InstallsOrEndsWithItsTrueCauseWithinItsLimitsAndBoundedMemory) {
  const FramingCase& c = GetParam();
  MisbehavingServer server;
  ASSERT_TRUE(server.Started());
  const std::string honest = MakeBytes(4000, 3);
  server.Publish("/pkg.sh", honest);
  server.Publish("/honest.sh", honest);
  server.SetFaults(c.faults.rfind("{\"HANDSHAKE\"", 0) == 0 ? c.faults
                                                            : R"({"/pkg.sh": )" + c.faults + "}");
  c.limits(manager.timeouts);
  const PeakMemory memory;
  ASSERT_TRUE(memory.Reset());
  const bool installed = Download(server.Base(), "/pkg.sh", Dest("pkg.sh"), 0);
  EXPECT_LT(memory.GrowthKb(), kGrowthLimitKb);
  if (c.installs) {
    EXPECT_TRUE(installed) << Dump();
    EXPECT_EQ(ReadFile(Dest("pkg.sh")), honest);
    return;
  }
  EXPECT_FALSE(installed);
  EXPECT_EQ(Attempts(), c.attempts) << Dump();
  EXPECT_EQ(Log().Count(L"Error downloading " + Wide(server.Base()) + L"/pkg.sh: " + c.record),
            c.records)
      << Dump();
  EXPECT_FALSE(Exists(Dest("pkg.sh")));
}

INSTANTIATE_TEST_SUITE_P(Cases, FramingBoundsTest, ::testing::ValuesIn(FramingCases()),
                         [](const auto& info) { return info.param.name; });

// An error's body that never ends is read to 64 KiB, and the attempt records the status.
TEST_F(StagesTest, AnErrorsEndlessBodyEndsTheAttemptWithItsStatus) {
  MisbehavingServer server;
  ASSERT_TRUE(server.Started());
  server.Publish("/pkg.sh", "p");
  server.SetFaults(R"({"/pkg.sh": {"endless_body": 404}})");
  const PeakMemory memory;
  ASSERT_TRUE(memory.Reset());
  EXPECT_FALSE(Download(server.Base(), "/pkg.sh", Dest("pkg.sh"), 0));
  EXPECT_LT(memory.GrowthKb(), kGrowthLimitKb);
  EXPECT_GE(Log().Count(L"Error downloading " + Wide(server.Base()) + L"/pkg.sh: HTTP status 404"),
            1u)
      << Dump();
  EXPECT_EQ(Log().Count(L"failed: HTTP status 404"), 1u) << Dump();
}

// The stop check runs while a redirect's body is read: the first piece of it ends the request, and
// the redirect is never followed.
TEST_F(StagesTest, AStopEndsARedirectsBodyAtOnce) {
  MisbehavingServer server;
  ASSERT_TRUE(server.Started());
  server.Publish("/honest.sh", "h");
  server.SetFaults(
      R"({"/pkg.sh": {"endless_body": 302, "location": "/honest.sh", "trickle": 0.01}})");
  http::ClientOptions options;
  options.base = server.Base();
  options.timeouts = manager.timeouts;
  std::atomic<int> checks = 0;
  http::Request request{.path = "/pkg.sh"};
  request.on_progress = [&](std::uint64_t, std::uint64_t) {
    ++checks;
    return false;  // the window's Cancel
  };
  const http::Result result = http::Client(options).Send(request);
  EXPECT_FALSE(result.response);
  EXPECT_EQ(result.error, static_cast<int>(http::ErrorCode::kCanceled));
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(server.Requests(), std::vector<std::string>{"GET /pkg.sh range="});
}

struct ProxyCase {
  std::string name;
  std::string fault;  // the "CONNECT" fault
  std::wstring cause;
  http::ErrorCode code = http::ErrorCode::kProxyConnection;
};

void PrintTo(const ProxyCase& c, std::ostream* out) { *out << c.name; }

class ProxyCauseTest : public StagesTest, public ::testing::WithParamInterface<ProxyCase> {};

// The local SOCKS5 bridge answers a refused CONNECT with 500 and the reason it logged in the
// reason phrase; the attempt names the SOCKS5 proxy's refusal, not an HTTP status. A proxy that
// says nothing is named by the step that timed out.
TEST_P(ProxyCauseTest, TheAttemptNamesTheProxysTrueCause) {
  const ProxyCase& c = GetParam();
  MisbehavingServer server;
  ASSERT_TRUE(server.Started());
  server.Publish("/f", "through the proxy");
  server.SetFaults(R"({"CONNECT": )" + c.fault + "}");
  http::ClientOptions options;
  options.base = server.Base();
  options.proxy = http::ProxyEndpoint{"127.0.0.1", server.Port()};
  // The proxy stands for the run's own bridge, which is what keeps one alive.
  options.proxy_keeper = std::make_shared<int>(0);
  options.timeouts = manager.timeouts;
  options.timeouts.read = std::chrono::seconds(1);
  const PeakMemory memory;
  ASSERT_TRUE(memory.Reset());
  const http::Result result = http::Client(options).Send(http::Request{.path = "/f"});
  EXPECT_LT(memory.GrowthKb(), kGrowthLimitKb);
  EXPECT_FALSE(result.response);
  EXPECT_EQ(result.error, static_cast<int>(c.code));
  EXPECT_EQ(http::ErrorText(result), c.cause);
}

INSTANTIATE_TEST_SUITE_P(
    Proxies, ProxyCauseTest,
    ::testing::ValuesIn(std::vector<ProxyCase>{
        {"socks_reply_5",
         R"({"refuse": "HTTP/1.1 500 SOCKS5: SOCKS5 CONNECT failed. first_byte is 5, second_byte is 5"})",
         L"the SOCKS5 proxy refused the connection with reply 5: the host refused the connection"},
        {"socks_reply_2",
         R"({"refuse": "HTTP/1.1 500 SOCKS5: SOCKS5 CONNECT failed. first_byte is 5, second_byte is 2"})",
         L"the SOCKS5 proxy refused the connection with reply 2: its rules do not allow the "
         L"connection",
         http::ErrorCode::kProxyRefused},
        {"socks_method_ff",
         R"({"refuse": "HTTP/1.1 500 SOCKS5: SOCKS5 method selection failed: 255"})",
         L"the SOCKS5 proxy refused the connection: SOCKS5 method selection failed: 255"},
        {"silent_proxy", R"({"silent": true})",
         L"Proxy connection failed: no answer to the request for a tunnel in 1 s"},
    }),
    [](const auto& info) { return info.param.name; });

// Only the run's own bridge is taken at its word: from any other proxy a "SOCKS5: " reason phrase
// is text, and the answer is that proxy's refusal of the tunnel with its status (a 407 is the
// proxy's refusal of credentials, ProxyTest.AProxysRefusalNamesTheProxy).
TEST_F(StagesTest, ASocksReasonFromAnotherProxyIsOnlyThatProxysRefusal) {
  MisbehavingServer server;
  ASSERT_TRUE(server.Started());
  server.SetFaults(R"({"CONNECT": {"refuse": "HTTP/1.1 502 SOCKS5: please log in"}})");
  http::ClientOptions options;
  options.base = server.Base();
  options.proxy = http::ProxyEndpoint{"127.0.0.1", server.Port()};
  options.timeouts = manager.timeouts;
  const http::Result result = http::Client(options).Send(http::Request{.path = "/f"});
  EXPECT_FALSE(result.response);
  EXPECT_EQ(result.error, static_cast<int>(http::ErrorCode::kProxyRefused));
  EXPECT_EQ(http::ErrorText(result), L"the HTTP proxy refused the tunnel: HTTP status 502");
}

}  // namespace
}  // namespace quor::shared::setup::web::testing
