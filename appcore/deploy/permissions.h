// Opening a path to everybody for reading: the installer's start-up code uses it for paths other
// users' processes must read. Never for writing: only the owner may change what others run.
#pragma once

#include <memory>
#include <string>

namespace quor::appcore {

class IPermissions {
 public:
  virtual ~IPermissions() = default;
  // Folders and files the owner may run become 0755, other files 0644. A symbolic link is
  // refused (its target is not what the caller named). Failures log ERROR
  // "Set permissions to <path> error <reason>" and give false.
  virtual bool SetAllPermissions(const std::string& path) = 0;
};

class PermissionsPosix final : public IPermissions {
 public:
  bool SetAllPermissions(const std::string& path) override;
};

std::unique_ptr<IPermissions> CreatePermissions();

}  // namespace quor::appcore
