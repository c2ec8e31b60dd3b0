// The installer's window on a private Xvfb, measured from outside as a user would see it:
// - BM_WindowedStartToFirstFrame: from the start of the built `web-installer` (windowed, its
//   update server on a refusing loopback port) to its first frame on screen: the window is
//   mapped and shows the near-white top of the welcome frame's background. The yardstick
//   BM_YardstickStart starts startup_yardstick (the installer's shared libraries, returning at
//   once) the same way.
// - BM_GlfwWindowStartToFirstFrame: the same for first_frame_yardstick, the least GLFW window with
//   an OpenGL context that shows a white frame; BM_StartToFirstFrameOverGlfwWindow starts both in
//   turns in every iteration and reports the median of the installer's time over the yardstick's
//   as the counter "ratio".
// - BM_IdleWindowCpu/0: CPU time of the running installer while nothing changes, over
//   QUOR_IDLE_SECONDS (default 5) seconds, as the counter cpu_percent (of one core); the event
//   loop waits, so no frame is drawn. BM_IdleWindowCpu/1 is the yardstick: the same executable
//   with --gui_test, whose loop polls and draws continuously. A run as root refuses --gui_test, so
//   under root both sides run as the user nobody (setpriv), as the window tests run it.
// A program's window is the one that names its process in _NET_WM_PID and is larger than 40 × 40;
// a start that shows no frame is made again (counter "retries"), and the private folder goes at
// every end of the run, also a crash.
//   build/bench/window_bench --benchmark_repetitions=5 \
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/scratch_directory.h"
#include "bench/yardstick_ratio.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A private X server for the whole benchmark run.
class PrivateXvfb {
 public:
  PrivateXvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string fd_text = std::to_string(fds[1]);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);
      ::close(fds[0]);
      const int null_fd = ::open("/dev/null", O_RDWR);
      ::dup2(null_fd, STDOUT_FILENO);
      ::dup2(null_fd, STDERR_FILENO);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "1280x1024x24",
               "-nolisten", "tcp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~PrivateXvfb() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A loopback port that refuses connections while this lives (bound, never listening).
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~RefusingPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The user a root run starts the installer as: root refuses --gui_test, which the yardstick needs.
constexpr uid_t kNobody = 65534;

struct World {
  PrivateXvfb xvfb;
  RefusingPort port;
  quor::bench::ScratchDirectory root{"quor-window-bench"};

  World() { root.RemoveAtAnyEnd(); }

  bool Ready() const { return root.Ready() && !xvfb.Display().empty() && port.Port() > 0; }

  // Fresh private HOME and log folders, as a first run finds them; under root they belong to the
  // user the installer runs as.
  bool Reset() const {
    if (!root.Renew({"home", "logs"})) return false;
    if (::geteuid() != 0) return true;
    for (const std::string& folder : {root.Path(), root.File("home"), root.File("logs")}) {
      if (::chown(folder.c_str(), kNobody, kNobody) != 0) return false;
    }
    return true;
  }

  std::vector<std::string> Environment() const {
    return {"HOME=" + root.File("home"), "PATH=/usr/bin:/bin", "DISPLAY=" + xvfb.Display()};
  }
};

World& TheWorld() {
  static World world;
  return world;
}

pid_t Start(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// `idle`: for the idle rows, where a root run starts both sides as nobody.
std::vector<std::string> InstallerArgs(bool polling, bool idle = false) {
  const World& world = TheWorld();
  std::vector<std::string> args;
  if (idle && ::geteuid() == 0) {
    args = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  }
  args.insert(args.end(),
              {QUOR_WEB_INSTALLER, "--multi_start", "--log_path=" + world.root.File("logs"),
               "--update_domain=KavroDesktop=127.0.0.1:" + std::to_string(world.port.Port())});
  if (polling) args.push_back("--gui_test");
  return args;
}

// X errors (a window that went between an event and the question about it) are answered as
// failures of that question, never by Xlib's default handler, which ends the process.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// The process's own top-level window, as an outside observer finds it: the window names the
// process in _NET_WM_PID and is larger than 40 × 40 (helper windows of the toolkit are not).
bool IsProgramWindow(Display* display, Window window, pid_t pid) {
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  bool named = false;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                         &items, &left, &data) == Success &&
      data != nullptr) {
    named = type == XA_CARDINAL && format == 32 && items == 1 &&
            static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
  }
  if (data != nullptr) XFree(data);
  if (!named) return false;
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.width > 40 &&
         attributes.height > 40;
}

