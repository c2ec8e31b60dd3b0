// The private X server of the window tests answers on DISPLAY with the screen it was asked for.
#include "appcore/graphics/tests/xvfb_fixture.h"

#include <X11/Xlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace quor::appcore {
namespace {

TEST(PrivateXvfb, StartsOnceAndSetsTheDisplay) {
  ASSERT_TRUE(test::PrivateXvfb::Ensure()) << test::PrivateXvfb::Failure();
  const std::string display = test::PrivateXvfb::Display();
  ASSERT_FALSE(display.empty());
  EXPECT_EQ(display[0], ':');
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  EXPECT_EQ(std::getenv("DISPLAY"), display);
  // A second request keeps the server that runs.
  ASSERT_TRUE(test::PrivateXvfb::Ensure());
  EXPECT_EQ(test::PrivateXvfb::Display(), display);
}

TEST(PrivateXvfb, ScreenIs1280By1024WithDepth24) {
  ASSERT_TRUE(test::PrivateXvfb::Ensure()) << test::PrivateXvfb::Failure();
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  const int screen = DefaultScreen(x);
  EXPECT_EQ(DisplayWidth(x, screen), 1280);
  EXPECT_EQ(DisplayHeight(x, screen), 1024);
  EXPECT_EQ(DefaultDepth(x, screen), 24);
  XCloseDisplay(x);
}

// A test that forks a child which exits normally runs the child's static destructors; the server
// belongs to the parent and must outlive that child.
TEST(PrivateXvfb, OutlivesAForkedChildThatExits) {
  ASSERT_TRUE(test::PrivateXvfb::Ensure()) << test::PrivateXvfb::Failure();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) std::exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  XCloseDisplay(x);
}

}  // namespace
}  // namespace quor::appcore
