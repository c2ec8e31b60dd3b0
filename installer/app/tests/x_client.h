// A client of the test's own on a run's X screen, for what only another client does or sees: a
// window that takes the focus from the installer's, an input-only window under it that catches
// the clicks the installer's window lets through, and a window's input shape. Xlib stays inside
// x_client.cpp: its macros (None, Status, Success, Bool, ProtocolVersion) clash with project names.
//   XClient x(run.Screen().Display());
//   ASSERT_TRUE(x.Connected());
//   const unsigned long other = x.MapPlainWindow(120, 80);
#pragma once

#include <string>
#include <vector>

struct _XDisplay;  // Xlib's Display

namespace quor::testing {

class XClient {
 public:
  struct Rect {
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
  };
  struct Point {
    int x = 0;
    int y = 0;
  };

  explicit XClient(const std::string& display);
  // Closing the connection takes the client's windows away.
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  bool Connected() const { return display_ != nullptr; }

  // A window at the root's origin, mapped and known to the server; its id.
  unsigned long MapPlainWindow(unsigned width, unsigned height);
  // An input-only window as large as the screen, which the window manager leaves alone, below
  // every other window and taking button presses; mapped and known to the server; its id.
  unsigned long MapClickCatcherBelow();
  // The rectangles of the window's input shape.
  std::vector<Rect> InputShape(unsigned long window);
  // The root positions of the button presses the window received since the last call.
  std::vector<Point> TakeButtonPresses(unsigned long window);

 private:
  _XDisplay* display_;
};

}  // namespace quor::testing
