// The test probe: the folder checks, the watching thread, the answer files and the frame hook.
#include "appcore/graphics/test_probe.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "appcore/framework/generic_log.h"
#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/element.h"
#include "appcore/graphics/gui_application.h"
#include "appcore/graphics/gui_context.h"
#include "appcore/graphics/image.h"
#include "appcore/graphics/image_codec.h"
#include "appcore/graphics/screen_capture.h"
#include "appcore/graphics/viewport_window.h"
#include "core/text/encoding.h"
#include "core/text/writers.h"
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

namespace quor::appcore {

namespace {

namespace logging = generic::logging;
using logging::GenericLogLevel;

// Lets a test outside the process inspect the running interface through files in one folder. A
// thread waits on inotify for a file named request, sets pending_ and wakes the GUI. The next
// OnFrame call takes that flag, gathers the window's facts, its pixels and the element tree,
// writes them as frame.png, elements.json and window.json, and deletes the request as the sign
// that the answer is finished. Files are opened relative to the folder descriptor that Open
// checked, so the folder's path is not looked up again.
constexpr char kEnvironmentVariable[] = "QUOR_TEST_PROBE_DIR";
constexpr char kRequest[] = "request";

void Refuse(const std::string& folder, const char* reason) {
  logging::LogFormatted(GenericLogLevel::kError, "TestProbe::Open",
                        L"Test probe folder refused: %1% (%2%)", FromUtf8(folder),
                        FromUtf8(reason));
}

std::string JsonString(const std::string& utf8) {
  // Only the quotes are added here; the escaping is left to EscapedString.
  return "\"" + ToUtf8(Format(L"%1%", EscapedString{FromUtf8(utf8)})) + "\"";
}

// The shortest text that reads back as the same float; null for what JSON cannot hold.
std::string JsonNumber(float value) {
  if (!std::isfinite(value)) return "null";
  // The shortest form of a float takes at most about 15 characters, such as -1.17549435e-38, so
  // to_chars cannot run out of room and its error code is not looked at.
  char text[32];
  const auto written = std::to_chars(text, text + sizeof(text), value);
  return std::string(text, written.ptr);
}

std::string JsonPair(const ImVec2& pair) {
  return "[" + JsonNumber(pair.x) + ", " + JsonNumber(pair.y) + "]";
}

std::string JsonBox(const ImVec4& box) {
  return "[" + JsonNumber(box.x) + ", " + JsonNumber(box.y) + ", " + JsonNumber(box.z) + ", " +
         JsonNumber(box.w) + "]";
}

// The fields the element's state record holds, each as ", \"name\": value".
void AppendElementState(const Element& element, std::string& out) {
  const ui::ElementState* state = ui::FindElementState(element);
  // An element without a record keeps just its path and frame. Likewise a field that is not set is
  // left out instead of being written as null.
  if (state == nullptr) return;
  if (state->itemId) out += ", \"item_id\": " + std::to_string(*state->itemId);
  if (state->text) out += ", \"text\": " + JsonString(*state->text);
  if (state->size) out += ", \"size\": " + JsonPair(*state->size);
  if (state->localPosition) out += ", \"local_position\": " + JsonPair(*state->localPosition);
  if (state->globalPosition) out += ", \"global_position\": " + JsonPair(*state->globalPosition);
  if (state->state) out += ", \"state\": " + std::to_string(*state->state);
  // The std::string is needed: two character pointers cannot be joined with +.
  if (state->checked) out += std::string(", \"checked\": ") + (*state->checked ? "true" : "false");
  if (state->buttonFlags) out += ", \"button_flags\": " + std::to_string(*state->buttonFlags);
  if (state->ink) out += ", \"ink\": " + JsonBox(*state->ink);
  if (state->inkClip) out += ", \"ink_clip\": " + JsonBox(*state->inkClip);
}

// Writes the tree as one flat list, each parent before its children. The text must already end
// with the opening bracket or with an earlier element, because its last character decides whether
// a comma is due.
void AppendElements(const Element& element, const std::string& path, std::string& out) {
  if (out.back() != '[') out += ", ";
  out += "{\"path\": " + JsonString(path) + ", \"frame\": " + std::to_string(element.Frame());
  AppendElementState(element, out);
  out += "}";
  element.ForEachChild([&](const Element& child) {
    // The path "/" gets no second slash: a child "page" becomes "/page", and its child "ok"
    // becomes "/page/ok".
    AppendElements(child, (path == "/" ? path : path + "/") + child.Name(), out);
  });
}

std::int64_t Microseconds(std::chrono::nanoseconds since_epoch) {
  return std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
}

void CloseIfOpen(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

std::string ElementsJson(const Element& root, std::uint64_t frame) {
  std::string out = "{\"frame\": " + std::to_string(frame) + ", \"elements\": [";
  AppendElements(root, root.Name(), out);
  return out + "]}\n";
}

std::string WindowJson(const ProbeWindowFacts& facts) {
  return "{\"window\": " + std::to_string(facts.x_window) + ", \"x\": " + std::to_string(facts.x) +
         ", \"y\": " + std::to_string(facts.y) + ", \"width\": " + std::to_string(facts.width) +
         ", \"height\": " + std::to_string(facts.height) +
         ", \"framebuffer_width\": " + std::to_string(facts.framebuffer_width) +
         ", \"framebuffer_height\": " + std::to_string(facts.framebuffer_height) +
         ", \"frames\": " + std::to_string(facts.frames) +
         ", \"built_frames\": " + std::to_string(facts.built_frames) +
         ", \"first_frame_time_us\": " + std::to_string(facts.first_frame_time_us) +
         ", \"first_frame_monotonic_us\": " + std::to_string(facts.first_frame_monotonic_us) +
         "}\n";
}

std::unique_ptr<TestProbe> TestProbe::FromEnvironment(WakeFunction wake) {
  const char* folder = std::getenv(kEnvironmentVariable);
  // An unset and an empty variable both mean no probe, without a log line.
  if (folder == nullptr || *folder == '\0') return nullptr;
  if (::geteuid() == 0) {
    logging::Log(GenericLogLevel::kWarning, L"Test probe ignored: the process runs as root",
                 "TestProbe::FromEnvironment");
    return nullptr;
  }
  // Root has been turned away above, so the owner asked for here is an ordinary user.
  return Open(folder, std::move(wake), ::geteuid());
}

std::unique_ptr<TestProbe> TestProbe::Open(const std::string& folder, WakeFunction wake,
                                           uid_t owner) {
  // The checks look at the folder that was opened, so it cannot be swapped in between.
  const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder_fd < 0) {
    // O_DIRECTORY and O_NOFOLLOW make a plain file or a symbolic link as the last part of the path
    // fail with one of these two codes.
    Refuse(folder, errno == ENOTDIR || errno == ELOOP ? "not a directory" : std::strerror(errno));
    return nullptr;
  }
  struct stat status {};
  const char* reason = nullptr;
  if (::fstat(folder_fd, &status) != 0) {
    reason = "cannot be examined";
  } else if (status.st_uid != owner) {
    reason = "not owned by this user";
  } else if ((status.st_mode & 07777) != 0700) {
    reason = "its mode is not 0700";
  }
  if (reason != nullptr) {
    ::close(folder_fd);
    Refuse(folder, reason);
    return nullptr;
  }
  const int inotify_fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  const int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // inotify takes a path, not a descriptor. This one leads to the folder already opened and
  // checked, even if its name has come to mean another folder since.
  const std::string watched = "/proc/self/fd/" + std::to_string(folder_fd);
  if (inotify_fd < 0 || stop_fd < 0 ||
      ::inotify_add_watch(inotify_fd, watched.c_str(),
                          IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB | IN_ONLYDIR) < 0) {
    // Kept before the closing calls, which may change errno.
    const int error = errno;
    // Either descriptor may be -1 here, depending on which step failed.
    CloseIfOpen(inotify_fd);
    CloseIfOpen(stop_fd);
    ::close(folder_fd);
    Refuse(folder, std::strerror(error));
    return nullptr;
  }
  logging::LogFormatted(GenericLogLevel::kInfo, "TestProbe::Open", L"Test probe watches %1%",
                        FromUtf8(folder));
  // From here on the probe owns the three descriptors and its destructor closes them.
  return std::unique_ptr<TestProbe>(new TestProbe(folder_fd, inotify_fd, stop_fd, std::move(wake)));
}

TestProbe::TestProbe(int folder_fd, int inotify_fd, int stop_fd, WakeFunction wake)
    : folder_fd_(folder_fd), inotify_fd_(inotify_fd), stop_fd_(stop_fd), wake_(std::move(wake)) {
  // Started in the body, after the initialisers, because Watch uses the descriptors and wake_ at
  // once. wake_ is called from this thread as well as from the constructor's, so it must suit
  // both.
  thread_ = std::thread([this] { Watch(); });
  ::pthread_setname_np(thread_.native_handle(), "TestProbe");
  // A request made before the probe existed is answered with the first frame.
  if (wake_) wake_();
}

TestProbe::~TestProbe() {
  // An eventfd takes writes of eight bytes. The value makes it readable, which ends the endless
  // poll in Watch; a write broken off by a signal is repeated.
  const std::uint64_t one = 1;
  while (::write(stop_fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  // Joined before the descriptors are closed, so the thread cannot poll a number that is closed or
  // already reused. If Watch returned earlier, this returns at once.
  if (thread_.joinable()) thread_.join();
  ::close(stop_fd_);
  ::close(inotify_fd_);
  ::close(folder_fd_);
}

void TestProbe::Watch() {
  pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  // Aligned because the events are read in place through an inotify_event pointer. One event takes
  // at most 16 + 255 + 1 = 272 bytes, so at least one fits.
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at first, so stopping wins over events still waiting.
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    const ssize_t length = ::read(inotify_fd_, buffer, sizeof buffer);
    // The descriptor does not block, so an empty queue or an interruption ends up here and goes
    // back to poll.
    if (length <= 0) continue;
    bool requested = false;
    bool folder_gone = false;
    for (ssize_t offset = 0; offset < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      // Other names are passed over, among them the answer files the probe writes itself. Several
      // events for one request in the same read lead to a single wake.
      if (event->len > 0 && std::strcmp(event->name, kRequest) == 0) requested = true;
      if ((event->mask & IN_IGNORED) != 0) folder_gone = true;
      // Events vary in length, and len counts the name with its zero padding: "request" needs 8
      // bytes, is padded to 16, and the next event starts 32 bytes on.
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    if (requested) {
      // Set before the wake, or the woken frame could find the flag clear and the request would
      // wait for some later frame.
      pending_.store(true);
      if (wake_) wake_();
    }
    // The watch ended with the folder: nothing more will come.
    if (folder_gone) return;
  }
}

bool TestProbe::TakeRequest() {
  // Clears the flag as it reads it, so one notice is taken by one frame.
  if (!pending_.exchange(false)) return false;
  struct stat status {};
  // Creating a file can raise several events, and a late one may set the flag again after the
  // answer. The request is deleted by then, so this look keeps it from being answered twice.
  return ::fstatat(folder_fd_, kRequest, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

// Writes to a hidden temporary file, as .frame.png.tmp for frame.png, and renames it over the name
// once complete. A reader therefore finds the old file or the whole new one, never a part.
bool TestProbe::WriteWhole(const char* name, const std::string& bytes) {
  const std::string temporary = std::string(".") + name + ".tmp";
  const int fd = ::openat(folder_fd_, temporary.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool written = fd >= 0;
  // A write may take fewer bytes than it was given, so the loop goes on from where it stopped. An
  // interruption is tried again; any other error, or no progress, ends it as a failure.
  for (std::size_t done = 0; written && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) written = false;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only on closing, so an error here also keeps the file
  // from being renamed.
  if (fd >= 0 && ::close(fd) != 0) written = false;
  if (written && ::renameat(folder_fd_, temporary.c_str(), folder_fd_, name) == 0) return true;
  logging::LogFormatted(GenericLogLevel::kError, "TestProbe::Answer",
                        L"Test probe could not write %1%: %2%", FromUtf8(name),
                        FromUtf8(std::strerror(errno)));
  ::unlinkat(folder_fd_, temporary.c_str(), 0);
  return false;
}

bool TestProbe::Answer(const ProbeAnswer& answer) {
  // An empty picture is skipped and not counted as a failure.
  bool written = answer.png.empty() || WriteWhole("frame.png", answer.png);
  // The call stands before && so that it still runs when an earlier file failed.
  written = WriteWhole("elements.json", answer.elements_json) && written;
  written = WriteWhole("window.json", answer.window_json) && written;
  // Deleted even after a failure: the test then sees what is missing instead of waiting.
  ::unlinkat(folder_fd_, kRequest, 0);
  return written;
}

void TestProbe::OnFrame(GUIContext& gui) {
  ++frames_;
  if (frames_ == 1) {
    // Taken once, on two clocks: the system clock can be compared with dates, the steady one with
    // other monotonic times whatever happens to the system clock.
    first_frame_time_us_ = Microseconds(std::chrono::system_clock::now().time_since_epoch());
    first_frame_monotonic_us_ = Microseconds(std::chrono::steady_clock::now().time_since_epoch());
  }
  // Most often nothing is asked for, and the frame then pays for little more than one atomic
  // exchange.
  if (!TakeRequest()) return;

  ProbeWindowFacts facts;
  facts.frames = frames_;
  // Without a counting function, the calls of this method stand in for the built frames.
  facts.built_frames = built_ ? built_() : frames_;
  facts.first_frame_time_us = first_frame_time_us_;
  facts.first_frame_monotonic_us = first_frame_monotonic_us_;
  ProbeAnswer answer;
  ImGuiViewport* viewport = FindViewportById(kMainViewportId);
  // Without a window its facts keep their defaults and there is no picture, but both JSON files
  // are still written. GLFW allows these window queries on the main thread only, which is why the
  // watching thread does not make them.
  if (GLFWwindow* window = viewport != nullptr ? GetViewportWindow(viewport) : nullptr) {
    facts.x_window = GetViewportNativeHandle(viewport);
    glfwGetWindowPos(window, &facts.x, &facts.y);
    glfwGetWindowSize(window, &facts.width, &facts.height);
    glfwGetFramebufferSize(window, &facts.framebuffer_width, &facts.framebuffer_height);

    const int width = static_cast<int>(viewport->Size.x);
    const int height = static_cast<int>(viewport->Size.y);
    // A negative side becomes 0 before the conversion to an unsigned size, which would otherwise
    // ask for a huge buffer. An empty buffer skips the capture.
    std::vector<std::uint32_t> pixels(std::size_t(std::max(width, 0)) * std::max(height, 0));
    ScreenCaptureData data{kMainViewportId, &FindCaptureViewport};
    if (!pixels.empty() &&
        ImGuiScreenCapture::ScreenCapture_Func(kMainViewportId, static_cast<int>(viewport->Pos.x),
                                               static_cast<int>(viewport->Pos.y), width, height,
                                               pixels.data(), &data)) {
      ImageByteArray image({width, height}, PixelFormat::kRgba);
      // Copies four bytes a pixel in one piece: 800 by 600 gives 1,920,000 bytes. This relies on
      // both buffers holding their rows without gaps.
      std::memcpy(image.Pixels(), pixels.data(), pixels.size() * sizeof(std::uint32_t));
      const std::vector<std::uint8_t> png = ImageEncoder::EncodePNG(image);
      answer.png.assign(png.begin(), png.end());
    }
  }
  // ImGui::GetFrameCount needs a current context, so without one the frame is given as 0.
  const std::uint64_t frame = ImGui::GetCurrentContext() != nullptr
                                  ? static_cast<std::uint64_t>(ImGui::GetFrameCount())
                                  : 0;
  answer.elements_json = ElementsJson(gui.Root(), frame);
  answer.window_json = WindowJson(facts);
  Answer(answer);
}

namespace {

// The frame that answers a request is presented even when it shows nothing new.
TestProbe::WakeFunction WakeFor(GUIContext& gui) {
  // Holds the context by reference, so the context must outlive the probe and its thread.
  return [&gui] {
    // Asked for before the event is posted, so the loop it wakes already finds the request.
    gui.RequestPresent();
    gui.Window().PostEmptyEvent();
  };
}

bool Install(GuiApplication& application, std::unique_ptr<TestProbe> probe) {
  if (!probe) return false;
  // The hook owns the probe and goes before the window when the application ends, so the
  // probe's thread never wakes a window that is gone.
  std::shared_ptr<TestProbe> owned(std::move(probe));
  owned->CountBuiltFramesWith([&application] { return application.Counts().built; });
  // The shared pointer lets the hook be copied while its copies keep one and the same probe alive.
  application.SetBeforePresentHook([owned](GUIContext& gui) { owned->OnFrame(gui); });
  return true;
}

}  // namespace

// False means that no probe runs: the variable is unset or empty, the process runs as root, or
// Open refused the folder.
bool InstallTestProbe(GuiApplication& application) {
  return Install(application, TestProbe::FromEnvironment(WakeFor(application.GetGuiContext())));
}

// Skips the variable and the root check, but the folder must still pass the checks in Open,
// against the owner given here.
bool InstallTestProbe(GuiApplication& application, const std::string& folder, uid_t owner) {
  return Install(application, TestProbe::Open(folder, WakeFor(application.GetGuiContext()), owner));
}

}  // namespace quor::appcore
