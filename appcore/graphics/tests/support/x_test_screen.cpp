// The per-test screen: Xvfb through the window tests' own starter, openbox and the X tools as
// child processes of the platform.
#include "appcore/graphics/tests/support/x_test_screen.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "appcore/graphics/tests/xvfb_fixture.h"
#include "core/runtime/child_process.h"
#include "core/text/encoding.h"
#include "core/text/tests/support/eventually.h"
#include "core/text/tests/support/temp_dir.h"

// Xlib defines macros (Bool, None, Status) that clash with project names: it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

// Gives a test its own X server with openbox on it and runs X tools there as child processes. The
// XTestScreen constructor works in a fixed order: server, home folder, openbox, its announcement,
// a framed probe window, autorepeat off. Only after the last step is started_ set; an earlier stop
// leaves its reason in failure_. Parts owns the processes and the home folder and takes them down
// in its destructor. The X queries each open their own connection and close it before returning,
// while RunToolOnDisplay drives a tool through two pipes under a deadline.
extern char** environ;

namespace quor::appcore::test {

namespace {

std::wstring Wide(const std::string& text) { return FromUtf8(text); }

// The test's environment with the screen's DISPLAY and, when given, its own HOME and caches.
std::vector<std::wstring> EnvironmentFor(const std::string& display, const std::string& home) {
  std::vector<std::wstring> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // The inherited DISPLAY is dropped so the entry appended below is the only one.
    // WAYLAND_DISPLAY goes as well, or a program that prefers Wayland could open on the desktop of
    // whoever runs the tests.
    if (name == "DISPLAY" || name == "WAYLAND_DISPLAY") continue;
    // With a home given, every XDG_ variable is dropped, not just the three set again below. With
    // an empty home, HOME and the XDG_ variables pass through unchanged.
    if (!home.empty() && (name == "HOME" || name.rfind("XDG_", 0) == 0)) continue;
    entries.push_back(Wide(entry));
  }
  entries.push_back(Wide("DISPLAY=" + display));
  if (!home.empty()) {
    entries.push_back(Wide("HOME=" + home));
    entries.push_back(Wide("XDG_CONFIG_HOME=" + home + "/.config"));
    entries.push_back(Wide("XDG_CACHE_HOME=" + home + "/.cache"));
    entries.push_back(Wide("XDG_DATA_HOME=" + home + "/.local/share"));
  }
  return entries;
}

void Terminate(Process& process) {
  // A process that has ended gets no signal, since its pid may already belong to another one.
  if (!process.IsStarted() || process.HasEnded()) return;
  ::kill(process.Pid(), SIGTERM);
  // SIGTERM gets five seconds to work; after SIGKILL, which cannot be caught, the wait has no
  // bound.
  if (!process.Wait(std::chrono::seconds(5))) {
    ::kill(process.Pid(), SIGKILL);
    process.Wait();
  }
}

}  // namespace

struct XTestScreen::Parts {
  XvfbServer xvfb;
  std::string home;
  std::unique_ptr<Process> window_manager;
  // Ended before the server: a compositor still starting when it goes would otherwise find the
  // next screen given the same number.
  std::unique_ptr<Process> compositor;

  // Also runs after a constructor that stopped halfway, hence the checks for null and empty. The X
  // clients end while their server still answers, and the home folder goes last, when openbox can
  // no longer write into it.
  ~Parts() {
    if (compositor) Terminate(*compositor);
    if (window_manager) Terminate(*window_manager);
    xvfb.Stop();
    if (!home.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(home, ignored);
    }
  }
};

bool HasWindowManager(const std::string& display) {
  ::Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return false;
  // True asks only for an atom that already exists: 0 means no client of this server has ever
  // named the property, so no window manager can have announced itself.
  const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", True);
  bool found = false;
  if (check != 0) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) == Success) {
      // A missing property is still a Success, with type 0 and count 0, so the type and count
      // decide.
      found = type == XA_WINDOW && count == 1;
    }
    // Xlib may allocate the buffer even when no item came back, so it is freed whatever the
    // outcome.
    if (data != nullptr) XFree(data);
  }
  XCloseDisplay(x);
  return found;
}

