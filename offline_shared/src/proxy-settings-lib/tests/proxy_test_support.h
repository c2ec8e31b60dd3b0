// Helpers of the proxy tests: a private GNOME settings store (gsettings over the keyfile back-end
// in a temporary XDG_CONFIG_HOME), stand-in gsettings programs put first on PATH, and the
// environment put back when a test ends.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/child_process.h"

namespace quor::proxy_settings::testing {

// Sets or unsets environment variables and restores their values on destruction.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  void Set(const std::string& name, const std::string& value) {
    Save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void Unset(const std::string& name) {
    Save(name);
    ::unsetenv(name.c_str());
  }

 private:
  void Save(const std::string& name) {
    if (saved_.count(name)) return;
    const char* value = ::getenv(name.c_str());
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

inline std::filesystem::path MakeTemporaryFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quor-proxy-XXXXXX").string();
  const char* made = ::mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr);
  return made ? std::filesystem::path(made) : std::filesystem::path();
}

inline std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// A GNOME settings store of the test's own: gsettings reads and writes a key file in a temporary
// folder, HTTPS_PROXY and HTTP_PROXY are unset, and PATH keeps only the system folders (after the
// test's own folder of stand-in programs).
class DesktopSettingsSandbox {
 public:
  DesktopSettingsSandbox() : root_(MakeTemporaryFolder()) {
    std::filesystem::create_directories(root_ / "config");
    std::filesystem::create_directories(root_ / "bin");
    environment_.Set("GSETTINGS_BACKEND", "keyfile");
    environment_.Set("XDG_CONFIG_HOME", (root_ / "config").string());
    environment_.Unset("HTTPS_PROXY");
    environment_.Unset("HTTP_PROXY");
    environment_.Set("PATH", (root_ / "bin").string() + ":/usr/local/bin:/usr/bin:/bin");
  }
  ~DesktopSettingsSandbox() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  ScopedEnvironment& Environment() { return environment_; }
  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path StandInFolder() const { return root_ / "bin"; }

  // Runs the real "gsettings set <schema> <key> <value>" and expects it to succeed.
  void Set(const std::string& schema, const std::string& key, const std::string& value) {
    Process child = Process::Start(
        ProcessStartOptions(L"/usr/bin/gsettings", {L"set", Wide(schema), Wide(key), Wide(value)})
            .SetFlags(0));
    ASSERT_TRUE(child.Wait());
    ASSERT_EQ(child.ExitCode(), 0) << "gsettings set " << schema << " " << key << " " << value;
  }

  // Puts an executable shell script named gsettings first on PATH.
  void InstallStandIn(const std::string& script) {
    const std::filesystem::path path = StandInFolder() / "gsettings";
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << "#!/bin/sh\n" << script;
    }
    ::chmod(path.c_str(), 0755);
  }
  // PATH without gsettings at all.
  void HideGsettings() { environment_.Set("PATH", StandInFolder().string()); }

 private:
  std::filesystem::path root_;
  ScopedEnvironment environment_;
};

inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A stand-in gsettings script that answers from a shell "case" table by key ("mode) echo
// \"'manual'\" ;;"; other keys print '') and writes each call's arguments as a line into a file.
inline std::string CountingStandIn(const std::string& callsFile, const std::string& answers) {
  return "echo \"$*\" >> '" + callsFile + "'\ncase \"$3\" in\n" + answers +
         "\n*) echo \"''\" ;;\nesac\n";
}

inline std::vector<std::string> CallLines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::istringstream in(ReadWholeFile(file));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace quor::proxy_settings::testing
