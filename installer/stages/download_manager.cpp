// Downloads from the update server: resumable transfers into a temporary file beside the
// destination, checked against the published hash before they are moved into place.
#include "installer/stages/download_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/path.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "appcore/framework/generic_log.h"
#include "core/runtime/checked_file.h"
#include "core/runtime/descriptor.h"
#include "core/runtime/quick_exit.h"
#include "core/runtime/text_digest.h"
#include "core/text/digits.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/failure_text.h"
#include "core/text/format.h"
#include "installer/stages/file_digest.h"
#include "installer/stages/log_text.h"
#include "installer/stages/server_texts.h"
#include "installer/startup/installer_helpers.h"
#include "installer/startup/installer_paths.h"
#include "installer/startup/locale_setup.h"

namespace quor::shared::setup::web {

namespace {

using appcore::generic::logging::GenericLogLevel;
using appcore::generic::logging::Log;
using appcore::generic::logging::LogFormatted;

constexpr const char* kDownloadFileScope = "DownloadManager::DownloadFile";
constexpr const char* kDownloadDataScope = "DownloadManager::DownloadData";
constexpr const char* kContentLengthScope = "DownloadManager::ContentLength";
constexpr const char* kDownloadFetchScope = "DownloadManager::Fetch";

constexpr std::size_t kWriteBlock = 1024 * 1024;
// The block goes out in calls of this size. The kernel gives a larger call larger page-cache
// folios, and those can cost many times more to fill: after another 1 GiB file had been written,
// 256 KiB calls took 1.7 to 2.1 s of system time per GiB, 64 KiB calls 0.25 to 0.3 s, whole-MiB
// calls more still.
constexpr std::size_t kWriteCall = 64 * 1024;
constexpr std::size_t kShownBodyBytes = 2048;
// The most of an answer's body that is read when it is not the file (an error's page).
constexpr std::uint64_t kShownErrorBodyRead = 64 * 1024;
constexpr int kWriteFailed = static_cast<int>(http::ErrorCode::kWrite);

std::wstring SystemText(int error) { return DecodeLossy(std::generic_category().message(error)); }

bool IsAccepted(int status) {
  // No request here is conditional: a 304 answers nothing that was asked.
  return status == 200 || status == 206 || status == 416;
}

// The folder that receives temporary files: made private when missing; an existing one must be
// this user's and closed to writes by others, so nobody else can plant or swap files in it.
bool PrepareFolder(const std::string& folder) {
  // Nothing is made once a stop is ending the run: what it removed stays removed.
  const CommitPoint commit;
  std::error_code error;
  if (!Helper::EnsureDirectory(folder, error, commit)) {
    LogFormatted(GenericLogLevel::kError, kDownloadDataScope, L"Can't create folder %1%: %2%",
                 DecodeLossy(folder), DecodeLossy(error.message()));
    return false;
  }
  if (!Helper::IsPrivateFolder(folder)) {
    LogFormatted(GenericLogLevel::kError, kDownloadDataScope,
                 L"Folder %1% is not private to this user: downloads are not stored there",
                 DecodeLossy(folder));
    return false;
  }
  return true;
}

// The length an answer announces; kNoLength when it names none or one that does not parse.
constexpr std::uint64_t kNoLength = UINT64_MAX;
std::uint64_t AnnouncedLength(const http::Headers& headers) {
  const std::string* header = http::FindHeader(headers, "Content-Length");
  const std::optional<std::int64_t> length =
      header != nullptr ? ParseContentLength(*header) : std::nullopt;
  return length ? static_cast<std::uint64_t>(*length) : kNoLength;
}

// Opens the temporary file: the kept one when resuming (its bytes hashed into `sha`, their count
// in `kept`), else a fresh one made exclusively; never through a link. Invalid, after an ERROR
// line, when it cannot be had.
FileDescriptor OpenTemporary(const std::string& temporary, bool resume, Sha256& sha,
                             std::uint64_t& kept, std::uint64_t bound) {
  FileDescriptor file;
  if (resume) {
    file = FileDescriptor(::open(temporary.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    struct stat opened {};
    if (file.IsValid() && (::fstat(file.Get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
                           opened.st_uid != ::geteuid())) {
      errno = EPERM;
      file = FileDescriptor();
    }
    // A kept part larger than the file can be is none of it: it starts over, unread.
    const auto startOver = [&](std::uint64_t size) {
      LogFormatted(GenericLogLevel::kInfo, kDownloadDataScope,
                   L"Temp file %1% holds %2% bytes, more than the %3% the file can have: started "
                   L"over",
                   DecodeLossy(temporary), size, bound);
      sha.Reset();
      kept = 0;
      if (::ftruncate(file.Get(), 0) != 0 || ::lseek(file.Get(), 0, SEEK_SET) != 0) {
        file = FileDescriptor();
      }
    };
    if (file.IsValid() && static_cast<std::uint64_t>(opened.st_size) > bound) {
      startOver(static_cast<std::uint64_t>(opened.st_size));
    }
    // The kept prefix is hashed once here; what arrives is hashed as it is written.
    std::vector<char> block(file.IsValid() ? kWriteBlock : 0);
    while (file.IsValid()) {
      const ssize_t got = ::read(file.Get(), block.data(), block.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) file = FileDescriptor();
      if (got <= 0) break;
      if (static_cast<std::uint64_t>(got) > bound - kept) {  // it grew meanwhile
        startOver(kept + static_cast<std::uint64_t>(got));
        break;
      }
      sha.Update(block.data(), static_cast<std::size_t>(got));
      kept += static_cast<std::uint64_t>(got);
    }
  } else {
    LogFormatted(GenericLogLevel::kInfo, kDownloadDataScope, L"Try temp file remove: %1%",
                 DecodeLossy(temporary));
    const CommitPoint commit;
    if (!Helper::FileRemove(temporary)) return file;
    file = FileDescriptor(::open(temporary.c_str(),
                                 O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                                 S_IRUSR | S_IWUSR));
  }
  if (!file.IsValid()) {
    const int error = errno;
    LogFormatted(GenericLogLevel::kError, kDownloadDataScope,
                 L"Can't open temp file %1%: (%2%) %3%", DecodeLossy(temporary), error,
                 SystemText(error));
  }
  return file;
}

template <class Body>
bool Guarded(const char* scope, Body&& body) {
  try {
    body();
    return true;
  } catch (const quor::Exception& error) {
    LogFormatted(GenericLogLevel::kError, scope, L"Failed due to exception: %1%", error.Details());
  } catch (const std::exception& error) {
    LogFormatted(GenericLogLevel::kError, scope, L"Failed due to exception: %1%",
                 DecodeLossy(error.what()));
  } catch (...) {
    Log(GenericLogLevel::kError, L"Unknown failure", scope);
  }
  return false;
}

// The record that ends a download's requests, whichever of them failed: the file's address and
// the cause, in the run's language.
void LogDownloadFailure(const std::string& base, const std::wstring& path,
                        const std::wstring& cause) {
  Log(GenericLogLevel::kError,
      L"[DownloadFile] " +
          FailureText(L"File download at address %1%%2% failed: %3%", ShownAddress(base), path,
                      cause.empty() ? FailureText(L"no attempt succeeded") : cause),
      kDownloadFileScope);
}

}  // namespace

long long ContentRangeStart(const std::string* header) {
  if (header == nullptr || header->rfind("bytes ", 0) != 0) return -1;
  const std::size_t dash = header->find('-', 6);
  if (dash == std::string::npos) return -1;
  const std::optional<std::uint64_t> start = ParseDigits<std::uint64_t>(
      std::string_view(*header).substr(6, dash - 6), 0, std::numeric_limits<long long>::max());
  return start ? static_cast<long long>(*start) : -1;
}

std::uint64_t ContentRangeTotal(const std::string* header) {
  if (ContentRangeStart(header) < 0) return kNoLength;
  const std::size_t slash = header->rfind('/');
  const std::optional<std::int64_t> total =
      slash == std::string::npos ? std::nullopt : ParseContentLength(header->substr(slash + 1));
  return total ? static_cast<std::uint64_t>(*total) : kNoLength;
}

std::optional<std::int64_t> ParseContentLength(const std::string& text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string TemporaryFileName(const std::string& base, const std::string& path) {
  const std::string key = base + path;
  return ToUtf8(Murmur3Hex(key.data(), key.size()));
}

std::optional<std::uint64_t> FolderFreeSpace(const std::string& folder) {
  struct statvfs status {};
  if (::statvfs(folder.c_str(), &status) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
}

std::wstring SizeText(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  if (bytes != 0 && bytes % kMiB == 0) return FailureText(L"%1% MiB", bytes / kMiB);
  return FailureText(L"%1% bytes", bytes);
}

http::Client MakeUpdateHttpClient(const std::string& base, const ProxySettings& settings,
                                  const http::Timeouts& timeouts) {
  http::ClientOptions options;
  options.base = base;
  options.timeouts = timeouts;
  options.proxy_refusal = settings.refusal;
  options.proxy_keeper = settings.bridge;
  if (settings.type == 1) {
    options.proxy = http::ProxyEndpoint{settings.address, settings.port, settings.use_auth,
                                        settings.login, settings.pass};
  }
  return http::Client(std::move(options));
}

std::wstring FailedAnswerText(const http::Result& result) {
  if (result.error != 0 || !result.response) return http::ErrorText(result);
  return http::StatusText(*result.response);
}

std::wstring HttpErrorText(const http::Result& result, const std::string& body) {
  std::wstring text;
  if (result.response && result.error == 0) {
    text = L"HTTP status " + std::to_wstring(result.response->status);
  } else if (result.response) {
    text = L"HTTP " + std::to_wstring(result.response->status) + L": " + http::ErrorText(result);
  } else {
    text = L"msg: " + http::ErrorText(result);
  }
  if (result.os_error != 0) text += L" (OS error: " + std::to_wstring(result.os_error) + L")";
  if (result.ssl_error != 0) {
    text += L" (SSL: " + std::to_wstring(result.ssl_error) + L"/" +
            std::to_wstring(result.openssl_error) + L")";
  }
  if (!body.empty()) {
    text += L", response: " + DecodeLossy(std::string_view(body).substr(0, kShownBodyBytes));
  }
  return text;
}

ProxySettings DownloadManager::Settings() const {
  std::lock_guard lock(settingsMutex_);
  return settings_;
}

http::Client DownloadManager::MakeClient(const std::string& base) const {
  return MakeUpdateHttpClient(base, Settings(), timeouts);
}

DownloadDataResult DownloadManager::DownloadData(const std::string& base, const std::string& path,
                                                 const std::string& destination,
                                                 StopToken stopToken,
                                                 const DownloadProgress* progress) {
  Bounds bounds;
  bounds.head = HeadLength(base, path);
  return Transfer(base, path, destination, stopToken, progress, true, bounds);
}

std::optional<std::uint64_t> DownloadManager::HeadLength(const std::string& base,
                                                         const std::string& path) const {
  std::lock_guard lock(headMutex_);
  const auto found = headLengths_.find({base, path});
  return found != headLengths_.end() ? std::optional(found->second) : std::nullopt;
}

std::uint64_t DownloadManager::UnannouncedBound(std::uint64_t configured) {
  const std::uint64_t fourTimes = configured > UINT64_MAX / 4 ? UINT64_MAX : 4 * configured;
  return std::max<std::uint64_t>(fourTimes, kUnannouncedMinimum);
}

std::uint64_t DownloadManager::LocalBound(const Bounds& bounds) {
  if (bounds.document) return *bounds.document;
  if (bounds.head) return *bounds.head;
  return bounds.configured == 0 ? ~std::uint64_t{0} : UnannouncedBound(bounds.configured);
}

namespace {

// What bounds one answer's body, as Transfer knows it before the answer comes.
struct ReceiptLimits {
  std::optional<std::uint64_t> document;  // a small document's limit
  std::optional<std::uint64_t> head;      // the length HEAD announced
  std::uint64_t unannounced = 0;          // the bound of a file without a length
  std::string folder;                     // where the file goes, "." for the current folder
  std::function<std::optional<std::uint64_t>(const std::string&)> freeSpace;
};

// One answer received into a download's temporary file: its head checked against what is kept
// and what bounds the file, its body written in whole blocks while another thread hashes them,
// an error page's first bytes kept to be shown.
class Receipt {
 public:
  Receipt(const std::string& path, FileDescriptor& file, Sha256& sha, std::uint64_t offset,
          bool ranged, ReceiptLimits limits)
      : path_(path), file_(file), sha_(sha), offset_(offset), ranged_(ranged),
        limits_(std::move(limits)) {}

  // The answer's status and head; false refuses it.
  bool OnHead(const http::Response& response) {
    keepBody_ = response.status == 200 || response.status == 206;
    answerStatus_ = response.status;
    if (response.status == 206) {
      // Only the continuation of what is kept may be appended.
      const std::string* range = http::FindHeader(response.headers, "Content-Range");
      if (const long long start = ContentRangeStart(range);
          start != static_cast<long long>(offset_)) {
        keepBody_ = false;
        refused_ = FailureText(
            L"The answer for %1% starts at byte %2%, not at byte %3% (Content-Range)",
            DecodeLossy(path_),
            start < 0 ? L"\"" + DecodeLossy(range ? range->substr(0, 60) : "") + L"\""
                      : std::to_wstring(start),
            offset_);
        return false;
      }
    }
    if (response.status == 200 && ranged_ && offset_ > 0) {
      // The whole file came instead of the rest: it starts over.
      if (::ftruncate(file_.Get(), 0) != 0 || ::lseek(file_.Get(), 0, SEEK_SET) != 0) {
        diskFailed_ = true;
        diskError_ = errno;
        return false;
      }
      trailing_.Drain();
      sha_.Reset();
      offset_ = 0;
    }
    if (!keepBody_) return true;
    stored_ = offset_;
    return limits_.document ? BoundDocument(response) : BoundPackage(response);
  }

  // A piece of the body; false ends the answer.
  bool OnBody(const char* data, std::size_t size) {
    if (!keepBody_) {
      if (errorBody_.size() < kShownBodyBytes) {
        errorBody_.append(data, std::min(size, kShownBodyBytes - errorBody_.size()));
      }
      // Nobody keeps the rest: at most 64 KiB of it is read, then the connection is closed.
      errorRead_ += size;
      if (errorRead_ > kShownErrorBodyRead) {
        errorCut_ = answerStatus_;
        return false;
      }
      return true;
    }
    if (size > bound_ - stored_) {
      tooLarge_ = limits_.document
                      ? DocumentTooLarge()
                      : FailureText(L"The answer for %1% runs past %2% (%3% bytes received)",
                                    DecodeLossy(path_), boundText_, stored_ + size);
      return false;
    }
    stored_ += size;
    // Written in whole blocks, so that no more than the one block is ever held.
    while (size > 0) {
      const std::size_t taken = std::min(size, kWriteBlock - used_);
      std::memcpy(block_.get() + used_, data, taken);
      used_ += taken;
      trailing_.Filled(taken);
      data += taken;
      size -= taken;
      if (used_ == kWriteBlock && !Flush()) return false;
    }
    return true;
  }

  // Writes what the block holds; false once writing failed.
  bool Flush() {
    if (used_ == 0 || diskFailed_) return !diskFailed_;
    // The hashing of the block's end goes on while it is written.
    for (std::size_t done = 0; done < used_; done += kWriteCall) {
      if (!quor::WriteAll(file_.Get(), block_.get() + done, std::min(kWriteCall, used_ - done))) {
        diskFailed_ = true;
        diskError_ = errno;
        return false;
      }
    }
    trailing_.Drain();
    used_ = 0;
    return true;
  }

  // The client's result as the answer's receipt makes it: an error page cut after its head is the
  // error its status says; a body that ended short of its announced length is a cut, named with
  // the bytes that came.
  void Amend(http::Result& result, bool headAnnounced) const {
    if (errorCut_ != 0 && !result.response) {
      result = http::Result{};
      result.response.emplace();
      result.response->status = errorCut_;
    }
    if (keepBody_ && result.response && result.error == 0 && expected_ != kNoLength &&
        stored_ < expected_) {
      result.response.reset();
      result.error = static_cast<int>(http::ErrorCode::kConnectionClosed);
      result.short_end = http::ShortEnd::kBeforeAnnouncedLength;
    }
    if (!result.response && keepBody_ &&
        result.error == static_cast<int>(http::ErrorCode::kConnectionClosed)) {
      // The short body is named, so that a run whose every answer is cut says so.
      result.detail = http::ShortBodyText(
          result, stored_, expected_ != kNoLength ? std::optional(expected_) : std::nullopt,
          headAnnounced);
    }
  }

  // The hashing caught up; the digest of the file's bytes so far.
  std::string Digest() {
    trailing_.Drain();
    return sha_.FinalHex();
  }

  bool KeepsBody() const { return keepBody_; }
  std::uint64_t Offset() const { return offset_; }
  const std::wstring& Refused() const { return refused_; }
  const std::wstring& TooLarge() const { return tooLarge_; }
  const std::wstring& FolderFull() const { return folderFull_; }
  std::optional<int> DiskError() const {
    return diskFailed_ ? std::optional(diskError_) : std::nullopt;
  }
  const std::string& ErrorBody() const { return errorBody_; }

 private:
  std::wstring DocumentTooLarge() const {
    return FailureText(L"The document %1% is larger than %2%", DecodeLossy(path_),
                       SizeText(bound_));
  }

  bool BoundDocument(const http::Response& response) {
    const std::uint64_t announced = AnnouncedLength(response.headers);
    bound_ = *limits_.document;
    expected_ = announced != kNoLength ? offset_ + announced : kNoLength;
    if (offset_ > bound_ || (announced != kNoLength && announced > bound_ - offset_)) {
      tooLarge_ = DocumentTooLarge();
      return false;
    }
    return true;
  }

  // A package holds its answer's whole length (a 200's length, a 206's total), else HEAD's, else
  // the bound of a file without a length, and never more than its folder can take.
  bool BoundPackage(const http::Response& response) {
    const std::uint64_t announced = AnnouncedLength(response.headers);
    std::uint64_t whole = response.status == 200 ? announced : kNoLength;
    if (response.status == 206) {
      whole = ContentRangeTotal(http::FindHeader(response.headers, "Content-Range"));
      if (whole == kNoLength && announced != kNoLength) whole = offset_ + announced;
    }
    if (limits_.head && whole != kNoLength && whole != *limits_.head) {
      tooLarge_ =
          FailureText(L"The file %1% was announced with %2% bytes, but its answer has %3% bytes",
                      DecodeLossy(path_), *limits_.head, whole);
      return false;
    }
    if (response.status == 206 && announced != kNoLength && whole != kNoLength &&
        announced != whole - std::min(whole, offset_)) {
      tooLarge_ = FailureText(L"The rest of %1% from byte %2% of %3% was announced with %4% bytes",
                              DecodeLossy(path_), offset_, whole, announced);
      return false;
    }
    expected_ = whole != kNoLength ? whole : limits_.head.value_or(kNoLength);
    if (whole != kNoLength || limits_.head) {
      bound_ = whole != kNoLength ? whole : *limits_.head;
      boundText_ = FailureText(L"its announced length of %1% bytes", bound_);
    } else {
      bound_ = limits_.unannounced;
      boundText_ = FailureText(L"%1% bytes (the bound of a file without a length)", bound_);
    }
    // What the folder can still take besides the kept bytes, with its last 64 MiB left free.
    const std::optional<std::uint64_t> free = limits_.freeSpace(limits_.folder);
    if (free) {
      const std::uint64_t room =
          *free > DownloadManager::kKeptFree ? *free - DownloadManager::kKeptFree : 0;
      const std::uint64_t rest = bound_ - std::min(bound_, offset_);
      // However small or large the file, one cause: its folder has no room for it.
      if ((room == 0 && rest > 0) || (whole != kNoLength && rest > room)) {
        folderFull_ =
            FailureText(L"the folder %1% is full (%2% bytes free, of which 64 MiB stay free)",
                        DecodeLossy(limits_.folder), *free);
        tooLarge_ =
            FailureText(L"The file %1% cannot be downloaded: %2%", DecodeLossy(path_), folderFull_);
        return false;
      }
      if (rest > room) {
        bound_ = offset_ + room;
        boundText_ =
            FailureText(L"the free space of its folder (%1% bytes, of which 64 MiB stay free)",
                        *free);
      }
    }
    if (offset_ > bound_) {
      tooLarge_ = FailureText(L"The kept part of %1% (%2% bytes) is larger than %3%",
                              DecodeLossy(path_), offset_, boundText_);
      return false;
    }
    return true;
  }

  const std::string& path_;
  FileDescriptor& file_;
  Sha256& sha_;
  std::uint64_t offset_;  // the bytes kept before this answer
  const bool ranged_;
  const ReceiptLimits limits_;
  // The block the body fills before it is written; hashed on another thread as it fills.
  const std::unique_ptr<char[]> block_ = std::make_unique_for_overwrite<char[]>(kWriteBlock);
  std::size_t used_ = 0;
  TrailingSha256 trailing_{sha_, block_.get()};
  bool keepBody_ = false;  // the answer's body belongs to the file
  int answerStatus_ = 0;
  // The most the file may hold, set from the answer's head, and what it is, for the refusal.
  std::uint64_t bound_ = 0;
  std::wstring boundText_;
  std::uint64_t stored_ = 0;  // bytes of the file so far, kept ones included
  // The file's whole length as the answer or HEAD announced it, whatever the answer's framing:
  // a body that ends short of it is a cut.
  std::uint64_t expected_ = kNoLength;
  std::wstring refused_;   // why an answer's start was refused
  std::wstring tooLarge_;  // why the answer passed its bound
  // The same cause as the last record gives it after the file's address: the folder alone.
  std::wstring folderFull_;
  bool diskFailed_ = false;
  int diskError_ = 0;
  std::string errorBody_;  // the first bytes of an answer that is not the file
  // Such an answer's body is read to kShownErrorBodyRead at most; its status once it is cut there.
  std::uint64_t errorRead_ = 0;
  int errorCut_ = 0;
};

DownloadDataResult Failed(int error, std::wstring cause, std::wstring detail = {}) {
  DownloadDataResult outcome;
  outcome.error = error;
  outcome.cause = std::move(cause);
  outcome.detail = std::move(detail);
  return outcome;
}

// Whether a kept temporary of `kept` bytes is the whole file, as HEAD's answer `size` tells its
// length: nothing when it is; else the failure, after the temporary is removed when it is not.
std::optional<DownloadDataResult> KeptIsWhole(const http::Result& size, std::uint64_t kept,
                                              const std::string& temporary, FileDescriptor& file) {
  if (!size.response) {
    // No answer to tell the length: the kept part stays for the next attempt.
    return Failed(size.error, FailedAnswerText(size), size.detail);
  }
  const std::string* length = size.response->status == 200
                                  ? http::FindHeader(size.response->headers, "Content-Length")
                                  : nullptr;
  const std::optional<std::int64_t> whole =
      length ? ParseContentLength(*length) : std::optional<std::int64_t>();
  if (whole && static_cast<std::uint64_t>(*whole) == kept) return std::nullopt;
  LogFormatted(GenericLogLevel::kError, kDownloadDataScope,
               L"Temp file %1% holds %2% bytes, not the file's length: removed",
               DecodeLossy(temporary), kept);
  file = FileDescriptor();
  Helper::FileRemove(temporary);
  return Failed(0, FailureText(L"its kept part is not the whole file"));
}

// Tells the caller of each percent of `path` once; the answer goes on while `stopped` is false.
std::function<bool(std::uint64_t, std::uint64_t)> EachPercentOnce(
    const std::string& path, const DownloadProgress* progress, std::function<bool()> stopped) {
  return [path, progress, stopped = std::move(stopped), lastPercent = std::int32_t{-1}](
             std::uint64_t received, std::uint64_t total) mutable {
    const std::int32_t percent =
        total != 0 ? static_cast<std::int32_t>(received * 100 / total) : lastPercent;
    if (percent != lastPercent && progress != nullptr && *progress) {
      (*progress)(path, received, total);
    }
    lastPercent = percent;
    return !stopped();
  };
}

}  // namespace

DownloadDataResult DownloadManager::Transfer(const std::string& base, const std::string& path,
                                             const std::string& destination,
                                             const StopToken& stopToken,
                                             const DownloadProgress* progress, bool resumeLeftover,
                                             const Bounds& bounds) {
  const std::string parent = boost::filesystem::path(destination).parent_path().string();
  const std::string folder = parent.empty() ? "." : parent;
  if (!PrepareFolder(folder)) {
    return Failed(kWriteFailed, FailureText(L"its folder %1% cannot be made", DecodeLossy(parent)));
  }
  const std::string temporary =
      (boost::filesystem::path(folder) / TemporaryFileName(base, path)).string();
  LogFormatted(GenericLogLevel::kInfo, kDownloadDataScope, L"Temp file path: %1%",
               DecodeLossy(temporary));

  http::Request request;
  request.path = path;
  request.small_document = bounds.document.has_value();
  Sha256 sha;
  std::uint64_t offset = 0;
  struct stat leftover {};
  const bool resume = resumeLeftover && ::lstat(temporary.c_str(), &leftover) == 0;
  FileDescriptor file = OpenTemporary(temporary, resume, sha, offset, LocalBound(bounds));
  if (!file.IsValid()) {
    return Failed(kWriteFailed, FailureText(L"its temporary file %1% cannot be opened",
                                            DecodeLossy(temporary)));
  }
  if (resume) request.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");
  ReceiptLimits limits{bounds.document, bounds.head, UnannouncedBound(bounds.configured), folder,
                       free_space ? free_space : FolderFreeSpace};
  Receipt receipt(path, file, sha, offset, resume, std::move(limits));
  const auto stopped = [&] { return stopToken.IsStopRequested() || stop.IsStopRequested(); };
  request.on_response = [&](const http::Response& r) { return receipt.OnHead(r) && !stopped(); };
  request.on_content = [&](const char* data, std::size_t size) {
    return receipt.OnBody(data, size) && !stopped();
  };
  request.on_progress = EachPercentOnce(path, progress, stopped);

  http::Result result = MakeClient(base).Send(request);
  receipt.Amend(result, bounds.head.has_value());
  const auto failed = [&](const std::wstring& text) {
    LogFormatted(GenericLogLevel::kError, kDownloadDataScope, L"Error downloading %1%%2%: %3%",
                 ShownAddress(base), DecodeLossy(path), text);
  };
  if (!receipt.Refused().empty()) {
    failed(receipt.Refused());
    return Failed(static_cast<int>(http::ErrorCode::kCanceled), receipt.Refused(),
                  receipt.Refused());
  }
  if (!receipt.TooLarge().empty()) {
    // Nothing of an answer that passed its bound stays: not even the bytes kept before it.
    file = FileDescriptor();
    Helper::FileRemove(temporary);
    failed(receipt.TooLarge());
    return Failed(static_cast<int>(http::ErrorCode::kTooLarge),
                  receipt.FolderFull().empty() ? receipt.TooLarge() : receipt.FolderFull(),
                  receipt.TooLarge());
  }
  // Bytes that arrived in order before a failure are kept, so the next attempt resumes after them.
  if (receipt.KeepsBody()) receipt.Flush();
  if (const std::optional<int> error = receipt.DiskError()) {
    LogFormatted(GenericLogLevel::kError, kDownloadDataScope,
                 L"Can't write temp file %1%: (%2%) %3%", DecodeLossy(temporary), *error,
                 SystemText(*error));
    return Failed(kWriteFailed, FailureText(L"its temporary file cannot be written: %1%",
                                            ErrorReasonText(*error)));
  }
  if (result.response) {
    LogFormatted(GenericLogLevel::kInfo, kDownloadDataScope, L"Status: %1%",
                 result.response->status);
    if (!result.response->location.empty()) {
      LogFormatted(GenericLogLevel::kInfo, kDownloadDataScope, L"Location: %1%",
                   ShownAddress(result.response->location));
    }
  }
  if (!result.response || result.error != 0 || !IsAccepted(result.response->status)) {
    failed(HttpErrorText(result, receipt.ErrorBody()));
    return Failed(result.error, FailedAnswerText(result), result.response ? L"" : result.detail);
  }
  if (result.response->status == 416) {
    // "Nothing left to send": true only when what is kept is the whole file.
    if (std::optional<DownloadDataResult> refused =
            KeptIsWhole(Head(base, path), receipt.Offset(), temporary, file)) {
      return std::move(*refused);
    }
  }
  file = FileDescriptor();
  DownloadDataResult outcome;
  outcome.success = true;
  outcome.path = temporary;
  outcome.sha256 = receipt.Digest();
  return outcome;
}

bool DownloadManager::DownloadFile(const std::wstring& base, const std::wstring& path,
                                   const std::wstring& destination, StopToken stopToken,
                                   const DownloadProgress* progress, std::uint32_t flags,
                                   std::uint64_t configuredSize) {
  const std::string base8 = ToUtf8(base);
  const std::string path8 = ToUtf8(path);
  const std::string target = Helper::ToNarrowPath(destination);
  const bool verify = (flags & kVerifyHash) != 0;
  Bounds bounds;
  if ((flags & kSmallDocument) != 0) {
    bounds.document = document_limit;
  } else {
    bounds.head = HeadLength(base8, path8);
    bounds.configured = configuredSize;
  }
  // A complete file whose published hash could not be had: the next attempt asks for the hash
  // again (its transfer finds nothing left to send); removed when no attempt is left.
  std::string unchecked;
  // Why the last attempt failed, for the record that ends them all.
  std::wstring cause;
  // A file already in place that the server's digest covers is kept. A check that throws (a
  // destination the process may not look at) is logged and the download goes on.
  bool present = false;
  if (verify) {
    Guarded(kDownloadFileScope, [&] {
      present = CheckHash(base8, path8, target, LocalBound(bounds)) == CheckHashResult::Match;
    });
  }
  if (present) return true;

  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    LogFormatted(GenericLogLevel::kInfo, kDownloadFileScope, L"Start download %1%%2%; Attempt #%3%",
                 ShownAddress(base8), path, attempt);
    Placement::Next next = Placement::Next::kFail;
    const bool guarded = Guarded(kDownloadFileScope, [&] {
      // A leftover of an earlier call is trusted only when the final hash covers it.
      const DownloadDataResult data =
          Transfer(base8, path8, target, stopToken, progress, verify || attempt > 1, bounds);
      unchecked.clear();
      if (!data.success) {
        cause = data.cause;
        if (http::IsNonRetryable(data.error)) {
          LogFormatted(GenericLogLevel::kError, kDownloadFileScope, L"Non-retryable: %1%",
                       data.detail.empty() ? http::ErrorCodeText(data.error) : data.detail);
          return;
        }
        next = Placement::Next::kRetry;
        return;
      }
      Placement placement = Place(base8, path8, data, target, destination, verify, bounds);
      next = placement.next;
      cause = std::move(placement.cause);
      unchecked = std::move(placement.unchecked);
    });
    if (next == Placement::Next::kDone && guarded) return true;
    // Whatever ended the attempts, the last record names the file's address and the cause.
    if (!guarded) cause = FailureText(L"an unexpected failure (see the log)");
    if (!guarded || next == Placement::Next::kFail) break;
  }
  if (!unchecked.empty()) Helper::FileRemove(unchecked);
  LogDownloadFailure(base8, path, cause);
  return false;
}

http::Result DownloadManager::Head(const std::string& base, const std::string& path) const {
  http::Result result;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    http::Client client = MakeClient(base);
    http::Request request;
    request.method = "HEAD";
    request.path = path;
    request.small_document = true;
    request.on_response = [&](const http::Response&) { return !stop.IsStopRequested(); };
    result = client.Send(request);
    // The file's own answer, a fault no attempt mends, or the run's stop: asking again tells
    // nothing new. Any other status is asked again, as the download's GET asks again.
    const bool answered = result.response && result.error == 0 && result.response->status == 200;
    if (answered || http::IsNonRetryable(result.error) || stop.IsStopRequested()) break;
    LogFormatted(GenericLogLevel::kWarning, kContentLengthScope,
                 L"HEAD %1%%2% failed (attempt #%3%): %4%", ShownAddress(base), DecodeLossy(path),
                 attempt, HttpErrorText(result, std::string()));
  }
  return result;
}

std::optional<std::int64_t> DownloadManager::ContentLength(const std::wstring& base,
                                                           const std::wstring& path) {
  LogFormatted(GenericLogLevel::kInfo, kContentLengthScope, L"Start content len retrieval of %1%",
               path);
  const std::string base8 = ToUtf8(base);
  const http::Result result = Head(base8, ToUtf8(path));
  // Only the file's own answer tells its length: an error page's length is not the file's.
  if (!result.response || result.error != 0 || result.response->status != 200) {
    LogDownloadFailure(base8, path, FailedAnswerText(result));
    return std::nullopt;
  }
  const std::string* length = http::FindHeader(result.response->headers, "Content-Length");
  if (length == nullptr) {
    // No announced length: the download is bounded by its GET's length or its configured size.
    LogFormatted(GenericLogLevel::kInfo, kContentLengthScope,
                 L"File: %1%, size (Content-Length): none announced", path);
    return kNoAnnouncedLength;
  }
  const std::optional<std::int64_t> value = ParseContentLength(*length);
  if (!value) {
    LogDownloadFailure(
        base8, path,
        FailureText(L"its HEAD answer's Content-Length is not a number of bytes (\"%1%\")",
                    DecodeLossy(length->substr(0, 60))));
    return std::nullopt;
  }
  LogFormatted(GenericLogLevel::kInfo, kContentLengthScope,
               L"File: %1%, size (Content-Length): %2%", path, DecodeLossy(*length));
  std::lock_guard lock(headMutex_);
  headLengths_[{base8, ToUtf8(path)}] = static_cast<std::uint64_t>(*value);
  return value;
}

std::optional<std::string> DownloadManager::Fetch(const std::string& base,
                                                  const std::string& path) {
  http::Client client = MakeClient(base);
  http::Request request;
  request.path = path;
  request.small_document = true;
  std::string body;
  bool tooLong = false;
  request.on_response = [&](const http::Response& response) {
    const std::uint64_t announced = AnnouncedLength(response.headers);
    if (announced != kNoLength && announced > document_limit) {
      tooLong = true;
      return false;
    }
    return !stop.IsStopRequested();
  };
  request.on_content = [&](const char* data, std::size_t size) {
    if (size > document_limit - body.size()) {
      tooLong = true;
      return false;
    }
    body.append(data, size);
    return !stop.IsStopRequested();
  };
  http::Result result = client.Send(request);
  if (tooLong) {
    LogFormatted(GenericLogLevel::kWarning, kDownloadFetchScope,
                 L"Error fetching %1%%2%: the document is larger than %3%", ShownAddress(base),
                 DecodeLossy(path), SizeText(document_limit));
    return std::nullopt;
  }
  if (!result.response) {
    LogFormatted(GenericLogLevel::kWarning, kDownloadFetchScope, L"Error fetching %1%%2%: %3%",
                 ShownAddress(base), DecodeLossy(path), HttpErrorText(result, std::string()));
    return std::nullopt;
  }
  if (!result.response->location.empty()) {
    LogFormatted(GenericLogLevel::kInfo, kDownloadFetchScope, L"location: %1%",
                 ShownAddress(result.response->location));
  }
  if (result.error != 0) {
    LogFormatted(GenericLogLevel::kInfo, kDownloadFetchScope, L"Error while fetching %1%%2%: %3%",
                 ShownAddress(base), DecodeLossy(path), http::ErrorText(result));
    return std::nullopt;
  }
  const int status = result.response->status;
  if (status >= 200 && status <= 398) return body;
  LogFormatted(GenericLogLevel::kInfo, kDownloadFetchScope,
               L"Error while fetching %1%%2%: http status %3%", ShownAddress(base),
               DecodeLossy(path), status);
  return std::nullopt;
}

std::optional<std::string> DownloadManager::Fetch(const std::wstring& base,
                                                  const std::wstring& path) {
  return Fetch(ToUtf8(base), ToUtf8(path));
}

}  // namespace quor::shared::setup::web