bool ManagesNewWindows(const std::string& display, std::chrono::milliseconds limit) {
  ::Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return false;
  const ::Window root = DefaultRootWindow(x);
  const ::Window probe = XCreateSimpleWindow(x, root, 0, 0, 8, 8, 0, 0, 0);
  // A managed window is framed: its parent is no longer the root. A map asked for while openbox
  // still starts is dropped (the window stays unmapped for good), so the map is asked again
  // every hundred looks until one is answered.
  int looks = 0;
  const bool framed = testing_support::Eventually(
      [&] {
        // Looks 0, 100, 200 and so on send the map request; the looks in between only check the
        // parent.
        if (looks++ % 100 == 0) {
          XMapWindow(x, probe);
          // Waits until the server has processed the map request, so the query below does not run
          // ahead of it.
          XSync(x, False);
        }
        ::Window tree_root = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        const bool found = XQueryTree(x, probe, &tree_root, &parent, &children, &count) != 0;
        if (children != nullptr) XFree(children);
        return found && parent != 0 && parent != root;
      },
      limit);
  XDestroyWindow(x, probe);
  XCloseDisplay(x);
  return framed;
}

void ForgetWindowManager(const std::string& display) {
  ::Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return;
  const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", True);
  // The deletion is only queued here; XCloseDisplay sends it before the connection goes.
  if (check != 0) XDeleteProperty(x, DefaultRootWindow(x), check);
  XCloseDisplay(x);
}

bool IsWindowViewable(const std::string& display, unsigned long window) {
  ::Display* x = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (x == nullptr) return false;
  XWindowAttributes attributes{};
  const bool viewable =
      XGetWindowAttributes(x, window, &attributes) != 0 && attributes.map_state == IsViewable;
  XCloseDisplay(x);
  return viewable;
}

std::optional<std::pair<int, int>> WindowOrigin(const std::string& display, unsigned long window) {
  ::Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return std::nullopt;
  // An unknown window is an X error, reported through the handler; only the answer is wanted.
  XErrorHandler previous = XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  XWindowAttributes attributes{};
  int left = 0;
  int top = 0;
  ::Window child = 0;
  // The order matters: the translation needs attributes.root, which the first call fills in. It
  // maps the window's own point (0, 0) to root coordinates.
  const bool found = XGetWindowAttributes(x, window, &attributes) != 0 &&
                     XTranslateCoordinates(x, window, attributes.root, 0, 0, &left, &top, &child);
  // The handler is process-wide, so the former one is put back. Both calls above wait for the
  // server's reply, so their errors have arrived by now.
  XSetErrorHandler(previous);
  XCloseDisplay(x);
  if (!found) return std::nullopt;
  return std::make_pair(left, top);
}

std::optional<std::pair<int, int>> PointerPosition(const std::string& display) {
  ::Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return std::nullopt;
  ::Window root = 0;
  ::Window child = 0;
  int root_x = 0;
  int root_y = 0;
  int window_x = 0;
  int window_y = 0;
  unsigned int mask = 0;
  // The result is 0 when the pointer is on another screen of the display, which also gives no
  // position.
  const bool found = XQueryPointer(x, DefaultRootWindow(x), &root, &child, &root_x, &root_y,
                                   &window_x, &window_y, &mask) != 0;
  XCloseDisplay(x);
  if (!found) return std::nullopt;
  return std::make_pair(root_x, root_y);
}

XTestScreen::XTestScreen(std::chrono::milliseconds limit) : parts_(std::make_unique<Parts>()) {
  if (!parts_->xvfb.Start()) {
    failure_ = parts_->xvfb.Failure();
    return;
  }
  std::string pattern = ::quor::testing_support::ScratchPattern("quor-x-screen");
  // mkdtemp replaces the pattern's ending in place, so pattern holds the real path afterwards.
  // home is set only after this succeeds, so the destructor never removes a folder that was not
  // made here.
  if (::mkdtemp(pattern.data()) == nullptr) {
    failure_ = "could not make the window manager's home folder";
    return;
  }
  parts_->home = pattern;
  try {
    parts_->window_manager = std::make_unique<Process>(
        Process::Start(ProcessStartOptions(L"openbox", {L"--sm-disable"})
                           .SetEnvironment(EnvironmentFor(Display(), parts_->home))
                           .SetFlags(0)));
  } catch (const std::exception& e) {
    failure_ = std::string("could not start openbox (is it installed?): ") + e.what();
    return;
  }
  // The limit covers the announcement alone; ManagesNewWindows gets the full limit again, so 20
  // seconds can become about 40 in all.
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!HasWindowManager(Display())) {
    // Checked before the deadline, so an openbox that exits is reported at once and under its own
    // reason, not as a timeout.
    if (parts_->window_manager->HasEnded()) {
      failure_ = "openbox ended before it managed the screen";
      return;
    }
    if (std::chrono::steady_clock::now() > give_up) {
      failure_ = "openbox did not manage the screen in time";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ManagesNewWindows(Display(), limit)) {
    failure_ = "openbox announced itself but never framed a window";
    return;
  }
  // A key a test holds across frames is pressed once: on a busy machine the server's autorepeat
  // would otherwise type it again (an "a" after the Control of a held Ctrl+A went up).
  ::Display* x = XOpenDisplay(Display().c_str());
  if (x == nullptr) {
    failure_ = "could not open the screen to turn its autorepeat off";
    return;
  }
  // The setting lives in the server, not in this connection, so it still holds for the test's
  // programs after the close.
  XAutoRepeatOff(x);
  XCloseDisplay(x);
  started_ = true;
}

