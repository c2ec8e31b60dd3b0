// The servers of the update client's tests. The fault server is the HTTP library's own TLS
// server; its handlers take the Range header themselves so that they can break the rules.
#include "rpc/tests/support/test_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string_view>
#include <thread>

#include "core/text/hex.h"
#include "core/text/tests/support/eventually.h"

// Provides the servers, proxies and helpers that network tests run against on loopback. An
// external server follows one path: FindTool locates its program, FreePort picks a port, a
// configuration goes into the instance's own folder, ChildProcess starts it and WaitForPort polls
// until it accepts a connection or exits. The fault server runs inside the test process instead,
// with its handlers and the test sharing one locked state. The TLS servers take their certificates
// from one set per process, and TestCertificates also makes its CA the one OpenSSL trusts by
// default. A missing program or a failed start becomes a test failure and leaves the object
// unstarted.
extern char** environ;

namespace quor::shared::setup::web::testing {

namespace fs = std::filesystem;

// Searches PATH first and then the system folders, because servers such as nginx often live in
// sbin folders that an ordinary user's PATH lacks. The result is the first executable match, or
// empty when there is none.
std::string FindTool(const std::string& name) {
  std::string path = ::getenv("PATH") ? ::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::stringstream parts(path);
  for (std::string dir; std::getline(parts, dir, ':');) {
    // An empty PATH entry would mean the current folder to a shell; here it is skipped.
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

namespace {

// The child ends with the test process, even when that is killed: no server outlives its test.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& output) {
  // The program path and the argument array are built before the fork. Another thread may hold the
  // allocator's lock at that moment, so the child must not allocate and only makes system calls on
  // what is ready.
  const std::string program = argv[0].find('/') == std::string::npos ? FindTool(argv[0]) : argv[0];
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::string target = output.empty() ? "/dev/null" : output;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  // The parent leaves here, with the child's id or with -1 when the fork failed.
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // If the parent died before prctl took effect, no death signal will come, and the changed parent
  // id is the only sign of it. Linux ties that signal to the thread that forked, so a child
  // started from a short-lived thread ends with that thread.
  if (::getppid() != parent) ::_exit(127);
  const int in = ::open("/dev/null", O_RDONLY);
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // 127 is also what a shell returns for a command it cannot run; RunTool passes it on as the
  // tool's exit code.
  if (in < 0 || out < 0) ::_exit(127);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(out, 2);
  ::close_range(3, ~0U, 0);
  ::execv(program.c_str(), args.data());
  ::_exit(127);
}

}  // namespace

// Waits for the tool to end and returns its exit code, or -1 when the fork failed or a signal
// ended the tool. The output holds stdout and stderr together, since Spawn sends both to one file.
int RunTool(const std::vector<std::string>& argv, std::string* output) {
  TempDir dir;
  const std::string file = dir.Path() + "/out";
  const pid_t pid = Spawn(argv, file);
  if (pid < 0) return -1;
  int status = 0;
  // A signal handled by the test process may interrupt the wait; giving up then would leave a
  // zombie and read a half-written output file.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (output) *output = ReadFile(file);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A missing file reads as an empty string. PasswordHash relies on this to treat an absent cache
// file like an empty one.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Tells what a client would meet at the loopback port: 0 when something accepts, otherwise the
// errno, such as ECONNREFUSED when nothing listens.
int ConnectError(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // Taken before the socket is closed, because close may overwrite errno.
  const int error = result == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

int PortOf(const std::wstring& url) {
  const std::size_t colon = url.rfind(L':');
  return colon == std::wstring::npos ? -1 : std::stoi(url.substr(colon + 1));
}

namespace {

// Binds a listening-style socket to the loopback port, or to one the kernel picks (0); the port
// bound, or 0 when the port is taken.
int BindOnce(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int bound = 0;
  // SO_REUSEADDR is not set, so a port that still has old connections waiting to expire counts as
  // taken. The socket never listens and is closed before the return: the port is probed, not held.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    bound = ntohs(address.sin_port);
  }
  ::close(fd);
  return bound;
}

// The first port of the range the kernel gives outgoing connections their own end from.
int FirstEphemeralPort() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int first = 0;
  // The file holds two numbers, such as 32768 60999, and the first is the one wanted. An
  // unreadable file gives 0, which sends FreePort to its fallback.
  return range >> first ? first : 0;
}

// Claims the port for this process's lifetime among the test processes running beside it: the
// lock goes with the process, so a test that dies leaves nothing behind. Without it two tests may
// pick the same free port, and the readiness check of the one whose server then cannot bind
// connects to the other's server.
bool ClaimPort(int port) {
  // The folder is made once per process and is separate for each user. The result of mkdir does
  // not matter, since the folder usually exists already.
  static const std::string folder = [] {
    std::string path = "/tmp/quor-test-ports-" + std::to_string(::getuid());
    ::mkdir(path.c_str(), 0700);
    return path;
  }();
  const std::string lock = folder + "/" + std::to_string(port);
  // O_CLOEXEC matters for the lock: it belongs to the open file, so a child that inherited the
  // descriptor would hold the claim beyond the test process. O_NOFOLLOW refuses a symbolic link in
  // place of the lock file.
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return true;  // no lock to be had: the bind check alone decides
  // Each call opens the file anew, and flock treats separate opens as rivals, so a second claim of
  // the same port fails even within one process. That keeps FreePort from handing out a claimed
  // port twice.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  return true;  // the descriptor stays open, and the lock held, until the process ends
}

}  // namespace

// Chosen at random below the kernel's range for outgoing connections: a port from inside it may be
// taken as the own end of some other connection before the server binds it, and a connect to it
// while nothing listens can meet itself, which looks like a server that started.
int FreePort() {
  constexpr int kLowest = 10000;
  // With an outgoing range that starts at 32768 the candidates are 10000 to 32767.
  const int highest = FirstEphemeralPort() - 1;
  // A range that starts too low, or that could not be read (0 gives a highest of -1), leaves too
  // few candidates, and the kernel picks instead.
  if (highest - kLowest >= 1000) {
    thread_local std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pick(kLowest, highest);
    for (int tries = 0; tries < 100; ++tries) {
      const int port = pick(random);
      // The bind test comes first, because a successful claim keeps a descriptor open for the rest
      // of the process and should not be spent on a port in use.
      if (BindOnce(port) != 0 && ClaimPort(port)) return port;
    }
  }
  // The kernel's own pick is not claimed, so other test processes do not know of it; 0 means that
  // even this bind failed.
  return BindOnce(0);
}

// Reproducible pseudo-random bytes: the same seed gives the same sequence, and a shorter result is
// a prefix of a longer one. Tests can therefore compare a download without keeping a copy of it.
std::string MakeBytes(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  // The generator would stay at zero for ever if it started there. The seed changes only the lower
  // 32 bits, so the upper half keeps the state non-zero for any seed.
  std::uint64_t state = 0x9E3779B97F4A7C15ull ^ seed;
  for (std::size_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    bytes[i] = static_cast<char>(state);
  }
  return bytes;
}

std::string ToolDigest(const std::string& tool, const std::string& path) {
  std::string output;
  EXPECT_EQ(RunTool({tool, path}, &output), 0) << tool;
  // The tools print the digest, a space and then the name, so the text up to the first space is
  // the digest.
  return output.substr(0, output.find(' '));
}

namespace {

// The files of a certificate set, in the order of `Certificates`' fields.
constexpr const char* kCertificateFiles[] = {"ca.crt",         "server.crt",     "server.key",
                                             "wrong-host.crt", "wrong-host.key", "untrusted.crt",
                                             "untrusted.key"};

// The fields are filled by position, so a change in the order of the file list or of the struct
// must be made in both.
Certificates CertificatesIn(const std::string& folder) {
  const std::string d = folder + "/";
  return {d + kCertificateFiles[0], d + kCertificateFiles[1], d + kCertificateFiles[2],
          d + kCertificateFiles[3], d + kCertificateFiles[4], d + kCertificateFiles[5],
          d + kCertificateFiles[6]};
}

// Makes a set into an empty folder with the openssl program; the failure, or empty.
std::string MakeCertificates(const std::string& folder) {
  const std::string openssl = FindTool("openssl");
  if (openssl.empty()) return "the openssl program is missing (scripts/install-deps installs it)";
  // Keeps the first failure only. The later steps still run, but their errors mostly follow from
  // that one and would hide the cause.
  std::string failure;
  const std::string d = folder + "/";
  const auto run = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv{openssl};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string output;
    if (RunTool(argv, &output) != 0 && failure.empty()) failure = "openssl failed: " + output;
  };
  // A self-signed CA with an unencrypted key, so signing asks for no passphrase. It is valid for
  // three days and the certificates it signs for two, so the CA outlives them.
  const auto makeCa = [&](const std::string& name) {
    run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", d + name + ".key", "-out", d + name + ".crt", "-days", "3", "-subj",
         "/CN=Quor test " + name, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
         "keyUsage=critical,keyCertSign,cRLSign"});
  };
  // Makes a key and a signing request, then has the named CA sign it. The alternative names and
  // the usage come from the .ext file, which is given at signing time because openssl x509 does
  // not copy a request's extensions by default.
  const auto makeLeaf = [&](const std::string& ca, const std::string& name,
                            const std::string& san) {
    WriteFile(d + name + ".ext", "subjectAltName=" + san +
                                     "\nbasicConstraints=CA:FALSE\n"
                                     "extendedKeyUsage=serverAuth\n");
    run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         d + name + ".key", "-out", d + name + ".csr", "-subj", "/CN=" + name});
    run({"x509", "-req", "-in", d + name + ".csr", "-CA", d + ca + ".crt", "-CAkey",
         d + ca + ".key", "-CAcreateserial", "-out", d + name + ".crt", "-days", "2", "-extfile",
         d + name + ".ext"});
  };
  makeCa("ca");
  makeCa("other-ca");
  makeLeaf("ca", "server", "IP:127.0.0.1,DNS:localhost");
  makeLeaf("ca", "wrong-host", "DNS:wrong.example");
  makeLeaf("other-ca", "untrusted", "IP:127.0.0.1,DNS:localhost");
  return failure;
}

