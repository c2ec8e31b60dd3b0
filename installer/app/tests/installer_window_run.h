// The built web-installer with its window, for the window tests: a screen of its own (Xvfb and
// openbox), a run with `--multi_start` whose update server is a closed loopback port, its own
// HOME, log folder and test-probe folder, and frames asked for through the probe. Everything it
// started is stopped when the object goes. A test run as root runs the installer as the user
// nobody (a root process ignores the probe), with the run's folders given to that user.
//   InstallerWindowRun run;
//   ASSERT_TRUE(run.Started()) << run.Failure();
//   ASSERT_TRUE(run.RequestFrame()) << run.Failure();
//   EXPECT_TRUE(test::MatchesReference(run.FramePath(), kReferences + "/installer.png"));
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "appcore/graphics/tests/support/x_test_screen.h"
#include "installer/app/tests/closed_port.h"

namespace quor {
class Process;
}  // namespace quor

namespace quor::testing {

class InstallerWindowRun {
 public:
  // What runs on the screen before the installer starts (a compositing manager, say).
  using BeforeStart = std::function<bool(const appcore::test::XTestScreen& screen)>;

  // Starts the installer another way (inside an install sandbox, say) and hands back its process:
  // it gets the variables a window run needs ("DISPLAY=...", "QUOR_TEST_PROBE_DIR=...") and the
  // user the run's folders belong to (nobody under root, else the test's own).
  using Launch = std::function<std::unique_ptr<Process>(const std::vector<std::string>& environment,
                                                        unsigned user)>;

  // Starts the screen and the installer with the extra options; Started tells whether both run.
  // before_start, when given, runs between the two; its false ends the start.
  explicit InstallerWindowRun(const std::vector<std::string>& extra_options = {},
                              const BeforeStart& before_start = {});
  // Starts the screen, then the installer through `launch`.
  explicit InstallerWindowRun(const Launch& launch);
  // Stops the installer (SIGTERM, then SIGKILL), then the screen, and removes the folders.
  ~InstallerWindowRun();
  InstallerWindowRun(const InstallerWindowRun&) = delete;
  InstallerWindowRun& operator=(const InstallerWindowRun&) = delete;

  bool Started() const { return started_; }
  // Why the last step failed, with the end of the run's logs.
  std::string Failure() const;

  const appcore::test::XTestScreen& Screen() const { return screen_; }
  // True while the installer process runs.
  bool Running() const;
  // Its process id, 0 before it started.
  int Pid() const;

  // Creates the probe's request and waits until the installer answered it (deleted it). False
  // when the time ran out or the installer ended.
  bool RequestFrame(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Asks for frames until window.json names a window that xwininfo sees mapped and viewable. The
  // limit bounds a hang: on a busy machine llvmpipe's start alone may take half a minute.
  bool WaitUntilViewable(std::chrono::milliseconds limit = std::chrono::seconds(60));

  // The answer files of the last request.
  std::filesystem::path ProbeFolder() const { return root_ / "probe"; }
  std::string FramePath() const { return (ProbeFolder() / "frame.png").string(); }
  std::string ElementsJson() const;
  std::string WindowJson() const;
  // A number of window.json ("window", "width", "frames", ...); -1 when it is missing.
  long long WindowFact(const std::string& name) const;
  // The X window id as the X tools take it ("0x1a00007"); empty before an answer.
  std::string WindowId() const;

  // Waits until the installer ends and returns its exit code; none when it still runs at the limit.
  std::optional<int> WaitForExit(std::chrono::milliseconds limit = std::chrono::seconds(30));

  // An element drawn in the last answered frame: its rectangle in window coordinates (empty when
  // it has no place: a scope that only groups or flags others), and its checked flag when it has
  // one.
  struct ElementRect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    bool placed = false;
    std::optional<bool> checked;
    // The control's state as the toolkit records it (2: disabled), when it has one.
    std::optional<int> state;
  };
  // The element of elements.json drawn last in the answered frame whose path ends with
  // `path_suffix` at a segment boundary ("InstallButton" matches the last segment,
  // "Buttons/UpdateButton" the last two) and, when `within` is given, holds it, preferring one
  // with a place; none when there is no such element. The tree keeps the elements of pages left
  // behind, stamped with older frames.
  std::optional<ElementRect> FindElement(const std::string& path_suffix,
                                         const std::string& within = {}) const;
  // Asks for frames until FindElement finds the element; none when the time ran out or the
  // installer ended.
  std::optional<ElementRect> WaitForElement(
      const std::string& path_suffix, const std::string& within = {},
      std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Clicks the centre of the element with xdotool (press and release apart, so that each reaches
  // a frame of its own); false when the element is missing or has no place, or xdotool fails.
  bool ClickElement(const std::string& path_suffix, const std::string& within = {});
  // Clicks the window at the point in window coordinates.
  bool ClickAt(float x, float y);
  // Moves the pointer to the point in window coordinates, or to the element's centre, and lets
  // the installer draw a frame there, so that hover states and tooltips show.
  bool MoveTo(float x, float y);
  bool HoverElement(const std::string& path_suffix, const std::string& within = {});
  // Types the text with xdotool into the window's focused field, the window activated first (the
  // keys go to the focused window), then lets the installer draw a frame.
  //   run.ClickElement("InputServerChild");
  //   run.TypeText("proxy.example");
  bool TypeText(const std::string& text);
  // Presses the key (or a chord, "ctrl+a") in the activated window and lets it go after the
  // installer drew a frame: each step is seen in a frame of its own, as a user's would be.
  bool PressKey(const std::string& key);

  // Every log file the run wrote, one after the other.
  std::string Logs() const;

 private:
  // The folders and the screen; false (with the failure set) when either could not be made.
  bool Prepare(const BeforeStart& before_start);
  // The element's centre in window coordinates; none (with the failure set) when it has no place.
  std::optional<std::pair<float, float>> CentreOf(const std::string& path_suffix,
                                                  const std::string& within);
  // The window's top-left on the screen; none (with the failure set) when the server knows none.
  std::optional<std::pair<int, int>> WindowOrigin();
  // The xdotool command that brings the pointer to the point in window coordinates: a synced
  // move, or nothing more than "xdotool" when the pointer stands there already; none (with the
  // failure set) when the window has no place.
  std::optional<std::vector<std::string>> PointerTo(float x, float y);
  // The start of an xdotool command that first gives the window the keyboard (the keys go to the
  // focused window); the keys to send follow it in the same run.
  std::vector<std::string> ActivatingXdotool() const;

  std::filesystem::path root_;
  ClosedPort server_;
  appcore::test::XTestScreen screen_;
  std::unique_ptr<Process> installer_;
  bool started_ = false;
  mutable std::string failure_;
};

}  // namespace quor::testing
