// The software collectors of the registry: the operating system, the storage volumes and the
// running process's environment, with their records.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "appcore/system/information_collector.h"

namespace quor::appcore::informers {

class OSInfoData final : public InfoData {
 public:
  std::wstring name;       // the distribution's short name (os-release NAME)
  std::wstring full_name;  // its display name (PRETTY_NAME)
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  std::uint32_t build = 0;

  std::wstring ToString() const override;
};

struct StorageDeviceInfo {
  std::wstring name;
  std::uint64_t available = 0;  // bytes
  std::uint64_t total = 0;
};
class StorageInfoData final : public InfoData {
 public:
  std::vector<StorageDeviceInfo> devices;
  std::wstring ToString() const override;
};

class EnvironmentInfo final : public InfoData {
 public:
  std::int32_t process_id = -1;
  std::vector<std::wstring> environment;  // "NAME=VALUE", in the environment block's order
  std::optional<std::uint32_t> real_user_id;
  std::optional<std::uint32_t> real_group_id;
  std::optional<std::uint32_t> effective_user_id;
  std::optional<std::uint32_t> effective_group_id;
  std::optional<std::uint32_t> saved_user_id;
  std::optional<std::uint32_t> saved_group_id;
  // What USER says, for the report only: the environment is the user's to set, so nothing may
  // decide on it.
  std::optional<std::wstring> user_name;
  std::optional<std::int32_t> session_number;
  std::optional<std::int32_t> graphical_session_number;
  std::vector<std::uint32_t> groups;                  // supplementary
  std::map<std::uint32_t, std::wstring> user_names;   // ids the user database knows
  std::map<std::uint32_t, std::wstring> group_names;  // ids the group database knows
  std::optional<std::wstring> machine_name;

  // The machine name is not part of the block; environment values that look secret are masked.
  std::wstring ToString() const override;
};

class OSInformationCollector final : public IInformationCollector {
 public:
  // The system's own os-release file, or the one given.
  OSInformationCollector() = default;
  explicit OSInformationCollector(std::string os_release) : os_release_(std::move(os_release)) {}
  std::unique_ptr<InfoData> Collect() override;
  std::wstring GetName() const override { return L"OSInformationCollector"; }

 private:
  std::optional<std::string> os_release_;
};

// Queries nothing: the record's list stays empty.
class StorageInformationCollector final : public IInformationCollector {
 public:
  std::unique_ptr<InfoData> Collect() override;
  std::wstring GetName() const override { return L"StorageInformationCollector"; }
};

class EnvironmentCollector final : public IInformationCollector {
 public:
  // The process's id, environment, user name, session number and machine name, then its user,
  // group and supplementary group ids with the names the databases know.
  std::unique_ptr<InfoData> Collect() override;
  std::wstring GetName() const override { return L"EnvironmentCollector"; }
};

// The first half of the environment collector: process id, environment entries, user name
// ("_USER_NOT_FOUND_" when USER is missing or empty), session number 1 and machine name.
std::unique_ptr<EnvironmentInfo> CreateEnvironmentInfo();
// The host name; nothing (after an ERROR line) when the system cannot tell it.
std::optional<std::wstring> GetMachineName();
// Puts the id's login or group name into the record's map when the database knows it.
void UserName(EnvironmentInfo& record, std::uint32_t id);
void GroupName(EnvironmentInfo& record, std::uint32_t id);
// "%1% (%2%)" with the name the record knows, else "%1%"; the id as a signed 32-bit number.
std::wstring UserIdText(const EnvironmentInfo& record, std::uint32_t id);
std::wstring GroupIdText(const EnvironmentInfo& record, std::uint32_t id);

}  // namespace quor::appcore::informers
