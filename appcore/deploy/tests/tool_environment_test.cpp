// The package tools' clean environment, the lookup of their files along the fixed search path,
// and the lines that say what is started.
#include "appcore/deploy/tool_environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <stdexcept>

#include "appcore/deploy/tests/deploy_test_support.h"
#include "appcore/framework/tests/framework_test_support.h"
#include "core/runtime/process_info.h"
#include "core/runtime/tests/scoped_environment.h"

namespace quor::remotehelper::deployers {
namespace {

using test_support::TempFolder;

// Captures the log around each test, so that Log() below sees what the code under test wrote.
class ToolEnvironmentTest : public appcore::testing::LogCaptureTest {};

TEST_F(ToolEnvironmentTest, OnlyTheLocaleIsInheritedAndParametersCannotSteerTheTools) {
  // Only the LANG, LANGUAGE and LC_ entries may pass. The odd ones test the parsing: LANG comes
  // twice, LANGUAGE has no "=", and LC_TIME=x=y must be split at its first "=" to keep the value
  // x=y.
  const std::vector<std::wstring> inherited = {L"PATH=/home/u/bin:/usr/bin",
                                               L"HOME=/home/elsewhere",
                                               L"LANG=ru_RU.UTF-8",
                                               L"LC_ALL=C",
                                               L"LANGUAGE",
                                               L"LD_PRELOAD=/tmp/x.so",
                                               L"DPKG_ADMINDIR=/tmp/db",
                                               L"API_TOKEN=t",
                                               L"LC_TIME=x=y",
                                               L"LANG=en_US.UTF-8"};
  // Five of these 14 parameters get through and nine are refused. A name that holds "=" has to go
  // because {"PATH=/tmp/evil:", "x"} would be written as PATH=/tmp/evil:=x, which reads as another
  // PATH entry. The explicit length 3 keeps the NUL inside the name, where a plain literal would
  // end at "A".
  const PackageParameters parameters = {{"-version", "1.2"},
                                        {"-scheme", "file"},
                                        {"LC_ALL", "ru_RU.UTF-8"},
                                        {"Bad\xFF", "v\xFE"},
                                        {"PATH", "/tmp/evil"},
                                        {"HOME", "/tmp/home"},
                                        {"LD_PRELOAD", "/x"},
                                        {"LD_LIBRARY_PATH", "/l"},
                                        {"DPKG_ROOT", "/r"},
                                        {"GCONV_PATH", "/g"},
                                        {"PATH=/tmp/evil:", "x"},
                                        {"", "empty"},
                                        {std::string("A\0B", 3), "nul"},
                                        {"ld_preload", "kept: names are exact"}};
  // The result is in order of names by character value, so "-" comes first and the lower-case
  // ld_preload after PATH. A parameter beats an inherited locale entry: LC_ALL=C gives way to
  // ru_RU.UTF-8.
  EXPECT_EQ(
      detail::BuildChildEnvironment(inherited, L"/root", parameters),
      (std::vector<std::wstring>{
          // Bytes that are not UTF-8 are kept as the characters the child gets them back from.
          L"-scheme=file", L"-version=1.2", L"Bad\xDCFF=v\xDCFE", L"HOME=/root",
          // The later of two inherited entries wins; an entry without "=" is empty.
          L"LANG=en_US.UTF-8", L"LANGUAGE=", L"LC_ALL=ru_RU.UTF-8", L"LC_TIME=x=y",
          L"PATH=/usr/sbin:/usr/bin:/sbin:/bin", L"ld_preload=kept: names are exact"}));
  // In name order, not in the order of the parameters above, because the warnings are compared by
  // index.
  const std::vector<std::wstring> left_out = {L"",
                                              std::wstring(L"A\0B", 3),
                                              L"DPKG_ROOT",
                                              L"GCONV_PATH",
                                              L"HOME",
                                              L"LD_LIBRARY_PATH",
                                              L"LD_PRELOAD",
                                              L"PATH",
                                              L"PATH=/tmp/evil:"};
  // BuildChildEnvironment was called, but its warnings carry the MakeChildEnvironment tag.
  const std::vector<std::wstring> warnings =
      Log().Matching(L"WARNING <MakeChildEnvironment> Package parameter ");
  // Stops the test on a wrong count, so the loop can't index past the end of warnings.
  ASSERT_EQ(warnings.size(), left_out.size());
  for (std::size_t i = 0; i < left_out.size(); ++i) {
    // The expected text names the parameter but leaves its value out of the log.
    EXPECT_EQ(warnings[i], L"WARNING <MakeChildEnvironment> Package parameter " + left_out[i] +
                               L" is left out of the package tool's environment");
  }
}

TEST_F(ToolEnvironmentTest, WithoutAHomeFolderThereIsNoHome) {
  // The inherited HOME=/h is no fallback for the empty home folder: the entry is dropped
  // altogether.
  EXPECT_EQ(detail::BuildChildEnvironment({L"HOME=/h"}, L"", {}),
            std::vector<std::wstring>{L"PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
}

TEST_F(ToolEnvironmentTest, TheProcessEnvironmentGivesItsLocaleAndTheAccountsHome) {
  using quor::testing_support::ScopedEnv;
  // The installer's own variables as a caller may have set them.
  const ScopedEnv home("HOME", "/tmp/not-home");
  // Set but empty, so the variable is there to be left out while the loader has no library to
  // load.
  const ScopedEnv preload("LD_PRELOAD", "");
  const ScopedEnv admindir("DPKG_ADMINDIR", "/tmp/admindir");
  const ScopedEnv lang("LANG", "C.UTF-8");
  const ScopedEnv path("PATH", "/tmp/bin:/usr/bin:/bin");
  std::vector<std::wstring> environment = {L"KEPT=1"};
  MakeChildEnvironment({{"-version", "1.2"}}, environment);

  // Appended after what the list held, in name order.
  std::vector<std::string> expected = {"-version=1.2", "HOME=" + GetAccountHomeFolder(),
                                       "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  // Gathered at run time and after LANG is set above, as the machine running the test may have
  // further locale variables.
  for (const std::string& entry : test_support::LocaleEntries()) expected.push_back(entry);
  // Sorted before KEPT=1 goes in front: sorting afterwards would move it between HOME and LANG.
  std::sort(expected.begin(), expected.end());
  expected.insert(expected.begin(), "KEPT=1");
  std::vector<std::string> got;
  for (const std::wstring& entry : environment) got.push_back(ToUtf8(entry));
  EXPECT_EQ(got, expected);
  // The comparison above would also hold if both sides lacked the locale, so LANG is checked by
  // itself.
  EXPECT_NE(std::find(got.begin(), got.end(), "LANG=C.UTF-8"), got.end());
}

TEST_F(ToolEnvironmentTest, ToolsAreFoundAlongTheFixedPathAsTheShellFindsThem) {
  for (const char* tool : {"rpm", "rpmdb", "dpkg"}) {
    TempFolder folder;
    // The shell's own lookup is the reference, with env -i leaving it only the fixed path. The
    // machine must have all three tools, since command -v fails for a missing one.
    ASSERT_EQ(test_support::Shell("env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin sh -c 'command -v " +
                                  std::string(tool) + "' >" + (folder / "found")),
              0);
    std::string expected = test_support::ReadFile(folder / "found");
    // The string can't be empty here: the zero exit status above means that a path was printed.
    expected.pop_back();  // its line feed
    EXPECT_EQ(FindPackageTool(test_support::Wide(tool)), test_support::Wide(expected));
  }
  // Caught by hand because the message is checked too; without the ADD_FAILURE a lookup that
  // doesn't throw would pass unnoticed.
  try {
    FindPackageTool(L"no-such-tool");
    ADD_FAILURE() << "a missing tool was found";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "no-such-tool: no such package tool in /usr/sbin:/usr/bin:/sbin:/bin");
  }
}

TEST_F(ToolEnvironmentTest, OnlyAnExecutableRegularFileIsATool) {
  TempFolder first, second;
  const std::vector<std::wstring> folders = {test_support::Wide(first.Path()),
                                             test_support::Wide(second.Path())};
  // The search must pass over this file and go on to the second folder, not stop at the first
  // match by name.
  test_support::WriteFile(first / "rpm", "#!/bin/sh\n", 0644);  // not executable
  test_support::WriteFile(second / "rpm", "#!/bin/sh\n", 0755);
  // Mode 0755 gives the folder execute bits, so a check of permissions alone would take it for a
  // tool. The second folder has no dpkg, hence the throw.
  ASSERT_EQ(::mkdir((first / "dpkg").c_str(), 0755), 0);  // a folder
  EXPECT_EQ(FindPackageTool(L"rpm", folders), test_support::Wide(second / "rpm"));
  EXPECT_THROW(FindPackageTool(L"dpkg", folders), std::runtime_error);
}

TEST_F(ToolEnvironmentTest, StartLinesListArgumentsAndMaskSecretValues) {
  // Three cases of masking: API_TOKEN loses its whole value, PATH stays readable, and the proxy
  // address loses only its user and password, keeping host and port.
  LogToolStart(L"rpm", {L"--upgrade", L"/tmp/a b.rpm"},
               {L"API_TOKEN=abc", L"PATH=/usr/bin", L"http_proxy=http://u:pw@proxy:3128"},
               "RpmExec::Run");
  LogToolStart(L"dpkg", {}, {}, "DebExec::Run");
  // Each start gives two lines, arguments first and environment second. Empty lists print as []
  // without the inner spaces, and an argument with a space is not quoted.
  EXPECT_EQ(
      Log().Matching(L"TRACE <"),
      (std::vector<std::wstring>{
          L"TRACE <RpmExec::Run> Run rpm cmd with args [ --upgrade, /tmp/a b.rpm ]",
          L"TRACE <RpmExec::Run> Env args [ API_TOKEN=***, PATH=/usr/bin, "
          L"http_proxy=http://***@proxy:3128 ]",
          L"TRACE <DebExec::Run> Run dpkg cmd with args []", L"TRACE <DebExec::Run> Env args []"}));
}

}  // namespace
}  // namespace quor::remotehelper::deployers
