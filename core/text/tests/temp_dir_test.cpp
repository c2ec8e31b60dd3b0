// The test scratch follows TMPDIR: a benchmark's or a test's large files land where whoever runs
// them said, and under /tmp only when TMPDIR names nothing.
#include "core/text/tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>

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

// Folders another account must enter go under TMPDIR only when every folder on its real path lets
// others search it; else under /tmp. TMPDIR's own mode is never changed.
TEST(TempDirTest, SharedScratchRootIsTmpdirOnlyWhenOthersCanPassThroughIt) {
  const TempDir base("quor-shared-root", "/tmp");
  ASSERT_EQ(::chmod(base.Path().c_str(), 0755), 0);
  const auto folder = [&](const std::string& name, mode_t mode) {
    const std::string path = base / name;
    EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
    return path;
  };
  const std::string open = folder("open", 0755);
  const std::string search_only = folder("search-only", 0711);
  const std::string no_search = folder("no-search", 0754);
  const std::string closed = folder("closed", 0700);
  const std::string inside_closed = folder("closed/inner", 0755);
  const std::string inside_open = folder("open/inner", 0755);
  const std::string to_closed = base / "to-closed";
  const std::string to_open = base / "to-open";
  ASSERT_EQ(::symlink(inside_closed.c_str(), to_closed.c_str()), 0);
  ASSERT_EQ(::symlink(inside_open.c_str(), to_open.c_str()), 0);
  const std::string file = base.Write("file", "not a folder");

  const struct {
    std::optional<std::string> tmpdir;
    std::string root;
  } cases[] = {
      {std::nullopt, "/tmp"},
      {"", "/tmp"},
      {open, open},
      {open + "//", open},
      {inside_open, inside_open},
      {search_only, search_only},
      {to_open, to_open},
      {no_search, "/tmp"},
      {closed, "/tmp"},
      {inside_closed, "/tmp"},
      {to_closed, "/tmp"},
      {base / "missing", "/tmp"},
      {file, "/tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpdir ? "TMPDIR=" + *c.tmpdir : std::string("no TMPDIR"));
    const TmpdirAs tmpdir(c.tmpdir);
    EXPECT_EQ(SharedScratchRoot(), c.root);
    const TempDir made("quor-shared", SharedScratchRoot());
    EXPECT_EQ(made.Path().rfind(c.root + "/quor-shared-", 0), 0u) << made.Path();
  }

  // The closed folders stay as the user made them.
  for (const auto& [path, mode] : {std::pair{closed, 0700}, std::pair{no_search, 0754}}) {
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_mode & 07777, static_cast<mode_t>(mode)) << path;
  }
}

}  // namespace
}  // namespace quor::testing_support
