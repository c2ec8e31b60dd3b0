// Real servers for the update client's tests, each started by the test as its own process or
// thread on a free loopback port and stopped after it: nginx serving files with side files, an
// in-process TLS server that misbehaves on purpose, tinyproxy with Basic authentication, the SOCKS5
// servers danted and microsocks, and the test CA whose certificates they present. A tool that is
// missing fails the test with its name.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/text/tests/support/temp_dir.h"

namespace quor::shared::setup::web::testing {

using TempDir = quor::testing_support::TempDir;

// The full path of a program found on PATH (or in /usr/sbin, /sbin); empty when it is missing.
std::string FindTool(const std::string& name);
// Runs a program to its end; its exit status (-1 when it could not start). Its standard output
// goes to `output` when given.
int RunTool(const std::vector<std::string>& argv, std::string* output = nullptr);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
// A port on 127.0.0.1 that nothing listened on a moment ago, outside the range the kernel takes
// outgoing connections' own ports from.
int FreePort();
// 0 when something accepts connections on the loopback port, else the connect's errno.
int ConnectError(int port);
// The port of a URL ending in ":<port>" ("http://127.0.0.1:8080").
int PortOf(const std::wstring& url);
// Deterministic bytes of the given size that differ between seeds.
std::string MakeBytes(std::size_t size, std::uint32_t seed);
// "sha256sum"'s or "md5sum"'s digest of a file (the first word of its line).
std::string ToolDigest(const std::string& tool, const std::string& path);

// The test CA and the certificates the servers present, made with the openssl program: a trusted
// CA with a server certificate for IP:127.0.0.1 and DNS:localhost, the same CA's certificate for
// another host only, and a certificate from a CA nobody trusts. A CTest run makes one set before
// its tests (PublishTestCertificates) in the build tree's "test-certificates" folder, which the
// tests use while it is complete and valid for another hour; this variable names another folder
// (empty: none). A test process that finds no such set makes its own, once.
inline constexpr char kTestCertificatesVariable[] = "QUOR_TEST_CERTIFICATES";
struct Certificates {
  std::string ca;  // the trusted CA's certificate: the file SSL_CERT_FILE names
  std::string server_cert, server_key;
  std::string wrong_host_cert, wrong_host_key;
  std::string untrusted_cert, untrusted_key;
};
// Makes them (once) and points SSL_CERT_FILE at the trusted CA. Fails the test (and returns
// nothing) when the openssl program is missing or refuses.
const Certificates* TestCertificates();
// Makes a set in a folder of its own next to `folder` and then gives it that name in one step, in
// place of an earlier set: a reader sees a whole set or none. The failure, or empty.
std::string PublishTestCertificates(const std::string& folder);
// What `openssl passwd <scheme> <password>` prints, without the line end ("-6", "-apr1"); empty
// after a test failure. A salt chosen at random once per test run: the run's certificate folder
// keeps each hash once made.
std::string PasswordHash(const std::string& scheme, const std::string& password);

// A child process stopped (SIGTERM, then SIGKILL) and reaped when the object goes.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const std::vector<std::string>& argv, const std::string& output);
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  pid_t Pid() const { return pid_; }
  bool Running();
  void Stop();
  // SIGKILL at once, for a program whose orderly end is slow.
  void Kill();

 private:
  pid_t pid_ = -1;
};

// Waits until 127.0.0.1:port accepts a connection, or the child ends, or the time is up.
bool WaitForPort(int port, ChildProcess& child, std::chrono::milliseconds limit);

// nginx serving a folder over HTTPS on its own port, with its configuration, pid, logs and
// temporary folders in a folder of its own; not a daemon. Its access log has one line a request:
// "<method> <uri> <status> range=<Range header>".
class Nginx {
 public:
  // `extra` goes into the server block (more locations). An empty certificate means the trusted
  // server certificate.
  explicit Nginx(const std::string& extra = {}, const std::string& cert = {},
                 const std::string& key = {});
  ~Nginx();
  bool Started() const { return started_; }
  int Port() const { return port_; }
  std::string Base() const;  // "https://127.0.0.1:<port>"
  const std::string& Root() const { return root_; }
  // Stops serving: the port refuses connections until Start serves it again, with the same
  // configuration, files and logs (a server that goes away and comes back).
  void Stop();
  // Serves again after Stop; false (after a test failure) when nginx did not come up.
  bool Start();
  // Writes a file under the root, with ".sha256" and ".md5" side files made by sha256sum and
  // md5sum when asked.
  void Publish(const std::string& name, const std::string& bytes, bool sha256 = true,
               bool md5 = true);
  std::vector<std::string> AccessLog() const;
  std::string ErrorLog() const;

 private:
  TempDir dir_;
  std::string root_;
  std::string tool_;
  int port_ = 0;
  bool started_ = false;
  ChildProcess process_;
};

// Lines of nginx's access log that contain the fragment, once as many as expected are there (a
// request that just ended may still be writing its line) or a second has passed.
std::size_t LogCount(const Nginx& nginx, const std::string& fragment, std::size_t expected = 0);

