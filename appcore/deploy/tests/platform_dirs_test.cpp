// The platform's folders: the executable's path and folder.
#include "appcore/deploy/platform_dirs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "appcore/deploy/root_check.h"
#include "core/runtime/tests/scoped_environment.h"

namespace quor::appcore {
namespace {

using testing_support::ScopedEnv;

TEST(RootCheckTest, IsTheEffectiveUserIdZero) { EXPECT_EQ(IsRoot(), ::geteuid() == 0); }

TEST(PlatformDirsTest, TheExecutableIsTheRunningProgramUnlessAnAppImageNamesItself) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const std::unique_ptr<IPlatformDirs> dirs = CreatePlatformDirs();
  {
    ScopedEnv appimage("APPIMAGE", nullptr);
    EXPECT_EQ(dirs->GetCurrentExecutable(true), self);
    EXPECT_EQ(dirs->GetExecutablePath(), self);
  }
  {
    ScopedEnv appimage("APPIMAGE", "");  // empty counts as unset
    EXPECT_EQ(dirs->GetCurrentExecutable(true), self);
  }
  {
    ScopedEnv appimage("APPIMAGE", "/opt/app/bin/setup");
    EXPECT_EQ(dirs->GetCurrentExecutable(true), "/opt/app/bin/setup");
    EXPECT_EQ(dirs->GetCurrentExecutable(false), self);
    EXPECT_EQ(dirs->GetExecutablePath(), "/opt/app/bin/setup");
    EXPECT_EQ(dirs->GetInstalledAppPath(), "/opt/app/bin");
  }
}

TEST(PlatformDirsTest, TheInstalledAppPathIsTheExecutablesFolderByThePathRules) {
  const struct {
    const char* executable;
    const char* folder;
  } cases[] = {
      {"/opt/app/bin/setup", "/opt/app/bin"},
      {"/opt/app/bin//setup", "/opt/app/bin"},
      {"/setup", "/"},
      {"//setup", "/"},
      {"setup", ""},
      {"app/setup", "app"},
  };
  const std::unique_ptr<IPlatformDirs> dirs = CreatePlatformDirs();
  for (const auto& c : cases) {
    ScopedEnv appimage("APPIMAGE", c.executable);
    EXPECT_EQ(dirs->GetInstalledAppPath(), c.folder) << c.executable;
  }
}

}  // namespace
}  // namespace quor::appcore
