// Test support: calling a reader on a FIFO without letting a hang end the test run. The reader runs
// on its own thread; if it is still inside after the hang limit (it opened or reads the FIFO and
// waits for a writer), a writer comes and goes so that the reader returns, and the call counts as
// a hang. The limit only ends a hang; it never decides a pass.
//   const FifoGuard fifo(dir / "fifo");
//   EXPECT_TRUE(fifo.ReturnsAtOnce([&] { EXPECT_EQ(ReadConfig(fifo.Path()), ""); }));
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/text/tests/support/eventually.h"

namespace quor::testing_support {

class FifoGuard {
 public:
  explicit FifoGuard(std::string path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path_);
  }
  const std::string& Path() const { return path_; }

  // True when `call` returned before the limit; false when it waited on the FIFO.
  bool ReturnsAtOnce(const std::function<void()>& call) const {
    std::future<void> done = std::async(std::launch::async, call);
    if (done.wait_for(kHangLimit) == std::future_status::ready) {
      done.get();
      return true;
    }
    // Release the reader: a writer opening (ends a blocked open) and closing (ends a read).
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
    return false;
  }

 private:
  std::string path_;
};

}  // namespace quor::testing_support
