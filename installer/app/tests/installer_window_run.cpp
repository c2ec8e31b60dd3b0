// The window run of the built installer: folders, the process (as nobody under root), the probe's
// requests and the answer files.
#include "installer/app/tests/installer_window_run.h"

#include <rapidjson/document.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <thread>

#include "core/runtime/child_process.h"
#include "core/text/encoding.h"
#include "core/text/tests/support/temp_dir.h"

// Starts the installer on a screen and in a scratch folder of its own, then drives it with xdotool
// and reads back what it drew. Both constructors go through Prepare and set started_ only once a
// process exists; without it RequestFrame refuses. A frame is asked for by a request file in the
// probe folder, and elements.json and window.json there then give the elements' places and the
// window's facts. FindElement, CentreOf and WindowFact read the last answer and ask for nothing,
// so a caller needs a RequestFrame before them. failure_ keeps the last recorded reason, which
// Failure joins with the logs.
extern char** environ;

namespace quor::testing {

namespace fs = std::filesystem;

namespace {

// The account a root test runs the installer as.
constexpr uid_t kNobody = 65534;

// A file that cannot be opened gives an empty string, so before the first answer FindElement
// returns nullopt and WindowFact -1.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives the folder and everything in it to the user.
void GiveTo(const fs::path& folder, uid_t user) {
  ::chown(folder.c_str(), user, user);
  std::error_code error;
  // Neither the walk nor lchown follows a link, so what a link points to outside the folder keeps
  // its owner.
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    ::lchown(it->path().c_str(), user, user);
  }
}

}  // namespace

bool InstallerWindowRun::Prepare(const BeforeStart& before_start) {
  // Under a root every account can pass through: under root the folder goes to the user nobody.
  std::string pattern = testing_support::SharedScratchRoot() + "/quor-window-run-XXXXXX";
  // mkdtemp writes the real name over the X's in place. root_ is set only after it succeeds, so an
  // empty root_ tells the destructor that there is nothing to remove.
  if (::mkdtemp(pattern.data()) == nullptr) {
    failure_ = "could not make the run's folder under " + pattern;
    return false;
  }
  root_ = pattern;
  for (const char* folder : {"home", "logs", "probe"}) {
    fs::create_directories(root_ / folder);
    ::chmod((root_ / folder).c_str(), 0700);
  }
  if (!screen_.Started()) {
    failure_ = "no screen: " + screen_.Failure();
    return false;
  }
  // Runs before either constructor starts the installer, so a compositor started here is there
  // before the window is. An empty function is skipped.
  if (before_start && !before_start(screen_)) {
    failure_ = "the screen's preparation failed";
    return false;
  }
  // The folders are open to their owner only, so the installer running as nobody could not enter
  // them if root kept them. This has to come after the folders are made and before the start.
  if (::geteuid() == 0) GiveTo(root_, kNobody);
  return true;
}

// The caller's launch does the starting. It is handed only the screen's variable, the probe
// folder's variable and the user to run as, so HOME and the log folder are its own matter. An
// exception and a null process both leave started_ false.
InstallerWindowRun::InstallerWindowRun(const Launch& launch) {
  if (!Prepare({})) return;
  try {
    installer_ =
        launch({screen_.DisplayVariable(), "QUOR_TEST_PROBE_DIR=" + ProbeFolder().string()},
               ::geteuid() == 0 ? kNobody : ::geteuid());
  } catch (const std::exception& e) {
    failure_ = std::string("could not start web-installer: ") + e.what();
    return;
  }
  if (!installer_) {
    failure_ = "web-installer was not started";
    return;
  }
  started_ = true;
}

