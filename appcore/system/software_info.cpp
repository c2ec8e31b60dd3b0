// The operating-system, storage and environment collectors and their text blocks.
#include "appcore/system/software_info.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <vector>

#include "appcore/framework/generic_log.h"
#include "appcore/system/detail/text.h"
#include "appcore/system/memory_size.h"
#include "appcore/system/system_kit.h"
#include "core/config/mask_secrets.h"
#include "core/text/encoding.h"
#include "core/text/format.h"

// Gathers facts about the system and the process into records and renders those records as text.
// Each Collect fills a new record; its ToString later prints what was stored and asks the system
// nothing more. For the environment, CreateEnvironmentInfo makes the base record, then the
// collector adds the ids and has UserName and GroupName fill the record's two name maps. The text
// functions take names from these maps alone, so an id that was not looked up before printing
// appears as a bare number.
extern char** environ;

namespace quor::appcore::informers {

namespace {

namespace logging = generic::logging;

// Ids print as signed 32-bit numbers, as every number of the environment block does.
std::int32_t Signed(std::uint32_t id) { return static_cast<std::int32_t>(id); }

// With root known, id 0 gives "0 (root)"; an id missing from the map gives its number alone.
// Looking up with find leaves the map unchanged, as the const record requires.
std::wstring IdText(const std::map<std::uint32_t, std::wstring>& names, std::uint32_t id) {
  const auto found = names.find(id);
  if (found == names.end()) return Format(L"%1%", Signed(id));
  return Format(L"%1% (%2%)", Signed(id), found->second);
}

// "   UID: 0 (root), EUID: 0 (root), SUID: 0 (root)\n"; nothing without the real id.
std::wstring IdLine(const wchar_t* const labels[3], const std::optional<std::uint32_t> ids[3],
                    const std::map<std::uint32_t, std::wstring>& names) {
  // The real id carries the line: without it the other two are dropped as well, even when they are
  // set. With it, each of the others is added only if present.
  if (!ids[0]) return std::wstring();
  std::wstring line = Format(L"   %1%: %2%", labels[0], IdText(names, *ids[0]));
  for (int i = 1; i < 3; ++i) {
    if (ids[i]) line += Format(L", %1%: %2%", labels[i], IdText(names, *ids[i]));
  }
  return line + L"\n";
}

// A database lookup with the reentrant call, growing the buffer while it is too small. The
// found entry's name, or nothing.
template <class Entry, class Lookup>
std::optional<std::string> LookUpName(Lookup lookup, std::uint32_t id) {
  // The system's value is just a first guess and may be -1 for no limit, hence the 4096 fallback.
  // The password figure serves group lookups too, since the loop below enlarges the buffer when it
  // falls short.
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
  for (;;) {
    Entry entry{};
    Entry* found = nullptr;
    const int error = lookup(id, &entry, buffer.data(), buffer.size(), &found);
    // Doubling stops once the buffer has reached 1 MiB: from 4096 bytes that is eight doublings,
    // and a further ERANGE then counts as a failed lookup.
    if (error == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // An id without an entry is reported as error 0 with a null result, so both must be tested
    // before found is used.
    if (error != 0 || found == nullptr) return std::nullopt;
    if constexpr (std::is_same_v<Entry, passwd>) {
      // The entry's strings point into the local buffer, so the name has to be copied out before
      // returning.
      return std::string(found->pw_name);
    } else {
      return std::string(found->gr_name);
    }
  }
}

}  // namespace

std::wstring OSInfoData::ToString() const {
  return L"[OSInfoData]\n" +
         Format(L"   %1% (%2%) v%3%.%4%.%5%-%6%\n", name, full_name, major, minor, patch, build);
}

std::wstring StorageInfoData::ToString() const {
  std::wstring text = L"[StorageInfoData]\n";
  // A device without a name still gets its memory line; an empty list leaves just the header.
  for (const StorageDeviceInfo& device : devices) {
    if (!device.name.empty()) text += Format(L"Storage: %1%\n", device.name);
    text += Format(L"Memory: avail %1% from %2%\n", MemorySize::FromBytes(device.available),
                   MemorySize::FromBytes(device.total));
  }
  return text;
}

std::wstring EnvironmentInfo::ToString() const {
  std::wstring text = L"[EnvironmentInfoData]\n";
  text += Format(L"   PID: %1%\n", process_id);
  // Absent optional values lose their whole line rather than printing a placeholder.
  if (session_number) text += Format(L"   SID: %1%\n", *session_number);
  if (graphical_session_number) text += Format(L"   GUI SID: %1%\n", *graphical_session_number);
  if (user_name) text += Format(L"   User: %1%\n", *user_name);
  static const wchar_t* const kUserLabels[3] = {L"UID", L"EUID", L"SUID"};
  static const wchar_t* const kGroupLabels[3] = {L"GID", L"EGID", L"SGID"};
  const std::optional<std::uint32_t> users[3] = {real_user_id, effective_user_id, saved_user_id};
  const std::optional<std::uint32_t> groups_ids[3] = {real_group_id, effective_group_id,
                                                      saved_group_id};
  text += IdLine(kUserLabels, users, user_names);
  text += IdLine(kGroupLabels, groups_ids, group_names);
  if (!groups.empty()) {
    text += L"   Groups: ";
    for (std::size_t i = 0; i < groups.size(); ++i) {
      if (i != 0) text += L", ";
      text += GroupIdText(*this, groups[i]);
    }
    text += L"\n";
  }
  text += L"   Environ:\n";
  // A proxy URL with credentials or a token may sit in the environment.
  for (const std::wstring& entry : environment) {
    text += Format(L"      %1%\n", MaskEnvironmentEntry(entry));
  }
  return text;
}

std::wstring UserIdText(const EnvironmentInfo& record, std::uint32_t id) {
  return IdText(record.user_names, id);
}

std::wstring GroupIdText(const EnvironmentInfo& record, std::uint32_t id) {
  return IdText(record.group_names, id);
}

std::unique_ptr<InfoData> OSInformationCollector::Collect() {
  // The choice hangs on whether a path was given, not on its content: a given path that cannot be
  // read does not fall back to the system's file.
  const kit::OperatingSystem system =
      os_release_ ? kit::ReadOperatingSystem(*os_release_) : kit::ReadOperatingSystem();
  auto record = std::make_unique<OSInfoData>();
  record->name = detail::DecodeUtf8Replacing(system.name);
  record->full_name = detail::DecodeUtf8Replacing(system.full_name);
  record->major = system.major;
  record->minor = system.minor;
  record->patch = system.patch;
  record->build = system.build;
  return record;
}

std::unique_ptr<InfoData> StorageInformationCollector::Collect() {
  return std::make_unique<StorageInfoData>();
}

std::optional<std::wstring> GetMachineName() {
  char name[1024] = {};
  // One byte less than the array is offered, so its last zero survives. A host name that is cut
  // off without a terminator still ends there for strlen.
  if (::gethostname(name, sizeof name - 1) != 0) {
    // The error number is saved first, because the decoding and logging calls that follow may
    // change errno.
    const int error = errno;
    logging::LogFormatted(logging::GenericLogLevel::kError, "informers::GetMachineName",
                          L"Get machine name error %1%",
                          detail::DecodeUtf8Replacing(std::strerror(error)));
    return std::nullopt;
  }
  return DecodeToString<Encoding::FileSystem>(BinaryStringView(name, std::strlen(name)),
                                              quor::detail::BaseReplacePolicy<wchar_t>(L'?'));
}

std::unique_ptr<EnvironmentInfo> CreateEnvironmentInfo() {
  auto record = std::make_unique<EnvironmentInfo>();
  record->process_id = static_cast<std::int32_t>(::getpid());
  // The block ends with a null pointer, and environ itself can be null after clearenv, so both are
  // tested.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // The first '=' splits the entry, so "A=b=c" has the value "b=c". An entry with no '=' is all
    // name, and is stored with one added: "A" becomes "A=".
    const std::size_t equals = text.find('=');
    const std::string_view name = text.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : text.substr(equals + 1);
    record->environment.push_back(
        detail::DecodeUtf8Replacing(std::string(name) + "=" + std::string(value)));
    // The first USER entry with a value wins; an empty one is passed over and a later one may
    // still count.
    if (!record->user_name && name == "USER" && !value.empty()) {
      record->user_name = detail::DecodeUtf8Replacing(value);
    }
  }
  if (!record->user_name) record->user_name = L"_USER_NOT_FOUND_";
  record->session_number = 1;
  record->machine_name = GetMachineName();
  return record;
}

void UserName(EnvironmentInfo& record, std::uint32_t id) {
  // A known id is not looked up again, which spares repeated queries when the real, effective and
  // saved ids are equal. Ids the database lacks are not remembered and are asked for each time.
  if (record.user_names.contains(id)) return;
  if (auto name = LookUpName<passwd>(::getpwuid_r, id))
    record.user_names[id] = detail::DecodeUtf8Replacing(*name);
}

void GroupName(EnvironmentInfo& record, std::uint32_t id) {
  if (record.group_names.contains(id)) return;
  if (auto name = LookUpName<group>(::getgrgid_r, id))
    record.group_names[id] = detail::DecodeUtf8Replacing(*name);
}

std::unique_ptr<InfoData> EnvironmentCollector::Collect() {
  std::unique_ptr<EnvironmentInfo> record = CreateEnvironmentInfo();
  uid_t ruid = 0, euid = 0, suid = 0;
  // The three ids are set together or not at all, so a failed call makes the whole UID line
  // disappear from the text.
  if (::getresuid(&ruid, &euid, &suid) == 0) {
    record->real_user_id = ruid;
    record->effective_user_id = euid;
    record->saved_user_id = suid;
    for (const uid_t id : {ruid, euid, suid}) UserName(*record, id);
  }
  gid_t rgid = 0, egid = 0, sgid = 0;
  if (::getresgid(&rgid, &egid, &sgid) == 0) {
    record->real_group_id = rgid;
    record->effective_group_id = egid;
    record->saved_group_id = sgid;
    for (const gid_t id : {rgid, egid, sgid}) GroupName(*record, id);
  }
  // A size of 0 asks for the number of groups without storing them. A result of 0 or -1 leaves the
  // list empty.
  const int count = ::getgroups(0, nullptr);
  if (count >= 1) {
    std::vector<gid_t> ids(static_cast<std::size_t>(count));
    // The second call can fail, for instance if the process gained groups in between. It then
    // returns -1 and the loop below does not run.
    const int got = ::getgroups(count, ids.data());
    for (int i = 0; i < got; ++i) {
      record->groups.push_back(ids[static_cast<std::size_t>(i)]);
      GroupName(*record, ids[static_cast<std::size_t>(i)]);
    }
  }
  return record;
}

}  // namespace quor::appcore::informers
