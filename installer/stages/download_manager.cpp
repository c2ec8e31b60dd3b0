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
#include <limits>
#include <memory>
#include <optional>
#include <system_error>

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
  if (!Helper::EnsureDirectory(folder, error)) {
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

// Why a downloaded file was not taken, in words: the check's number names no cause.
std::wstring HashCheckFailure(CheckHashResult check) {
  switch (check) {
    case CheckHashResult::HashNotFound:
      return L"the server publishes no hash of it";
    case CheckHashResult::Mismatch:
      return L"its hash is not the one the server publishes";
    default:
      return L"its hash could not be checked";
  }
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
  if (bytes != 0 && bytes % kMiB == 0) return std::to_wstring(bytes / kMiB) + L" MiB";
  return std::to_wstring(bytes) + L" bytes";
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
  return L"HTTP status " + std::to_wstring(result.response->status);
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

DownloadDataResult DownloadManager::Transfer(const std::string& base, const std::string& path,
                                             const std::string& destination,
                                             const StopToken& stopToken,
                                             const DownloadProgress* progress, bool resumeLeftover,
                                             const Bounds& bounds) {
  DownloadDataResult outcome;
  // The block the body fills before it is written; hashed on another thread as it fills.
  const std::unique_ptr<char[]> block = std::make_unique_for_overwrite<char[]>(kWriteBlock);
  std::size_t used = 0;

  const std::string folder = boost::filesystem::path(destination).parent_path().string();
  if (!PrepareFolder(folder.empty() ? "." : folder)) {
    outcome.error = kWriteFailed;
    outcome.cause = L"its folder " + DecodeLossy(folder) + L" cannot be made";
    return outcome;
  }
  const std::string temporary =
      (boost::filesystem::path(folder.empty() ? "." : folder) / TemporaryFileName(base, path))
          .string();
  LogFormatted(GenericLogLevel::kInfo, kDownloadDataScope, L"Temp file path: %1%",
               DecodeLossy(temporary));

  http::Client client = MakeClient(base);
  http::Request request;
  request.path = path;
  request.small_document = bounds.document.has_value();

  Sha256 sha;
  std::uint64_t offset = 0;
  struct stat leftover {};
  const bool resume = resumeLeftover && ::lstat(temporary.c_str(), &leftover) == 0;
  FileDescriptor file = OpenTemporary(temporary, resume, sha, offset, LocalBound(bounds));
  if (!file.IsValid()) {
    outcome.error = kWriteFailed;
    outcome.cause = L"its temporary file " + DecodeLossy(temporary) + L" cannot be opened";
    return outcome;
  }
  if (resume) request.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");
  TrailingSha256 trailing(sha, block.get());

  const bool ranged = !request.headers.empty();
  bool keepBody = false;  // the answer's body belongs to the file
  // The most the file may hold, set from the answer's head, and the refusal once it is passed.
  std::uint64_t bound = 0;
  std::wstring boundText;  // what the bound is, for the refusal
  std::wstring tooLarge;
  // The same cause as the last record gives it after the file's address: the folder alone.
  std::wstring folderFull;
  std::uint64_t stored = 0;  // bytes of the file so far, kept ones included
  // The file's whole length as the answer or HEAD announced it, whatever the answer's framing:
  // a body that ends short of it is a cut.
  std::uint64_t expected = kNoLength;
  bool diskFailed = false;
  int diskError = 0;
  std::string errorBody;  // the first bytes of an answer that is not the file
  // Such an answer's body is read to kShownErrorBodyRead at most; its status once it is cut there.
  std::uint64_t errorRead = 0;
  int errorCut = 0;
  int answerStatus = 0;
  std::wstring refused;  // why an answer's start was refused
  const auto stopped = [&] { return stopToken.IsStopRequested() || stop.IsStopRequested(); };
  const auto documentTooLarge = [&] {
    return L"The document " + DecodeLossy(path) + L" is larger than " + SizeText(bound);
  };
  const auto flush = [&] {
    if (used == 0 || diskFailed) return !diskFailed;
    // The hashing of the block's end goes on while it is written.
    for (std::size_t done = 0; done < used; done += kWriteCall) {
      if (!quor::WriteAll(file.Get(), block.get() + done, std::min(kWriteCall, used - done))) {
        diskFailed = true;
        diskError = errno;
        return false;
      }
    }
    trailing.Drain();
    used = 0;
    return true;
  };

  request.on_response = [&](const http::Response& response) {
    keepBody = response.status == 200 || response.status == 206;
    answerStatus = response.status;
    if (response.status == 206) {
      // Only the continuation of what is kept may be appended.
      const std::string* range = http::FindHeader(response.headers, "Content-Range");
      if (const long long start = ContentRangeStart(range);
          start != static_cast<long long>(offset)) {
        keepBody = false;
        refused = L"The answer for " + DecodeLossy(path) + L" starts at byte " +
                  (start < 0 ? L"\"" + DecodeLossy(range ? range->substr(0, 60) : "") + L"\""
                             : std::to_wstring(start)) +
                  L", not at byte " + std::to_wstring(offset) + L" (Content-Range)";
        return false;
      }
    }
    if (response.status == 200 && ranged && offset > 0) {
      // The whole file came instead of the rest: it starts over.
      if (::ftruncate(file.Get(), 0) != 0 || ::lseek(file.Get(), 0, SEEK_SET) != 0) {
        diskFailed = true;
        diskError = errno;
        return false;
      }
      trailing.Drain();
      sha.Reset();
      offset = 0;
    }
    if (keepBody) {
      stored = offset;
      const std::uint64_t announced = AnnouncedLength(response.headers);
      if (bounds.document) {
        bound = *bounds.document;
        expected = announced != kNoLength ? offset + announced : kNoLength;
        if (offset > bound || (announced != kNoLength && announced > bound - offset)) {
          tooLarge = documentTooLarge();
          return false;
        }
        return !stopped();
      }
      // The file's whole length as this answer gives it: a 200's length, a 206's total.
      std::uint64_t whole = response.status == 200 ? announced : kNoLength;
      if (response.status == 206) {
        whole = ContentRangeTotal(http::FindHeader(response.headers, "Content-Range"));
        if (whole == kNoLength && announced != kNoLength) whole = offset + announced;
      }
      if (bounds.head && whole != kNoLength && whole != *bounds.head) {
        tooLarge = L"The file " + DecodeLossy(path) + L" was announced with " +
                   std::to_wstring(*bounds.head) + L" bytes, but its answer has " +
                   std::to_wstring(whole) + L" bytes";
        return false;
      }
      if (response.status == 206 && announced != kNoLength && whole != kNoLength &&
          announced != whole - std::min(whole, offset)) {
        tooLarge = L"The rest of " + DecodeLossy(path) + L" from byte " + std::to_wstring(offset) +
                   L" of " + std::to_wstring(whole) + L" was announced with " +
                   std::to_wstring(announced) + L" bytes";
        return false;
      }
      expected = whole != kNoLength ? whole : bounds.head.value_or(kNoLength);
      if (whole != kNoLength) {
        bound = whole;
        boundText = L"its announced length of " + std::to_wstring(whole) + L" bytes";
      } else if (bounds.head) {
        bound = *bounds.head;
        boundText = L"its announced length of " + std::to_wstring(bound) + L" bytes";
      } else {
        bound = UnannouncedBound(bounds.configured);
        boundText = std::to_wstring(bound) + L" bytes (the bound of a file without a length)";
      }
      // What the folder can still take besides the kept bytes, with its last 64 MiB left free.
      const std::string where = folder.empty() ? "." : folder;
      const std::optional<std::uint64_t> free =
          free_space ? free_space(where) : FolderFreeSpace(where);
      if (free) {
        const std::uint64_t room = *free > kKeptFree ? *free - kKeptFree : 0;
        const std::uint64_t rest = bound - std::min(bound, offset);
        // However small or large the file, one cause: its folder has no room for it.
        if ((room == 0 && rest > 0) || (whole != kNoLength && rest > room)) {
          folderFull = L"the folder " + DecodeLossy(where) + L" is full (" +
                       std::to_wstring(*free) + L" bytes free, of which 64 MiB stay free)";
          tooLarge = L"The file " + DecodeLossy(path) + L" cannot be downloaded: " + folderFull;
          return false;
        }
        if (rest > room) {
          bound = offset + room;
          boundText = L"the free space of its folder (" + std::to_wstring(*free) +
                      L" bytes, of which 64 MiB stay free)";
        }
      }
      if (offset > bound) {
        tooLarge = L"The kept part of " + DecodeLossy(path) + L" (" + std::to_wstring(offset) +
                   L" bytes) is larger than " + boundText;
        return false;
      }
    }
    return !stopped();
  };
  request.on_content = [&](const char* data, std::size_t size) {
    if (keepBody) {
      if (size > bound - stored) {
        tooLarge = bounds.document
                       ? documentTooLarge()
                       : L"The answer for " + DecodeLossy(path) + L" runs past " + boundText +
                             L" (" + std::to_wstring(stored + size) + L" bytes received)";
        return false;
      }
      stored += size;
      // Written in whole blocks, so that no more than the one block is ever held.
      while (size > 0) {
        const std::size_t taken = std::min(size, kWriteBlock - used);
        std::memcpy(block.get() + used, data, taken);
        used += taken;
        trailing.Filled(taken);
        data += taken;
        size -= taken;
        if (used == kWriteBlock && !flush()) return false;
      }
    } else {
      if (errorBody.size() < kShownBodyBytes) {
        errorBody.append(data, std::min(size, kShownBodyBytes - errorBody.size()));
      }
      // Nobody keeps the rest: at most 64 KiB of it is read, then the connection is closed.
      errorRead += size;
      if (errorRead > kShownErrorBodyRead) {
        errorCut = answerStatus;
        return false;
      }
    }
    return !stopped();
  };
  std::int32_t lastPercent = -1;
  request.on_progress = [&](std::uint64_t received, std::uint64_t total) {
    if (total != 0) {
      const auto percent = static_cast<std::int32_t>(received * 100 / total);
      if (percent != lastPercent && progress != nullptr && *progress) {
        (*progress)(path, received, total);
      }
      lastPercent = percent;
    }
    return !stopped();
  };

  http::Result result = client.Send(request);
  if (errorCut != 0 && !result.response) {
    // The answer was the error its status says; only its body was cut short.
    result = http::Result{};
    result.response.emplace();
    result.response->status = errorCut;
  }
  if (!refused.empty()) {
    LogFormatted(GenericLogLevel::kError, kDownloadDataScope, L"Error downloading %1%%2%: %3%",
                 ShownAddress(base), DecodeLossy(path), refused);
    outcome.error = static_cast<int>(http::ErrorCode::kCanceled);
    outcome.detail = refused;
    outcome.cause = refused;
    return outcome;
  }
  if (!tooLarge.empty()) {
    // Nothing of an answer that passed its bound stays: not even the bytes kept before it.
    file = FileDescriptor();
    Helper::FileRemove(temporary);
    LogFormatted(GenericLogLevel::kError, kDownloadDataScope, L"Error downloading %1%%2%: %3%",
                 ShownAddress(base), DecodeLossy(path), tooLarge);
    outcome.error = static_cast<int>(http::ErrorCode::kTooLarge);
    outcome.detail = tooLarge;
    outcome.cause = folderFull.empty() ? tooLarge : folderFull;
    return outcome;
  }
  // Bytes that arrived in order before a failure are kept, so the next attempt resumes after them.
  if (keepBody) flush();
  if (diskFailed) {
    LogFormatted(GenericLogLevel::kError, kDownloadDataScope,
                 L"Can't write temp file %1%: (%2%) %3%", DecodeLossy(temporary), diskError,
                 SystemText(diskError));
    outcome.error = kWriteFailed;
    outcome.cause = L"its temporary file cannot be written: " + ErrorReasonText(diskError);
    return outcome;
  }
  const bool cutShort = keepBody && result.response && result.error == 0 &&
                        expected != kNoLength && stored < expected;
  if (cutShort) {
    // Its framing ended, but before the length announced: a cut like any other, resumed.
    result.response.reset();
    result.error = static_cast<int>(http::ErrorCode::kConnectionClosed);
    result.short_end = http::ShortEnd::kBeforeAnnouncedLength;
  }
  if (!result.response) {
    if (keepBody && result.error == static_cast<int>(http::ErrorCode::kConnectionClosed)) {
      // The short body is named, so that a run whose every answer is cut says so.
      result.detail = http::ShortBodyText(
          result, stored, expected != kNoLength ? std::optional(expected) : std::nullopt,
          bounds.head.has_value());
    }
    LogFormatted(GenericLogLevel::kError, kDownloadDataScope, L"Error downloading %1%%2%: %3%",
                 ShownAddress(base), DecodeLossy(path), HttpErrorText(result, errorBody));
    outcome.error = result.error;
    outcome.detail = result.detail;
    outcome.cause = FailedAnswerText(result);
    return outcome;
  }
  const http::Response& response = *result.response;
  LogFormatted(GenericLogLevel::kInfo, kDownloadDataScope, L"Status: %1%", response.status);
  if (!response.location.empty()) {
    LogFormatted(GenericLogLevel::kInfo, kDownloadDataScope, L"Location: %1%",
                 ShownAddress(response.location));
  }
  if (result.error != 0 || !IsAccepted(response.status)) {
    LogFormatted(GenericLogLevel::kError, kDownloadDataScope, L"Error downloading %1%%2%: %3%",
                 ShownAddress(base), DecodeLossy(path), HttpErrorText(result, errorBody));
    outcome.error = result.error;
    outcome.cause = FailedAnswerText(result);
    return outcome;
  }
  if (response.status == 416) {
    // "Nothing left to send": true only when what is kept is the whole file.
    http::Request head;
    head.method = "HEAD";
    head.path = path;
    head.small_document = true;
    const http::Result size = client.Send(head);
    const std::string* length = size.response && size.response->status == 200
                                    ? http::FindHeader(size.response->headers, "Content-Length")
                                    : nullptr;
    const std::optional<std::int64_t> expected =
        length ? ParseContentLength(*length) : std::optional<std::int64_t>();
    if (!expected || static_cast<std::uint64_t>(*expected) != offset) {
      LogFormatted(GenericLogLevel::kError, kDownloadDataScope,
                   L"Temp file %1% holds %2% bytes, not the file's length: removed",
                   DecodeLossy(temporary), offset);
      file = FileDescriptor();
      Helper::FileRemove(temporary);
      outcome.error = 0;
      outcome.cause = L"its kept part is not the whole file";
      return outcome;
    }
  }
  file = FileDescriptor();
  trailing.Drain();
  outcome.success = true;
  outcome.path = temporary;
  outcome.sha256 = sha.FinalHex();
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

  for (int attempt = 1; attempt <= 3; ++attempt) {
    LogFormatted(GenericLogLevel::kInfo, kDownloadFileScope, L"Start download %1%%2%; Attempt #%3%",
                 ShownAddress(base8), path, attempt);
    enum class Next { kRetry, kTrue, kFalse } next = Next::kFalse;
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
          next = Next::kFalse;
          return;
        }
        next = Next::kRetry;
        return;
      }
      // What is verified is what is put in place: the temporary is held open from here, hashed
      // through that descriptor, and renamed only while its name leads to the file hashed and
      // the file is as it was then.
      const OpenedForReading held = OpenForReading(data.path, LastLink::Refuse);
      if (held.status != OpenStatus::Opened) {
        LogFormatted(GenericLogLevel::kError, kDownloadFileScope,
                     L"Downloaded tmp file not saved: %1%", held.reason);
        cause = L"its temporary file is not there: " + held.reason;
        next = Next::kRetry;
        return;
      }
      const int fd = held.descriptor.Get();
      struct stat atOpen {};
      ::fstat(fd, &atOpen);
      // The file as it is now against the file that was opened, hashed and verified.
      const auto changed = [&]() -> std::optional<std::wstring> {
        struct stat now {};
        if (::fstat(fd, &now) != 0) return SystemText(errno);
        if (now.st_size != atOpen.st_size) {
          return Format(L"it changed from %1% to %2% bytes after it was hashed",
                        static_cast<std::uint64_t>(atOpen.st_size),
                        static_cast<std::uint64_t>(now.st_size));
        }
        if (now.st_mtim.tv_sec != atOpen.st_mtim.tv_sec ||
            now.st_mtim.tv_nsec != atOpen.st_mtim.tv_nsec) {
          return std::wstring(L"it was written after it was hashed");
        }
        return std::nullopt;
      };
      const auto refuse = [&](const std::wstring& why) {
        LogFormatted(GenericLogLevel::kError, kDownloadFileScope,
                     L"Downloaded tmp file %1% is not used: %2%: file removed",
                     DecodeLossy(data.path), why);
        cause = L"its temporary file is not used: " + why;
        Helper::FileRemove(data.path);
        next = Next::kRetry;
      };
      if (const std::uint64_t bound = LocalBound(bounds); held.size > bound) {
        refuse(
            Format(L"it holds %1% bytes, more than the %2% the file can have", held.size, bound));
        return;
      }
      if (verification_seam) verification_seam(data.path, false);
      if (verify) {
        std::string hashed;
        if (!DigestDescriptor(fd, HashType::SHA256, hashed, held.size)) {
          refuse(Format(L"it grew past its %1% bytes while it was hashed", held.size));
          return;
        }
        if (hashed != data.sha256) {
          refuse(L"its bytes are not those received");
          return;
        }
        if (const auto change = changed()) {
          refuse(*change);
          return;
        }
        std::wstring hashFailure;
        const CheckHashResult check =
            CheckHashWith(base8, path8, data.path, hashed, &hashFailure, held.size, fd);
        if (check == CheckHashResult::HashDownloadFailed) {
          LogFormatted(GenericLogLevel::kError, kDownloadFileScope,
                       L"Hash of %1% could not be downloaded: the file is not used yet",
                       DecodeLossy(data.path));
          cause = L"its hash could not be downloaded: " + InSentence(hashFailure);
          unchecked = data.path;
          next = Next::kRetry;
          return;
        }
        if (check != CheckHashResult::Match) {
          cause = HashCheckFailure(check);
          LogFormatted(GenericLogLevel::kError, kDownloadFileScope,
                       L"Hash check of %1% failed: %2%; file removed", DecodeLossy(data.path),
                       cause);
          Helper::FileRemove(data.path);
          next = Next::kFalse;
          return;
        }
      }
      if (verification_seam) verification_seam(data.path, true);
      // A rename into place is a commit of the run: none once a stop is ending it.
      std::optional<std::wstring> refusal;
      const int renamed = [&] {
        const CommitPoint commit;
        struct stat named {};
        if (::lstat(data.path.c_str(), &named) != 0 || named.st_dev != atOpen.st_dev ||
            named.st_ino != atOpen.st_ino) {
          refusal = L"another file took its name after it was hashed";
          return 0;
        }
        if ((refusal = changed())) return 0;
        if (::rename(data.path.c_str(), target.c_str()) != 0) return errno;
        // A writer that held the file open may still have written between the check and the
        // rename: what it wrote is taken out of place before anything uses it.
        if ((refusal = changed())) {
          struct stat placed {};
          if (::lstat(target.c_str(), &placed) == 0 && placed.st_dev == atOpen.st_dev &&
              placed.st_ino == atOpen.st_ino) {
            ::unlink(target.c_str());
          }
        }
        return 0;
      }();
      if (refusal) {
        refuse(*refusal);
        return;
      }
      if (renamed != 0) {
        const int error = renamed;
        cause = L"it cannot be put in place: " + ErrorReasonText(error);
        LogFormatted(GenericLogLevel::kError, kDownloadFileScope,
                     L"Can't rename downloaded tmp file: (%1%) %2%", error, SystemText(error));
        next = Next::kFalse;
        return;
      }
      LogFormatted(GenericLogLevel::kInfo, kDownloadFileScope,
                   L"File downloaded successfully at %1%, and moved to %2%", DecodeLossy(data.path),
                   destination);
      next = Next::kTrue;
    });
    if (next == Next::kTrue && guarded) return true;
    // Whatever ended the attempts, the last record names the file's address and the cause.
    if (!guarded) cause = L"an unexpected failure (see the log)";
    if (!guarded || next == Next::kFalse) break;
  }
  if (!unchecked.empty()) Helper::FileRemove(unchecked);
  Log(GenericLogLevel::kError,
      L"[DownloadFile] " +
          FailureText(L"File download at address %1%%2% failed: %3%", ShownAddress(base8), path,
                      cause.empty() ? std::wstring(L"no attempt succeeded") : cause),
      kDownloadFileScope);
  return false;
}

