// Test support only: nothing in the installer calls these, and no option or environment variable
// reaches them. They let tests run the package tools without touching the machine's package
// databases and put stand-in tools in place of the real ones.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quor::remotehelper::deployers::testing {

// A folder the package tools treat as the file-system root: rpm and rpmdb get "--root <root>",
// dpkg "--root=<root> --admindir=<root>/var/lib/dpkg --log=<root>/dpkg.log" (and
// "--force-not-root" when the process is not root). Empty: the tools work on the real system.
void SetPackageRoot(std::string root);
std::string PackageRoot();

// Folders searched for package tools instead of the fixed search path (the tools' PATH stays
// the fixed one). Empty: the fixed search path.
void SetToolFolders(std::vector<std::wstring> folders);
std::vector<std::wstring> ToolFolders();

// How long the output pumps read on after the child's end. Empty: kOutputTailLimit.
void SetOutputTailLimit(std::optional<std::chrono::milliseconds> limit);
std::chrono::milliseconds OutputTailLimit();

// How many bytes of records one tool run may write into the install log. Empty:
// kInstallLogLimit.
void SetInstallLogLimit(std::optional<std::uint64_t> bytes);
std::uint64_t InstallLogLimit();

}  // namespace quor::remotehelper::deployers::testing