// Every file is there and every certificate is still valid for an hour: a run lasts less.
bool CompleteCertificates(const std::string& folder) {
  std::time_t soon = std::time(nullptr) + 3600;
  for (const char* name : kCertificateFiles) {
    const std::string path = folder + "/" + name;
    std::error_code error;
    // On an error file_size returns the largest value, not 0, so the error code is checked as
    // well. An empty file counts as missing.
    if (fs::file_size(path, error) == 0 || error) return false;
    // Keys have no expiry date; for them it is enough that the file is there and not empty.
    if (!std::string_view(name).ends_with(".crt")) continue;
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return false;
    X509* certificate = ::PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    // X509_cmp_time gives a positive value only when the expiry lies after the given time, and 0
    // when it cannot read the date, so an unreadable date counts as expired. X509_free accepts the
    // null of a file that did not parse.
    const bool valid =
        certificate != nullptr && ::X509_cmp_time(::X509_get0_notAfter(certificate), &soon) > 0;
    ::X509_free(certificate);
    if (!valid) return false;
  }
  return true;
}

// The folder of the test run's shared set when the run made one, else empty.
std::string SharedCertificateFolder() {
  const char* named = ::getenv(kTestCertificatesVariable);
  // The environment variable wins over the built-in folder even when it is set to nothing. The
  // folder is then empty, and each process makes a set of its own.
  const std::string folder = named != nullptr ? named : QUOR_TEST_CERTIFICATES_FOLDER;
  return !folder.empty() && CompleteCertificates(folder) ? folder : "";
}

}  // namespace

