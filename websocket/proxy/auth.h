// Proxy authentication: the challenge record, the scheme providers (Basic is the one shipped) and
// the authenticator that chooses a provider for a proxy and says whether another CONNECT is worth
// sending. Strings are UTF-8 bytes.
//   authenticator a;  a.set_credentials("user", "pass");
//   a.process_challenges({{"Basic", "", {{"realm", "proxy"}}}});  // success; needs_retry() == true
//   challenge c;  a.take_authorization(c);  // c.scheme == "Basic", c.token68 == "dXNlcjpwYXNz"
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/system/error_code.hpp>

namespace websocketpp::proxy {

struct auth_param {
  std::string name;
  std::string value;  // unquoted
};

// A challenge of a Proxy-Authenticate header, or the credentials a provider offers: a scheme with
// either a token68 or params.
struct challenge {
  std::string scheme;  // as received, case kept
  std::string token68;
  std::vector<auth_param> params;
};

class auth_provider {
 public:
  virtual void set_credentials(const std::string& user, const std::string& password) = 0;
  // False when the provider has no credentials to offer.
  virtual bool get_authorization(challenge& out) = 0;
  virtual void set_proxy_uri(const std::string& proxy_uri) = 0;
  virtual bool supports(const std::vector<challenge>& challenges) = 0;
  virtual boost::system::error_code process_challenges(const std::vector<challenge>& challenges) = 0;
  // True when a scheme of several steps has another one to send.
  virtual bool continue_needed() = 0;
  virtual ~auth_provider() = default;
};

// RFC 7617 Basic: the Base64 form of "user:password", sent as a token68.
class basic : public auth_provider {
 public:
  void set_credentials(const std::string& user, const std::string& password) override;
  bool get_authorization(challenge& out) override;
  void set_proxy_uri(const std::string& proxy_uri) override;
  bool supports(const std::vector<challenge>& challenges) override;
  boost::system::error_code process_challenges(const std::vector<challenge>& challenges) override;
  bool continue_needed() override;

 private:
  std::string m_credentials;  // empty until set_credentials
};

class authenticator {
 public:
  // The list's order is the order of preference.
  explicit authenticator(std::vector<std::shared_ptr<auth_provider>> providers);
  // One Basic provider: what every CONNECT processor starts with.
  static std::vector<std::shared_ptr<auth_provider>> default_providers();

  void set_proxy_uri(const std::string& uri);
  // Forgets the chosen provider, so the next request goes without credentials until the proxy
  // challenges again.
  void set_credentials(const std::string& user, const std::string& password);
  // Chooses the first provider that supports the challenges (once per authenticator) and lets it
  // accept them; authentication_required when none can.
  boost::system::error_code process_challenges(const std::vector<challenge>& challenges);
  // The credentials of the chosen provider for the next request; false without one.
  bool take_authorization(challenge& out);
  bool needs_retry() const;

  const std::shared_ptr<auth_provider>& current() const { return m_current; }
  bool pending() const { return m_pending; }

 private:
  std::string m_user;
  std::string m_password;
  std::string m_proxy_uri;
  std::vector<std::shared_ptr<auth_provider>> m_providers;
  std::shared_ptr<auth_provider> m_current;
  bool m_pending = false;  // chosen, and its credentials not yet taken for a request
};

}  // namespace websocketpp::proxy
