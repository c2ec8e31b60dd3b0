/*
 * Checks the reading of Proxy-Authenticate values and the writing of credentials and parameters in
 * the same grammar. Whole values go through parse_challenges, and a helper flattens the result to
 * one string so that a table row can hold input and outcome side by side. Single reading steps are
 * called directly to pin down where they stop. The last test joins both directions: what
 * format_auth_params writes must come back from parse_challenges unchanged.
 */
#include "websocket/proxy/header_grammar.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "websocket/proxy/error.h"

namespace websocketpp::proxy {
namespace {

// "Scheme|token68|name=value;name=value" per challenge, joined with " / ", or "invalid".
std::string Describe(const std::string& value) {
  auto [list, ec] = parse_challenges(value.begin(), value.end());
  if (ec) {
    // Checked in the helper, so every row that expects "invalid" also proves the error code and
    // that no half-read challenges are handed out with it.
    EXPECT_EQ(ec, error::invalid_response);
    EXPECT_TRUE(list.empty());
    return "invalid";
  }
  std::ostringstream out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out << " / ";
    out << list[i].scheme << "|" << list[i].token68 << "|";
    for (std::size_t j = 0; j < list[i].params.size(); ++j) {
      out << (j ? ";" : "") << list[i].params[j].name << "=" << list[i].params[j].value;
    }
  }
  return out.str();
}

TEST(ProxyAuthenticateReader, ReadsEveryFormOfTheGrammar) {
  // What follows a word decides its role. In `Basic realm="a", Digest realm="b", nonce="n"` the
  // word after the first comma has no `=` after it and starts a challenge, while nonce has one and
  // stays a parameter of Digest. A lone word after a scheme is token68 data, as in `Basic Digest`.
  // Empty list elements are skipped, but a value made only of them is invalid.
  const struct {
    std::string value, expected;
  } cases[] = {
      {"", "invalid"},
      {" , ,, ", "invalid"},
      {",", "invalid"},
      {"Basic", "Basic||"},
      {"Basic ", "Basic||"},
      {"Basic realm=\"proxy\"", "Basic||realm=proxy"},
      {"Basic realm=proxy", "Basic||realm=proxy"},
      {"Basic realm=\"a\", Digest realm=\"b\", nonce=\"n\"", "Basic||realm=a / Digest||realm=b;nonce=n"},
      {"Basic realm=\"a\" Digest realm=\"b\"", "invalid"},
      {"Basic Digest", "Basic|Digest|"},
      {"Basic\trealm=\"a\"", "invalid"},
      {"Negotiate abcd==", "Negotiate|abcd==|"},
      {"Negotiate abcd==, Basic realm=x", "Negotiate|abcd==| / Basic||realm=x"},
      {"NTLM TlRMTVNTUAACAAAA+/8=", "NTLM|TlRMTVNTUAACAAAA+/8=|"},
      {"Basic realm = \"proxy\"", "Basic||realm=proxy"},
      {"Basic realm=\"say \\\"hi\\\"\"", "Basic||realm=say \"hi\""},
      {"Basic realm=\"DOMAIN\\user\"", "Basic||realm=DOMAIN\\user"},  // a lone backslash stays
      {"Basic realm=\"a\\\\b\"", "Basic||realm=a\\b"},
      {"Basic realm=\"open", "invalid"},
      {"Basic realm=\"open\\\"", "invalid"},
      {", ,Basic realm=\"a\", ,", "Basic||realm=a"},
      {"Basic realm=\"a\",,, Digest", "Basic||realm=a / Digest||"},
      {"NTLM, Negotiate", "NTLM|| / Negotiate||"},
      {"NTLM Negotiate", "NTLM|Negotiate|"},
      {"Basic realm=\"a\"\r\n charset=\"UTF-8\"", "invalid"},  // params need a comma between
      {"Basic realm=\"a\",\r\n charset=\"UTF-8\"", "Basic||realm=a;charset=UTF-8"},
      {"Basic realm=", "Basic|realm=|"},  // read as a token68
      {"Basic realm=, charset=x", "invalid"},  // "charset" is read as a scheme, then "=" is left
      {"Basic r\xC3\xA9" "alm=x", "invalid"},
      {"\xC3\xA9", "invalid"},
      {"Basic realm=\"caf\xC3\xA9\"", "Basic||realm=caf\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(Describe(c.value), c.expected) << c.value;
}

TEST(ProxyAuthenticateReader, StepsReturnTheirStartWhenTheyReadNothing) {
  // A leading `=` can start neither a parameter name nor a token68. Getting the start position
  // back lets a caller try another reading from the same place.
  const std::string text = "=x, y";
  auto [param, pos, read] = detail::parse_auth_param(text.begin(), text.end());
  EXPECT_FALSE(read);
  EXPECT_EQ(pos, text.begin());
  auto [token, after] = detail::parse_token68(text.begin(), text.end());
  EXPECT_TRUE(token.empty());
  EXPECT_EQ(after, text.begin());
  const std::string separators = " ,\t, x";
  // Spaces, tabs and commas are passed over in any mix, here five characters, and comma_seen tells
  // a real list separator from mere blanks.
  const detail::separators_result sep = detail::skip_separators(separators.begin(), separators.end());
  EXPECT_TRUE(sep.comma_seen);
  EXPECT_EQ(*sep.pos, 'x');
}

TEST(ProxyAuthorizationWriter, QuotesWhatIsNotAToken) {
  EXPECT_EQ(format_auth_param({"realm", "proxy"}), "realm=proxy");
  EXPECT_EQ(format_auth_param({"realm", "a b"}), "realm=\"a b\"");
  EXPECT_EQ(format_auth_param({"realm", "say \"hi\""}), "realm=\"say \\\"hi\\\"\"");
  EXPECT_EQ(format_auth_param({"realm", "a\\b"}), "realm=\"a\\\\b\"");
  // An empty value has to be quoted, since a token needs at least one character.
  EXPECT_EQ(format_auth_param({"realm", ""}), "realm=\"\"");
  EXPECT_EQ(quote_value("x"), "\"x\"");
  EXPECT_EQ(format_auth_params({{"a", "1"}, {"b", "two words"}}), "a=1, b=\"two words\"");
  EXPECT_EQ(format_authorization({"Basic", "dXNlcjpwYXNz", {}}), "Basic dXNlcjpwYXNz");
  EXPECT_EQ(format_authorization({"Digest", "", {{"username", "u"}, {"realm", "r r"}}}),
            "Digest username=u, realm=\"r r\"");
  EXPECT_EQ(format_authorization({"Bare", "", {}}), "Bare");
}

TEST(ProxyAuthorizationWriter, WrittenParamsReadBackUnchanged) {
  // The hard cases are quotes and backslashes at the end of a value. For `end\` the writer must
  // double the backslash, or it would escape the closing quote and the value would run on into the
  // next parameter. That is why a second parameter, w, follows and is checked too.
  const std::string values[] = {"two words", "say \"hi\"", "back\\slash", "end\\",
                                "\\\"", "\"", "", "all \\ of \" them", "plain"};
  for (const std::string& value : values) {
    const std::string header = "Scheme " + format_auth_params({{"v", value}, {"w", "x"}});
    auto [list, ec] = parse_challenges(header.begin(), header.end());
    ASSERT_FALSE(ec) << header;
    ASSERT_EQ(list.size(), 1u) << header;
    ASSERT_EQ(list[0].params.size(), 2u) << header;
    EXPECT_EQ(list[0].params[0].value, value) << header;
    EXPECT_EQ(list[0].params[1].value, "x") << header;
  }
}

}  // namespace
}  // namespace websocketpp::proxy
