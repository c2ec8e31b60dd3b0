// OS identification: os-release parsing over fixtures, and the table against the system's own
// tools (the shell's reading of /etc/os-release, uname -m).
#include "appcore/system/os_info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/text/encoding.h"
#include "core/values/any_value.h"

namespace quor::appcore::informers {
namespace {

// Runs the command through popen and returns its standard output without trailing line feeds and
// carriage returns. The exit status is dropped, and a pipe that cannot be opened also gives an
// empty string, so a caller can only check for empty text.
std::string ShellOutput(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return output;
  // A line longer than 255 characters arrives in several pieces, which the appending joins again.
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  ::pclose(pipe);
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  return output;
}

// The key must start its line, the last assignment wins, and an empty or absent name or version
// empties the whole result. Double quotes are dropped even inside a value: NAME=a=b"c" splits at
// its first equals sign and reads as a=bc.
TEST(ReadOsReleaseTest, TakesNameAndVersionAsWritten) {
  struct Case {
    const char* content;
    std::wstring expected;
  };
  const Case cases[] = {
      {"NAME=\"Ubuntu\"\nVERSION_ID=\"22.04\"\n", L"Ubuntu 22.04"},
      {"VERSION_ID=9\nNAME=Alt\n", L"Alt 9"},
      {"NAME=\"Альт Рабочая станция\"\nVERSION_ID=10.1", L"Альт Рабочая станция 10.1"},
      {"NAME=First\nNAME=Second\nVERSION_ID=1\n", L"Second 1"},
      {"NAME=a=b\"c\"\nVERSION_ID='7'\n", L"a=bc '7'"},  // single quotes stay
      {" NAME=Indented\n#NAME=Comment\nNAME=Real\nVERSION_ID=2\n", L"Real 2"},
      {" NAME=Indented\nVERSION_ID=2\n", L""},
      {"NAME=Debian\n", L""},
      {"NAME=\"\"\nVERSION_ID=12\n", L""},
      {"PRETTY_NAME=\"Debian 12\"\nID=debian\n", L""},
      {"", L""},
  };
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char dir[] = "/tmp/quor_os_info_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/os-release";
  for (const Case& c : cases) {
    // The temporary stream closes at the end of this statement, so the text is on file before
    // ReadOsRelease opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
    EXPECT_EQ(ReadOsRelease(path), c.expected) << c.content;
  }
  EXPECT_EQ(ReadOsRelease(std::string(dir) + "/missing"), L"");
  // A FIFO or a device there is not read: either would hold the run for ever.
  const std::string fifo = std::string(dir) + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(ReadOsRelease(fifo), L"");
  EXPECT_EQ(ReadOsRelease("/dev/zero"), L"");
  std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

TEST(GetOSInfoTest, MatchesTheSystemsOwnTools) {
  const HashTable info = GetOSInfo();
  EXPECT_EQ(info.At(L"OSType").GetText(), L"Linux");
  const std::string machine = ShellOutput("uname -m");
  // An empty name would make the OSBase check below expect 32 with nothing behind it.
  ASSERT_FALSE(machine.empty());
  EXPECT_EQ(info.At(L"SystemArch").GetText(), FromUtf8(machine));
  EXPECT_EQ(info.At(L"OSBase").GetInt(), machine.find("64") != std::string::npos ? 64 : 32);
  std::wstring expected;
  if (::access("/etc/os-release", R_OK) == 0) {
    // The single quotes keep the outer shell from expanding $NAME before the inner one has sourced
    // the file.
    const std::string fromShell = ShellOutput(
        "sh -c '. /etc/os-release; if [ -n \"$NAME\" ] && [ -n \"$VERSION_ID\" ]; then "
        "echo \"$NAME $VERSION_ID\"; fi'");
    expected = FromUtf8(fromShell);
  }
  EXPECT_EQ(info.At(L"OSVersion").GetText(), expected);
  EXPECT_EQ(GetOSVersion(), expected);
}

}  // namespace
}  // namespace quor::appcore::informers