InstallerWindowRun::InstallerWindowRun(const std::vector<std::string>& extra_options,
                                       const BeforeStart& before_start) {
  if (!Prepare(before_start)) return;
  const bool root = ::geteuid() == 0;

  std::vector<std::wstring> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // These are left out of the copied environment, and HOME, DISPLAY and the probe folder are
    // added again below with the run's values, so no name stands twice. XDG_ is matched as a
    // prefix: XDG_CONFIG_HOME would otherwise lead past the run's HOME to the tester's own
    // folders.
    if (name == "HOME" || name == "DISPLAY" || name == "WAYLAND_DISPLAY" ||
        name == "QUOR_TEST_PROBE_DIR" || name.rfind("XDG_", 0) == 0) {
      continue;
    }
    environment.push_back(FromUtf8(entry));
  }
  environment.push_back(FromUtf8("HOME=" + (root_ / "home").string()));
  environment.push_back(FromUtf8(screen_.DisplayVariable()));
  environment.push_back(FromUtf8("QUOR_TEST_PROBE_DIR=" + ProbeFolder().string()));

  std::vector<std::wstring> arguments;
  std::wstring program = FromUtf8(QUOR_WEB_INSTALLER);
  if (root) {
    // The number must stay equal to kNobody, who owns the run's folder. What follows "--" is the
    // installer and its options. setpriv replaces itself with the program, so Pid() and the
    // destructor's signals still reach the installer.
    arguments = {L"--reuid=65534", L"--regid=65534", L"--clear-groups", L"--", program};
    program = L"/usr/bin/setpriv";
  }
  for (const std::string& option :
       {std::string("--multi_start"), "--log_path=" + (root_ / "logs").string(),
        server_.UpdateDomainOption({"KavroDesktop"})}) {
    arguments.push_back(FromUtf8(option));
  }
  for (const std::string& option : extra_options) arguments.push_back(FromUtf8(option));
  try {
    installer_ = std::make_unique<Process>(Process::Start(
        ProcessStartOptions(program, arguments).SetEnvironment(environment).SetFlags(0)));
  } catch (const std::exception& e) {
    failure_ = std::string("could not start web-installer: ") + e.what();
    return;
  }
  started_ = true;
}

