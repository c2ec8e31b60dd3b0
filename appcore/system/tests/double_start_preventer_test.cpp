// The double-start preventers: the per-user guard across real processes, wmctrl's argument list,
// the window-system choice, and the GNOME Shell call on a private session bus.
#include "appcore/system/double_start_preventer.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "appcore/system/window_system.h"
#include "core/log/log_pipeline.h"
#include "core/runtime/child_process.h"
#include "core/runtime/process_info.h"
#include "core/runtime/tests/scoped_environment.h"

namespace quor::appcore {
namespace {

namespace fs = std::filesystem;

// Preventers are tested here against real processes: forked children and new runs of this binary
// compete for the same named mutex and answer through an exit code, a pipe or captured output.
// Names carry the process id to keep parallel runs apart, so a child must be given its parent's
// name instead of building one. Activating a window is tested by putting a script in place of
// wmctrl, or a connection that owns the shell's bus name in place of GNOME Shell, and comparing
// the text that arrives. Two tests start this binary again, because they need an environment set
// before the process begins.
std::string UniqueName(const char* what) {
  return std::string("dsp_test_") + what + "_" + std::to_string(::getpid());
}

// Runs `probe` in a forked child and returns its exit code.
int InChild(const std::function<int()>& probe) {
  // A fork copies stdio buffers that are not yet written. Emptying them first keeps pending text
  // from coming out of both processes.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  // _Exit skips exit handlers and static destructors, so the child never goes back into the test
  // runner. Objects local to the probe are still destroyed, because the probe returns first.
  if (pid == 0) std::_Exit(probe());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // An exit code lies in 0 to 255, so -1 cannot be mistaken for a probe's answer when a signal
  // ended the child.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Turns the answer into an exit code: 1 for a double start, 0 for none. The preventer lives only
// for this call, so a probe that gets the guard does not hold it against the next one.
int ProbeIsDoubleStart(const std::string& name) {
  X11DoubleStartPreventer preventer(name);
  return preventer.IsDoubleStart() ? 1 : 0;
}

using testing_support::ScopedEnv;

TEST(DoubleStartPreventerTest, MutexNamesComeFromTheName) {
  X11DoubleStartPreventer installer("Installer");
  EXPECT_EQ(installer.MutexName(), L"Installer_mutex");
  EXPECT_EQ(installer.SystemMutexName(), L"Installer_system_mutex");
  // The explicit length of 8 carries the view past the NUL, where a plain C string would end. The
  // literal is split after \xFF because the "b" that follows is a hex digit and would be read into
  // the escape.
  X11DoubleStartPreventer odd(
      std::string_view("\xD0\x90\xFF"
                       "b\0tail",
                       8));
  // D0 90 is the UTF-8 form of U+0410, FF is not valid UTF-8 and becomes "?", "b" stays, and the
  // NUL with what follows is dropped before the suffix is added.
  EXPECT_EQ(odd.MutexName(), L"\u0410?b_mutex");
}

TEST(DoubleStartPreventerTest, SecondProcessSeesTheDoubleStartUntilTheFirstEnds) {
  const std::string name = UniqueName("second");
  // The file name is "mt_" plus the mutex name, and the mutex name is the preventer's name plus
  // "_mutex". A change to either part has to be repeated here.
  const fs::path lock_file = NamedMutex::LockDirectory() + "/mt_" + name + "_mutex";
  {
    X11DoubleStartPreventer first(name);
    // The question also takes the guard: a first instance that gets false holds it from then on,
    // as the next check shows.
    EXPECT_FALSE(first.IsDoubleStart());
    EXPECT_TRUE(first.HoldsGuard());
    EXPECT_TRUE(fs::is_regular_file(lock_file));
    // The forked child inherits the first instance's memory and descriptors, yet a preventer it
    // makes itself must be refused, hence exit code 1.
    EXPECT_EQ(InChild([&] { return ProbeIsDoubleStart(name); }), 1);
    // Asking again in the same process keeps the guard.
    EXPECT_EQ(InChild([&] { return ProbeIsDoubleStart(name); }), 1);
  }
  EXPECT_FALSE(fs::exists(lock_file));  // an instance that ends leaves no lock file behind
  EXPECT_EQ(InChild([&] { return ProbeIsDoubleStart(name); }), 0);
}

// Runs this test binary again on one test, in the given variables on top of the environment
// without any lock-folder settings (the lock folder is fixed once per process), as user 65534
// when asked. Returns the exit code and what the run wrote.
std::pair<int, std::string> RunSelf(const std::wstring& filter,
                                    const std::vector<std::wstring>& variables, bool as_nobody) {
  std::vector<std::wstring> environment;
  for (const std::wstring& entry : GetEnvironment()) {
    const std::wstring name = entry.substr(0, entry.find(L'='));
    // An inherited value would compete with the one the test passes. Names are compared whole, up
    // to the first "=", so variables that merely begin alike stay.
    if (name != L"XDG_RUNTIME_DIR" && name != L"QUOR_K8S_HOST" && name != L"QUOR_MUTEXDIR")
      environment.push_back(entry);
  }
  environment.insert(environment.end(), variables.begin(), variables.end());
  std::vector<std::wstring> arguments;
  // The link is resolved here, since "/proc/self/exe" handed on to setpriv would name setpriv
  // itself.
  std::wstring program = fs::read_symlink("/proc/self/exe").wstring();
  if (as_nobody) {
    // setpriv changes the ids and then runs the rest of its arguments, so the test binary moves
    // into the argument list and setpriv becomes the program.
    arguments = {L"--reuid=65534", L"--regid=65534", L"--clear-groups", program};
    program = L"setpriv";
  }
  arguments.push_back(L"--gtest_filter=" + filter);
  Process child =
      Process::Start(ProcessStartOptions(program, arguments).SetEnvironment(environment));
  std::stringstream output;
  // Output is read before Wait, because a child blocks once it fills a pipe that nobody empties.
  output << child.StdOut().rdbuf() << child.StdErr().rdbuf();
  child.Wait();
  return {child.ExitCode(), output.str()};
}

// What a folder is: type, mode and owner.
std::string Describe(const fs::path& path) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link is described itself and not the folder behind
  // it.
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(st.st_mode) + " " + std::to_string(st.st_uid);
}

TEST(DoubleStartPreventerTest, AnUnusableLockFolderIsNoDoubleStart) {
  // The lock folder "<base>/.quor_mtx-<uid>" made beforehand by somebody else, or made so that it
  // cannot be trusted. The instance must start, and say why it runs without the guard.
  char base_template[] = "/tmp/quor_dsp_XXXXXX";
  const fs::path base = ::mkdtemp(base_template);
  // mkdtemp makes the folder with mode 0700. The added search bits let user 65534 reach the lock
  // folder by name, but not list or change the base.
  fs::permissions(base, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* reason;  // "{}" stands for the folder
    bool as_nobody;      // made by root, faced by user 65534
  };
  const Case cases[] = {
      {"another user's folder", [](const fs::path& folder) { fs::create_directory(folder); },
       "Operation not permitted (the folder {} belongs to user 0)", true},
      {"a folder open to everyone",
       [](const fs::path& folder) {
         fs::create_directory(folder);
         // The mode given at creation is cut by the umask, so it is set afterwards to get the 0777
         // that the message names.
         fs::permissions(folder, fs::perms::all);
       },
       "Operation not permitted (the folder {} is open to other users, mode 0777)", false},
      {"a link in its place",
       [](const fs::path& folder) {
         // The link leads to a real folder made by the same user, which leaves the link itself as
         // the reason for refusal.
         fs::create_directory(folder.string() + ".real");
         fs::create_directory_symlink(folder.string() + ".real", folder);
       },
       "Too many levels of symbolic links (the folder {} is a symbolic link)", false},
      {"a FIFO in its place", [](const fs::path& folder) { ::mkfifo(folder.c_str(), 0600); },
       "Not a directory ({} is not a folder)", false},
  };
  for (const Case& c : cases) {
    if (c.as_nobody && ::geteuid() != 0) continue;  // only root can switch to another user
    // The folder name carries the id of the user who will look for it, not of its maker: root
    // makes ".quor_mtx-65534" for the first case.
    const uid_t uid = c.as_nobody ? 65534 : ::geteuid();
    const fs::path folder = base / (".quor_mtx-" + std::to_string(uid));
    // Cases run as the same user share one folder name, so the previous case's leftovers go first.
    // Removing a link does not remove its target, which is why ".real" is removed separately.
    fs::remove_all(folder);
    fs::remove_all(folder.string() + ".real");
    c.make(folder);
    const std::string before = Describe(folder);
    std::string reason = c.reason;
    reason.replace(reason.find("{}"), 2, folder.string());
    // The name travels in a variable because UniqueName in the child would use the child's own
    // process id. The log is sent to stdout so that the warning is part of the captured output.
    const auto [code, output] =
        RunSelf(L"DoubleStartPreventerChild.*",
                {L"QUOR_K8S_HOST=test-node", L"QUOR_MUTEXDIR=" + base.wstring(),
                 L"QUOR_LOG_REDIRECT_TARGET=stdout",
                 L"QUOR_DSP_TEST_NAME=" + fs::path(UniqueName("unusable")).wstring()},
                c.as_nobody);
    // A skipped child test also exits with 0, so this check alone does not show that the child
    // test ran. The warning looked for next does.
    EXPECT_EQ(code, 0) << c.what << "\n" << output;
    EXPECT_NE(output.find("WARNING <MutexDoubleStartPreventer::IsDoubleStart> Double start guard " +
                          UniqueName("unusable") +
                          "_mutex not taken, going on without it: "
                          "Error opening mutex file " +
                          folder.string() + "/mt_" + UniqueName("unusable") + "_mutex : " + reason),
              std::string::npos)
        << c.what << "\n"
        << output;
    EXPECT_EQ(Describe(folder), before) << c.what;  // left as it was found
  }
  fs::remove_all(base);
}

TEST(DoubleStartPreventerChild, StartsWithoutTheGuard) {
  const char* name = std::getenv("QUOR_DSP_TEST_NAME");
  if (name == nullptr) GTEST_SKIP() << "runs only as the child of the unusable lock folder test";
  X11DoubleStartPreventer preventer(name);
  EXPECT_FALSE(preventer.IsDoubleStart());
  EXPECT_FALSE(preventer.HoldsGuard());
  // True here means that the program may go on, not that the guard is held: HoldsGuard stays false
  // before and after the call.
  EXPECT_TRUE(preventer.SetDoubleStartPrevention());
  EXPECT_FALSE(preventer.HoldsGuard());
  // The parent searches this run's output for the warning, so it has to be written out before the
  // process ends.
  log::FlushLogPipeline();
}

TEST(DoubleStartPreventerTest, GuardOfAKilledInstanceIsFreeAgain) {
  const std::string name = UniqueName("killed");
  // The pipe tells the parent when the holder has asked for the guard. Without it the probe below
  // could run first and find the guard free.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  std::fflush(nullptr);
  const pid_t holder = ::fork();
  if (holder == 0) {
    X11DoubleStartPreventer first(name);
    const char outcome = first.IsDoubleStart() ? 'd' : 'h';
    (void)!::write(ready[1], &outcome, 1);
    ::pause();
    // Not reached when SIGKILL ends the pause, so the destructor of "first" does not run and the
    // guard has to come free without it.
    std::_Exit(0);
  }
  ::close(ready[1]);
  char outcome = 0;
  // The parent has closed its own write end, so a holder that dies before writing gives a read of
  // 0 bytes and a failed assertion, not an endless wait.
  ASSERT_EQ(::read(ready[0], &outcome, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(outcome, 'h');
  EXPECT_EQ(InChild([&] { return ProbeIsDoubleStart(name); }), 1);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  // waitpid has returned, so the holder is gone and its descriptors are closed before the new
  // instance asks.
  X11DoubleStartPreventer next(name);
  EXPECT_FALSE(next.IsDoubleStart());
}

TEST(DoubleStartPreventerTest, SetPreventionTakesTheGuardOnceAndRespectsTheSystemMutex) {
  const std::string name = UniqueName("set");
  X11DoubleStartPreventer first(name);
  EXPECT_FALSE(first.IsDoubleStart());
  EXPECT_TRUE(first.SetDoubleStartPrevention());  // already held: nothing more is taken

  const std::string other = UniqueName("set_other");
  X11DoubleStartPreventer second(other);
  {
    // Another process is setting the guard right now.
    auto busy = NamedMutex::TryCreate(second.SystemMutexName(), false, 0);
    ASSERT_NE(busy, nullptr);
    // The child makes its own preventer for the same name. The guard itself is free, so the
    // refusal can come only from the system mutex that "busy" holds.
    EXPECT_EQ(InChild([&] {
                X11DoubleStartPreventer probe(other);
                return probe.SetDoubleStartPrevention() ? 1 : 0;
              }),
              0);
  }
  // "busy" ended with the block above, so the same call that failed in the child now succeeds.
  EXPECT_TRUE(second.SetDoubleStartPrevention());
  EXPECT_TRUE(second.HoldsGuard());
  EXPECT_EQ(InChild([&] { return ProbeIsDoubleStart(other); }), 1);
  // The system mutex was given back.
  EXPECT_NE(NamedMutex::TryCreate(second.SystemMutexName(), false, 0), nullptr);
}

TEST(DoubleStartPreventerTest, NullPreventerGuardsNothing) {
  NullDoubleStartPreventer a;
  NullDoubleStartPreventer b;
  EXPECT_FALSE(a.IsDoubleStart());
  EXPECT_FALSE(b.IsDoubleStart());
  EXPECT_TRUE(a.SetDoubleStartPrevention());
  a.ShowExistingWindow("anything");
}

TEST(DoubleStartPreventerTest, WmctrlGetsTheTitleAsOneArgument) {
  const fs::path dir = fs::temp_directory_path() / UniqueName("wmctrl");
  fs::create_directories(dir);
  const fs::path log = dir / "arguments";
  const fs::path planted = dir / "planted";
  {
    // The inner block closes the script before it is used: Linux refuses to execute a file that is
    // still open for writing.
    std::ofstream script(dir / "wmctrl");
    // Each argument is printed on a line of its own, so a title split into words would show up as
    // extra lines.
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log.string()
           << "'; done\n";
  }
  fs::permissions(dir / "wmctrl", fs::perms::owner_all);
  const std::string path = dir.string() + ":" + std::getenv("PATH");
  ScopedEnv env("PATH", path.c_str());

  // The title mixes both kinds of quotes, two forms of command substitution and a final backslash.
  // If a shell evaluated it, the file "planted" would appear.
  const std::string title = "Installer \"$(touch " + planted.string() + ")\" 'x' `id` \\";
  X11DoubleStartPreventer preventer(UniqueName("wm"));
  preventer.ShowExistingWindow(title);

  // The log is read straight after the call, so this test relies on ShowExistingWindow returning
  // only once wmctrl has ended.
  std::ifstream in(log);
  std::stringstream seen;
  seen << in.rdbuf();
  EXPECT_EQ(seen.str(), "-a\n" + title + "\n");
  EXPECT_FALSE(fs::exists(planted));
  fs::remove_all(dir);
}

TEST(DoubleStartPreventerTest, MissingWmctrlIsNotAnError) {
  ScopedEnv env("PATH", "/nonexistent");
  X11DoubleStartPreventer preventer(UniqueName("nowm"));
  preventer.ShowExistingWindow("Installer");
}

TEST(DoubleStartPreventerTest, NoReachableWindowSystemMakesTheNullPreventer) {
  struct Case {
    const char* wayland;
    const char* display;
  };
  // A null pointer leaves the variable unset. The other values name a display or a compositor that
  // nothing serves, so a variable being set must not count as a window system being there.
  const Case cases[] = {{nullptr, nullptr},
                        {nullptr, ":9876"},
                        {"quor-test-no-such-compositor", nullptr},
                        {"", ":9876"}};
  for (const Case& c : cases) {
    ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
    ScopedEnv display("DISPLAY", c.display);
    EXPECT_EQ(informers::WindowSystemCollector::Collect(), informers::WindowSystemType::kUndefined);
    auto preventer = CreateDoubleStartPreventer("Installer");
    EXPECT_NE(dynamic_cast<NullDoubleStartPreventer*>(preventer.get()), nullptr);
  }
}

TEST(DoubleStartPreventerTest, WindowSystemNames) {
  using informers::WindowSystemType;
  EXPECT_EQ(informers::WindowSystemTypeToString(WindowSystemType::kWayland), L"Wayland Compositor");
  EXPECT_EQ(informers::WindowSystemTypeToString(WindowSystemType::kXOrgServer), L"XOrg server");
  EXPECT_EQ(informers::WindowSystemTypeToString(WindowSystemType::kUndefined), L"Undefined");
  EXPECT_EQ(informers::WindowSystemTypeToString(static_cast<WindowSystemType>(9)),
            L"Unsupported window system type!");
}

TEST(WaylandPreventerTest, ScriptQuotesTheTitle) {
  // The title holds the characters that would end or break a single-quoted JavaScript string: a
  // quote, a backslash and a newline. Each must arrive as a two-character escape.
  const std::string script = WaylandDoubleStartPreventer::MakeActivationScript("It's a \\ test\n");
  EXPECT_EQ(script,
            "\n      global.get_window_actors()\n        .map(a => a.meta_window)\n"
            "        .map(w => ({ title: w.get_title(), meta_w: w }))\n"
            "        .filter(function (window_info) { return window_info.title === "
            "'It\\'s a \\\\ test\\n' })[0]\n"
            "        .meta_w.activate(this)\n");
  const std::string plain = WaylandDoubleStartPreventer::MakeActivationScript("Установщик");
  EXPECT_NE(plain.find("=== 'Установщик' "), std::string::npos);
}

// The one D-Bus call the Wayland preventer makes, received by a stand-in GNOME Shell.
class FakeShell {
 public:
  FakeShell() {
    DBusError error;
    dbus_error_init(&error);
    // The connection is private because libdbus allows closing only private ones, which the
    // destructor does.
    connection_ = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (connection_ == nullptr) return;
    // By default libdbus ends the whole process when a bus connection is lost, which would take
    // the test run with it.
    dbus_connection_set_exit_on_disconnect(connection_, FALSE);
    // Without queuing, a name that somebody else owns is refused at once and Ready gives false.
    owns_name_ = dbus_bus_request_name(connection_, "org.gnome.Shell", DBUS_NAME_FLAG_DO_NOT_QUEUE,
                                       &error) == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
    dbus_error_free(&error);
  }
  ~FakeShell() {
    if (connection_) {
      dbus_connection_close(connection_);
      dbus_connection_unref(connection_);
    }
  }
  bool Ready() const { return connection_ != nullptr && owns_name_; }
  DBusConnection* Connection() const { return connection_; }

  // The script of the first Eval call; empty when none came within about ten seconds.
  std::optional<std::string> NextEval() {
    for (int i = 0; i < 100; ++i) {
      dbus_connection_read_write(connection_, 100);
      while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
        std::optional<std::string> script;
        if (dbus_message_is_method_call(message, "org.gnome.Shell", "Eval") &&
            std::string(dbus_message_get_path(message)) == "/org/gnome/Shell") {
          const char* text = nullptr;
          // "text" points into the message, so it is copied into "script" before the message is
          // released below.
          if (dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID)) {
            script = text;
          }
        }
        dbus_message_unref(message);
        if (script) return script;
      }
    }
    return std::nullopt;
  }

 private:
  DBusConnection* connection_ = nullptr;
  bool owns_name_ = false;
};

// Marks the inner run. Without it the test would keep starting itself inside ever more session
// buses.
constexpr char kPrivateBusFlag[] = "QUOR_TEST_PRIVATE_SESSION_BUS";

TEST(WaylandPreventerTest, EvalReachesTheShellOnThePrivateBus) {
  if (std::getenv(kPrivateBusFlag) == nullptr) {
    // Runs this test again inside its own session bus.
    if (::access("/usr/bin/dbus-run-session", X_OK) != 0) {
      GTEST_SKIP() << "dbus-run-session is not installed";
    }
    ScopedEnv flag(kPrivateBusFlag, "1");
    const std::wstring self = fs::read_symlink("/proc/self/exe").wstring();
    Process child = Process::Start(
        ProcessStartOptions(L"/usr/bin/dbus-run-session",
                            {L"--", self, L"--gtest_filter=WaylandPreventerTest.EvalReaches*"}));
    std::stringstream output;
    output << child.StdOut().rdbuf() << child.StdErr().rdbuf();
    child.Wait();
    EXPECT_EQ(child.ExitCode(), 0) << output.str();
    return;
  }
  FakeShell shell;
  ASSERT_TRUE(shell.Ready());
  const std::string title = "Installer 'quoted' \\ $(id)";
  {
    WaylandDoubleStartPreventer preventer(UniqueName("wayland"));
    EXPECT_TRUE(
        dbus_bus_name_has_owner(shell.Connection(), "com.quor.appcore.DoubleStart", nullptr));
    EXPECT_FALSE(preventer.IsDoubleStart());
    preventer.ShowExistingWindow(title);
  }
  // The shell starts reading only now, on the same thread and after the preventer is gone. The
  // call must therefore have been sent without waiting for a reply.
  const std::optional<std::string> script = shell.NextEval();
  ASSERT_TRUE(script.has_value());
  EXPECT_EQ(*script, WaylandDoubleStartPreventer::MakeActivationScript(title));
  // Spelled out so that the check does not rest on MakeActivationScript alone: the quotes and the
  // backslash are escaped, and "$(id)" stays plain text.
  EXPECT_NE(script->find("=== 'Installer \\'quoted\\' \\\\ $(id)' "), std::string::npos);
}

TEST(WaylandPreventerTest, UnreachableBusRefusesToMakeThePreventer) {
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quor-test-bus");
  // The address names a socket that does not exist, so the constructor itself must throw and no
  // half-connected preventer is left.
  EXPECT_THROW(WaylandDoubleStartPreventer preventer("x"), std::runtime_error);
}

}  // namespace
}  // namespace quor::appcore