// Builds the set in a new folder beside the target and then moves it into place in one step, so a
// test process never finds half a set there. Returns the failure's text, or empty on success.
std::string PublishTestCertificates(const std::string& folder) {
  // Made absolute so that a bare folder name has a parent too. The staging folder is created in
  // that parent, which keeps the rename within one file system.
  const fs::path target = fs::absolute(folder);
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  std::string staging = target.string() + ".new-XXXXXX";
  if (::mkdtemp(staging.data()) == nullptr)
    return "mkdtemp " + staging + ": " + std::strerror(errno);
  std::string failure = MakeCertificates(staging);
  // A plain rename succeeds when the target is absent or an empty folder. A folder with files in
  // it gives EEXIST or ENOTEMPTY, and only then are the two exchanged.
  if (failure.empty() && ::rename(staging.c_str(), target.c_str()) != 0) {
    // A set of an earlier run is there: the two trade places, and the earlier one goes.
    if ((errno != EEXIST && errno != ENOTEMPTY) ||
        ::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
      failure = "rename " + staging + " to " + target.string() + ": " + std::strerror(errno);
    }
  }
  // What the staging name refers to depends on the way here: the earlier set after an exchange,
  // nothing after a plain rename, or the unfinished set after a failure.
  fs::remove_all(staging, error);
  return failure;
}

// Uses the run's shared set or makes one for this process, and returns null when neither works. It
// also sets SSL_CERT_FILE to the set's CA, so call it before creating a client that loads
// OpenSSL's default trust. Nginx, FaultServer and others call it in their constructors.
const Certificates* TestCertificates() {
  static std::once_flag once;
  static Certificates* made = nullptr;
  static std::string failure;
  std::call_once(once, [] {
    std::string folder = SharedCertificateFolder();
    if (folder.empty()) {
      static TempDir dir;  // lives for the process
      folder = dir.Path();
      failure = MakeCertificates(folder);
      // Leaving normally still counts as done for call_once: a failed attempt is not repeated, and
      // its text stays for later callers.
      if (!failure.empty()) return;
    }
    made = new Certificates(CertificatesIn(folder));
    ::setenv("SSL_CERT_FILE", made->ca.c_str(), 1);
  });
  // Outside the call_once, so every test that needs the certificates reports the failure, not only
  // the first one.
  if (made == nullptr) ADD_FAILURE() << "test certificates: " << failure;
  return made;
}

// Returns the crypt-style hash that openssl passwd prints for the scheme option, such as -apr1 or
// -6, without its line end. Empty means failure, which is already reported.
std::string PasswordHash(const std::string& scheme, const std::string& password) {
  // The run's shared folder keeps one hash a scheme and password, made on first use.
  const std::string folder = SharedCertificateFolder();
  // The password is written in hex so that any character fits a file name: the scheme -apr1 with
  // the password pw gives passwd-apr1-7077.
  const std::string cached =
      folder.empty() ? "" : folder + "/passwd" + scheme + "-" + quor::LowerHex(password);
  if (!cached.empty()) {
    // An empty cache file is not taken as a hash; the hash is made again.
    if (std::string hash = ReadFile(cached); !hash.empty()) return hash;
  }
  std::string hash;
  // openssl picks a random salt, so two runs print different hashes of one password. Both verify,
  // so it does not matter which process's hash ends up in the cache.
  if (RunTool({FindTool("openssl"), "passwd", scheme, password}, &hash) != 0) {
    ADD_FAILURE() << "openssl passwd " << scheme << " failed: " << hash;
    return {};
  }
  while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
  if (!cached.empty() && !hash.empty()) {
    // Two processes that make it at once each write a whole file; the last one stays.
    std::string staging = cached + ".new-XXXXXX";
    // mkstemp makes the file in the cache's own folder and readable by its owner only, so the
    // rename replaces the cached hash in one step.
    const int fd = ::mkstemp(staging.data());
    if (fd >= 0) {
      const bool written =
          ::write(fd, hash.data(), hash.size()) == static_cast<ssize_t>(hash.size());
      ::close(fd);
      // The cache only saves time: when it cannot be written the staging file is removed and the
      // hash is still returned.
      if (!written || ::rename(staging.c_str(), cached.c_str()) != 0) ::unlink(staging.c_str());
    }
  }
  return hash;
}

// ---- Child processes ---------------------------------------------------------------------

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& output)
    : pid_(Spawn(argv, output)) {}

ChildProcess::~ChildProcess() { Stop(); }

// An id of -1 means no child. The source gives its id up, so only one object ever signals and
// reaps the process.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is ended first. In an assignment from a new ChildProcess the new child
    // is already running by then, so the two overlap for a moment.
    Stop();
    pid_ = other.pid_;
    other.pid_ = -1;
  }
  return *this;
}