// Defined here because destroying the unique_ptr needs Parts to be a complete type, which the
// header only declares.
XTestScreen::~XTestScreen() = default;

std::string XTestScreen::Display() const { return parts_->xvfb.Display(); }

int XTestScreen::WindowManagerPid() const {
  // Null when the constructor stopped before starting openbox, for instance because the server
  // failed.
  const auto& manager = parts_->window_manager;
  return manager && manager->IsRunning() ? manager->Pid() : 0;
}

int XTestScreen::ServerPid() const { return std::max(parts_->xvfb.Pid(), 0); }

bool XTestScreen::StartCompositor() const {
  // A second call returns false even while the first compositor runs. One that failed to take the
  // selection stays in parts_, so it blocks a retry and is ended with the screen.
  if (!started_ || parts_->compositor) return false;
  try {
    parts_->compositor =
        std::make_unique<Process>(Process::Start(ProcessStartOptions(L"xcompmgr", {})
                                                     .SetEnvironment(EnvironmentFor(Display(), {}))
                                                     .SetFlags(0)));
  } catch (const std::exception&) {
    return false;
  }
  ::Display* x = XOpenDisplay(Display().c_str());
  if (x == nullptr) return false;
  // Each X screen has its own selection; for screen 0 the name is "_NET_WM_CM_S0".
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(x));
  // False creates the atom if needed, as the compositor may not have named it yet.
  const Atom selection = XInternAtom(x, name.c_str(), False);
  // An early exit also ends the wait, so a crash does not use up the whole limit; the next line
  // tells the two outcomes apart.
  const bool owned = testing_support::Eventually(
      [&] { return XGetSelectionOwner(x, selection) != 0 || parts_->compositor->HasEnded(); });
  const bool running = owned && !parts_->compositor->HasEnded();
  XCloseDisplay(x);
  return running;
}

ToolResult XTestScreen::RunTool(const std::vector<std::string>& argv,
                                std::chrono::milliseconds limit) const {
  return RunToolOnDisplay(Display(), argv, limit);
}

ToolResult RunToolOnDisplay(const std::string& display, const std::vector<std::string>& argv,
                            std::chrono::milliseconds limit) {
  ToolResult result;
  if (argv.empty()) return result;
  std::vector<std::wstring> arguments;
  for (std::size_t i = 1; i < argv.size(); ++i) arguments.push_back(Wide(argv[i]));
  std::unique_ptr<Process> tool;
  try {
    tool =
        std::make_unique<Process>(Process::Start(ProcessStartOptions(Wide(argv[0]), arguments)
                                                     .SetEnvironment(EnvironmentFor(display, {}))
                                                     .SetFlags(ProcessStartOptions::kPipeStreams)));
  } catch (const std::exception& e) {
    result.error = e.what();
    return result;
  }
  // Both pipes are drained together: a tool that fills one while the other is read would stall.
  const auto give_up = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{tool->StdOutDescriptor(), POLLIN, 0}, {tool->StdErrDescriptor(), POLLIN, 0}};
  std::string* targets[2] = {&result.output, &result.error};
  int open = 2;
  while (open > 0) {
    // The time left is worked out anew on each pass, so a tool that keeps trickling output cannot
    // stretch the limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        give_up - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN: a closed pipe may report only a hang-up, and
      // the read then returns 0 and retires the entry.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        targets[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll skips entries with a negative descriptor, so the other pipe can still be waited
        // for.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // A pipe still open here means the limit passed or poll failed, and the tool is killed at once.
  // With both closed, the tool may still be exiting and gets up to five more seconds.
  if (open > 0 || !tool->Wait(std::chrono::seconds(5))) {
    ::kill(tool->Pid(), SIGKILL);
    tool->Wait();
    // Output gathered so far is kept and exit_code stays -1, so callers can tell this from a tool
    // that ended by itself with a code of 0 or more.
    result.error += "\n(the tool did not end in time)";
    return result;
  }
  result.exit_code = tool->ExitCode();
  return result;
}

}  // namespace quor::appcore::test
