// A TLS handshake never runs without its deadline: when the watch over it gets no descriptor or
// no thread, the attempt fails with that cause, straight and through a proxy, and leaves no
// descriptor behind.
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "installer/stages/tests/stages_test_support.h"

namespace quor::shared::setup::web::testing {
namespace {

std::atomic<int> g_watch_calls{0};

int NoDescriptorLeft(int) {
  ++g_watch_calls;
  errno = EMFILE;
  return -1;
}

std::thread NoThreadLeft(std::function<void()>) {
  ++g_watch_calls;
  // What std::thread throws when clone fails.
  throw std::system_error(EAGAIN, std::generic_category(), "thread");
}

// Sockets this process holds open, as the kernel counts them.
int OpenSockets() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error).string().rfind("socket:", 0) == 0) {
      ++count;
    }
  }
  return count;
}

struct WatchFailure {
  const char* name;
  http::HandshakeWatchCalls calls;
  int os_error;
  std::wstring reason;
};

class HandshakeWatchTest : public StagesTest {
 protected:
  static void SetUpTestSuite() {
    nginx_ = new Nginx();
    proxy_ = new Tinyproxy("watchuser", "watch-secret");
  }
  static void TearDownTestSuite() {
    delete proxy_;
    delete nginx_;
  }

  static Nginx* nginx_;
  static Tinyproxy* proxy_;
};

Nginx* HandshakeWatchTest::nginx_ = nullptr;
Tinyproxy* HandshakeWatchTest::proxy_ = nullptr;

TEST_F(HandshakeWatchTest, AWatchThatCannotBeHadFailsTheAttemptWithItsCause) {
  ASSERT_TRUE(nginx_->Started() && proxy_->Started());
  nginx_->Publish("w.bin", "watched", false, false);
  {
    // The system's own calls: the file comes (and what a first request opens for good is open).
    http::ClientOptions options;
    options.base = nginx_->Base();
    options.timeouts = manager.timeouts;
    const http::Result result = http::Client(options).Send(http::Request{.path = "/w.bin"});
    ASSERT_TRUE(result.response) << http::ErrorText(result) << Dump();
    EXPECT_EQ(result.response->body, "watched");
  }
  const std::vector<WatchFailure> failures = {
      {"no descriptor", {.copy_descriptor = &NoDescriptorLeft}, EMFILE, L"Too many open files"},
      {"no thread", {.start_thread = &NoThreadLeft}, EAGAIN, L"Resource temporarily unavailable"},
  };
  for (const bool proxied : {false, true}) {
    for (const WatchFailure& failure : failures) {
      SCOPED_TRACE(std::string(failure.name) + (proxied ? " through the proxy" : " straight"));
      Log().Clear();
      http::ClientOptions options;
      options.base = nginx_->Base();
      options.timeouts = manager.timeouts;
      options.watch_calls = failure.calls;
      if (proxied) {
        options.proxy =
            http::ProxyEndpoint{"127.0.0.1", proxy_->Port(), true, "watchuser", "watch-secret"};
      }
      const int sockets = OpenSockets();
      const int calls = g_watch_calls;
      const http::Result result = http::Client(options).Send(http::Request{.path = "/w.bin"});
      EXPECT_EQ(g_watch_calls, calls + 1);
      EXPECT_FALSE(result.response);
      EXPECT_EQ(result.error, static_cast<int>(http::ErrorCode::kConnection));
      EXPECT_EQ(result.os_error, failure.os_error);
      const std::wstring cause =
          L"Could not establish connection: no watch over the TLS handshake could be started: " +
          failure.reason;
      EXPECT_EQ(http::ErrorText(result), cause);
      EXPECT_EQ(Log().Count(L"[HTTP] GET /w.bin -> " + cause), 1u) << Dump();
      // Neither the connection nor the watch's copy of it stays open.
      EXPECT_EQ(OpenSockets(), sockets);
    }
  }
  // No handshake ran, so no request reached the server but the first.
  EXPECT_EQ(nginx_->AccessLog().size(), 1u);
}

}  // namespace
}  // namespace quor::shared::setup::web::testing
