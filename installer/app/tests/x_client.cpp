/*
 * Keeps one Xlib connection, opened in the constructor and shared by the methods, so Connected()
 * must hold before any other call. Windows made here last until the connection closes, and their
 * ids go back into the query methods.
 */
#include "installer/app/tests/x_client.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace quor::testing {

XClient::XClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

XClient::~XClient() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

unsigned long XClient::MapPlainWindow(unsigned width, unsigned height) {
  const Window window =
      XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, width, height, 0, 0, 0);
  XMapWindow(display_, window);
  // Waits until the server has handled the requests, so the id is valid for other clients on
  // return.
  XSync(display_, False);
  return window;
}

unsigned long XClient::MapClickCatcherBelow() {
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.event_mask = ButtonPressMask;
  const int screen = DefaultScreen(display_);
  // An InputOnly window draws nothing and must have border width 0 and depth 0 (CopyFromParent),
  // or the server answers BadMatch.
  const Window window =
      XCreateWindow(display_, DefaultRootWindow(display_), 0, 0,
                    static_cast<unsigned>(DisplayWidth(display_, screen)),
                    static_cast<unsigned>(DisplayHeight(display_, screen)), 0, CopyFromParent,
                    InputOnly, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
  XMapWindow(display_, window);
  // A new window is stacked on top of its siblings, so it has to be lowered explicitly.
  XLowerWindow(display_, window);
  XSync(display_, False);
  return window;
}

std::vector<XClient::Rect> XClient::InputShape(unsigned long window) {
  int count = 0;
  int ordering = 0;
  XRectangle* shape = XShapeGetRectangles(display_, window, ShapeInput, &count, &ordering);
  std::vector<Rect> rects;
  for (int i = 0; i < count; ++i) {
    rects.push_back({shape[i].x, shape[i].y, shape[i].width, shape[i].height});
  }
  if (shape != nullptr) XFree(shape);
  return rects;
}

std::vector<XClient::Point> XClient::TakeButtonPresses(unsigned long window) {
  std::vector<Point> presses;
  XEvent event;
  // Never blocks: takes out only this window's queued presses, so one still on its way is left for
  // a later call.
  while (XCheckWindowEvent(display_, window, ButtonPressMask, &event)) {
    presses.push_back({event.xbutton.x_root, event.xbutton.y_root});
  }
  return presses;
}

}  // namespace quor::testing
