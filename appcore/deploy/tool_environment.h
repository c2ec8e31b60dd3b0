// What a package tool is started with: a fixed clean environment with the package parameters
// merged in, the tool's own file found along the fixed search path, and the trace lines that
// say what was started.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "appcore/deploy/deployer.h"

namespace quor::remotehelper::deployers {

// The search path of package tools and their PATH: never the installer's own, which its caller
// may have pointed anywhere.
inline constexpr wchar_t kToolSearchPath[] = L"/usr/sbin:/usr/bin:/sbin:/bin";

// Appends the whole environment of a package-tool child, "NAME=VALUE" entries in name order.
// Nothing is inherited but the locale (LANG, LANGUAGE, LC_*); PATH is kToolSearchPath and HOME
// the effective user's home in the user database. The parameters are decoded from UTF-8 ("?"
// for invalid bytes) and added or replace a locale variable; a parameter that would set PATH or
// HOME, the dynamic loader or iconv (LD_*, GCONV_PATH), dpkg's own settings (DPKG_*), or that
// is no variable name at all (empty, or holding "=") is left out with a WARNING.
void MakeChildEnvironment(const PackageParameters& parameters, std::vector<std::wstring>& out);

namespace detail {
// MakeChildEnvironment over a given inherited environment and home folder (empty: no HOME).
std::vector<std::wstring> BuildChildEnvironment(const std::vector<std::wstring>& inherited,
                                                const std::wstring& home,
                                                const PackageParameters& parameters);
}  // namespace detail

// The path of the tool's file in the first folder of kToolSearchPath (or of `folders`, when
// given) that holds an executable regular file of that name; throws std::runtime_error
// "<name>: no such package tool in <path>" when none does.
std::wstring FindPackageTool(std::wstring_view name, const std::vector<std::wstring>& folders = {});

// The two TRACE lines before a tool is started, with the scope of the exec step: "Run %1% cmd
// with args %2%" and "Env args %1%", lists written as the formatter writes them
// ("[ a, b ]"), secret-looking values of the environment masked.
void LogToolStart(std::wstring_view program, const std::vector<std::wstring>& arguments,
                  const std::vector<std::wstring>& environment, const char* scope);

}  // namespace quor::remotehelper::deployers
