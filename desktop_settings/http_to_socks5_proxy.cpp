// The bridge runs every connection on one I/O context driven by its own worker. A connection
// lives in a session (http_to_socks5_session.cpp) that its pending operations share; the last one
// to finish closes it.
#include "desktop_settings/http_to_socks5_proxy.h"

#include <sys/random.h>

#include <array>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <chrono>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "appcore/framework/generic_log.h"
#include "core/config/mask_secrets.h"
#include "core/runtime/thread.h"
#include "core/text/encoding.h"
#include "core/text/hex.h"
#include "core/values/base64.h"
#include "desktop_settings/detail/http_to_socks5_bridge.h"
#include "rpc/http/url.h"

namespace quor::shared {

namespace bridge_detail {

// The wide form the log calls take, read from the bytes as UTF-8; the second overload does the
// same for the message of an error code.
std::wstring Text(const std::string& bytes) { return FromUtf8(BinaryStringView(bytes)); }
std::wstring Text(const boost::system::error_code& error) { return Text(error.message()); }

}  // namespace bridge_detail

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using appcore::generic::logging::GenericLogLevel;
using appcore::generic::logging::LogFormatted;
using boost::system::error_code;
using bridge_detail::kHandlerScope;
using bridge_detail::LookupResult;
using bridge_detail::Text;

// A descriptor shortage (EMFILE) makes every accept fail at once; the pause keeps the loop from
// spinning until a connection ends.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// Kept as text because the resolver takes the port as a service string.
constexpr char kDefaultSocksPort[] = "1080";

// 32 hex digits of getrandom.
std::string RandomToken() {
  // 16 bytes become 32 digits, two for each byte.
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may hand over fewer bytes than asked, so each call fills only what is left: after
    // a first call of 10, the next asks for 6 at offset 10.
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Thrown out of the constructor of Impl, so no bridge ever exists with a partly random
      // token.
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(got);
  }
  return LowerHex(bytes.data(), bytes.size());
}

// Runs on the lookup's own thread: getaddrinfo has no time limit and cannot be cancelled.
LookupResult LookUp(const std::function<void(const std::string&)>& hook, const std::string& host,
                    const std::string& service) {
  // A failure comes back as text in `error`, exceptions included: one that left this function
  // would end the process, as nothing on the detached thread catches it.
  LookupResult result;
  try {
    if (hook) hook(host);
    // The lookup has an I/O context of its own because it may still be running when the bridge and
    // its `io` are gone.
    asio::io_context own;
    tcp::resolver resolver(own);
    error_code error;
    const auto results = resolver.resolve(host, service, error);
    if (error) {
      result.error = error.message();
    } else {
      for (const auto& entry : results) result.addresses.push_back(entry.endpoint());
    }
  } catch (const std::exception& exception) {
    result.error = exception.what();
  }
  return result;
}

}  // namespace

HttpToSocks5Proxy::Impl::Impl(const std::wstring& url, std::optional<std::string> login_,
                              std::optional<std::string> password_, BridgeOptions options_)
    : options(std::move(options_)), token(RandomToken()) {
  // The session compares the text after "Basic" with this encoded form and decodes nothing a
  // client sends.
  const std::string credentials = HttpToSocks5Proxy::ClientLogin() + ":" + token;
  expected_credentials =
      ToUtf8(Base64::Encode(BinaryStringView(credentials.data(), credentials.size()), false));
  // Both or neither: the session offers the login method only when both are set, and then reads
  // both.
  if (login_ && password_) {
    login = std::move(login_);
    password = std::move(password_);
  }

  // Port 0 lets the system choose, so the URL below can be built only after bind.
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  acceptor.open(loopback.protocol());
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(loopback);
  acceptor.listen(asio::socket_base::max_listen_connections);
  server_url = "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());

  // A URL that does not parse is no exception: `server` stays empty, and the session answers each
  // authorized CONNECT with a valid target with 500.
  const std::optional<communication::UrlParts> parts = communication::ParseUrl(url, true);
  if (!parts) {
    LogFormatted(GenericLogLevel::kError, "Impl::ResolveUrl", L"Unable to parse url %1%",
                 MaskSecretText(L"", url));
  } else {
    // Host and service as the resolver takes them: a URL with no port gives "1080", one with port
    // 9050 gives "9050".
    server.emplace(ToUtf8(communication::HostAddress(parts->host)),
                   parts->port ? std::to_string(*parts->port) : kDefaultSocksPort);
  }
  // Queued before the worker calls run(), which would return at once if the context had no work.
  DoAccept();
  worker = std::make_unique<appcore::AsyncThread>("GetHttpServerUrl::Impl");
  // Nothing throws from here on, so the destructor that clears the mailbox is sure to run.
  mailbox->bridge = this;
  // Looked up before the first CONNECT asks, which then mostly finds the addresses known.
  if (server) StartLookup();
}

HttpToSocks5Proxy::Impl::~Impl() {
  {
    // The lookup thread checks the pointer and posts under this same lock, so it has either posted
    // already or finds null and leaves `io` alone.
    std::lock_guard lock(mailbox->mutex);
    mailbox->bridge = nullptr;
  }
  stopping = true;
  io.stop();
  // The worker goes first (it is declared last) and waits for the I/O thread to return.
}

