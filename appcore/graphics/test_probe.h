// The window tests' look into a running application. With QUOR_TEST_PROBE_DIR naming a folder of
// the user's own, closed to others (0700), a thread watches the folder; when a test creates the
// file "request" there, the window is woken, and the next frame, rendered but not yet presented,
// is written as "frame.png" with "elements.json" (the element tree: paths and frame stamps) and
// "window.json" (X window id, geometry, frame count, time of the first frame); then "request" is
// deleted. Each file appears whole (written aside, then renamed). A root process never opens the
// folder: a test must not steer what root does.
//   auto probe = TestProbe::FromEnvironment([&window] { window.PostEmptyEvent(); });
//   if (probe) app.SetBeforePresentHook([p = std::move(probe)](GUIContext& gui) { p->OnFrame(gui);
//   });
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace quor::appcore {

class Element;
class GUIContext;
class GuiApplication;

// The OS window as window.json describes it; positions and sizes in window pixels.
struct ProbeWindowFacts {
  std::uint64_t x_window = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int framebuffer_width = 0;
  int framebuffer_height = 0;
  // Frames drawn so far (rendered and presented), this one included.
  std::uint64_t frames = 0;
  // Frames built so far, this one included, whether they showed something new or not (a
  // waiting loop presents only those that do): what a page costs while nothing changes on it.
  std::uint64_t built_frames = 0;
  // When the first frame went to the screen: microseconds of the system clock since the epoch,
  // and of the monotonic clock (comparable between processes).
  std::int64_t first_frame_time_us = 0;
  std::int64_t first_frame_monotonic_us = 0;
};

// What one answer holds; a missing picture leaves frame.png out.
struct ProbeAnswer {
  std::string png;
  std::string elements_json;
  std::string window_json;
};

// {"frame": F, "elements": [{"path": "/", "frame": S}, {"path": "/Installer", "frame": S}, ...]}
// depth first, children in name order; F is the frame being drawn, S each element's stamp. An
// element with a state record also has the record's fields that are set: "item_id", "text",
// "size" and "local_position" and "global_position" ([x, y]), "state", "checked", "button_flags".
std::string ElementsJson(const Element& root, std::uint64_t frame);
std::string WindowJson(const ProbeWindowFacts& facts);

class TestProbe {
 public:
  using WakeFunction = std::function<void()>;

  // From QUOR_TEST_PROBE_DIR: nothing when it is unset or empty, when the process runs as root
  // (logged), or when the folder is refused (logged).
  static std::unique_ptr<TestProbe> FromEnvironment(WakeFunction wake);
  // The folder must be a directory, not a link, owned by `owner` and with mode 0700; nothing
  // (and one ERROR line) otherwise. `wake` is called on the probe's thread for each request.
  static std::unique_ptr<TestProbe> Open(const std::string& folder, WakeFunction wake, uid_t owner);
  // Stops and joins the thread.
  ~TestProbe();
  TestProbe(const TestProbe&) = delete;
  TestProbe& operator=(const TestProbe&) = delete;

  // The frame hook: counts the frame and answers a pending request with the GUI's main viewport,
  // element tree and window. Window thread, between render and present.
  void OnFrame(GUIContext& gui);

  // Where OnFrame reads how many frames the application built.
  void CountBuiltFramesWith(std::function<std::uint64_t()> built) { built_ = std::move(built); }

  // The parts of OnFrame. True when a request waits: the thread saw one come, or none was looked
  // for yet, and the file "request" is there.
  bool TakeRequest();
  // Writes the files, then deletes "request". False when a file could not be written (logged).
  bool Answer(const ProbeAnswer& answer);

 private:
  TestProbe(int folder_fd, int inotify_fd, int stop_fd, WakeFunction wake);
  void Watch();
  bool WriteWhole(const char* name, const std::string& bytes);

  int folder_fd_;
  int inotify_fd_;
  int stop_fd_;
  WakeFunction wake_;
  // Set by the thread for every "request" it sees made; starts set, for a request made before
  // the probe was.
  std::atomic<bool> pending_{true};
  std::thread thread_;
  std::uint64_t frames_ = 0;
  std::function<std::uint64_t()> built_;
  std::int64_t first_frame_time_us_ = 0;
  std::int64_t first_frame_monotonic_us_ = 0;
};

// Opens the probe from the environment (TestProbe::FromEnvironment) for the application's window
// and answers requests from its frame hook; true when the probe is on. Before Execute.
bool InstallTestProbe(GuiApplication& application);
// The same with the folder and its owner given.
bool InstallTestProbe(GuiApplication& application, const std::string& folder, uid_t owner);

}  // namespace quor::appcore
