// The test seams of the package tools, behind one lock: tests set them on their own thread while
// no install runs, installs read them once per tool start.
#include "appcore/deploy/test_seams.h"

#include <mutex>

#include "appcore/deploy/log_process.h"

namespace quor::remotehelper::deployers::testing {

namespace {

struct Seams {
  std::mutex mutex;
  std::string root;
  std::vector<std::wstring> tool_folders;
  std::optional<std::chrono::milliseconds> tail_limit;
  std::optional<std::uint64_t> log_limit;
};

Seams& GetSeams() {
  static Seams* const seams = new Seams;  // lives for the whole process, pump threads included
  return *seams;
}

}  // namespace

void SetPackageRoot(std::string root) {
  Seams& seams = GetSeams();
  std::lock_guard lock(seams.mutex);
  seams.root = std::move(root);
}

std::string PackageRoot() {
  Seams& seams = GetSeams();
  std::lock_guard lock(seams.mutex);
  return seams.root;
}

void SetToolFolders(std::vector<std::wstring> folders) {
  Seams& seams = GetSeams();
  std::lock_guard lock(seams.mutex);
  seams.tool_folders = std::move(folders);
}

std::vector<std::wstring> ToolFolders() {
  Seams& seams = GetSeams();
  std::lock_guard lock(seams.mutex);
  return seams.tool_folders;
}

void SetOutputTailLimit(std::optional<std::chrono::milliseconds> limit) {
  Seams& seams = GetSeams();
  std::lock_guard lock(seams.mutex);
  seams.tail_limit = limit;
}

std::chrono::milliseconds OutputTailLimit() {
  Seams& seams = GetSeams();
  std::lock_guard lock(seams.mutex);
  return seams.tail_limit.value_or(kOutputTailLimit);
}

void SetInstallLogLimit(std::optional<std::uint64_t> bytes) {
  Seams& seams = GetSeams();
  std::lock_guard lock(seams.mutex);
  seams.log_limit = bytes;
}

std::uint64_t InstallLogLimit() {
  Seams& seams = GetSeams();
  std::lock_guard lock(seams.mutex);
  return seams.log_limit.value_or(kInstallLogLimit);
}

}  // namespace quor::remotehelper::deployers::testing
