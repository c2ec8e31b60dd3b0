// Where a redirect leads: the Location's bytes as the server sent them, resolved against the
// address that answered by RFC 3986, and the request line that follows, byte for byte. Python's
// urllib.parse.urljoin is the oracle for relative references; misbehaving_server.py logs each
// request line as it came.
#include <string>
#include <vector>

#include "installer/stages/http_client.h"
#include "installer/stages/tests/misbehaving_server.h"
#include "installer/stages/tests/stages_test_support.h"

namespace quor::shared::setup::web::testing {
namespace {

class RedirectTargetTest : public StagesTest {
 protected:
  // A fault file whose `path` answers 302 with these raw head lines.
  static std::string Redirect(const std::string& path, const std::string& headLines) {
    return "\"" + JsonEscaped(path) +
           R"(": {"framed": {"status": "HTTP/1.1 302 Found", "head": ")" +
           JsonEscaped(headLines + "Content-Length: 0\r\nConnection: close\r\n") +
           R"(", "body": false}})";
  }
  static std::string JsonEscaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (byte < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
        out += escaped;
      } else {
        out += c;
      }
    }
    return out;
  }
  http::Result Send(const MisbehavingServer& server, const std::string& path) {
    http::ClientOptions options{.base = server.Base()};
    HangOnlyTimeouts(options.timeouts);
    return http::Client(std::move(options)).Send(http::Request{.path = path});
  }
};

// Python's urljoin of each (base, reference), its fragment dropped.
std::vector<std::string> UrljoinOracle(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string json = "[";
  for (const auto& [base, reference] : pairs) {
    json += (json.size() > 1 ? ",[\"" : "[\"") + base + "\",\"" + reference + "\"]";
  }
  json += "]";
  std::string output;
  const int status = RunTool({FindTool("python3"), "-c",
                              "import json, sys, urllib.parse as p\n"
                              "for base, ref in json.loads(sys.argv[1]):\n"
                              "    print(p.urldefrag(p.urljoin(base, ref))[0])\n",
                              json},
                             &output);
  EXPECT_EQ(status, 0) << output;
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < output.size();) {
    const std::size_t end = output.find('\n', start);
    lines.push_back(output.substr(start, end - start));
    start = end == std::string::npos ? output.size() : end + 1;
  }
  return lines;
}

// Each Location leads to exactly the request line it names: escapes untouched (no "%3F" read as
// a query, no "%2F" as a slash, no "%25" decoded twice), a query alone replacing the query, dot
// segments removed, the fragment dropped, and an escaped "//" or "https:" kept on its origin.
TEST_F(RedirectTargetTest, TheNextRequestLineCarriesTheResolvedTargetByteForByte) {
  MisbehavingServer server;
  ASSERT_TRUE(server.Started());
  const std::string origin = server.Domain();
  // Relative references: their targets come from urljoin.
  const std::vector<std::string> relative = {
      "/f%3Fx.deb",
      "/a%2541",
      "/q?a=1%262&b=2",
      "/sig?X-Amz-Signature=ab%2Bcd%2Fef%3D&X-Amz-Expires=60",
      "/a%00b",
      "/a%23b",
      "/a%09b",
      "%2F%2F" + origin + "/x",
      "?q=2",
      "next#fragment",
      "../up",
      "./same",
      "a/./b/../c",
      "https:/p",
      "page?next=https://h/x",
      "/p;x,y",
  };
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string faults = "{";
  for (std::size_t i = 0; i < relative.size(); ++i) {
    const std::string start = "/d" + std::to_string(i) + "/page?x=1";
    pairs.emplace_back(server.Base() + start, relative[i]);
    faults += (i > 0 ? "," : "") + Redirect(start, "Location: " + relative[i] + "\r\n");
  }
  // Absolute references, and a path with an empty segment (urljoin drops those, RFC 3986 keeps
  // them), with what the next request line must be. Each starts from /abs<N>/page?x=1.
  const std::vector<std::pair<std::string, std::string>> absolute = {
      {"https%3A//" + origin + "/x", "GET /abs0/https%3A//" + origin + "/x"},
      {"https://" + origin + "?x=1", "GET /?x=1"},
      {"https://" + origin + "#f", "GET /"},
      {"//" + origin + "/net/../x?y", "GET /x?y"},
      {"HTTPS://" + origin + "/Case/%7e", "GET /Case/%7e"},
  };
  for (std::size_t i = 0; i < absolute.size(); ++i) {
    faults += "," + Redirect("/abs" + std::to_string(i) + "/page?x=1",
                             "Location: " + absolute[i].first + "\r\n");
  }
  server.SetFaults(faults + "}");
  const std::vector<std::string> oracle = UrljoinOracle(pairs);
  ASSERT_EQ(oracle.size(), pairs.size());

  for (std::size_t i = 0; i < pairs.size(); ++i) {
    SCOPED_TRACE(relative[i]);
    const std::string start = pairs[i].first.substr(server.Base().size());
    const std::size_t before = server.Requests().size();
    const http::Result result = Send(server, start);
    ASSERT_TRUE(result.response) << Dump();
    // urljoin kept it on this origin: so did the client.
    ASSERT_EQ(oracle[i].rfind(server.Base() + "/", 0), 0u) << oracle[i];
    const std::vector<std::string> requests = server.Requests();
    EXPECT_EQ(
        std::vector<std::string>(requests.begin() + static_cast<long>(before), requests.end()),
        (std::vector<std::string>{"GET " + start + " range=",
                                  "GET " + oracle[i].substr(server.Base().size()) + " range="}));
    EXPECT_EQ(result.response->server, "https://" + origin);
  }
  for (std::size_t i = 0; i < absolute.size(); ++i) {
    SCOPED_TRACE(absolute[i].first);
    const std::size_t before = server.Requests().size();
    const http::Result result = Send(server, "/abs" + std::to_string(i) + "/page?x=1");
    ASSERT_TRUE(result.response) << Dump();
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests.back(), absolute[i].second + " range=");
  }
}

