// Every process of these tests keeps its named locks (the products' update locks among them) in a
// folder of its own, where a container's run keeps them ($QUOR_MUTEXDIR): the installer runs of
// tests that run at the same time would otherwise share /tmp/.quor_mtx, and one would find the
// other's update lock taken ("LockUpdate: failed"). The runs a test starts inherit the variables;
// a test binary started by a test keeps its parent's folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

class PrivateLocks : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv("QUOR_MUTEXDIR") != nullptr) return;
    char pattern[] = "/tmp/quor-test-locks-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    ::setenv("QUOR_K8S_HOST", "installer-tests", 1);
    ::setenv("QUOR_MUTEXDIR", folder_.c_str(), 1);
  }
  void TearDown() override {
    if (folder_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

 private:
  std::string folder_;
};

// Registered before main runs the tests; gtest owns the environment.
[[maybe_unused]] ::testing::Environment* const kPrivateLocks =
    ::testing::AddGlobalTestEnvironment(new PrivateLocks);

}  // namespace
