// URL splitting: the edge cases as one table, the scanner's contract on its output fields, and
// python3's urllib as an outside oracle over a grid of ordinary URLs.
#include "rpc/http/url.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/text/char_class.h"
#include "core/text/encoding.h"
#include "core/text/tests/support/python_oracle.h"
#include "rpc/tests/support/host_grammar_table.h"

namespace quor::communication {
namespace {

using shared::setup::web::testing::HostGrammarCase;
using shared::setup::web::testing::HostGrammarTable;

// Takes the fields in the order of UrlParts. Credentials and port are optional because absent
// differs from any value; query and fragment have no such state and default to empty, which keeps
// the table's rows short.
UrlParts Parts(std::wstring scheme, std::optional<std::wstring> credentials, std::wstring host,
               std::optional<std::uint64_t> port, std::wstring path, std::wstring query = L"",
               std::wstring fragment = L"") {
  return UrlParts{std::move(scheme), std::move(credentials), std::move(host), port,
                  std::move(path),   std::move(query),       std::move(fragment)};
}

// Spells out all the fields for failure messages, with "(none)" where an optional one is absent,
// so that an absent value can be told from an empty one.
std::wstring Show(const std::optional<UrlParts>& parts) {
  if (!parts) return L"(none)";
  return L"scheme=" + parts->scheme + L" credentials=" + parts->credentials.value_or(L"(none)") +
         L" host=" + parts->host +
         L" port=" + (parts->port ? std::to_wstring(*parts->port) : L"(none)") +
         L" path=" + parts->path + L" query=" + parts->query + L" fragment=" + parts->fragment;
}

// Turns each character outside ASCII into "?". That loses nothing for the ASCII grid compared with
// Python below; elsewhere it serves messages, where the loss does no harm.
std::string Narrow(const std::wstring& text) {
  std::string narrow;
  for (const wchar_t c : text) narrow += c < 128 ? static_cast<char>(c) : '?';
  return narrow;
}

struct UrlCase {
  const wchar_t* url;
  bool require_scheme;
  // Empty means that ParseUrl must refuse the text.
  std::optional<UrlParts> expected;
};

// The two constants hold the same value under two names: kNoParse stands for a whole refused URL,
// kNo for one absent field inside Parts.
const std::nullopt_t kNoParse = std::nullopt;
const std::nullopt_t kNo = std::nullopt;

TEST(ParseUrlTest, EdgeCases) {
  const UrlCase cases[] = {
      {L"http://hosta", true, Parts(L"http", kNo, L"hosta", kNo, L"/")},
      {L"HTTP://HostA:8080/A/b?x=1#Top", true,
       Parts(L"http", kNo, L"hosta", 8080, L"/A/b", L"x=1", L"Top")},
      // User information is kept whole; only the authority holds it, and its last "@" ends it.
      {L"http://user:pa:ss@Proxy.local:3128", true,
       Parts(L"http", L"user:pa:ss", L"proxy.local", 3128, L"/")},
      {L"http://u:p@ss@hosta:1/x", true, Parts(L"http", L"u:p@ss", L"hosta", 1, L"/x")},
      {L"http://@hosta", true, Parts(L"http", kNo, L"hosta", kNo, L"/")},
      {L"http://hosta/p@x", true, Parts(L"http", kNo, L"hosta", kNo, L"/p@x")},
      {L"http://hosta?q@x", true, Parts(L"http", kNo, L"hosta", kNo, L"/", L"q@x")},
      {L"http://hosta#f@x", true, Parts(L"http", kNo, L"hosta", kNo, L"/", L"", L"f@x")},
      {L"http://u@", true, kNoParse},
      // Without a scheme.
      {L"hosta:80", true, kNoParse},
      {L"hosta:80", false, Parts(L"", kNo, L"hosta", 80, L"/")},
      {L"1http://h", true, kNoParse},
      {L"ht tp://h", true, kNoParse},
      {L"1http://h", false, Parts(L"", kNo, L"1http", kNo, L"//h")},
      {L"svn+ssh.x-Y://h", true, Parts(L"svn+ssh.x-y", kNo, L"h", kNo, L"/")},
      // Hosts.
      {L"http://", true, kNoParse},
      {L"http://:80", true, kNoParse},
      {L"http://ho st/", true, kNoParse},
      {L"http://[::1]:80/", true, Parts(L"http", kNo, L"[::1]", 80, L"/")},
      {L"http://u:p@[2001:DB8::7]", true, Parts(L"http", L"u:p", L"[2001:db8::7]", kNo, L"/")},
      {L"http://[::1]?q", true, Parts(L"http", kNo, L"[::1]", kNo, L"/", L"q")},
      {L"[::1]:80", false, Parts(L"", kNo, L"[::1]", 80, L"/")},
      {L"http://[::1]x/", true, kNoParse},
      {L"http://[::1/]", true, kNoParse},
      {L"http://[h]/", true, kNoParse},
      {L"http://a..b/", true, kNoParse},
      {L"http://.a/", true, kNoParse},
      {L"http://hosta./", true, Parts(L"http", kNo, L"hosta.", kNo, L"/")},
      {L"http://host_1-a.B9", true, Parts(L"http", kNo, L"host_1-a.b9", kNo, L"/")},
      {L"http://ПРИМЕР.рф/Путь", true, Parts(L"http", kNo, L"пример.рф", kNo, L"/Путь")},
      // Ports.
      {L"http://hosta:", true, Parts(L"http", kNo, L"hosta", kNo, L"/")},
      {L"http://hosta:/x", true, Parts(L"http", kNo, L"hosta", kNo, L"/x")},
      {L"http://hosta:8o", true, kNoParse},
      {L"http://hosta:80:90", true, kNoParse},
      {L"http://hosta:0", true, kNoParse},
      {L"http://hosta:-0", true, kNoParse},
      {L"http://hosta:+80/", true, kNoParse},
      {L"http://hosta: 80/", true, kNoParse},
      {L"http://hosta:80 /", true, kNoParse},
      {L"http://hosta:80junk/", true, kNoParse},
      {L"http://hosta:0x50/", true, kNoParse},
      {L"http://hosta:\u0663/", true, kNoParse},  // a digit of another script
      {L"http://hosta:1", true, Parts(L"http", kNo, L"hosta", 1, L"/")},
      {L"http://hosta:0080/", true, Parts(L"http", kNo, L"hosta", 80, L"/")},
      {L"http://hosta:65535?q", true, Parts(L"http", kNo, L"hosta", 65535, L"/", L"q")},
      {L"http://hosta:65536", true, kNoParse},
      {L"http://hosta:99999", true, kNoParse},
      {L"http://hosta:18446744073709551616", true, kNoParse},
      // Path, query and fragment keep their case and their escapes.
      {L"http://hosta/path?", true, Parts(L"http", kNo, L"hosta", kNo, L"/path")},
      {L"http://hosta#f?x", true, Parts(L"http", kNo, L"hosta", kNo, L"/", L"", L"f?x")},
      {L"http://hosta?a#b?c#d", true, Parts(L"http", kNo, L"hosta", kNo, L"/", L"a", L"b?c#d")},
      {L"http://hosta/a%20B?X%3D1#", true, Parts(L"http", kNo, L"hosta", kNo, L"/a%20B", L"X%3D1")},
      // File URLs: only "/" ends the host, and everything after it is the path.
      {L"file:///etc/hosts", true, Parts(L"file", kNo, L"", kNo, L"/etc/hosts")},
      {L"FILE://Server/a?b#c", true, Parts(L"file", kNo, L"server", kNo, L"/a?b#c")},
      {L"file://c:/x", true, Parts(L"file", kNo, L"", kNo, L"/x")},
      {L"file://", true, kNoParse},
  };
  for (const UrlCase& c : cases) {
    const std::optional<UrlParts> parsed = ParseUrl(c.url, c.require_scheme);
    // Whole records are compared, absent fields included. EXPECT lets the loop go on, so one run
    // reports each row that fails.
    EXPECT_EQ(parsed, c.expected) << Narrow(c.url) << " requireScheme=" << c.require_scheme
                                  << "\n  got      " << Narrow(Show(parsed))
                                  << "\n  expected " << Narrow(Show(c.expected));
  }
}

// The run's one grammar of hosts as ParseUrl reads it: a URL's host is the one written exactly
// when IsHost takes it, wherever it stands in the URL.
TEST(HostGrammarTest, ParseUrlReadsAHostExactlyWhereIsHostTakesIt) {
  for (const HostGrammarCase& c : HostGrammarTable()) {
    // The table holds its hosts in UTF-8. The wide copy feeds ParseUrl and the wide overload of
    // IsHost, so both overloads are held to the same answer.
    const std::wstring host = FromUtf8(BinaryStringView(c.host.data(), c.host.size()));
    SCOPED_TRACE(Narrow(host));
    EXPECT_EQ(IsHost(std::string_view(c.host)), c.taken);
    EXPECT_EQ(IsHost(std::wstring_view(host)), c.taken);
    // The host stands last in the text, then before a port, path and query, then between
    // credentials and a port, so that a different delimiter ends it or comes before it.
    for (const std::wstring& url : {L"http://" + host, L"https://" + host + L":8443/p?q",
                                    L"socks5://user:pw@" + host + L":1080"}) {
      const std::optional<UrlParts> parts = ParseUrl(url, true);
      // One comparison covers both ways of not taking a host: a refused URL gives false, and so
      // does a URL that parses with another host. For instance the text "a/b" would parse with the
      // host "a" and the path "/b". ToLower is needed because ParseUrl lowers the case of hosts.
      EXPECT_EQ(parts && parts->host == ToLower(std::wstring(host)), c.taken) << Narrow(url);
    }
  }
  // The brackets belong to the URL's notation and not to the address, so they come off an IPv6
  // literal; a name is returned unchanged.
  EXPECT_EQ(HostAddress(L"[::1]"), L"::1");
  EXPECT_EQ(HostAddress(L"proxy.local"), L"proxy.local");
}

TEST(SplitUrlTest, ResetsItsOutputsOnEntry) {
  // Leftovers from an imagined earlier call. The URL below has no credentials, port, path or
  // query, so whatever stays of these values was not reset.
  std::wstring scheme, credentials = L"old", host, path = L"old", query = L"old", fragment;
  std::uint64_t port = 7;
  ASSERT_TRUE(SplitUrl(L"http://hosta", scheme, credentials, host, port, path, query, fragment,
                       true));
  // SplitUrl reports through plain references and has no optional, so the largest value stands for
  // an absent port; it cannot collide with a real one, which ends at 65535.
  EXPECT_EQ(port, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(credentials, L"");
  EXPECT_EQ(path, L"/");
  EXPECT_EQ(query, L"");
  EXPECT_EQ(host, L"hosta");

  // Set again because the call above has overwritten it: a refused text must clear the port as
  // well.
  port = 7;
  EXPECT_FALSE(SplitUrl(L"no scheme", scheme, credentials, host, port, path, query, fragment,
                        true));
  EXPECT_EQ(port, std::numeric_limits<std::uint64_t>::max());
}

using quor::testing_support::RunPython;

// Ordinary URLs (no file scheme, no empty host) are split as urllib.parse.urlsplit splits them,
// with "/" for an empty path.
TEST(ParseUrlTest, AgreesWithPythonUrlsplit) {
  // The parts multiply to 3 * 5 * 3 * 10 * 5 * 5 * 5 = 56250 URLs, all passed to a single Python
  // run, since starting one for each would be far too slow.
  const char* schemes[] = {"http://", "HTTPS://", "svn+ssh://"};
  const char* users[] = {"", "user@", "user:pw@", "u:p@w@", "@"};
  const char* hosts[] = {"HostA", "a.b-c_d", "127.0.0.1"};
  // Good and bad ports are mixed on purpose: both sides must also agree on what is refused.
  const char* ports[] = {"", ":", ":0", ":80", ":65535", ":65536", ":8o", ":+80", ":-0", ":0080"};
  const char* paths[] = {"", "/", "/A/b", "/p@x", "/a:b"};
  const char* queries[] = {"", "?", "?x=1", "?q@x", "?a/b"};
  const char* fragments[] = {"", "#", "#Top", "#f?x", "#a#b"};
  std::vector<std::string> urls;
  for (const char* s : schemes)
    for (const char* u : users)
      for (const char* h : hosts)
        for (const char* p : ports)
          for (const char* path : paths)
            for (const char* q : queries)
              for (const char* f : fragments)
                urls.push_back(std::string(s) + u + h + p + path + q + f);

  const std::vector<std::string> expected = RunPython(
      "import sys, urllib.parse\n"
      "for line in sys.stdin:\n"
      "    url = line.rstrip('\\n')\n"
      "    try:\n"
      "        p = urllib.parse.urlsplit(url)\n"
      "        port = p.port\n"
      "        if port == 0:\n"  // the one difference: a port is 1-65535
      "            raise ValueError\n"
      "    except ValueError:\n"
      "        print('(none)')\n"
      "        continue\n"
      "    creds = p.netloc.rpartition('@')[0] if '@' in p.netloc else ''\n"
      "    print('\\t'.join([p.scheme, creds or '-', p.hostname or '',\n"
      "                     '-' if port is None else str(port), p.path or '/', p.query,\n"
      "                     p.fragment]))\n",
      urls);
  // Lines and URLs are matched by index below, so a missing line would shift the rest or read past
  // the end; hence ASSERT.
  ASSERT_EQ(expected.size(), urls.size());
  for (std::size_t i = 0; i < urls.size(); ++i) {
    // Widening character by character is right here because the grid is pure ASCII.
    const std::wstring url(urls[i].begin(), urls[i].end());
    const std::optional<UrlParts> parsed = ParseUrl(url, true);
    std::string got = "(none)";
    if (parsed) {
      // Built in the script's format, "-" for an absent value included. Credentials that were
      // present but empty would give an empty field here and so show up as a mismatch.
      got = Narrow(parsed->scheme) + '\t' + Narrow(parsed->credentials.value_or(L"-")) + '\t' +
            Narrow(parsed->host) + '\t' +
            (parsed->port ? std::to_string(*parsed->port) : std::string("-")) + '\t' +
            Narrow(parsed->path) + '\t' + Narrow(parsed->query) + '\t' +
            Narrow(parsed->fragment);
    }
    EXPECT_EQ(got, expected[i]) << urls[i];
  }
}

// Texts made of the delimiters and a few host characters: whatever parses keeps the record's
// promises, and nothing reads outside the text (run under the sanitizers too).
TEST(ParseUrlTest, RandomTextsKeepTheRecordsPromises) {
  const wchar_t alphabet[] = L":/?#@aZ1 .[]\u0444";
  // A fixed seed, and the remainder operator in place of a library distribution, give the same
  // texts on every run and platform, so a failure can be repeated.
  std::mt19937 random(20240611);
  for (int i = 0; i < 100000; ++i) {
    // Half of the texts get a scheme in front, as random characters would seldom form one and most
    // texts would be refused before their host was looked at.
    std::wstring url = (i % 2) ? L"http://" : L"";
    const std::size_t length = random() % 12;
    // std::size counts the literal's terminating null, which the subtraction keeps out of the
    // texts.
    for (std::size_t k = 0; k < length; ++k) url += alphabet[random() % (std::size(alphabet) - 1)];
    for (const bool require_scheme : {true, false}) {
      const std::optional<UrlParts> parts = ParseUrl(url, require_scheme);
      if (!parts) continue;
      // ASSERT because front() on the next line is undefined for an empty string.
      ASSERT_FALSE(parts->path.empty()) << Narrow(url);
      EXPECT_EQ(parts->path.front(), L'/') << Narrow(url);
      // File URLs may have an empty host, but the alphabet cannot spell "file", so here a parsed
      // host must have text.
      EXPECT_FALSE(parts->host.empty()) << Narrow(url);
      EXPECT_TRUE(IsHost(std::wstring_view(parts->host))) << Narrow(url);
      // "Z" is the alphabet's one upper-case letter: finding it would mean that the host was not
      // lowered. The others are delimiters and the space, which no host may hold.
      EXPECT_EQ(parts->host.find_first_of(L"/?#@ Z"), std::wstring::npos) << Narrow(url);
      EXPECT_LE(parts->port.value_or(0), 65535u) << Narrow(url);
      EXPECT_NE(parts->credentials, std::wstring()) << Narrow(url);
      // The first "#" starts the fragment, so a query can hold none, while a fragment may hold
      // more of them.
      EXPECT_EQ(parts->query.find(L'#'), std::wstring::npos) << Narrow(url);
    }
  }
}

}  // namespace
}  // namespace quor::communication
