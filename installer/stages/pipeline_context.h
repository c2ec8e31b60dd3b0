// The state of one pipeline run that the controller, the stage functions, the stage bodies and
// the application entries share: the run parameters, the entries, the run's error, the update
// locks and what the checks find out on the way. Used on the logic thread, or by the one stage
// body in progress while its stage waits; it has no lock.
//   PipelineContext context;
//   context.MergeParams({{"IsAutoStart", "1"}});
//   if (context.GetParam(L"IsAutoStart") == L"1") ...
//   std::wstring raw = context.ParamsToRawArguments();   // for the elevated copy's raw_arguments
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "appcore/deploy/package_type.h"
#include "installer/stages/download_manager.h"
#include "installer/stages/error_info.h"
#include "installer/stages/run_params.h"

namespace quor {
class NamedMutex;
}

namespace quor::shared::setup::web {

class IEntry;

using remotehelper::deployers::PacketManagerType;

// Replaces the pause at the end of the environment-check, download and setup bodies: called with
// the pause's length and the run's stop token where the body would wait.
using ClosingPause = std::function<void(std::chrono::milliseconds, const StopToken& stop)>;

class PipelineContext {
 public:
  PipelineContext();
  PipelineContext(const PipelineContext&) = delete;
  PipelineContext& operator=(const PipelineContext&) = delete;
  // Releases the entries and every update lock still held.
  ~PipelineContext();

  // The value of the first parameter whose key (decoded from UTF-8, '?' for invalid sequences)
  // equals the name, decoded the same way; nothing when there is none. Logs either way.
  std::optional<std::wstring> GetParam(const std::wstring& name) const;
  // Each pair replaces the value of the first parameter with the byte-equal key, or is appended.
  void MergeParams(const RunParams& params);
  // The transport form of the parameters: Base64 of the UTF-8 JSON object of them, keys sorted,
  // the last pair of a key winning.
  std::wstring ParamsToRawArguments() const;
  // Replaces the parameters by those of a transport text, in ascending key order. Throws, and
  // leaves the parameters as they were, when the text is not Base64 (Base64Exception), not a
  // JSON object (HashTableBadStringException) or has a member that is not a text
  // (AnyValueWrongTypeException).
  void ParamsFromRawArguments(const std::wstring& text);
  void ResetErrorInfo();
  // Takes the update mutex of every entry's product without waiting; false, with none held,
  // when another process holds one of them.
  bool LockUpdate();
  void UnlockUpdate();

  std::string InstallLocation;
  std::string ExecutablePath;
  std::wstring AvailableVersion;
  std::wstring InstalledVersion;
  web::DownloadManager DownloadManager;
  // (package path on the update server, size in bytes)
  std::vector<std::pair<std::wstring, std::uint64_t>> FileList;
  // (InternalName, progress in percent)
  std::vector<std::pair<std::wstring, std::uint64_t>> InstallList;
  std::vector<std::unique_ptr<IEntry>> Entries;
  ErrorInfo Error;
  bool Reinstall = false;
  std::optional<PacketManagerType> PackageManager;
  RunParams Params;
  std::vector<std::wstring> UpdateBlock;
  std::int32_t InstallScope = 0;
  bool RequireElevation = false;
  std::vector<std::wstring> SetUpList;
  // ProductName -> the held update mutex; empty once released or when it was not obtained.
  std::map<std::wstring, std::unique_ptr<NamedMutex>> UpdateLocks;
  std::optional<std::string> OfflineArchiveDir;
  // Empty: the bodies wait the real pause (ended early by a stop); tests pass their own.
  ClosingPause ClosingPauseCall;
};

// The update mutex of a product, taken without waiting, shared by the runs of every user and by
// the elevated copy; empty when another process holds it.
std::unique_ptr<NamedMutex> TryLockProductMutex(const std::wstring& productName);

// "Package Type: " shows the package manager as its name, "null" when unset, "UNKNOWN" for a
// value without a name.
std::wstring PacketManagerText(const std::optional<PacketManagerType>& type);

}  // namespace quor::shared::setup::web