// A Location that names no https address ends the request at the redirect, with one request and
// the refusal no attempt mends: another scheme, an escaped port, bytes no URI may hold, an empty
// or missing Location.
TEST_F(RedirectTargetTest, ALocationThatNamesNoHttpsAddressIsARefusedRedirect) {
  MisbehavingServer server;
  ASSERT_TRUE(server.Started());
  const std::string origin = server.Domain();
  struct Case {
    std::string name;
    std::string headLines;  // the redirect's head lines before its framing
    http::ErrorCode error;
    std::wstring cause;
  };
  const std::string host = "127.0.0.1";
  const std::string port = std::to_string(server.Port());
  const std::vector<Case> cases = {
      {"mailto", "Location: mailto:a@b\r\n", http::ErrorCode::kBadRedirect, L""},
      {"data", "Location: data:,x\r\n", http::ErrorCode::kBadRedirect,
       L"Invalid redirect address: data:,x"},
      {"plain http", "Location: http://" + origin + "/x\r\n", http::ErrorCode::kPlainHttpRefused,
       L"Plain http is refused: http://" + Wide(origin) + L"/x"},
      {"escaped port", "Location: https://" + host + "%3a" + port + "/p\r\n",
       http::ErrorCode::kBadRedirect, L""},
      {"space", "Location: /a b\r\n", http::ErrorCode::kBadRedirect, L""},
      {"tab", "Location: /a\tb\r\n", http::ErrorCode::kBadRedirect, L""},
      // The answer's reader refuses a control byte in any field before anyone reads it.
      {"control byte",
       "Location: /a\x01"
       "b\r\n",
       http::ErrorCode::kInvalidHeaders, L""},
      {"non-ASCII", "Location: /\xc3\xa9\r\n", http::ErrorCode::kBadRedirect, L""},
      {"empty", "Location: \r\n", http::ErrorCode::kBadRedirect,
       L"the redirect from " + Wide(server.Base()) + L"/empty names no address"},
      {"missing", "", http::ErrorCode::kBadRedirect,
       L"the redirect from " + Wide(server.Base()) + L"/missing names no address"},
  };
  std::string faults = "{";
  for (const Case& c : cases) {
    std::string path = "/" + c.name;
    for (char& ch : path) ch = ch == ' ' ? '-' : ch;
    faults += (faults.size() > 1 ? "," : "") + Redirect(path, c.headLines);
  }
  server.SetFaults(faults + "}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = "/" + c.name;
    for (char& ch : path) ch = ch == ' ' ? '-' : ch;
    const std::size_t before = server.Requests().size();
    const http::Result result = Send(server, path);
    EXPECT_FALSE(result.response);
    EXPECT_EQ(result.error, static_cast<int>(c.error)) << Dump();
    EXPECT_TRUE(http::IsNonRetryable(result.error));
    if (!c.cause.empty()) {
      EXPECT_EQ(http::ErrorText(result), c.cause);
    }
    EXPECT_EQ(server.Requests().size(), before + 1);
  }
}

// Host names compare without case: a redirect to the certificate's host in capitals verifies, and
// the answer's server is named in lower case. An empty port is the scheme's own.
TEST_F(RedirectTargetTest, AnUpperCaseHostVerifiesAndAnEmptyPortIsTheSchemes) {
  MisbehavingServer server;
  ASSERT_TRUE(server.Started());
  const std::string port = std::to_string(server.Port());
  server.SetFaults("{" + Redirect("/upper", "Location: https://LOCALHOST:" + port + "/up\r\n") +
                   "," + Redirect("/noport", "Location: https://127.0.0.1:/p\r\n") + "}");
  const http::Result upper = Send(server, "/upper");
  ASSERT_TRUE(upper.response) << Dump();
  EXPECT_EQ(upper.response->status, 404);
  EXPECT_EQ(upper.response->server, "https://localhost:" + port);
  EXPECT_EQ(server.Requests().back(), "GET /up range=");
  EXPECT_EQ(http::StatusText(*upper.response), L"https://localhost:" + Wide(port) +
                                                   L" (redirected from " + Wide(server.Base()) +
                                                   L"/upper): HTTP status 404");

  // Nothing listens on 443 here: the refused connection names that port.
  const http::Result noPort = Send(server, "/noport");
  EXPECT_FALSE(noPort.response);
  EXPECT_EQ(
      http::ErrorText(noPort).rfind(
          L"https://127.0.0.1:443 (redirected from " + Wide(server.Base()) + L"/noport): ", 0),
      0u)
      << Dump();
}

