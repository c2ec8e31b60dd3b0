// The client of wss:// connections: every connection gets a TLS context of its own that checks
// the server's certificate chain against the system's trust store and the certificate's name
// against the host of the URL. Nothing turns the checks off; tests trust their own CA through
// SSL_CERT_FILE.
#include <boost/asio/ssl/host_name_verification.hpp>

#include "websocket/client_impl.h"

namespace quor::websocket {

template class ClientImpl<SecureClient>;

namespace {

class WssClientImpl final : public ClientImpl<SecureClient> {
 public:
  using ClientImpl<SecureClient>::ClientImpl;

  void Create() override {
    ClientImpl<SecureClient>::Create();
    std::weak_ptr<SecureClient> endpoint = Endpoint;
    Endpoint->set_tls_init_handler([endpoint](Handle hdl) {
      namespace ssl = boost::asio::ssl;
      auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
      context->set_default_verify_paths();
      context->set_verify_mode(ssl::verify_peer);
      std::string host;
      if (auto owner = endpoint.lock()) {
        websocketpp::lib::error_code ec;
        if (auto con = owner->get_con_from_hdl(hdl, ec)) host = con->get_uri()->get_host();
      }
      context->set_verify_callback(ssl::host_name_verification(host));
      return context;
    });
  }
};

}  // namespace

std::unique_ptr<IClient> MakeSecureClient(EnumFlags<ClientModFlag> flags) {
  return std::make_unique<WssClientImpl>(flags);
}

}  // namespace quor::websocket
