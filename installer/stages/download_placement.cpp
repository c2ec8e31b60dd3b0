// A finished download put in place: its temporary file verified (its size, its bytes and, when
// asked, the hash the server publishes) through one open descriptor, then renamed to the
// destination only while it is still the file verified.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "appcore/framework/generic_log.h"
#include "core/runtime/checked_file.h"
#include "core/runtime/quick_exit.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/failure_text.h"
#include "installer/stages/download_manager.h"
#include "installer/stages/file_digest.h"
#include "installer/stages/log_text.h"
#include "installer/startup/installer_helpers.h"

namespace quor::shared::setup::web {

namespace {

using appcore::generic::logging::GenericLogLevel;
using appcore::generic::logging::LogFormatted;

// Its records belong to the download they end.
constexpr const char* kPlaceScope = "DownloadManager::DownloadFile";

// Why a downloaded file was not taken, in words: the check's number names no cause.
std::wstring HashCheckFailure(CheckHashResult check) {
  switch (check) {
    case CheckHashResult::HashNotFound:
      return FailureText(L"the server publishes no hash of it");
    case CheckHashResult::Mismatch:
      return FailureText(L"its hash is not the one the server publishes");
    default:
      return FailureText(L"its hash could not be checked");
  }
}

// The file as it is now against the file that was opened (`atOpen`), hashed and verified.
std::optional<std::wstring> Changed(int fd, const struct stat& atOpen) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return LastErrorText(errno);
  if (now.st_size != atOpen.st_size) {
    return FailureText(L"it changed from %1% to %2% bytes after it was hashed",
                       static_cast<std::uint64_t>(atOpen.st_size),
                       static_cast<std::uint64_t>(now.st_size));
  }
  if (now.st_mtim.tv_sec != atOpen.st_mtim.tv_sec ||
      now.st_mtim.tv_nsec != atOpen.st_mtim.tv_nsec) {
    return FailureText(L"it was written after it was hashed");
  }
  return std::nullopt;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Renames the verified temporary to `target` while its name leads to the file opened and the file
// is as it was then: why not, or the rename's errno (0 when it was renamed).
int RenameVerified(const std::string& temporary, const std::string& target, int fd,
                   const struct stat& atOpen, std::optional<std::wstring>& refusal) {
  // A rename into place is a commit of the run: none once a stop is ending it.
  const CommitPoint commit;
  struct stat named {};
  if (::lstat(temporary.c_str(), &named) != 0 || !SameFile(named, atOpen)) {
    refusal = FailureText(L"another file took its name after it was hashed");
    return 0;
  }
  if ((refusal = Changed(fd, atOpen))) return 0;
  if (::rename(temporary.c_str(), target.c_str()) != 0) return errno;
  // A writer that held the file open may still have written between the check and the rename:
  // what it wrote is taken out of place before anything uses it.
  if ((refusal = Changed(fd, atOpen))) {
    struct stat placed {};
    if (::lstat(target.c_str(), &placed) == 0 && SameFile(placed, atOpen)) ::unlink(target.c_str());
  }
  return 0;
}

}  // namespace

DownloadManager::Placement DownloadManager::Place(const std::string& base, const std::string& path,
                                                  const DownloadDataResult& data,
                                                  const std::string& target,
                                                  const std::wstring& destination, bool verify,
                                                  const Bounds& bounds) {
  Placement placement;
  // What is verified is what is put in place: the temporary is held open from here, hashed
  // through that descriptor, and renamed only while its name leads to the file hashed and the
  // file is as it was then.
  const OpenedForReading held = OpenForReading(data.path, LastLink::Refuse);
  if (held.status != OpenStatus::Opened) {
    LogFormatted(GenericLogLevel::kError, kPlaceScope, L"Downloaded tmp file not saved: %1%",
                 held.reason);
    placement.cause = FailureText(L"its temporary file is not there: %1%", held.reason);
    placement.next = Placement::Next::kRetry;
    return placement;
  }
  const int fd = held.descriptor.Get();
  struct stat atOpen {};
  ::fstat(fd, &atOpen);
  const auto refuse = [&](const std::wstring& why) {
    LogFormatted(GenericLogLevel::kError, kPlaceScope,
                 L"Downloaded tmp file %1% is not used: %2%: file removed", DecodeLossy(data.path),
                 why);
    placement.cause = FailureText(L"its temporary file is not used: %1%", why);
    Helper::FileRemove(data.path);
    placement.next = Placement::Next::kRetry;
    return placement;
  };
  if (const std::uint64_t bound = LocalBound(bounds); held.size > bound) {
    return refuse(
        FailureText(L"it holds %1% bytes, more than the %2% the file can have", held.size, bound));
  }
  if (verification_seam) verification_seam(data.path, false);
  if (verify) {
    std::string hashed;
    if (!DigestDescriptor(fd, HashType::SHA256, hashed, held.size)) {
      return refuse(FailureText(L"it grew past its %1% bytes while it was hashed", held.size));
    }
    if (hashed != data.sha256) return refuse(FailureText(L"its bytes are not those received"));
    if (const auto change = Changed(fd, atOpen)) return refuse(*change);
    std::wstring hashFailure;
    const CheckHashResult check =
        CheckHashWith(base, path, data.path, hashed, &hashFailure, held.size, fd);
    if (check == CheckHashResult::HashDownloadFailed || check == CheckHashResult::NotADigest) {
      // The file may well be right: the next attempt asks for its hash again.
      LogFormatted(GenericLogLevel::kError, kPlaceScope,
                   L"Hash of %1% could not be had: the file is not used yet",
                   DecodeLossy(data.path));
      placement.cause = check == CheckHashResult::NotADigest
                            ? hashFailure
                            : FailureText(L"its hash could not be downloaded: %1%", hashFailure);
      placement.unchecked = data.path;
      placement.next = Placement::Next::kRetry;
      return placement;
    }
    if (check == CheckHashResult::Refused) {
      placement.cause = FailureText(L"its hash could not be downloaded: %1%", hashFailure);
      LogFormatted(GenericLogLevel::kError, kPlaceScope,
                   L"Hash of %1% cannot be had: %2%; file removed", DecodeLossy(data.path),
                   hashFailure);
      Helper::FileRemove(data.path);
      return placement;
    }
    if (check != CheckHashResult::Match) {
      placement.cause = HashCheckFailure(check);
      LogFormatted(GenericLogLevel::kError, kPlaceScope,
                   L"Hash check of %1% failed: %2%; file removed", DecodeLossy(data.path),
                   placement.cause);
      Helper::FileRemove(data.path);
      return placement;
    }
  }
  if (verification_seam) verification_seam(data.path, true);
  std::optional<std::wstring> refusal;
  if (const int error = RenameVerified(data.path, target, fd, atOpen, refusal); error != 0) {
    placement.cause = FailureText(L"it cannot be put in place: %1%", ErrorReasonText(error));
    LogFormatted(GenericLogLevel::kError, kPlaceScope,
                 L"Can't rename downloaded tmp file: (%1%) %2%", error, LastErrorText(error));
    return placement;
  }
  if (refusal) return refuse(*refusal);
  LogFormatted(GenericLogLevel::kInfo, kPlaceScope,
               L"File downloaded successfully at %1%, and moved to %2%", DecodeLossy(data.path),
               destination);
  placement.next = Placement::Next::kDone;
  return placement;
}

}  // namespace quor::shared::setup::web
