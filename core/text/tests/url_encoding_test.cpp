// Percent-encoding against Python's urllib, the decoder and the two name checks.
#include "core/text/url_encoding.h"

#include "core/text/hex.h"
#include "core/text/tests/support/python_oracle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace quor {
namespace {

using testing_support::RunPython;

TEST(UrlEncode, AgreesWithPythonQuote) {
  // The fixed seed gives the same inputs on every run, so a failure can be repeated.
  std::mt19937 random(20261213);
  std::vector<std::string> inputs;
  for (int i = 0; i < 300; ++i) {
    // Lengths run from 0 to 39, so empty inputs can occur as well.
    std::string bytes(random() % 40, '\0');
    for (char& b : bytes) {
      // Mostly printable ASCII so that the unreserved set is exercised, plus any byte.
      b = static_cast<char>(random() % 4 ? 32 + random() % 95 : random() % 256);
    }
    inputs.push_back(bytes);
  }
  inputs.push_back(std::string("\xD0\xB0", 2));
  // The explicit length of 7 keeps the leading NUL, which would otherwise end the literal at once.
  // The rest is a high byte, the four unreserved marks and a space.
  inputs.push_back(std::string("\0\xFF-._~ ", 7));
  std::vector<std::string> hex;
  // Hexadecimal keeps each input on one line; raw bytes could contain a newline and split it in
  // two.
  for (const std::string& bytes : inputs) hex.push_back(LowerHex(bytes));
  // The safe argument replaces Python's default, which would leave a slash alone. Here a slash
  // must become %2F, as the encoder writes it.
  const std::vector<std::string> expected = RunPython(
      "import sys, urllib.parse\n"
      "for line in sys.stdin:\n"
      "    print(urllib.parse.quote(bytes.fromhex(line.strip()), safe='-._~'))\n",
      hex);
  // The loop indexes both lists together, so a script that failed or printed too little has to
  // stop the test here.
  ASSERT_EQ(expected.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // The old content must be replaced, not appended to.
    std::string narrow = "stale";
    UrlEncodeToString(inputs[i], narrow);
    EXPECT_EQ(narrow, expected[i]) << hex[i];
    // Encoded text is plain ASCII, so widening it character by character gives the exact wide
    // form.
    EXPECT_EQ(UrlEncodeToWString(inputs[i]), std::wstring(expected[i].begin(), expected[i].end()));
    // The decoder inverts the encoder.
    std::string decoded;
    const std::wstring wide(narrow.begin(), narrow.end());
    EXPECT_TRUE(UrlDecodeToString(wide, decoded));
    EXPECT_EQ(decoded, inputs[i]);
  }
}

TEST(UrlEncode, EncodeToAppendsAfterTheWindowEnd) {
  std::string target = "q=";
  StlContainerAllocator<std::string> window(target);
  // The window opens at the end of the existing text, so "q=" survives, and each further call
  // continues behind the last one. Empty input adds nothing.
  UrlEncodeTo("a b/c", window);
  EXPECT_EQ(target, "q=a%20b%2Fc");
  UrlEncodeTo("", window);
  EXPECT_EQ(target, "q=a%20b%2Fc");
  UrlEncodeTo("~", window);
  EXPECT_EQ(target, "q=a%20b%2Fc~");
}

TEST(UrlEncode, WideWindowAtStart) {
  std::wstring target;
  StlContainerAllocator<std::wstring> window(target, 0);
  UrlEncode(std::string("a b~/\xFF"), window);
  EXPECT_EQ(target, L"a%20b~%2F%FF");
  // Start stays at 0 and end counts what was written, 12 characters here, with no spare room left
  // in the target.
  EXPECT_EQ(window.end - window.start, target.size());
}

TEST(UrlDecode, AcceptsTheReservedSetAndRejectsTheRest) {
  struct Case {
    std::string text;
    bool ok;
    std::string bytes;
  };
  // A plus decodes to a space, and hex digits may be in either case. An escape cut short, a raw
  // space, and quotes, brackets or bytes outside the accepted set make the whole text fail.
  const Case cases[] = {
      {"a+b%2Fc", true, "a b/c"},
      {"%e2%82%ac", true, "\xE2\x82\xAC"},
      {"", true, ""},
      {"!#$&'()*,-./:;=?@[]_~Az09", true, "!#$&'()*,-./:;=?@[]_~Az09"},
      {"%2", false, ""},
      {"%", false, ""},
      {"%zz", false, ""},
      {"%2g", false, ""},
      {"a b", false, ""},
      {"a\"b", false, ""},
      {"<>", false, ""},
      {"a\\b", false, ""},
      {"{|}^`", false, ""},
      {"\xC3\xA9", false, ""},
  };
  for (const Case& c : cases) {
    std::string narrow;
    StlContainerAllocator<std::string> window(narrow, 0);
    EXPECT_EQ(UrlDecode(BinaryStringView(c.text), window), c.ok) << c.text;
    // The bytes column has a meaning only for accepted texts. These are all ASCII, so widening
    // them for the second decoder loses nothing.
    if (c.ok) {
      EXPECT_EQ(narrow, c.bytes) << c.text;
      std::string from_wide;
      EXPECT_TRUE(UrlDecodeToString(std::wstring(c.text.begin(), c.text.end()), from_wide));
      EXPECT_EQ(from_wide, c.bytes);
    }
  }
  std::string out;
  EXPECT_FALSE(UrlDecodeToString(L"caf\u00E9", out));
  EXPECT_FALSE(UrlDecodeToString(L"\u0141", out));  // its low byte would be a valid 'A'
}

TEST(UrlDecode, FailureLeavesTheEndWhereItWas) {
  std::string target = "keep";
  StlContainerAllocator<std::string> window(target, 0);
  // The window is placed by hand behind the four characters already there, so the decoder has
  // something in front of it to preserve.
  window.start = window.end = 4;
  window.Hold();
  // The text breaks off at its third character, after "ab" could already have been decoded; even
  // so, end must stay at 4.
  EXPECT_FALSE(UrlDecode(BinaryStringView("ab%"), window));
  EXPECT_EQ(window.end, 4u);
  window.Release();
  EXPECT_EQ(target, "keep");
}

TEST(NameChecks, HostNames) {
  struct Case {
    std::wstring text;
    bool valid;
  };
  // Labels may not be empty or begin or end with a dash. A colon needs digits after it, a slash
  // needs a path after it, and the port has to come before the path.
  const Case cases[] = {
      {L"Node-1.Local:80/Path", true},
      {L"a", true},
      {L"localhost:8080", true},
      {L"example.com/a/b-c", true},
      {L"x1.y2.z3", true},
      {L"-node.local", false},
      {L"node-.local", false},
      {L"node..local", false},
      {L"node.local:", false},
      {L"node.local:8o", false},
      {L"node.local/", false},
      {L"", false},
      {L"no de", false},
      {L"node_1.local", false},
      {L"узел.рф", false},
      {L"a/b:80", false},
  };
  for (const Case& c : cases) {
    // A copy is needed because the check lowercases its argument in place and the table is const.
    std::wstring text = c.text;
    EXPECT_EQ(IsValidHostName(text), c.valid) << c.text.size();
  }
  std::wstring lowered = L"Node-1.Local:80/Path";
  // The result is ignored here, as only the change to the argument matters: host and path are both
  // lowered.
  IsValidHostName(lowered);
  EXPECT_EQ(lowered, L"node-1.local:80/path");
}

TEST(NameChecks, DottedNames) {
  struct Case {
    std::wstring text;
    bool valid;
  };
  // At least one dot is required, and the first part needs two characters: "ab.c.d" passes while
  // "a.b" fails. One colon may follow, with a non-empty tail that holds no second colon.
  const Case cases[] = {
      {L"ab.cd", true},        {L"ab_c.d-e:x$1", true}, {L"AB.CD", true}, {L"ab.c.d", true},
      {L"ab.c:x.y-z_$", true}, {L"a.b", false},         {L"abc", false},  {L"ab.", false},
      {L"ab..c", false},       {L"ab.c:", false},       {L"_b.c", false}, {L"ab._c", false},
      {L"ab.c:x y", false},    {L"ab.c:x:y", false},    {L"", false},
  };
  for (const Case& c : cases) {
    std::wstring text = c.text;
    EXPECT_EQ(IsValidDottedName(text), c.valid) << c.text.size();
  }
}

}  // namespace
}  // namespace quor