std::optional<std::int64_t> DownloadManager::ContentLength(const std::wstring& base,
                                                           const std::wstring& path) {
  LogFormatted(GenericLogLevel::kInfo, kContentLengthScope, L"Start content len retrieval of %1%",
               path);
  http::Client client = MakeClient(ToUtf8(base));
  http::Request request;
  request.method = "HEAD";
  request.path = ToUtf8(path);
  request.small_document = true;
  request.on_response = [&](const http::Response&) { return !stop.IsStopRequested(); };
  const http::Result result = client.Send(request);
  if (!result.response) {
    LogFormatted(GenericLogLevel::kError, kContentLengthScope,
                 L"Failed to retrieve file size of %1%%2%: %3%", ShownAddress(ToUtf8(base)), path,
                 HttpErrorText(result, std::string()));
    return std::nullopt;
  }
  // Only the file's own answer tells its length: an error page's length is not the file's.
  if (result.response->status != 200) {
    LogFormatted(GenericLogLevel::kError, kContentLengthScope,
                 L"Failed to retrieve file size of %1%: http status %2%", path,
                 result.response->status);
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
    LogFormatted(GenericLogLevel::kError, kContentLengthScope,
                 L"Failed to retrieve file size of %1%: invalid Content-Length '%2%'", path,
                 DecodeLossy(*length));
    return std::nullopt;
  }
  LogFormatted(GenericLogLevel::kInfo, kContentLengthScope,
               L"File: %1%, size (Content-Length): %2%", path, DecodeLossy(*length));
  std::lock_guard lock(headMutex_);
  headLengths_[{ToUtf8(base), ToUtf8(path)}] = static_cast<std::uint64_t>(*value);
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