// Starts the program and waits until its window shows a near-white pixel near its top left corner
// (every channel at least 0xF0; the installer's window is black until a frame is presented, and
// shows the top of the welcome frame's background then); the process and the seconds from the
// start, or none after 30 seconds. The window is the program's own (IsProgramWindow), whichever
// window is mapped first.
std::optional<std::pair<pid_t, double>> StartToFirstFrame(const std::vector<std::string>& args) {
  Display* display = XOpenDisplay(TheWorld().xvfb.Display().c_str());
  if (display == nullptr) return std::nullopt;
  XSetErrorHandler(IgnoreXError);
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);
  const auto start = Clock::now();
  const pid_t pid = Start(args, TheWorld().Environment());
  std::optional<std::pair<pid_t, double>> result;
  Window window = 0;
  const auto deadline = start + std::chrono::seconds(30);
  while (pid > 0 && Clock::now() < deadline) {
    if (window == 0) {
      pollfd x{ConnectionNumber(display), POLLIN, 0};
      if (XPending(display) == 0) ::poll(&x, 1, 5);
      while (window == 0 && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        // A window is checked when it is mapped and again when its size changes.
        Window candidate = 0;
        if (event.type == MapNotify) candidate = event.xmap.window;
        if (event.type == ConfigureNotify) candidate = event.xconfigure.window;
        if (candidate != 0 && IsProgramWindow(display, candidate, pid)) window = candidate;
      }
      continue;
    }
    // Until the first frame is presented the window shows no pixels of the view.
    XImage* image = XGetImage(display, window, 20, 20, 1, 1, AllPlanes, ZPixmap);
    const unsigned long pixel = image != nullptr ? XGetPixel(image, 0, 0) & 0xFFFFFF : 0;
    if (image != nullptr) XDestroyImage(image);
    if ((pixel & 0xF0F0F0) == 0xF0F0F0) {
      result.emplace(pid, std::chrono::duration<double>(Clock::now() - start).count());
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  XCloseDisplay(display);
  if (!result) Stop(pid);
  return result;
}

// Starts a window that shows no frame this often before the repetition ends with an error: a
// start lost to the loaded machine is started again (counted in the counter "retries"), since the
// benchmark library cannot summarise repetitions of which the first ended with an error.
constexpr int kStartAttempts = 3;

// StartToFirstFrame in a fresh private HOME and log folder (made outside the time), started again
// after a failure; `retries` counts the starts made again.
std::optional<std::pair<pid_t, double>> FreshStartWithRetries(const std::vector<std::string>& args,
                                                              int& retries) {
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    if (attempt > 0) ++retries;
    if (!TheWorld().Reset()) return std::nullopt;
    if (auto shown = StartToFirstFrame(args)) return shown;
  }
  return std::nullopt;
}