// The installer gets five seconds to end after SIGTERM and is then killed. It must be gone before
// the folder is removed, since its logs and probe answers are written there. The error code keeps
// remove_all from throwing out of the destructor.
InstallerWindowRun::~InstallerWindowRun() {
  if (installer_ && installer_->IsStarted() && !installer_->HasEnded()) {
    ::kill(installer_->Pid(), SIGTERM);
    if (!installer_->Wait(std::chrono::seconds(5))) {
      ::kill(installer_->Pid(), SIGKILL);
      installer_->Wait();
    }
  }
  installer_.reset();
  if (!root_.empty()) {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
}

bool InstallerWindowRun::Running() const { return installer_ && installer_->IsRunning(); }

// Zero means there is no process. It must not be handed to kill, where 0 stands for the caller's
// whole process group.
int InstallerWindowRun::Pid() const { return installer_ ? installer_->Pid() : 0; }

std::string InstallerWindowRun::Failure() const {
  std::string logs = Logs();
  // Keeps the end of the logs, where the latest lines of a file are: of 4500 bytes the first 500
  // are dropped.
  if (logs.size() > 4000) logs = "..." + logs.substr(logs.size() - 4000);
  return failure_ + "\n--- the run's logs ---\n" + logs;
}

// The installer answers by taking the request file away, so the answer files belong to this
// request only once this returns true.
bool InstallerWindowRun::RequestFrame(std::chrono::milliseconds limit) {
  if (!started_) return false;
  const fs::path request = ProbeFolder() / "request";
  { std::ofstream(request) << ""; }
  if (::geteuid() == 0) ::chown(request.c_str(), kNobody, kNobody);
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (fs::exists(request)) {
    // Checked on each pass, so an installer that ended is reported at once with its code instead
    // of after the whole limit.
    if (!Running()) {
      failure_ = "web-installer ended (code " + std::to_string(installer_->ExitCode()) +
                 ") before it answered the probe";
      fs::remove(request);
      return false;
    }
    if (std::chrono::steady_clock::now() > give_up) {
      failure_ = "web-installer did not answer the probe in time";
      fs::remove(request);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool InstallerWindowRun::WaitUntilViewable(std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < give_up) {
    // Each request may use the full limit and the loop looks at the clock only between requests.
    // With a limit of 10 seconds, a request begun at 9 may last until 19.
    if (!RequestFrame(limit)) return false;
    const std::string id = WindowId();
    if (!id.empty()) {
      const appcore::test::ToolResult info = screen_.RunTool({"xwininfo", "-id", id});
      if (info.output.find("Map State: IsViewable") != std::string::npos) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  failure_ = "the installer's window did not become viewable";
  return false;
}

std::string InstallerWindowRun::ElementsJson() const {
  return Read(ProbeFolder() / "elements.json");
}

std::string InstallerWindowRun::WindowJson() const { return Read(ProbeFolder() / "window.json"); }

long long InstallerWindowRun::WindowFact(const std::string& name) const {
  const std::string json = WindowJson();
  const std::size_t at = json.find("\"" + name + "\": ");
  if (at == std::string::npos) return -1;
  // The 4 covers the two quotes, the colon and the space: for "window" the number starts 10
  // characters after the match. stoll throws if no number stands there.
  return std::stoll(json.substr(at + name.size() + 4));
}

std::string InstallerWindowRun::WindowId() const {
  const long long window = WindowFact("window");
  // A missing fact (-1) and a zero window both give an empty id, which callers take as no window
  // yet. Otherwise 41943042 becomes 0x2800002.
  if (window <= 0) return {};
  std::ostringstream id;
  id << "0x" << std::hex << window;
  return id.str();
}

// nullopt means the installer never started or has not ended within the limit, which keeps both
// apart from an exit code of 0.
std::optional<int> InstallerWindowRun::WaitForExit(std::chrono::milliseconds limit) {
  if (!installer_ || !installer_->IsStarted()) return std::nullopt;
  if (!installer_->Wait(limit)) return std::nullopt;
  return installer_->ExitCode();
}

std::optional<InstallerWindowRun::ElementRect> InstallerWindowRun::FindElement(
    const std::string& path_suffix, const std::string& within) const {
  // Read in the test's own process: a python3 started for each look-up took most of a window
  // test's time on a loaded machine.
  const std::string text = ElementsJson();
  rapidjson::Document tree;
  // Plain JSON has no NaN or Inf. Without the flag a single such number would fail the parse and
  // hide every element.
  tree.Parse<rapidjson::kParseNanAndInfFlag>(text.c_str(), text.size());
  if (tree.HasParseError() || !tree.IsObject()) return std::nullopt;
  const auto frame = tree.FindMember("frame");
  const auto elements = tree.FindMember("elements");
  if (frame == tree.MemberEnd() || elements == tree.MemberEnd() || !elements->value.IsArray()) {
    return std::nullopt;
  }
  // The slash makes the suffix match whole path parts: "CloseButton" finds "Top/CloseButton" but
  // not "Top/MyCloseButton".
  const std::string ending = "/" + path_suffix;
  // The last element with a place, else the last one found.
  const rapidjson::Value* chosen = nullptr;
  bool placed = false;
  for (const rapidjson::Value& element : elements->value.GetArray()) {
    if (!element.IsObject()) continue;
    const auto path_member = element.FindMember("path");
    const auto frame_member = element.FindMember("frame");
    // An element whose frame differs from the document's was not part of the answered frame.
    // Skipping it is what lets a closed popup count as gone.
    if (path_member == element.MemberEnd() || !path_member->value.IsString() ||
        frame_member == element.MemberEnd() || frame_member->value != frame->value) {
      continue;
    }
    const std::string_view path(path_member->value.GetString(),
                                path_member->value.GetStringLength());
    // An empty within is found in any path, so it filters nothing.
    if ((path != path_suffix && !path.ends_with(ending)) ||
        path.find(within) == std::string_view::npos) {
      continue;
    }
    const bool has_place = element.HasMember("global_position") && element.HasMember("size");
    // With a placed A, an unplaced B and a placed C, in that order, C is chosen; with A and B
    // alone, A stays; with unplaced ones alone, the last wins.
    if (has_place || !placed) chosen = &element;
    placed = placed || has_place;
  }
  if (chosen == nullptr) return std::nullopt;
  const auto number = [](const rapidjson::Value& object, const char* name, unsigned index) {
    const auto member = object.FindMember(name);
    // A missing or short array reads as 0, which looks like a real corner of the window.
    // rect.placed tells the two apart.
    if (member == object.MemberEnd() || !member->value.IsArray() || member->value.Size() <= index ||
        !member->value[index].IsNumber()) {
      return 0.0f;
    }
    return static_cast<float>(member->value[index].GetDouble());
  };
  ElementRect rect;
  rect.x = number(*chosen, "global_position", 0);
  rect.y = number(*chosen, "global_position", 1);
  rect.width = number(*chosen, "size", 0);
  rect.height = number(*chosen, "size", 1);
  rect.placed = placed;
  const auto checked = chosen->FindMember("checked");
  if (checked != chosen->MemberEnd() && !checked->value.IsNull()) {
    // A number counts as checked unless it is 0, and any other kind of value, even the string
    // "false", counts as checked. A null or missing member leaves the field at its default.
    rect.checked = checked->value.IsBool()     ? checked->value.GetBool()
                   : checked->value.IsNumber() ? checked->value.GetDouble() != 0
                                               : true;
  }
  const auto state = chosen->FindMember("state");
  if (state != chosen->MemberEnd() && state->value.IsNumber()) {
    rect.state = static_cast<int>(state->value.GetDouble());
  }
  return rect;
}

std::optional<InstallerWindowRun::ElementRect> InstallerWindowRun::WaitForElement(
    const std::string& path_suffix, const std::string& within, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < give_up) {
    if (!RequestFrame()) return std::nullopt;
    // An element without a place is accepted here too, though CentreOf would refuse it for a
    // click.
    if (std::optional<ElementRect> rect = FindElement(path_suffix, within)) return rect;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  failure_ = "no element " + path_suffix + " came in time";
  return std::nullopt;
}

std::optional<std::pair<float, float>> InstallerWindowRun::CentreOf(const std::string& path_suffix,
                                                                    const std::string& within) {
  const std::optional<ElementRect> rect = FindElement(path_suffix, within);
  // Without a place the rect would be all zeros or partly so, and the click would land on a wrong
  // spot. A rect at (10, 20) sized 100 by 40 gives (60, 40).
  if (!rect || !rect->placed) {
    failure_ = "no element " + path_suffix + " with a place in the answered frame";
    return std::nullopt;
  }
  return std::make_pair(rect->x + rect->width / 2, rect->y + rect->height / 2);
}

std::optional<std::pair<int, int>> InstallerWindowRun::WindowOrigin() {
  const std::string id = WindowId();
  const std::optional<std::pair<int, int>> origin =
      id.empty() ? std::nullopt
                 : appcore::test::WindowOrigin(screen_.Display(), std::stoul(id, nullptr, 16));
  // An origin left of or above the screen is refused, as is a window without an id.
  if (!origin || origin->first < 0 || origin->second < 0) {
    failure_ = "no place for the window " + id;
    return std::nullopt;
  }
  return origin;
}

bool InstallerWindowRun::ClickElement(const std::string& path_suffix, const std::string& within) {
  const auto centre = CentreOf(path_suffix, within);
  return centre && ClickAt(centre->first, centre->second);
}

// Begins an xdotool command that callers extend. The move is added only if the pointer is
// elsewhere, so a bare "xdotool" means it is already in place. Fractions are cut off: x 320.7 in a
// window at 100 gives 420.
std::optional<std::vector<std::string>> InstallerWindowRun::PointerTo(float x, float y) {
  const auto origin = WindowOrigin();
  if (!origin) return std::nullopt;
  const int to_x = origin->first + static_cast<int>(x);
  const int to_y = origin->second + static_cast<int>(y);
  std::vector<std::string> command = {"xdotool"};
  if (appcore::test::PointerPosition(screen_.Display()) != std::make_pair(to_x, to_y)) {
    command.insert(command.end(),
                   {"mousemove", "--sync", std::to_string(to_x), std::to_string(to_y)});
  }
  return command;
}

bool InstallerWindowRun::ClickAt(float x, float y) {
  std::optional<std::vector<std::string>> command = PointerTo(x, y);
  if (!command) return false;
  // One xdotool process moves, presses and releases, holding the button down for 0.1 seconds. No
  // frame is requested afterwards, so the caller asks for one to see the effect.
  command->insert(command->end(), {"mousedown", "1", "sleep", "0.1", "mouseup", "1"});
  const appcore::test::ToolResult click = screen_.RunTool(*command);
  if (click.exit_code != 0) {
    failure_ = "xdotool failed: " + click.error;
    return false;
  }
  return true;
}

bool InstallerWindowRun::MoveTo(float x, float y) {
  const std::optional<std::vector<std::string>> command = PointerTo(x, y);
  if (!command) return false;
  // Nothing to move, and a bare xdotool has no command to run. A frame is still requested, so both
  // ways end with a fresh answer.
  if (command->size() == 1) return RequestFrame();
  const appcore::test::ToolResult moved = screen_.RunTool(*command);
  if (moved.exit_code != 0) {
    failure_ = "xdotool failed: " + moved.error;
    return false;
  }
  return RequestFrame();
}

bool InstallerWindowRun::HoverElement(const std::string& path_suffix, const std::string& within) {
  const auto centre = CentreOf(path_suffix, within);
  return centre && MoveTo(centre->first, centre->second);
}

// Activation goes into the same command as the keys, because xdotool sends keys to whichever
// window has the focus.
std::vector<std::string> InstallerWindowRun::ActivatingXdotool() const {
  return {"xdotool", "windowactivate", "--sync", WindowId()};
}

bool InstallerWindowRun::TypeText(const std::string& text) {
  // "--" keeps a text that starts with a dash from being read as an option.
  std::vector<std::string> command = ActivatingXdotool();
  command.insert(command.end(), {"type", "--delay", "30", "--", text});
  const appcore::test::ToolResult typed = screen_.RunTool(command);
  if (typed.exit_code != 0) {
    failure_ = "xdotool could not activate the window or type: " + typed.error;
    return false;
  }
  return RequestFrame();
}

bool InstallerWindowRun::PressKey(const std::string& key) {
  std::vector<std::string> press = ActivatingXdotool();
  press.insert(press.end(), {"keydown", key});
  // Press and release are separate commands with a frame requested after each, so the installer
  // draws once with the key held and once after it is let go.
  for (const std::vector<std::string>& step :
       {press, std::vector<std::string>{"xdotool", "keyup", key}}) {
    const appcore::test::ToolResult pressed = screen_.RunTool(step);
    if (pressed.exit_code != 0) {
      failure_ = "xdotool failed: " + pressed.error;
      return false;
    }
    if (!RequestFrame()) return false;
  }
  return true;
}

std::string InstallerWindowRun::Logs() const {
  std::string text;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root_ / "logs", error), end; !error && it != end;
       it.increment(error)) {
    // Each file is headed by its path, since the walk gives the files in no particular order.
    if (it->is_regular_file() && it->path().extension() == ".log") {
      text += "== " + it->path().string() + "\n" + Read(it->path());
    }
  }
  return text;
}

}  // namespace quor::testing