// Also collects the exit of a child that has ended. Its id is forgotten at once, because the
// kernel may give it to an unrelated process, which a later Stop would otherwise signal.
bool ChildProcess::Running() {
  if (pid_ < 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

// Asks with SIGTERM, polls 500 times at 10 ms, and then kills. Until the wait succeeds the id
// cannot be reused, so the later signal still reaches this child.
void ChildProcess::Stop() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGTERM);
  for (int i = 0; i < 500; ++i) {  // up to 5 s for an orderly end
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

// Ends the child without a chance to clean up, for callers that need nothing more from it. After
// it returns the process is gone and its files are no longer written.
void ChildProcess::Kill() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

// Tells whether something accepts on the loopback port within the limit. A probe is a bare TCP
// connection closed at once, so the server may see connections that carry no request.
bool WaitForPort(int port, ChildProcess& child, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // Checked before each probe: a child that has exited, for instance because its port was taken,
    // ends the wait at once instead of using up the limit.
    if (!child.Running()) return false;
    // Each try needs a new socket, because the state of a socket after a failed connect is not
    // defined.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (connected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// ---- nginx ---------------------------------------------------------------------------------

Nginx::Nginx(const std::string& extra, const std::string& cert, const std::string& key) {
  const Certificates* certificates = TestCertificates();
  const std::string nginx = FindTool("nginx");
  if (nginx.empty()) {
    ADD_FAILURE() << "nginx is missing: scripts/install-deps installs nginx-light";
    return;
  }
  // Like the missing program above, this leaves tool_ empty, which makes Start return false.
  if (certificates == nullptr) return;
  const std::string d = dir_.Path();
  root_ = d + "/www";
  fs::create_directories(root_);
  fs::create_directories(d + "/tmp");
  port_ = FreePort();
  // Without a daemon and a master process the child itself is the whole server, so the signals of
  // ChildProcess reach it and its early exit is noticed. The pid, logs and temporary files all lie
  // in the instance's folder, so neither root nor the system's nginx folders are needed. The extra
  // text goes inside the server block, where it can add locations.
  std::string config =
      "daemon off;\n"
      "master_process off;\n"
      "worker_processes 1;\n"
      "pid " +
      d +
      "/nginx.pid;\n"
      "error_log " +
      d +
      "/error.log info;\n"
      "events { worker_connections 64; }\n"
      "http {\n"
      "  log_format quor '$request_method $uri $status range=$http_range';\n"
      "  access_log " +
      d +
      "/access.log quor;\n"
      "  client_body_temp_path " +
      d +
      "/tmp/body;\n"
      "  proxy_temp_path " +
      d +
      "/tmp/proxy;\n"
      "  fastcgi_temp_path " +
      d +
      "/tmp/fastcgi;\n"
      "  uwsgi_temp_path " +
      d +
      "/tmp/uwsgi;\n"
      "  scgi_temp_path " +
      d +
      "/tmp/scgi;\n"
      "  default_type application/octet-stream;\n"
      "  sendfile on;\n"
      "  server {\n"
      "    listen 127.0.0.1:" +
      std::to_string(port_) +
      " ssl;\n"
      "    ssl_certificate " +
      (cert.empty() ? certificates->server_cert : cert) +
      ";\n"
      "    ssl_certificate_key " +
      (key.empty() ? certificates->server_key : key) +
      ";\n"
      "    root " +
      root_ + ";\n" + extra +
      "\n  }\n"
      "}\n";
  WriteFile(d + "/nginx.conf", config);
  // Set last, once the configuration is written: Start takes a non-empty tool_ as the sign that
  // there is something to run.
  tool_ = nginx;
  Start();
}

Nginx::~Nginx() { process_.Stop(); }

// The port, the configuration and the published files stay, so a later Start serves the same
// addresses again.
void Nginx::Stop() {
  process_.Stop();
  started_ = false;
}

// Call Stop before starting again. The new process is forked before the assignment ends the old
// one, which would still hold the port.
bool Nginx::Start() {
  if (tool_.empty()) return false;
  const std::string d = dir_.Path();
  process_ = ChildProcess({tool_, "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"},
                          d + "/stdout.log");
  started_ = WaitForPort(port_, process_, quor::testing_support::kHangLimit);
  if (!started_) {
    ADD_FAILURE() << "nginx did not start: " << ReadFile(d + "/error.log")
                  << ReadFile(d + "/stdout.log");
  }
  return started_;
}

std::string Nginx::Base() const { return "https://127.0.0.1:" + std::to_string(port_); }

// Puts a file under the web root, making the folders its name asks for, and on request adds
// checksum files beside it: a.bin gets a.bin.sha256 and a.bin.md5.
void Nginx::Publish(const std::string& name, const std::string& bytes, bool sha256, bool md5) {
  const std::string path = root_ + "/" + name;
  fs::create_directories(fs::path(path).parent_path());
  WriteFile(path, bytes);
  // The side files hold what the tools print: the digest, two spaces and the name.
  const auto side = [&](const std::string& tool, const std::string& extension) {
    std::string output;
    EXPECT_EQ(RunTool({FindTool(tool), path}, &output), 0) << tool << " is missing";
    WriteFile(path + extension, output);
  };
  if (sha256) side("sha256sum", ".sha256");
  if (md5) side("md5sum", ".md5");
}

std::vector<std::string> Nginx::AccessLog() const {
  std::vector<std::string> lines;
  std::stringstream text(ReadFile(dir_.Path() + "/access.log"));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// Counts the log lines that contain the fragment. nginx logs a request when it is finished, which
// can be after the client has its answer, so this looks up to 50 times, 20 ms apart, until the
// expected number is there. An expected 0 returns the first count without waiting, and the result
// may exceed what was expected.
std::size_t LogCount(const Nginx& nginx, const std::string& fragment, std::size_t expected) {
  std::size_t found = 0;
  for (int i = 0; i < 50; ++i) {
    found = 0;
    for (const std::string& line : nginx.AccessLog())
      found += line.find(fragment) != std::string::npos;
    if (found >= expected) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return found;
}

std::string Nginx::ErrorLog() const { return ReadFile(dir_.Path() + "/error.log"); }

// ---- The fault server ----------------------------------------------------------------------

struct FaultServer::State {
  State(const std::string& cert, const std::string& key) : server(cert.c_str(), key.c_str()) {}
  httplib::SSLServer server;
  std::thread thread;
  int port = 0;
  // Read by the body providers without the mutex, hence atomic. It lets a stalled or endless
  // answer end when the server is destroyed.
  std::atomic<bool> stopping{false};
  // Guards the faults, the cuts and the requests, which the test's thread and the library's worker
  // threads both use.
  mutable std::mutex mutex;
  std::map<std::string, Fault> faults;
  // How many answers of a path have been cut so far, compared with the fault's cut_times.
  std::map<std::string, int> cuts;
  std::vector<std::string> requests;
};

namespace {

// "bytes=N-" as N; -1 for no header or another form.
long long RequestedStart(const std::string& range) {
  // The prefix test comes first and also rejects an empty string, for which back() would be
  // undefined. For "bytes=100-" the length is 10, so three characters from position 6 are read:
  // 100. A range with an end, such as "bytes=0-99", gives -1.
  if (range.rfind("bytes=", 0) != 0 || range.back() != '-') return -1;
  try {
    return std::stoll(range.substr(6, range.size() - 7));
  } catch (...) {
    return -1;
  }
}

}  // namespace

FaultServer::FaultServer(const std::string& cert, const std::string& key) {
  const Certificates* certificates = TestCertificates();
  if (certificates == nullptr) return;
  state_ = std::make_unique<State>(cert.empty() ? certificates->server_cert : cert,
                                   key.empty() ? certificates->server_key : key);
  // The handlers and the thread keep this plain pointer. That holds because the destructor stops
  // the server and joins the thread before the state is freed.
  State* state = state_.get();
  // One request per connection, so a cut answer cannot affect a later request on the same
  // connection.
  state->server.set_keep_alive_max_count(1);
  // GET and HEAD, and POST answered the same way.
  const auto handler = [state](const httplib::Request& request, httplib::Response& response) {
    // The handler reads the Range header itself; the library must not cut the body again.
    const_cast<httplib::Request&>(request).ranges.clear();
    const std::string range = request.get_header_value("Range");
    Fault fault;
    bool cut = false;
    {
      // Held only for the bookkeeping. The fault is copied, so a long stall blocks no other
      // request, and a Set meanwhile changes only later answers.
      std::lock_guard lock(state->mutex);
      state->requests.push_back(request.method + " " + request.path + " range=" + range);
      const auto found = state->faults.find(request.path);
      if (found == state->faults.end()) {
        response.status = 404;
        response.set_content("no such file", "text/plain");
        return;
      }
      fault = found->second;
      // Only a GET uses up a cut. With cut_times 2 the first two GETs of the path break off and
      // the third is whole.
      if (fault.cut_after && request.method == "GET" &&
          state->cuts[request.path] < fault.cut_times) {
        ++state->cuts[request.path];
        cut = true;
      }
    }
    response.status = fault.status;
    for (const auto& [name, value] : fault.headers) response.set_header(name, value);
    if (!fault.location.empty()) response.set_header("Location", fault.location);
    std::string body = fault.body;
    const long long start = RequestedStart(range);
    if (fault.honour_range && fault.status == 200 && start >= 0) {
      if (static_cast<std::size_t>(start) >= body.size()) {
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(body.size()));
        body = "<html>Requested range not satisfiable</html>";
      } else {
        response.status = 206;
        response.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                 std::to_string(body.size() - 1) + "/" +
                                                 std::to_string(body.size()));
        body = body.substr(static_cast<std::size_t>(start));
      }
    }
    // Taken after the range was applied, so it is the length of what is really sent unless the
    // fault declares another.
    std::size_t length = body.size();
    if (fault.content_length) {
      const std::string& declared = *fault.content_length;
      // A declared length of digits only is announced as it stands, even when it does not match
      // the body. Other text cannot be a length for the library, so the body's size is used; only
      // a HEAD answer carries such text unchanged.
      length = declared.find_first_not_of("0123456789") == std::string::npos && !declared.empty()
                   ? std::stoull(declared)
                   : body.size();
    }
    if (fault.endless && !body.empty() && request.method != "HEAD") {
      // A block of the body repeated, written until the client stops reading.
      std::string block;
      while (block.size() < 65536) block += body;
      // The providers run after this handler has returned and are copied by the library, so the
      // bytes are held by a shared pointer.
      auto shared = std::make_shared<std::string>(std::move(block));
      const auto write = [state, shared](httplib::DataSink& sink) {
        return !state->stopping && sink.write(shared->data(), shared->size());
      };
      if (fault.chunked) {
        response.set_chunked_content_provider(
            "application/octet-stream",
            [write](std::size_t, httplib::DataSink& sink) { return write(sink); });
      } else {
        response.set_content_provider(
            length, "application/octet-stream",
            [write](std::size_t, std::size_t, httplib::DataSink& sink) { return write(sink); });
      }
      return;
    }
    // A chunked answer returns here, so stalls, cuts and a declared length have no effect on it.
    if (fault.chunked) {
      auto shared = std::make_shared<std::string>(std::move(body));
      response.set_chunked_content_provider(
          "application/octet-stream", [shared](std::size_t offset, httplib::DataSink& sink) {
            // The first call writes the whole body; the next one finds the offset at its end, and
            // done() then sends the closing chunk.
            if (offset < shared->size()) {
              sink.write(shared->data() + offset, shared->size() - offset);
            } else {
              sink.done();
            }
            return true;
          });
      return;
    }
    if (request.method == "HEAD") {
      if (fault.content_length) {
        response.set_header("Content-Length", *fault.content_length);
      } else {
        response.set_header("Content-Length", std::to_string(length));
      }
      return;
    }
    // A limit that no offset reaches stands for an answer that is not cut. The cut counts bytes of
    // the body as sent, after a range was applied.
    const std::size_t cutAt = cut ? *fault.cut_after : SIZE_MAX;
    const auto stall = fault.stall;
    auto shared = std::make_shared<std::string>(std::move(body));
    response.set_content_provider(
        length, "application/octet-stream",
        [state, shared, cutAt, stall](std::size_t offset, std::size_t size,
                                      httplib::DataSink& sink) {
          // The silence comes once, before the first body byte, and is slept in short steps so
          // that the destructor does not have to wait for all of it.
          if (offset == 0 && stall.count() > 0) {
            const auto end = std::chrono::steady_clock::now() + stall;
            while (!state->stopping && std::chrono::steady_clock::now() < end) {
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
          }
          // Sends at most 64 KiB a call. A body of 100000 bytes cut after 70000 goes out as 0 to
          // 65536 and 65536 to 70000; the third call has nothing left before the cut and breaks
          // the connection off.
          std::size_t until =
              std::min<std::size_t>(offset + std::min<std::size_t>(size, 65536), shared->size());
          if (until > cutAt) until = cutAt;
          if (until <= offset) return false;  // cut here, or the declared length was a lie
          sink.write(shared->data() + offset, until - offset);
          return true;
        });
  };
  state->server.Get(".*", handler);
  state->server.Post(".*", handler);
  // Binding happens here, before the thread starts, so the port is known when the constructor
  // returns.
  state->port = state->server.bind_to_any_port("127.0.0.1");
  state->thread = std::thread([state] { state->server.listen_after_bind(); });
  // The library's stop() acts only on a running server, so the destructor depends on this wait.
  testing_support::Eventually([&] { return state->server.is_running(); });
}

FaultServer::~FaultServer() {
  if (!state_) return;
  // Comes before stop(): a provider that is still stalling or writing without end would otherwise
  // keep its worker busy, and the join would wait for it.
  state_->stopping = true;
  state_->server.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

int FaultServer::Port() const { return state_ ? state_->port : 0; }

std::string FaultServer::Base() const { return "https://127.0.0.1:" + std::to_string(Port()); }

// Needs a server whose constructor got its certificates, as there is no state otherwise. Setting a
// path again also resets its count of cuts, so the new fault gets its full cut_times.
void FaultServer::Set(const std::string& path, Fault fault) {
  std::lock_guard lock(state_->mutex);
  state_->faults[path] = std::move(fault);
  state_->cuts.erase(path);
}

std::vector<std::string> FaultServer::Requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

// ---- tinyproxy -----------------------------------------------------------------------------

LoopbackDaemon::LoopbackDaemon(const std::string& tool, const std::string& missingHint)
    : tool_(FindTool(tool)) {
  // The derived constructors run even after this failure, so each checks for an empty Tool()
  // before it writes or starts anything.
  if (tool_.empty()) {
    ADD_FAILURE() << tool << " is missing: " << missingHint;
    return;
  }
  // Chosen here because the derived constructors need the port for their configuration or command
  // line before they call Start.
  port_ = FreePort();
}

LoopbackDaemon::~LoopbackDaemon() { process_.Stop(); }

// Called once the daemon's files are in place. The log function is asked only after a failed
// start, to add the daemon's own log to its captured output; it may be empty.
void LoopbackDaemon::Start(const std::vector<std::string>& argv,
                           const std::function<std::string()>& log) {
  const std::string output = Folder() + "/stdout.log";
  process_ = ChildProcess(argv, output);
  started_ = WaitForPort(port_, process_, quor::testing_support::kHangLimit);
  if (!started_) {
    ADD_FAILURE() << argv[0] << " did not start: " << ReadFile(output) << (log ? log() : "");
  }
}

Tinyproxy::Tinyproxy(const std::string& login, const std::string& password,
                     const std::string& more)
    : LoopbackDaemon("tinyproxy", "scripts/install-deps installs it") {
  if (Tool().empty()) return;
  const std::string d = Folder();
  WriteFile(d + "/tinyproxy.conf", "Port " + std::to_string(Port()) +
                                       "\n"
                                       "Listen 127.0.0.1\n"
                                       "Timeout 30\n"
                                       "LogFile \"" +
                                       d +
                                       "/tinyproxy.log\"\n"
                                       "LogLevel Info\n"
                                       "PidFile \"" +
                                       d +
                                       "/tinyproxy.pid\"\n"
                                       "MaxClients 16\n"
                                       "Allow 127.0.0.1\n"
                                       "DisableViaHeader Yes\n"
                                       "BasicAuth " +
                                       login + " " + password + "\n" + more);
  // The -d option keeps tinyproxy in the foreground, so the child that is watched and stopped is
  // the proxy itself.
  Start({Tool(), "-d", "-c", d + "/tinyproxy.conf"}, [this] { return Log(); });
}

std::string Tinyproxy::Log() const { return ReadFile(Folder() + "/tinyproxy.log"); }

// Runs squid with one authentication scheme, or with none and every request refused. Login and
// password matter only for Basic and Digest: the fake NTLM helper goes through the handshake
// without checking a password.
Squid::Squid(Scheme scheme, const std::string& login, const std::string& password)
    : LoopbackDaemon("squid", "scripts/install-deps installs it") {
  if (Tool().empty()) return;
  const std::string d = Folder();
  const std::string helpers = "/usr/lib/squid/";
  std::string auth;
  switch (scheme) {
    case Scheme::kBasic: {
      const std::string hash = PasswordHash("-apr1", password);
      if (hash.empty()) return;
      // The Basic helper compares against a hash, while the Digest helper below is given the
      // password in plain text, since the digest is computed from it.
      WriteFile(d + "/passwd", login + ":" + hash + "\n");
      auth = "auth_param basic program " + helpers + "basic_ncsa_auth " + d + "/passwd\n" +
             "auth_param basic realm proxy\n"
             "auth_param basic children 1\n";
      break;
    }
    case Scheme::kDigest:
      WriteFile(d + "/digest", login + ":" + password + "\n");
      auth = "auth_param digest program " + helpers + "digest_file_auth " + d + "/digest\n" +
             "auth_param digest realm proxy\n"
             "auth_param digest children 1\n";
      break;
    case Scheme::kNtlm:
      auth = "auth_param ntlm program " + helpers +
             "ntlm_fake_auth\n"
             "auth_param ntlm children 1\n";
      break;
    case Scheme::kDenyAll:
      break;
  }
  // Squid applies the first http_access rule that matches, so the allow line must come before the
  // final deny. Without it, as for kDenyAll, nothing passes.
  const std::string allowed = scheme == Scheme::kDenyAll ? ""
                                                         : "acl authed proxy_auth REQUIRED\n"
                                                           "http_access allow authed\n";
  WriteFile(d + "/squid.conf", "http_port 127.0.0.1:" + std::to_string(Port()) + "\n" +
                                   "pid_filename " + d + "/squid.pid\n" + "cache_log " + d +
                                   "/cache.log\n" + "access_log stdio:" + d + "/access.log\n" +
                                   "coredump_dir " + d + "\n" + auth +
                                   "cache deny all\n"
                                   "cache_mem 1 MB\n" +
                                   allowed +
                                   "http_access deny all\n"
                                   "shutdown_lifetime 0 seconds\n"
                                   "visible_hostname localhost\n");
  // As root squid works as the "proxy" user, which must reach its folder and files.
  if (::getuid() == 0) {
    if (const passwd* user = ::getpwnam("proxy")) {
      for (const char* name : {"", "/passwd", "/digest", "/squid.conf"}) {
        const std::string path = d + name;
        // The password and digest files exist only for their own schemes, so a failed chown of a
        // file is expected. Only the folder itself, the empty name, must succeed.
        if (::chown(path.c_str(), user->pw_uid, user->pw_gid) != 0 && name[0] == '\0') {
          ADD_FAILURE() << "chown " << path;
        }
      }
    }
  }
  // The service name prefixes squid's shared-memory segments: one of its own per instance, so
  // squids of tests running at the same time do not take each other's segments.
  Start({Tool(), "-N", "-n", ServiceName(), "-f", d + "/squid.conf"},
        [this] { return CacheLog(); });
}

// A squid ended at once does not remove its shared-memory segments, so they are deleted here,
// after the process is gone.
Squid::~Squid() {
  StopAtOnce();
  // The closing dash keeps port 1234 from matching the segments of port 12345.
  const std::string prefix = ServiceName() + "-";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
    if (entry.path().filename().string().starts_with(prefix)) {
      std::filesystem::remove(entry.path(), error);
    }
  }
}

std::string Squid::ServiceName() const { return "quorsquid" + std::to_string(Port()); }

std::string Squid::AccessLog() const { return ReadFile(Folder() + "/access.log"); }
std::string Squid::CacheLog() const { return ReadFile(Folder() + "/cache.log"); }

Danted::Danted() : LoopbackDaemon("danted", "scripts/install-deps installs dante-server") {
  if (Tool().empty()) return;
  Launch("none", {});
}

Danted::Danted(const std::string& login, const std::string& password)
    : LoopbackDaemon("danted", "scripts/install-deps installs dante-server") {
  if (Tool().empty()) return;
  // The private mount of /etc and the reading of the shadow file both need root.
  if (::geteuid() != 0) {
    ADD_FAILURE() << "danted checks passwords against the password database: run as root";
    return;
  }
  const std::string d = Folder();
  const std::string hash = PasswordHash("-6", password);
  if (hash.empty()) return;
  // The server's /etc is the system's with these two files on top, in an overlay of its own. Two
  // files bound over /etc/passwd and /etc/shadow would not do: a program that changes the
  // system's accounts meanwhile (useradd in another test) renames new files over them, and the
  // kernel then drops the binds in every namespace.
  const std::string etc = d + "/etc";
  std::filesystem::create_directories(etc);
  std::filesystem::create_directories(d + "/etc-work");
  // danted looks up its own users (root and nobody) too.
  WriteFile(etc + "/passwd",
            "root:x:0:0:root:/root:/bin/sh\n"
            "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n" +
                login + ":x:40123:40123::/nonexistent:/usr/sbin/nologin\n");
  // The star in place of a hash means that no password fits root or nobody, so the given login is
  // the only one that can sign in.
  WriteFile(etc + "/shadow", "root:*:19000:0:99999:7:::\nnobody:*:19000:0:99999:7:::\n" + login +
                                 ":" + hash + ":19000:0:99999:7:::\n");
  ::chmod((etc + "/shadow").c_str(), 0600);
  // The paths go to the shell as its own arguments, never inside its script.
  Launch("username",
         {FindTool("unshare"), "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
          "mount -t overlay overlay -o \"lowerdir=/etc,upperdir=$1,workdir=$2\" /etc && shift 2 && "
          "exec \"$@\"",
          "danted", etc, d + "/etc-work"});
}

// Writes the configuration and runs danted, behind the launcher's command line when there is one.
// unshare and the shell each replace themselves with the next program, so the child's id ends up
// being danted's and stopping it works as without a launcher.
void Danted::Launch(const std::string& socksMethod, const std::vector<std::string>& launcher) {
  const std::string d = Folder();
  // As root danted insists on the users it switches to; otherwise it runs as the caller.
  const std::string users = ::getuid() == 0 ? "user.privileged: root\n"
                                              "user.unprivileged: nobody\n"
                                            : "";
  WriteFile(d + "/danted.conf", "logoutput: " + d + "/danted.log\n" +
                                    "internal: 127.0.0.1 port = " + std::to_string(Port()) +
                                    "\n"
                                    "external: 127.0.0.1\n"
                                    "clientmethod: none\n"
                                    "socksmethod: " +
                                    socksMethod + "\n" + users +
                                    "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                                    "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 "
                                    "log: connect disconnect error }\n"
                                    "socks block { from: 0.0.0.0/0 to: 0.0.0.0/0 log: error }\n");
  std::vector<std::string> argv = launcher;
  argv.insert(argv.end(), {Tool(), "-f", d + "/danted.conf", "-p", d + "/danted.pid", "-N", "1"});
  Start(argv, [this] { return Log(); });
}

std::string Danted::Log() const { return ReadFile(Folder() + "/danted.log"); }

// Takes all its settings on the command line and has no log of its own, so a failed start shows
// only the captured output.
Microsocks::Microsocks(const std::string& login, const std::string& password)
    : LoopbackDaemon("microsocks", "scripts/install-deps installs it") {
  if (Tool().empty()) return;
  Start({Tool(), "-i", "127.0.0.1", "-p", std::to_string(Port()), "-u", login, "-P", password});
}

HttpExchangeResult HttpExchange(const HttpExchangeRequest& request) {
  HttpExchangeResult result;
  const std::size_t scheme_end = request.url.find("://");
  const std::size_t path_start =
      scheme_end == std::string::npos ? std::string::npos : request.url.find('/', scheme_end + 3);
  if (path_start == std::string::npos) {
    result.error = "Invalid URL: " + request.url;
    return result;
  }
  httplib::Client client(request.url.substr(0, path_start));
  client.enable_server_certificate_verification(true);
  client.set_keep_alive(false);
  // Redirects and compressed bodies come back as the server sent them, so a test sees the real
  // status and bytes.
  client.set_follow_location(false);
  client.set_decompress(false);
  // The limit holds for connecting and for each read and write on its own, so a whole exchange can
  // last longer.
  client.set_connection_timeout(request.timeout);
  client.set_read_timeout(request.timeout);
  client.set_write_timeout(request.timeout);

  httplib::Request exchange;
  exchange.method = request.method;
  exchange.path = request.url.substr(path_start);
  for (const auto& [name, value] : request.headers) exchange.headers.emplace(name, value);
  exchange.headers.emplace("Connection", "close");
  exchange.body = request.body;
  bool too_long = false;
  exchange.content_receiver = [&](const char* data, std::size_t size, std::uint64_t,
                                  std::uint64_t) {
    // The block that would pass the limit is not kept: with a limit of 10 and 8 bytes received, 3
    // more stop the exchange, while 2 more still fit.
    if (result.body.size() + size > request.max_body) {
      too_long = true;
      return false;
    }
    result.body.append(data, size);
    return true;
  };
  httplib::Response response;
  httplib::Error error = httplib::Error::Success;
  const auto started = std::chrono::steady_clock::now();
  if (!client.send(exchange, response, error) || too_long) {
    switch (error) {
      case httplib::Error::ConnectionTimeout:
        result.outcome = HttpExchangeResult::kTimedOut;
        break;
      // The time counts from the start of the exchange: with a limit of 5 s, a read that fails
      // after 200 ms is a broken connection, and one that fails after 5 s is a time-out.
      case httplib::Error::Read:
        // A read that ran into the time limit is reported as a failed read.
        result.outcome = std::chrono::steady_clock::now() - started >= request.timeout
                             ? HttpExchangeResult::kTimedOut
                             : HttpExchangeResult::kOther;
        break;
      case httplib::Error::SSLConnection:
      case httplib::Error::SSLLoadingCerts:
      case httplib::Error::SSLServerVerification:
        result.outcome = HttpExchangeResult::kTls;
        break;
      case httplib::Error::Canceled:
        // Returning false from the receiver makes the library report a cancellation, so the size
        // limit has to be told apart from a real one.
        result.outcome = too_long ? HttpExchangeResult::kOther : HttpExchangeResult::kCancelled;
        break;
      default:
        result.outcome = HttpExchangeResult::kOther;
        break;
    }
    result.error = too_long ? "Response body exceeds " + std::to_string(request.max_body) + " bytes"
                            : httplib::to_string(error);
    // Bytes received before the failure are dropped, so a result with an error carries no partial
    // body.
    result.body.clear();
    return result;
  }
  // Any complete answer counts, a 404 or 500 too; judging the status is left to the caller.
  result.outcome = HttpExchangeResult::kAnswered;
  result.status = response.status;
  for (const auto& [name, value] : response.headers) result.headers.emplace_back(name, value);
  return result;
}

}  // namespace quor::shared::setup::web::testing
