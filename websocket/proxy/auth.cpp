/*
 * Answers a proxy's authentication challenges. Credentials go to every provider; a challenge then
 * selects the first provider that supports it, and that provider supplies the authorization for
 * the next request. The selection and a pending flag persist between calls, and together they
 * decide whether another request is worth sending.
 */
#include "websocket/proxy/auth.h"

#include <websocketpp/base64/base64.hpp>

#include "websocket/proxy/error.h"

namespace websocketpp::proxy {

namespace {

// Ignores ASCII case without consulting the locale, so "BASIC" matches. sizeof counts the
// terminating zero, hence 6 - 1 = 5 characters.
bool is_basic(const std::string& scheme) {
  static constexpr char kBasic[] = "basic";
  if (scheme.size() != sizeof(kBasic) - 1) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = scheme[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kBasic[i]) return false;
  }
  return true;
}

}  // namespace

void basic::set_credentials(const std::string& user, const std::string& password) {
  // Even empty ones count: the lone colon encodes to "Og==".
  m_credentials = websocketpp::base64_encode(user + ":" + password);
}

bool basic::get_authorization(challenge& out) {
  if (m_credentials.empty()) return false;
  out.scheme = "Basic";
  out.token68 = m_credentials;
  // The caller's record may be reused, and a challenge carries either a token68 or params.
  out.params.clear();
  return true;
}

void basic::set_proxy_uri(const std::string&) {}

bool basic::supports(const std::vector<challenge>& challenges) {
  if (m_credentials.empty()) return false;
  for (const challenge& c : challenges) {
    if (is_basic(c.scheme)) return true;
  }
  return false;
}

boost::system::error_code basic::process_challenges(const std::vector<challenge>& challenges) {
  if (supports(challenges)) return {};
  return error::make_error_code(error::authentication_required);
}

bool basic::continue_needed() { return false; }

authenticator::authenticator(std::vector<std::shared_ptr<auth_provider>> providers)
    : m_providers(std::move(providers)) {}

std::vector<std::shared_ptr<auth_provider>> authenticator::default_providers() {
  return {std::make_shared<basic>()};
}

void authenticator::set_proxy_uri(const std::string& uri) {
  m_proxy_uri = uri;
  for (const auto& provider : m_providers) provider->set_proxy_uri(uri);
  m_current.reset();
}

void authenticator::set_credentials(const std::string& user, const std::string& password) {
  m_user = user;
  m_password = password;
  for (const auto& provider : m_providers) provider->set_credentials(user, password);
  m_current.reset();
}

boost::system::error_code authenticator::process_challenges(
    const std::vector<challenge>& challenges) {
  m_pending = false;
  // An earlier choice is kept and leaves m_pending false. If Basic is challenged again after its
  // credentials were taken, this still succeeds but needs_retry() returns false, so a rejected
  // password does not cause endless retries.
  if (!m_current) {
    for (const auto& provider : m_providers) {
      if (provider->supports(challenges)) {
        m_current = provider;
        m_pending = true;
        break;
      }
    }
    if (!m_current) return error::make_error_code(error::authentication_required);
  }
  boost::system::error_code ec = m_current->process_challenges(challenges);
  if (ec) m_pending = false;
  return ec;
}

bool authenticator::take_authorization(challenge& out) {
  if (!m_current) return false;
  m_pending = false;
  return m_current->get_authorization(out);
}

bool authenticator::needs_retry() const {
  // m_current is tested first: resetting it leaves m_pending unchanged, and continue_needed()
  // needs a provider.
  return m_current && (m_pending || m_current->continue_needed());
}

}  // namespace websocketpp::proxy
