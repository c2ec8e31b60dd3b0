// X11 window-manager integration.
#include "appcore/graphics/x11_window_manager.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "appcore/framework/generic_log.h"
#include "core/text/encoding.h"

// Xlib defines macros (None, Bool, Status) that clash with project names: it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>

namespace quor::appcore::x11 {
namespace {

using generic::logging::GenericLogLevel;
using generic::logging::LogFormatted;

Display* AsDisplay(DisplayHandle display) { return static_cast<Display*>(display); }

std::atomic<std::uint64_t> g_error_count{0};

std::string ToHex(unsigned long value) {
  char text[32];
  std::snprintf(text, sizeof text, "%lx", value);
  return text;
}

int LogXError(Display* display, XErrorEvent* event) {
  char text[256] = {};
  XGetErrorText(display, event->error_code, text, sizeof text);
  ++g_error_count;
  LogFormatted(GenericLogLevel::kError, "X11ErrorHandler",
               L"X error %1% (%2%) on request %3%.%4%, resource 0x%5%", int{event->error_code},
               FromUtf8(text), int{event->request_code}, int{event->minor_code},
               FromUtf8(ToHex(event->resourceid)));
  return 0;
}

}  // namespace

ScopedErrorLog::ScopedErrorLog(DisplayHandle display)
    : display_(display), previous_(reinterpret_cast<void*>(XSetErrorHandler(&LogXError))) {}

ScopedErrorLog::~ScopedErrorLog() {
  if (display_ != nullptr) XSync(AsDisplay(display_), False);
  XSetErrorHandler(reinterpret_cast<XErrorHandler>(previous_));
}

std::uint64_t ScopedErrorLog::ErrorCount() { return g_error_count.load(); }

std::pair<std::string, std::string> SplitTitle(std::string_view title) {
  const std::size_t hash = title.find('#');
  if (hash == std::string_view::npos) return {std::string(title), std::string(title)};
  return {std::string(title.substr(0, hash)), std::string(title.substr(hash + 1))};
}

void SetClassAndRole(DisplayHandle display, WindowId window, const std::string& identifier) {
  if (display == nullptr || window == 0) return;
  Display* x = AsDisplay(display);
  ScopedErrorLog errors(display);
  std::string name = identifier;
  XClassHint hint;
  hint.res_name = name.data();
  hint.res_class = name.data();
  XSetClassHint(x, window, &hint);
  const std::string role = "tarvel-window-" + identifier;
  XChangeProperty(x, window, XInternAtom(x, "WM_WINDOW_ROLE", False), XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(role.data()),
                  static_cast<int>(role.size()));
}

namespace {

void SetShape(DisplayHandle display, WindowId window, int kind,
              const std::optional<std::vector<ShapeRect>>& rects) {
  if (display == nullptr || window == 0) return;
  Display* x = AsDisplay(display);
  ScopedErrorLog errors(display);
  if (!rects) {
    // The default shape of the kind: the whole window.
    XShapeCombineMask(x, window, kind, 0, 0, 0 /* None */, ShapeSet);
    return;
  }
  std::vector<XRectangle> list;
  list.reserve(rects->size());
  for (const ShapeRect& r : *rects) {
    list.push_back({static_cast<short>(r.x), static_cast<short>(r.y),
                    static_cast<unsigned short>(std::max(r.width, 0)),
                    static_cast<unsigned short>(std::max(r.height, 0))});
  }
  XShapeCombineRectangles(x, window, kind, 0, 0, list.empty() ? nullptr : list.data(),
                          static_cast<int>(list.size()), ShapeSet, Unsorted);
}

}  // namespace

void SetInputShape(DisplayHandle display, WindowId window,
                   const std::optional<std::vector<ShapeRect>>& rects) {
  SetShape(display, window, ShapeInput, rects);
}

void SetBoundingShape(DisplayHandle display, WindowId window,
                      const std::optional<std::vector<ShapeRect>>& rects) {
  if (rects && rects->empty()) {
    SetShape(display, window, ShapeBounding, std::nullopt);
    return;
  }
  SetShape(display, window, ShapeBounding, rects);
}

std::vector<ShapeRect> GetInputShape(DisplayHandle display, WindowId window) {
  std::vector<ShapeRect> result;
  if (display == nullptr || window == 0) return result;
  ScopedErrorLog errors(display);
  int count = 0;
  int ordering = 0;
  XRectangle* rects =
      XShapeGetRectangles(AsDisplay(display), window, ShapeInput, &count, &ordering);
  for (int i = 0; i < count; ++i) {
    result.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
  }
  if (rects != nullptr) XFree(rects);
  return result;
}

unsigned long AtomCache::Get(const char* name) {
  if (const auto found = atoms_.find(name); found != atoms_.end()) return found->second;
  if (display_ == nullptr) return 0;
  const Atom atom = XInternAtom(AsDisplay(display_), name, False);
  if (atom != 0) atoms_.emplace(name, atom);
  return atom;
}

bool MapWithoutWaiting(DisplayHandle display, WindowId window) {
  if (display == nullptr || window == 0) return false;
  XMapWindow(AsDisplay(display), window);
  XFlush(AsDisplay(display));
  return true;
}

bool BeginMoveLoop(DisplayHandle display_handle, AtomCache& atoms, WindowId window) {
  if (display_handle == nullptr || window == 0) return false;
  Display* display = AsDisplay(display_handle);
  ScopedErrorLog errors(display_handle);
  const Atom move_resize = atoms.Get("_NET_WM_MOVERESIZE");
  if (move_resize == 0) return false;
  Window root = 0;
  Window child = 0;
  int root_x = 0;
  int root_y = 0;
  int window_x = 0;
  int window_y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display, window, &root, &child, &root_x, &root_y, &window_x, &window_y,
                     &mask) ||
      (mask & Button1Mask) == 0) {
    return false;
  }
  // The window manager grabs the pointer itself for the move.
  XUngrabPointer(display, CurrentTime);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = move_resize;
  event.xclient.format = 32;
  event.xclient.data.l[0] = root_x;
  event.xclient.data.l[1] = root_y;
  event.xclient.data.l[2] = 8;  // move
  event.xclient.data.l[3] = 1;  // button 1
  event.xclient.data.l[4] = 1;  // a normal application
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
  return true;
}

