// The published-hash check: a file's digest against the ".sha256" (else ".md5") side file that
// the update server publishes beside it.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <optional>

#include "appcore/framework/generic_log.h"
#include "core/log/log_line.h"
#include "core/runtime/checked_file.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/failure_text.h"
#include "installer/stages/download_manager.h"
#include "installer/stages/file_digest.h"
#include "installer/stages/log_text.h"
#include "installer/stages/server_texts.h"

namespace quor::shared::setup::web {

namespace {

using appcore::generic::logging::GenericLogLevel;
using appcore::generic::logging::Log;
using appcore::generic::logging::LogFormatted;

constexpr const char* kCheckHashScope = "DownloadManager::CheckHash";
constexpr const char* kAttemptScope = "(anonymous class)::operator()";
constexpr const char* kHashScope = "(anonymous namespace)::hash";
// A side file holds a digest and a name; anything longer is not one.
constexpr std::size_t kMaxSideFile = 64 * 1024;
// The most of a side file that is not a digest which its refusal shows, in characters.
constexpr std::size_t kShownSideFile = 40;

// Whether a side file's digest is one of its kind: hexadecimal digits, 64 of them for SHA-256,
// 32 for MD5, in either case (sha256sum --check takes both).
bool IsDigest(const std::string& text, HashType type) {
  return text.size() == (type == HashType::SHA256 ? 64u : 32u) &&
         text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// What a side file held, as a line may show it: its first characters, control bytes escaped
// ("\n", "\x1b"), quotes and backslashes too, and "…" when there was more.
std::wstring ShownSideFile(std::string_view body) {
  const std::string_view head = body.substr(0, 4 * kShownSideFile);
  std::wstring shown;
  for (const wchar_t c : DecodeLossy(quor::log::EscapeControls(head))) {
    if (c == L'"') shown += L'\\';
    shown += c;
  }
  if (shown.size() > kShownSideFile || head.size() < body.size()) {
    shown.resize(std::min(shown.size(), kShownSideFile));
    shown += L'\u2026';
  }
  return shown;
}

// Why a side file that answered is no digest: named by its address, with what it held.
std::wstring NotADigestText(const std::wstring& address, HashType type, const std::string& body) {
  if (body.empty()) return FailureText(L"its hash file %1% is empty", address);
  return FailureText(L"its hash file %1% holds no %2% digest: it reads \"%3%\"", address,
                     type == HashType::SHA256 ? L"SHA-256" : L"MD5", ShownSideFile(body));
}

// GET of a side file into `body`, which holds no more than kMaxSideFile bytes: a longer one is
// refused as too large, which no further attempt mends.
http::Result GetSideFile(const http::Client& client, const std::string& path, const StopToken& stop,
                         std::string& body) {
  http::Request request;
  request.path = path;
  request.small_document = true;
  request.on_response = [&](const http::Response&) { return !stop.IsStopRequested(); };
  request.on_content = [&](const char* data, std::size_t size) {
    body.append(data, size);
    return body.size() <= kMaxSideFile && !stop.IsStopRequested();
  };
  http::Result result = client.Send(request);
  if (body.size() > kMaxSideFile && !stop.IsStopRequested()) {
    result.response.reset();
    result.error = static_cast<int>(http::ErrorCode::kTooLarge);
    result.detail = FailureText(L"the side file is larger than %1% bytes", kMaxSideFile);
  }
  return result;
}

// A side file's verdict before any digest is compared: the server publishes none (HashNotFound),
// it could not be had (HashDownloadFailed, or Refused when no attempt mends that), or it holds no
// digest of its kind (NotADigest); nothing when `digest` holds one. `failure` says why.
std::optional<CheckHashResult> SideFileVerdict(const http::Result& answer, const std::string& body,
                                               HashType type, const std::wstring& address,
                                               std::string& digest, std::wstring& failure) {
  if (!answer.response) {
    Log(GenericLogLevel::kInfo, L"Download hash file - failed, status: " + http::ErrorText(answer),
        kAttemptScope);
    failure = FailedAnswerText(answer);
    return http::IsNonRetryable(answer.error) ? CheckHashResult::Refused
                                              : CheckHashResult::HashDownloadFailed;
  }
  const int code = answer.response->status;
  // Only the server's word that there is no such file lets a weaker digest decide: a server
  // error or a broken answer would otherwise turn the check into MD5 at an attacker's wish.
  if (answer.error == 0 && code == 404) {
    Log(GenericLogLevel::kInfo, L"Hash not found, skip check hash", kAttemptScope);
    return CheckHashResult::HashNotFound;
  }
  if (answer.error != 0 || (code != 200 && code != 206 && code != 416)) {
    LogFormatted(GenericLogLevel::kInfo, kAttemptScope,
                 L"Download hash file - failed, status: %1%, %2%", code,
                 answer.error != 0 ? http::ErrorText(answer) : FailedAnswerText(answer));
    failure = FailedAnswerText(answer);
    return CheckHashResult::HashDownloadFailed;
  }
  digest = SideFileDigest(body);
  LogFormatted(GenericLogLevel::kInfo, kAttemptScope, L"Remote hash: %1%", DecodeLossy(digest));
  // Only a digest can tell that the file is not the one published.
  if (!IsDigest(digest, type)) {
    failure = NotADigestText(address, type, body);
    Log(GenericLogLevel::kInfo, failure, kAttemptScope);
    return CheckHashResult::NotADigest;
  }
  return std::nullopt;
}

}  // namespace

std::string SideFileDigest(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                           text.back() == '\v' || text.back() == '\f' || text.back() == '\r')) {
    text.pop_back();
  }
  const std::size_t space = text.find(' ');
  if (space != std::string::npos) text.resize(space);
  return text;
}