// An in-process HTTPS server whose answers break the rules on purpose; a POST is answered as a
// GET of its path.
struct Fault {
  int status = 200;
  std::string body;                           // the file (or the error page)
  bool honour_range = true;                   // "Range: bytes=N-" gets 206 with the rest
  std::optional<std::size_t> cut_after;       // close after this many body bytes...
  int cut_times = 1;                          // ...in this many answers (then whole)
  std::chrono::milliseconds stall{0};         // silence after the headers, before the body
  std::string location;                       // a Location header
  std::optional<std::string> content_length;  // a Content-Length header of its own
  bool chunked = false;                       // chunked, without a Content-Length (HEAD too)
  // The body over and over until the client goes: chunked, or up to the declared length.
  bool endless = false;
  std::vector<std::pair<std::string, std::string>> headers;
};

class FaultServer {
 public:
  // An empty certificate means the trusted server certificate.
  explicit FaultServer(const std::string& cert = {}, const std::string& key = {});
  ~FaultServer();
  int Port() const;
  std::string Base() const;
  void Set(const std::string& path, Fault fault);
  // "<method> <path> range=<Range>" per request, in order.
  std::vector<std::string> Requests() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A proxy program started by a test on a free loopback port, with a folder of its own for its
// configuration and output; stopped with the object.
class LoopbackDaemon {
 public:
  LoopbackDaemon(const LoopbackDaemon&) = delete;
  LoopbackDaemon& operator=(const LoopbackDaemon&) = delete;
  bool Started() const { return started_; }
  int Port() const { return port_; }

 protected:
  // Finds the tool and chooses the port; an empty path (after a test failure) when the tool is
  // missing.
  LoopbackDaemon(const std::string& tool, const std::string& missingHint);
  ~LoopbackDaemon();
  // Starts the program with its output in "stdout.log" and waits for its port; a failure shows
  // that output and what `log` reads then.
  void Start(const std::vector<std::string>& argv,
             const std::function<std::string()>& log = nullptr);
  std::string Folder() const { return dir_.Path(); }
  const std::string& Tool() const { return tool_; }
  void StopAtOnce() { process_.Kill(); }

 private:
  TempDir dir_;
  std::string tool_;
  int port_ = 0;
  bool started_ = false;
  ChildProcess process_;
};

// tinyproxy on its own port with Basic authentication; its log records every CONNECT. `more` is
// configuration lines added at the end ("ConnectPort 443\n": a tunnel to any other port refused).
class Tinyproxy : public LoopbackDaemon {
 public:
  Tinyproxy(const std::string& login, const std::string& password, const std::string& more = {});
  std::string Log() const;
};

// squid on its own port (`squid -N -f`, a private configuration and folder) that asks every
// client to authenticate with one scheme: Basic over basic_ncsa_auth and a password file made by
// `openssl passwd -apr1`, Digest over digest_file_auth, or NTLM over ntlm_fake_auth (which takes
// any credentials); or, with kDenyAll, that asks for nothing and refuses every request
// (`http_access deny all`: 403). Its access log has one line a request, with the user once
// authenticated.
class Squid : public LoopbackDaemon {
 public:
  enum class Scheme { kBasic, kDigest, kNtlm, kDenyAll };
  Squid(Scheme scheme, const std::string& login, const std::string& password);
  // squid takes two seconds to end in order; its helpers end when it is gone. Its shared-memory
  // segments, which a killed squid leaves behind, go with it.
  ~Squid();
  std::string AccessLog() const;
  std::string CacheLog() const;

 private:
  std::string ServiceName() const;
};

// danted (Dante) as a SOCKS5 server without authentication on its own loopback port, with a
// configuration written into its own folder; it connects only to loopback addresses.
class Danted : public LoopbackDaemon {
 public:
  Danted();
  // The same server asking for a user name and password (RFC 1929), which it checks the way Dante
  // does, against the password database: a private one holding that one user (its password
  // hashed by `openssl passwd -6`), laid over the system's /etc in a mount namespace of the
  // server's own. Needs root. Its log names each connection it passes, with the user.
  Danted(const std::string& login, const std::string& password);
  std::string Log() const;

 private:
  // Writes danted.conf for the client method and starts danted through `launcher` (the words
  // before its own arguments; none: danted itself).
  void Launch(const std::string& socksMethod, const std::vector<std::string>& launcher);
};

// microsocks as a SOCKS5 server on its own loopback port that asks for a username and password.
class Microsocks : public LoopbackDaemon {
 public:
  Microsocks(const std::string& login, const std::string& password);
};

// One HTTP exchange as a test client makes it: "Connection: close", certificates and host names
// verified against the system store (the test CA through SSL_CERT_FILE), no redirect followed.
struct HttpExchangeRequest {
  std::string method = "POST";
  std::string url;  // "http[s]://host:port/path?query"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout{5000};  // connecting, and each read and write
  std::size_t max_body = 32u << 20;         // a longer answer fails the exchange
};

struct HttpExchangeResult {
  enum Outcome { kAnswered, kTimedOut, kTls, kCancelled, kOther };
  Outcome outcome = kOther;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string error;  // why there is no answer
};

HttpExchangeResult HttpExchange(const HttpExchangeRequest& request);

}  // namespace quor::shared::setup::web::testing
