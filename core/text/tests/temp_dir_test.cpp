// The test scratch follows TMPDIR: a benchmark's or a test's large files land where whoever runs
// them said, and under /tmp only when TMPDIR names nothing.
#include "core/text/tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <optional>
#include <string>

namespace quor::testing_support {
namespace {

// TMPDIR as the test sets it, put back as it was when the object goes.
class TmpdirAs {
 public:
  explicit TmpdirAs(const std::optional<std::string>& value) {
    if (const char* old = ::getenv("TMPDIR")) old_ = old;
    if (value) {
      ::setenv("TMPDIR", value->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  ~TmpdirAs() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(TempDirTest, FollowsTmpdirAndFallsBackToTmp) {
  const TempDir outer("quor-tmpdir-root");
  const struct {
    std::optional<std::string> tmpdir;
    std::string root;
  } cases[] = {
      {std::nullopt, "/tmp"},
      {"", "/tmp"},
      {outer.Path(), outer.Path()},
      {outer.Path() + "//", outer.Path()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpdir ? "TMPDIR=" + *c.tmpdir : std::string("no TMPDIR"));
    const TmpdirAs tmpdir(c.tmpdir);
    EXPECT_EQ(ScratchRoot(), c.root);
    EXPECT_EQ(ScratchPattern("quor-x"), c.root + "/quor-x-XXXXXX");
    std::string made;
    {
      const TempDir dir("quor-follows");
      made = dir.Path();
      EXPECT_EQ(made.rfind(c.root + "/quor-follows-", 0), 0u) << made;
      struct stat info {};
      ASSERT_EQ(::stat(made.c_str(), &info), 0) << made;
      EXPECT_TRUE(S_ISDIR(info.st_mode));
    }
    struct stat gone {};
    EXPECT_NE(::stat(made.c_str(), &gone), 0) << "removed with the object: " << made;
  }
}

}  // namespace
}  // namespace quor::testing_support
