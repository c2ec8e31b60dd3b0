/*
 * Checks the proxy error codes, the Basic provider and the authenticator that picks a provider and
 * tracks whether a request is still to be sent. Credentials go in first, then a list of challenges
 * selects the current provider and makes an authorization pending. Taking the authorization clears
 * the pending mark, and needs_retry then depends on whether the provider wants a further step. The
 * processing calls return an error code, so a false result means success.
 */
#include "websocket/proxy/auth.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "websocket/proxy/error.h"

namespace websocketpp::proxy {
namespace {

// A challenge with a scheme and nothing else; the token and parameters stay empty because these
// tests select providers by scheme alone.
challenge Scheme(const std::string& scheme) { return challenge{scheme, "", {}}; }

TEST(ProxyErrorCategory, NamesAndMessages) {
  const auto& category = error::get_category();
  EXPECT_STREQ(category.name(), "websocketpp.proxy");
  // Indexed by error value: 1 to 4 have their own text, while 0 and 5, on either side of them,
  // both read "Unknown".
  const char* messages[] = {"Unknown",
                            "Generic proxy error",
                            "Proxy connection failed",
                            "Proxy requires authentication",
                            "Could not parse proxy server response",
                            "Unknown"};
  for (int value = 0; value <= 5; ++value) {
    EXPECT_EQ(category.message(value), messages[value]) << value;
  }
  // The enum value converts to an error code by itself. Categories are compared by address, since
  // a boost error category is identified by its object and not by its name.
  const boost::system::error_code ec = error::authentication_required;
  EXPECT_EQ(&ec.category(), &category);
  EXPECT_EQ(ec.value(), 3);
  EXPECT_TRUE(ec);
}

// The expected values are Base64 of the name, a colon and the password. "user:pass" is nine bytes
// and gives twelve characters without padding; the lone colon is one byte and needs two padding
// signs.
TEST(ProxyBasicProvider, EncodesUserColonPassword) {
  const struct {
    std::string user, password, expected;
  } cases[] = {
      {"user", "pass", "dXNlcjpwYXNz"},
      {"", "", "Og=="},  // the lone colon still counts as credentials
      {"Aladdin", "open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},  // RFC 7617's example
      {"a:b", "c", "YTpiOmM="},                                   // a colon in the name is kept
      {"пользователь", "пароль", "0L/QvtC70YzQt9C+0LLQsNGC0LXQu9GMOtC/0LDRgNC+0LvRjA=="},
  };
  for (const auto& c : cases) {
    basic provider;
    provider.set_credentials(c.user, c.password);
    challenge out;
    ASSERT_TRUE(provider.get_authorization(out)) << c.user;
    EXPECT_EQ(out.scheme, "Basic");
    EXPECT_EQ(out.token68, c.expected) << c.user;
    EXPECT_TRUE(out.params.empty());
    EXPECT_FALSE(provider.continue_needed());
  }
  // Credentials never set differ from empty ones that were set: this provider yields nothing,
  // while the empty pair above still produced a token.
  basic empty;
  challenge out;
  EXPECT_FALSE(empty.get_authorization(out));
}

// The scheme must match as a whole but in any letter case, and may stand anywhere in the list:
// "bAsIc" passes, "Basicx" does not.
TEST(ProxyBasicProvider, SupportsOnlyABasicChallengeOnceItHasCredentials) {
  const struct {
    std::vector<challenge> challenges;
    bool supported;
  } cases[] = {
      {{Scheme("Basic")}, true},
      {{Scheme("basic")}, true},
      {{Scheme("BASIC")}, true},
      {{Scheme("bAsIc")}, true},
      {{Scheme("Digest"), Scheme("Basic")}, true},
      {{Scheme("Digest")}, false},
      {{Scheme("Basicx")}, false},
      {{Scheme("NTLM"), Scheme("Negotiate")}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    basic provider;
    // Before credentials are set, every row is refused, even those that offer Basic.
    EXPECT_FALSE(provider.supports(c.challenges));
    EXPECT_EQ(provider.process_challenges(c.challenges), error::authentication_required);
    provider.set_credentials("user", "pass");
    EXPECT_EQ(provider.supports(c.challenges), c.supported)
        << (c.challenges.empty() ? "" : c.challenges[0].scheme);
    EXPECT_EQ(!provider.process_challenges(c.challenges), c.supported);
  }
}

TEST(ProxyAuthenticator, ChoosesBasicOnceAndAllowsOneAuthenticatedAttempt) {
  authenticator a(authenticator::default_providers());
  EXPECT_FALSE(a.current());
  EXPECT_FALSE(a.pending());
  EXPECT_FALSE(a.needs_retry());
  challenge out;
  EXPECT_FALSE(a.take_authorization(out));

  // Without credentials a Basic challenge cannot be answered.
  EXPECT_EQ(a.process_challenges({Scheme("Basic")}), error::authentication_required);
  EXPECT_FALSE(a.current());
  EXPECT_EQ(a.process_challenges({}), error::authentication_required);

  a.set_credentials("user", "pass");
  EXPECT_EQ(a.process_challenges({Scheme("Digest")}), error::authentication_required);
  EXPECT_FALSE(a.current());

  // Digest is passed over because no default provider takes it, and the lower-case "basic" behind
  // it is chosen.
  EXPECT_FALSE(a.process_challenges({Scheme("Digest"), Scheme("basic")}));
  ASSERT_TRUE(a.current());
  EXPECT_TRUE(a.pending());
  EXPECT_TRUE(a.needs_retry());

  // Taking the authorization uses up the single attempt: pending drops, and as Basic never asks
  // for another step, needs_retry drops with it.
  ASSERT_TRUE(a.take_authorization(out));
  EXPECT_EQ(out.token68, "dXNlcjpwYXNz");
  EXPECT_FALSE(a.pending());
  EXPECT_FALSE(a.needs_retry());

  // The proxy challenges again (the password was wrong): Basic stays, nothing more to try.
  const auto chosen = a.current();
  // A repeated challenge reports no error even though nothing is left to send, so a caller has to
  // ask needs_retry to learn that the proxy refused the credentials.
  EXPECT_FALSE(a.process_challenges({Scheme("Basic")}));
  EXPECT_EQ(a.current(), chosen);
  EXPECT_FALSE(a.pending());
  EXPECT_FALSE(a.needs_retry());

  // A later list without "basic" is refused; Basic stays current.
  EXPECT_EQ(a.process_challenges({Scheme("Digest")}), error::authentication_required);
  EXPECT_EQ(a.current(), chosen);
  EXPECT_FALSE(a.pending());
}

TEST(ProxyAuthenticator, NewCredentialsOrProxyForgetTheChoice) {
  authenticator a(authenticator::default_providers());
  a.set_credentials("user", "pass");
  ASSERT_FALSE(a.process_challenges({Scheme("Basic")}));
  ASSERT_TRUE(a.pending());
  a.set_credentials("other", "secret");
  EXPECT_FALSE(a.current());
  EXPECT_TRUE(a.pending());  // left as it was, but without a provider nothing is sent
  EXPECT_FALSE(a.needs_retry());
  challenge out;
  EXPECT_FALSE(a.take_authorization(out));

  // The choice has to be made again after the change, and the token then comes from the new pair.
  ASSERT_FALSE(a.process_challenges({Scheme("Basic")}));
  ASSERT_TRUE(a.take_authorization(out));
  EXPECT_EQ(out.token68, "b3RoZXI6c2VjcmV0");
  // Changing the proxy drops the chosen provider just as new credentials do.
  a.set_proxy_uri("http://127.0.0.1:3128");
  EXPECT_FALSE(a.current());
}

// A provider of several steps keeps asking for another request.
class TwoStepProvider : public basic {
 public:
  // The rest is inherited, so this provider accepts and encodes exactly as Basic does and differs
  // only in never being finished.
  bool continue_needed() override { return true; }
};

TEST(ProxyAuthenticator, PrefersTheFirstSupportingProviderAndHonoursFurtherSteps) {
  auto first = std::make_shared<TwoStepProvider>();
  auto second = std::make_shared<basic>();
  // Both providers can answer a Basic challenge, so their order in this list alone decides which
  // becomes current.
  authenticator a({first, second});
  a.set_credentials("user", "pass");
  ASSERT_FALSE(a.process_challenges({Scheme("Basic")}));
  EXPECT_EQ(a.current(), first);
  challenge out;
  ASSERT_TRUE(a.take_authorization(out));
  EXPECT_TRUE(a.needs_retry());  // pending is gone, but the provider wants another step
}

}  // namespace
}  // namespace websocketpp::proxy