// Calls `done` at once when the addresses are known, else from the lookup's end or the time limit,
// whichever is first. Belongs on the I/O thread, as `waiters`, `looking` and `resolved` have no
// lock.
void HttpToSocks5Proxy::Impl::WhenResolved(std::function<void(bool)> done) {
  if (resolved) {
    done(true);
    return;
  }
  auto waiter = std::make_shared<Waiter>(io);
  waiter->done = std::move(done);
  waiter->timer.expires_after(options.lookup_time_limit);
  waiter->timer.async_wait([this, waiter](const error_code& error) {
    // Cancelling cannot recall a handler that is already queued; it then arrives without an error,
    // and the emptied `done` shows that the waiter was answered.
    if (error == asio::error::operation_aborted || !waiter->done) return;
    LogFormatted(GenericLogLevel::kError, "Impl::ResolveUrl",
                 L"The SOCKS5 server %1% was not looked up in time", Text(server->first));
    // Only this waiter gives up. The lookup goes on and `looking` stays true, so a later CONNECT
    // joins it instead of starting a second thread.
    std::erase(waiters, waiter);
    std::exchange(waiter->done, nullptr)(false);
  });
  waiters.push_back(std::move(waiter));
  if (!looking) StartLookup();
}

// Needs `server` to be set: the constructor checks it, and the session answers before WhenResolved
// when it is empty.
void HttpToSocks5Proxy::Impl::StartLookup() {
  looking = true;
  try {
    // The thread holds copies and a share of the mailbox, never `this`, since it may outlive the
    // bridge.
    std::thread([mailbox = mailbox, hook = options.lookup_hook, host = server->first,
                 service = server->second] {
      SetCurrentThreadName(L"Socks5Lookup");
      LookupResult result = LookUp(hook, host, service);
      std::lock_guard lock(mailbox->mutex);
      if (mailbox->bridge == nullptr) return;
      // The result is handed to the I/O thread, where the waiters live. The bare pointer holds
      // there, because the destructor waits for that thread before the bridge's members go.
      asio::post(mailbox->bridge->io,
                 [bridge = mailbox->bridge, result = std::move(result)]() mutable {
                   bridge->OnLookedUp(std::move(result));
                 });
    }).detach();
  } catch (const std::exception& exception) {
    // No thread to be had: this lookup failed, and the next CONNECT tries again.
    asio::post(io, [this, error = std::string(exception.what())] {
      OnLookedUp(LookupResult{{}, error});
    });
  }
}

void HttpToSocks5Proxy::Impl::OnLookedUp(LookupResult result) {
  looking = false;
  // Once true it stays true: WhenResolved then starts no further lookup, and the addresses serve
  // for the bridge's life.
  resolved = result.error.empty() && !result.addresses.empty();
  if (resolved) {
    addresses = std::move(result.addresses);
  } else {
    LogFormatted(GenericLogLevel::kError, "Impl::ResolveUrl", L"Invalid URL format. %1%",
                 Text(result.error.empty() ? std::string("no address") : result.error));
  }
  // The list is taken out first, so a callback that calls WhenResolved again adds to a fresh list
  // and not to the one being walked.
  for (const std::shared_ptr<Waiter>& waiter : std::exchange(waiters, {})) {
    if (!waiter->done) continue;
    waiter->timer.cancel();
    std::exchange(waiter->done, nullptr)(resolved);
  }
}

void HttpToSocks5Proxy::Impl::IoThread() {
  // An exception from one connection's handler leaves run(); the others go on.
  for (;;) {
    try {
      error_code error;
      io.run(error);
      if (error) {
        LogFormatted(GenericLogLevel::kError, "Impl::IoThread", L"error %1%", Text(error));
      }
      // A normal return means the context was stopped or ran out of work; only an exception leads
      // back into run(), which needs no restart after one.
      return;
    } catch (const std::exception& exception) {
      LogFormatted(GenericLogLevel::kError, "Impl::IoThread", L"error %1%",
                   Text(std::string(exception.what())));
    } catch (...) {
      LogFormatted(GenericLogLevel::kError, "Impl::IoThread", L"error %1%", L"unknown");
    }
  }
}

// One accept is pending at a time, and its handler starts the next, directly or after the pause.
void HttpToSocks5Proxy::Impl::DoAccept() {
  acceptor.async_accept([this](const error_code& error, tcp::socket socket) {
    if (error == asio::error::operation_aborted) return;
    if (error) {
      LogFormatted(GenericLogLevel::kError, kHandlerScope, L"Failed to accept a connection: %1%",
                   Text(error));
      accept_pause.expires_after(kAcceptPause);
      if (options.accept_paused) options.accept_paused();
      accept_pause.async_wait([this](const error_code& waited) {
        if (waited != asio::error::operation_aborted) DoAccept();
      });
      return;
    }
    // Returns once the session's first read is started, so a slow client does not hold up the next
    // accept.
    bridge_detail::ServeConnection(*this, std::move(socket));
    DoAccept();
  });
}

HttpToSocks5Proxy::HttpToSocks5Proxy(const std::wstring& socks5Url,
                                     std::optional<std::string> login,
                                     std::optional<std::string> password, BridgeOptions options)
    : impl_(std::make_unique<Impl>(socks5Url, std::move(login), std::move(password),
                                   std::move(options))) {
  // Submitted only when Impl is complete. The bare pointer is good because Impl's destructor waits
  // for this task.
  impl_->worker->Submit([impl = impl_.get()] { impl->IoThread(); });
}

// Defined here because unique_ptr needs the complete Impl to delete it.
HttpToSocks5Proxy::~HttpToSocks5Proxy() = default;

std::string HttpToSocks5Proxy::GetHttpServerUrl() const { return impl_->server_url; }

const std::string& HttpToSocks5Proxy::ClientLogin() {
  static const std::string login = "bridge";
  return login;
}

const std::string& HttpToSocks5Proxy::ClientToken() const { return impl_->token; }

}  // namespace quor::shared
