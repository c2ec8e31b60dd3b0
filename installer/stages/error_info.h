// The error a pipeline run records: what went wrong, for which application, and the values the
// error page fills its text with. Stage functions choose the next stage by its type.
//   ErrorInfo::Set(context, ErrorTypes::UpdateLocked, "");   // context.Error.type == 24
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quor::shared::setup::web {

class PipelineContext;

// The error page's message catalogue and the logs use these numbers.
enum class ErrorTypes : std::uint32_t {
  None = 0,
  InstallError = 1,
  PathTooLong = 5,
  PathForbiddenCharacters = 6,
  DriveUnavailable = 7,
  NotEnoughSpace = 8,
  NotEnoughSpaceForDownload = 9,
  RemoveError = 11,
  OsNotSupported = 18,
  RemoveNoInstallInfo = 19,
  ActualVersionInstalled = 20,
  GetVersionFailed = 21,
  SetupFailed = 22,
  NoRights = 23,
  UpdateLocked = 24,
  StageException = 25,
  NoPackage = 26,
  NoShareAccess = 102,
  InstallLogError = 5001,
  PackageToolLogError = 5002,
  PackageToolLogError2 = 5003,
};

struct ErrorInfo {
  ErrorTypes type = ErrorTypes::None;
  std::string text;                    // UTF-8: a technical description
  std::string application;             // UTF-8: InternalName of the application that failed
  std::vector<std::string> arguments;  // UTF-8: the error page's "%1%", "%2%", ...

  // The context's error becomes this type and text, with no application and no arguments.
  static void Set(PipelineContext& context, ErrorTypes type, const std::string& text);
};

}  // namespace quor::shared::setup::web