void BM_WindowedStartToFirstFrame(benchmark::State& state) {
  if (!TheWorld().Ready()) {
    state.SkipWithError("no private X server, folder or port");
    return;
  }
  int retries = 0;
  for (auto _ : state) {
    const auto shown = FreshStartWithRetries(InstallerArgs(false), retries);
    if (!shown) {
      state.SkipWithError("the window showed no frame");
      break;
    }
    state.SetIterationTime(shown->second);
    Stop(shown->first);
  }
  state.counters["retries"] = retries;
}
BENCHMARK(BM_WindowedStartToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

// Seconds from the start to the first frame of a fresh run (a new private HOME and log folder
// first, outside the time), or a negative number when no frame showed.
double FreshStartToFirstFrame(const std::vector<std::string>& args, int& retries) {
  const auto shown = FreshStartWithRetries(args, retries);
  if (!shown) return -1;
  Stop(shown->first);
  return shown->second;
}

void BM_GlfwWindowStartToFirstFrame(benchmark::State& state) {
  if (!TheWorld().Ready()) {
    state.SkipWithError("no private X server, folder or port");
    return;
  }
  int retries = 0;
  for (auto _ : state) {
    const double seconds = FreshStartToFirstFrame({QUOR_FIRST_FRAME_YARDSTICK}, retries);
    if (seconds < 0) {
      state.SkipWithError("the window showed no frame");
      break;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["retries"] = retries;
}
BENCHMARK(BM_GlfwWindowStartToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StartToFirstFrameOverGlfwWindow(benchmark::State& state) {
  if (!TheWorld().Ready()) {
    state.SkipWithError("no private X server, folder or port");
    return;
  }
  // Each side's own start-to-frame time; which goes first alternates.
  std::vector<double> ratios;
  int retries = 0;
  bool installer_first = true;
  for (auto _ : state) {
    double installer = -1;
    double yardstick = -1;
    if (installer_first) installer = FreshStartToFirstFrame(InstallerArgs(false), retries);
    yardstick = FreshStartToFirstFrame({QUOR_FIRST_FRAME_YARDSTICK}, retries);
    if (!installer_first) installer = FreshStartToFirstFrame(InstallerArgs(false), retries);
    if (installer < 0 || yardstick <= 0) {
      state.SkipWithError("a window showed no frame");
      break;
    }
    state.SetIterationTime(installer);
    ratios.push_back(installer / yardstick);
    installer_first = !installer_first;
  }
  state.counters["ratio"] = quor::bench::Median(ratios);
  state.counters["retries"] = retries;
}
// Three pairs a repetition: with the comparison's five repetitions the median ratio is stable, and
// the whole benchmark stays within minutes.
BENCHMARK(BM_StartToFirstFrameOverGlfwWindow)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_YardstickStart(benchmark::State& state) {
  if (!TheWorld().Ready()) {
    state.SkipWithError("no private X server, folder or port");
    return;
  }
  for (auto _ : state) {
    const auto start = Clock::now();
    const pid_t pid = Start({QUOR_STARTUP_YARDSTICK}, TheWorld().Environment());
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_YardstickStart)->UseManualTime()->Unit(benchmark::kMillisecond);

// User plus system time of the process, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name (which may hold spaces) start after the last ')'.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) utime = std::stoull(field);
    if (index == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void BM_IdleWindowCpu(benchmark::State& state) {
  if (!TheWorld().Ready()) {
    state.SkipWithError("no private X server, folder or port");
    return;
  }
  const char* seconds_text = std::getenv("QUOR_IDLE_SECONDS");
  const double seconds = seconds_text != nullptr ? std::atof(seconds_text) : 5.0;
  const bool polling = state.range(0) != 0;
  double percent = 0;
  int retries = 0;
  for (auto _ : state) {
    const auto shown = FreshStartWithRetries(InstallerArgs(polling, true), retries);
    if (!shown) {
      state.SkipWithError("the window showed no frame");
      break;
    }
    // The start's own work (the pipeline's first stage, the failed update request) settles.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double before = CpuSeconds(shown->first);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double used = CpuSeconds(shown->first) - before;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    Stop(shown->first);
    percent = 100.0 * used / elapsed;
    state.SetIterationTime(elapsed);
  }
  state.counters["cpu_percent"] = percent;
  state.counters["retries"] = retries;
}
BENCHMARK(BM_IdleWindowCpu)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