bool CompositingManagerPresent(DisplayHandle display) {
  if (display == nullptr) return false;
  Display* x = AsDisplay(display);
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(x));
  // A name no client has interned yet is a selection nobody owns.
  const Atom selection = XInternAtom(x, name.c_str(), True);
  return selection != None && XGetSelectionOwner(x, selection) != None;
}

DirectRendering DefaultDisplayDirectRendering() {
  Display* x = XOpenDisplay(nullptr);
  if (x == nullptr) return DirectRendering::kNoDisplay;
  int opcode = 0;
  int event = 0;
  int error = 0;
  const bool offered = XQueryExtension(x, "DRI3", &opcode, &event, &error) == True ||
                       XQueryExtension(x, "DRI2", &opcode, &event, &error) == True;
  XCloseDisplay(x);
  return offered ? DirectRendering::kOffered : DirectRendering::kNone;
}

std::optional<float> ReadXftScale(DisplayHandle display) {
  if (display == nullptr) return std::nullopt;
  Display* x = AsDisplay(display);
  ScopedErrorLog errors(display);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const Atom resources = XInternAtom(x, "RESOURCE_MANAGER", True);
  if (resources == 0 ||
      XGetWindowProperty(x, DefaultRootWindow(x), resources, 0, 1 << 20, False, XA_STRING, &type,
                         &format, &count, &after, &data) != Success ||
      data == nullptr) {
    return std::nullopt;
  }
  const std::string text(reinterpret_cast<const char*>(data), count);
  XFree(data);
  // Lines of "name:\tvalue".
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    constexpr std::string_view kKey = "Xft.dpi:";
    if (line.substr(0, kKey.size()) == kKey) {
      const std::string value(line.substr(kKey.size()));
      char* parsed_end = nullptr;
      const double dpi = std::strtod(value.c_str(), &parsed_end);
      if (parsed_end != value.c_str() && dpi > 0) return static_cast<float>(dpi / 96.0);
    }
    start = end + 1;
  }
  return std::nullopt;
}

RootWatcher::RootWatcher(UniqueFunction<void()> changed) : changed_(std::move(changed)) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    state_ = 2;
    return;
  }
  stop_read_ = fds[0];
  stop_write_ = fds[1];
  // The thread opens its own connection: the window's start does not wait for the server.
  thread_ = std::thread([this] { Run(); });
}

RootWatcher::~RootWatcher() { Stop(); }

void RootWatcher::Stop() {
  if (thread_.joinable()) {
    const char byte = 1;
    while (::write(stop_write_, &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  for (int* fd : {&stop_read_, &stop_write_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

bool RootWatcher::WaitUntilWatching() {
  while (state_.load() == 0) std::this_thread::yield();
  return state_.load() == 1;
}

void RootWatcher::Run() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    state_ = 2;
    return;
  }
  const Window root = DefaultRootWindow(display);
  const Atom work_area = XInternAtom(display, "_NET_WORKAREA", False);
  const Atom resources = XInternAtom(display, "RESOURCE_MANAGER", False);
  XSelectInput(display, root, PropertyChangeMask | StructureNotifyMask | ExposureMask);
  int randr_event = 0;
  int randr_error = 0;
  const bool randr = XRRQueryExtension(display, &randr_event, &randr_error) != 0;
  if (randr) XRRSelectInput(display, root, RRScreenChangeNotifyMask | RRResourceChangeNotifyMask);
  XSync(display, False);
  state_ = 1;

  // Waits up to `ms` for the stop byte; true when it came (or the pipe failed).
  const auto stop_requested = [this](int ms) {
    pollfd pipe{stop_read_, POLLIN, 0};
    const int ready = ::poll(&pipe, 1, ms);
    return ready != 0 && !(ready < 0 && errno == EINTR);
  };
  bool running = true;
  while (running) {
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {stop_read_, POLLIN, 0}};
    // No timeout: the stop byte ends the wait, so an idle window has no thread waking by itself.
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if ((fds[1].revents & POLLIN) != 0) break;
    if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) break;
    while (running && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      bool report = false;
      if (event.type == ConfigureNotify) {
        // A screen being reconfigured sends several; the last one settles the layout.
        if (stop_requested(300)) running = false;
        report = running;
      } else if (event.type == PropertyNotify) {
        report = event.xproperty.atom == work_area || event.xproperty.atom == resources;
      } else if (randr && (event.type == randr_event + RRScreenChangeNotify ||
                           (event.type == randr_event + RRNotify &&
                            reinterpret_cast<XRRNotifyEvent*>(&event)->subtype ==
                                RRNotify_ResourceChange))) {
        report = true;
      }
      if (report && changed_) changed_();
    }
  }
  XCloseDisplay(display);
}

}  // namespace quor::appcore::x11
