// Test support: one environment variable of the test process set or unset for a scope, and put
// back as it was at its end.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace quor::testing_support {

// A null value unsets the variable.
//   ScopedEnv path("PATH", "/tmp/bin");  // PATH is the old one again after the scope
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace quor::testing_support