CheckHashResult DownloadManager::CheckHash(const std::string& base, const std::string& path,
                                           const std::string& local, std::uint64_t bound) {
  return CheckHashWith(base, path, local, std::string(), nullptr, bound);
}

CheckHashResult DownloadManager::CheckHashWith(const std::string& base, const std::string& path,
                                               const std::string& local, const std::string& sha256,
                                               std::wstring* failure, std::uint64_t bound,
                                               int held) {
  struct stat status {};
  if (::lstat(local.c_str(), &status) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      throw std::system_error(errno, std::generic_category(), "status of " + local);
    }
    LogFormatted(GenericLogLevel::kInfo, kCheckHashScope,
                 L"File has not been downloaded yet, skip CheckHash %1%", DecodeLossy(local));
    return CheckHashResult::NotDownloaded;
  }
  // Only a file the download put there is hashed: anything else at the name (a FIFO, a device,
  // a link) is as good as missing, and the download's rename replaces the entry itself.
  if (!S_ISREG(status.st_mode)) {
    LogFormatted(GenericLogLevel::kInfo, kCheckHashScope,
                 L"%1% is not a regular file (%2%): it is downloaded again", DecodeLossy(local),
                 FileKindName(status.st_mode));
    return CheckHashResult::NotDownloaded;
  }
  // Nor is a file larger than the file can be: it is not read (the digest checks its descriptor
  // again), and the download replaces it.
  if (static_cast<std::uint64_t>(status.st_size) > bound) {
    LogFormatted(GenericLogLevel::kInfo, kCheckHashScope,
                 L"%1% holds %2% bytes, more than the %3% the file can have: it is downloaded "
                 L"again",
                 DecodeLossy(local), static_cast<std::uint64_t>(status.st_size), bound);
    return CheckHashResult::NotDownloaded;
  }

  const auto attempt = [&](HashType type, const char* extension) {
    CheckHashResult result = CheckHashResult::HashDownloadFailed;
    try {
      LogFormatted(GenericLogLevel::kInfo, kAttemptScope, L"Download hash file: %1%%2%",
                   DecodeLossy(path), DecodeLossy(extension));
      std::string body;
      const http::Result answer = GetSideFile(MakeClient(base), path + extension, stop, body);
      std::string remote;
      std::wstring why;
      if (const std::optional<CheckHashResult> verdict =
              SideFileVerdict(answer, body, type,
                              ShownAddress(base) + DecodeLossy(path + extension), remote, why)) {
        if (failure != nullptr) *failure = why;
        return *verdict;
      }
      std::string digest;
      if (type == HashType::SHA256 && !sha256.empty()) {
        digest = sha256;  // computed while the file was written
      } else if (held >= 0 ? !DigestDescriptor(held, type, digest, bound)
                           : !DigestFile(local, type, digest, bound)) {
        Log(GenericLogLevel::kInfo, L"Can't open hash file", kHashScope);
        return CheckHashResult::NotDownloaded;
      }
      LogFormatted(GenericLogLevel::kInfo, kAttemptScope,
                   L"Local file path - %1%, type - %2%, local hash - %3%", DecodeLossy(local),
                   static_cast<int>(type), DecodeLossy(digest));
      result = Lower(remote) == digest ? CheckHashResult::Match : CheckHashResult::Mismatch;
    } catch (const quor::Exception& error) {
      LogFormatted(GenericLogLevel::kError, kAttemptScope, L"Failed due to exception: %1%",
                   error.Details());
      if (failure != nullptr) *failure = error.Details();
    } catch (const std::exception& error) {
      LogFormatted(GenericLogLevel::kError, kAttemptScope, L"Failed due to exception: %1%",
                   DecodeLossy(error.what()));
      if (failure != nullptr) *failure = DecodeLossy(error.what());
    } catch (...) {
      Log(GenericLogLevel::kError, L"Unknown failure", kAttemptScope);
      if (failure != nullptr) *failure = FailureText(L"an unknown failure");
    }
    return result;
  };

  // SHA-256 decides; MD5 is asked only when the server answers that it publishes no SHA-256.
  const CheckHashResult strong = attempt(HashType::SHA256, ".sha256");
  if (strong != CheckHashResult::HashNotFound) return strong;
  return attempt(HashType::MD5, ".md5");
}

}  // namespace quor::shared::setup::web