// A server whose name does not resolve is told as such, whether asked first or reached by a
// redirect, and asked again as any connection that could not be made.
TEST_F(RedirectTargetTest, ANameThatDoesNotResolveIsToldAsSuch) {
  MisbehavingServer server;
  ASSERT_TRUE(server.Started());
  server.SetFaults("{" + Redirect("/away", "Location: https://no-such-host.invalid:8443/x\r\n") +
                   "}");
  http::ClientOptions options{.base = "https://no-such-host.invalid"};
  HangOnlyTimeouts(options.timeouts);
  const http::Result first = http::Client(std::move(options)).Send(http::Request{.path = "/x"});
  EXPECT_EQ(first.error, static_cast<int>(http::ErrorCode::kConnection));
  EXPECT_FALSE(http::IsNonRetryable(first.error));
  EXPECT_EQ(http::ErrorText(first), L"the name no-such-host.invalid could not be resolved");

  const http::Result redirected = Send(server, "/away");
  EXPECT_EQ(redirected.error, static_cast<int>(http::ErrorCode::kConnection));
  EXPECT_EQ(http::ErrorText(redirected), L"https://no-such-host.invalid:8443 (redirected from " +
                                             Wide(server.Base()) +
                                             L"/away): the name no-such-host.invalid could not "
                                             L"be resolved");
}

// Header values are read as the server sent them: an escaped Content-Length or Content-Range is
// no number, and a request path goes out as given.
TEST_F(RedirectTargetTest, HeaderValuesAreReadRawAndPathsGoOutAsGiven) {
  MisbehavingServer server;
  ASSERT_TRUE(server.Started());
  server.Publish("/p;x,y", "abc");
  server.SetFaults(R"({"/escaped": {"framed": {"status": "HTTP/1.1 206 Partial Content",
      "head": "Content-Range: bytes 0-1/%31%30\r\nContent-Length: 0\r\nConnection: close\r\n",
      "body": false}}})");
  const http::Result plain = Send(server, "/p;x,y");
  ASSERT_TRUE(plain.response) << Dump();
  EXPECT_EQ(plain.response->body, "abc");
  EXPECT_EQ(server.Requests().back(), "GET /p;x,y range=");

  const http::Result escaped = Send(server, "/escaped");
  ASSERT_TRUE(escaped.response) << Dump();
  const std::string* range = http::FindHeader(escaped.response->headers, "Content-Range");
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(*range, "bytes 0-1/%31%30");
}

// nginx's own redirects, each code once, absolute and relative, with a query's escapes, dot
// segments, an upper-case host and a fragment: the chain downloads the file it ends at.
TEST_F(RedirectTargetTest, ARealServersChainOfEveryRedirectCodeDownloads) {
  Nginx nginx(
      "    location = /c1 { return 301 /c2; }\n"
      "    location = /c2 { absolute_redirect off; return 302 c3?sig=ab%2Bcd%2Fef%3D; }\n"
      "    location = /c3 { return 303 https://LOCALHOST:$server_port/d/../c4?q=%2F; }\n"
      "    location = /c4 { absolute_redirect off; return 307 /c5#part; }\n"
      "    location = /c5 { return 308 ./file.bin; }\n");
  ASSERT_TRUE(nginx.Started()) << nginx.ErrorLog();
  const std::string bytes = MakeBytes(70000, 7);
  nginx.Publish("file.bin", bytes);
  ASSERT_TRUE(Download(nginx.Base(), "/c1", Dest("f"), 0)) << Dump();
  EXPECT_EQ(ReadFile(Dest("f")), bytes);
  EXPECT_EQ(LogLines(nginx, "GET /", 6).size(), 6u);
  EXPECT_EQ(LogCount(nginx, "GET /file.bin 200", 1), 1u);
  // The escapes of the query went out as nginx sent them.
  EXPECT_TRUE(Log().Has(L"INFO <(anonymous class)::operator()> [HTTP] GET " + Wide(nginx.Base()) +
                        L"/c3?sig=ab%2Bcd%2Fef%3D -> 303, to https://"
                        L"LOCALHOST:" +
                        std::to_wstring(nginx.Port()) + L"/d/../c4?q=%2F"))
      << Dump();
}

}  // namespace
}  // namespace quor::shared::setup::web::testing
