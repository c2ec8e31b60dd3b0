// The installer's client of the update server: downloads that resume and check published hashes,
// file sizes by HEAD, small documents into memory, and the proxy these go through.
//   DownloadManager manager;
//   if (manager.DownloadFile(L"https://updates.example", L"/app/1.0/app.deb", L"/tmp/x/app.deb",
//                            {}, nullptr, kVerifyHash)) ...
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/runtime/stop_token.h"
#include "installer/stages/http_client.h"

namespace quor::communication {
struct InternetProxy;
}

namespace quor::shared::setup::web {

struct ProxySettings {
  std::int32_t type = 0;  // 0: no proxy; 1: the HTTP proxy below
  std::string address = "10.0.0.1";
  std::int32_t port = 3128;
  bool use_auth = false;
  std::string login;
  std::string pass;
  // Set when the proxy given cannot be used as an HTTP proxy (a SOCKS5 proxy without a bridge,
  // an unknown scheme, an unreadable address): every request then fails with this text.
  std::wstring refusal;
  // The bridge whose local URL stands above, kept running while these settings are in use.
  std::shared_ptr<void> bridge;
};

// Makes a client for the base address ("https://host[:port]") with the proxy of the settings; a
// base that is no such address fails each request with its cause (http::Client).
http::Client MakeUpdateHttpClient(const std::string& base, const ProxySettings& settings,
                                  const http::Timeouts& timeouts = {});

// "HTTP status 404", "HTTP 206: Connection closed by server", "msg: Could not establish
// connection (OS error: 111)", ...,
// then ", response: " and the body's first 2048 bytes when the body is not empty.
std::wstring HttpErrorText(const http::Result& result, const std::string& body);

// The cause a failed exchange gives a run's error line: the client's error, or "HTTP status N"
// for an answer that came with a status it did not want, naming the server that answered after a
// redirect (http::StatusText).
std::wstring FailedAnswerText(const http::Result& result);

enum class HashType : std::int32_t { MD5 = 0, SHA256 = 1 };

enum class CheckHashResult : std::int32_t {
  NotDownloaded = 0,
  HashNotFound = 1,
  HashDownloadFailed = 2,
  Mismatch = 3,
  Match = 4,
  // The side file answered, but what it holds is no digest of its kind: it says nothing of the
  // file.
  NotADigest = 5,
  // The side file could not be had for a cause no further attempt mends (it is larger than
  // 64 KiB, its redirects loop or lead nowhere): the download ends.
  Refused = 6,
};

struct DownloadDataResult {
  bool success = false;
  std::string path;     // the temporary file, on success
  int error = 0;        // an http::ErrorCode value, or 5 when the temporary file could not be had
  std::wstring detail;  // the refusal's own text, when the client gave one
  std::wstring cause;   // why it failed, in words
  // The SHA-256 of the whole temporary file, computed while it was written.
  std::string sha256;
};

// (path the download was called with, bytes received in this answer, its announced length).
using DownloadProgress = std::function<bool(const std::string&, std::uint64_t, std::uint64_t)>;

// The flag of DownloadFile that checks the published hash before and after the transfer.
inline constexpr std::uint32_t kVerifyHash = 4;
// The flag of DownloadFile for a small document (a versions file, a configuration): it may hold
// no more than the manager's `document_limit`.
inline constexpr std::uint32_t kSmallDocument = 8;

// A bridge that carries HTTP proxy requests to a SOCKS5 proxy: given the proxy, it answers the
// local http URL and credentials of a bridge to it, or nothing when it cannot make one.
struct BridgeEndpoint {
  std::wstring url;  // "http://127.0.0.1:<port>"
  std::wstring login;
  std::wstring password;
  // Owns the bridge: it runs as long as someone holds this.
  std::shared_ptr<void> keeper;
};
using Socks5BridgeFactory =
    std::function<std::optional<BridgeEndpoint>(const communication::InternetProxy&)>;
// Registers the bridge factory used by SetProxySettings; returns the previous one. An empty
// factory means SOCKS5 proxies cannot be used.
Socks5BridgeFactory SetSocks5BridgeFactory(Socks5BridgeFactory factory);

// The run's client of the update server. Every operation makes its own client, so a change of
// proxy takes effect with the next operation; none may run while SetProxySettings does.
class DownloadManager {
 public:
  // An http URL (or "host:port") becomes the HTTP proxy; SOCKS5, another scheme or an address
  // that does not parse goes through the registered bridge, else every request fails. `bridge`,
  // when given, is the run's own bridge that the http URL leads to (one the caller made): it is
  // kept as the one the registered factory makes is, so its refusals are told as the SOCKS5
  // proxy's. Logs the settings with the password as "HIDDEN".
  void SetProxySettings(const communication::InternetProxy& proxy,
                        std::shared_ptr<void> bridge = nullptr);

  // Up to kAttempts attempts into a temporary file beside the destination, moved into place
  // when done. With kVerifyHash a matching destination is kept without a transfer, a kept
  // temporary file of an earlier call is resumed, and the new file is moved into place only when
  // its published hash matches (else it is deleted); a hash that could not be had, or a side file
  // that holds no digest, is asked again by the next attempt. Without it, an earlier call's
  // temporary file is discarded and only the call's own attempts resume each other.
  // Bounds: with kSmallDocument the file holds at most `document_limit` bytes. A package holds
  // no more than its GET answer's length, else the length that ContentLength had from HEAD for
  // it, else four times `configuredSize` (at least 64 MiB, at most what 64 bits hold); an answer
  // whose whole length (a 200's Content-Length, a 206's Content-Range total) differs from HEAD's is
  // refused at its head. Whatever the bound, the last 64 MiB of the folder's free space stay free.
  // A bound passed ends the call at once (kTooLarge, never retried) and removes what arrived.
  bool DownloadFile(const std::wstring& base, const std::wstring& path,
                    const std::wstring& destination, StopToken stop,
                    const DownloadProgress* progress, std::uint32_t flags,
                    std::uint64_t configuredSize = 0);
  // One attempt, resuming a temporary file that is there; bounded as a package is.
  DownloadDataResult DownloadData(const std::string& base, const std::string& path,
                                  const std::string& destination, StopToken stop,
                                  const DownloadProgress* progress);
  // The length that a 200 answer to HEAD names, kept as the bound of the file's later download;
  // kNoAnnouncedLength for a 200 without Content-Length; nothing for anything else, after the
  // one line a failed DownloadFile ends with. A HEAD cut, reset or timed out is asked again as a
  // download's transfer is, up to kAttempts times.
  std::optional<std::int64_t> ContentLength(const std::wstring& base, const std::wstring& path);
  static constexpr std::int64_t kNoAnnouncedLength = -1;
  // The attempts of every request of a download, one right after the other.
  static constexpr int kAttempts = 3;
  // The body of a GET answered 200 to 398 (redirects followed), or nothing; also nothing for a
  // body larger than `document_limit`, which is not read past the limit.
  std::optional<std::string> Fetch(const std::string& base, const std::string& path);
  std::optional<std::string> Fetch(const std::wstring& base, const std::wstring& path);
  // The local file against the ".sha256" side file, or ".md5" when there is no ".sha256". A
  // local file larger than `bound` is not the file: it counts as not downloaded, unread. A side
  // file decides only with a digest of its kind (64 or 32 hexadecimal digits, in either case,
  // before a blank or the end); anything else it holds is NotADigest.
  CheckHashResult CheckHash(const std::string& base, const std::string& path,
                            const std::string& local, std::uint64_t bound = ~std::uint64_t{0});

  // The proxy settings in force (a copy). Safe from any thread: the window changes the proxy on
  // the logic thread while the worker downloads.
  ProxySettings Settings() const;
  // The run's stop: every request of this manager ends (code 7) once it is requested.
  StopToken stop;
  // The client's time-outs; tests shorten them.
  http::Timeouts timeouts;
  // The largest small document (Fetch, DownloadFile with kSmallDocument): versions, rules,
  // changelogs, folder indexes and configuration files are far smaller.
  std::uint64_t document_limit = kDocumentLimit;
  static constexpr std::uint64_t kDocumentLimit = 16 * 1024 * 1024;
  // The free space a download never takes, and the least bound of a file without a length.
  static constexpr std::uint64_t kKeptFree = 64ull * 1024 * 1024;
  static constexpr std::uint64_t kUnannouncedMinimum = 64ull * 1024 * 1024;
  // The free space of a download's folder, which bounds a package; tests put a smaller one in.
  std::function<std::optional<std::uint64_t>(const std::string& folder)> free_space;
  // A seam for tests: called with a download's temporary once it is held open for verification
  // (`hashed` false) and once it is verified (true), before the rename into place.
  std::function<void(const std::string& temporary, bool hashed)> verification_seam;

 private:
  // CheckHash for a file whose SHA-256 is known already (empty when it is not). `failure`, when
  // given, receives why a side file could not be had or is no digest. `held`, when given, is the file's open
  // descriptor: any other digest is read through it, never by the name.
  CheckHashResult CheckHashWith(const std::string& base, const std::string& path,
                                const std::string& local, const std::string& sha256,
                                std::wstring* failure = nullptr,
                                std::uint64_t bound = ~std::uint64_t{0}, int held = -1);
  // What bounds one file: a small document's limit, or a package's HEAD length and configured
  // size.
  struct Bounds {
    std::optional<std::uint64_t> document;
    std::optional<std::uint64_t> head;
    std::uint64_t configured = 0;
  };
  // The most a local file at a download's name, or its kept temporary, can hold and still be that
  // file: a small document's limit, the length HEAD announced, else the bound of a file without
  // a length from its configured size; nothing bounds a file of which nothing is known.
  static std::uint64_t LocalBound(const Bounds& bounds);
  // Four times the configured size, and at least kUnannouncedMinimum.
  static std::uint64_t UnannouncedBound(std::uint64_t configured);
  // DownloadData; `resumeLeftover` keeps a temporary file of an earlier call.
  DownloadDataResult Transfer(const std::string& base, const std::string& path,
                              const std::string& destination, const StopToken& stop,
                              const DownloadProgress* progress, bool resumeLeftover,
                              const Bounds& bounds);
  // What became of a finished transfer: put in place (kDone), worth another attempt (kRetry;
  // `unchecked` is a complete file whose published hash could not be had), or refused (kFail).
  struct Placement {
    enum class Next { kRetry, kDone, kFail } next = Next::kFail;
    std::wstring cause;  // why it is not in place, in the run's language
    std::string unchecked;
  };
  // Verifies a finished transfer's temporary file (its size; with `verify` its bytes and its
  // published hash) and renames it to `target`, only while it is the file verified.
  Placement Place(const std::string& base, const std::string& path, const DownloadDataResult& data,
                  const std::string& target, const std::wstring& destination, bool verify,
                  const Bounds& bounds);
  // HEAD for the file, asked again after a cut, a reset or a timeout as a transfer is.
  http::Result Head(const std::string& base, const std::string& path) const;
  // The length HEAD announced for a file, when ContentLength asked.
  std::optional<std::uint64_t> HeadLength(const std::string& base, const std::string& path) const;
  http::Client MakeClient(const std::string& base) const;

  mutable std::mutex settingsMutex_;
  ProxySettings settings_;
  // Lengths from HEAD by base and path, kept for the downloads that follow.
  mutable std::mutex headMutex_;
  std::map<std::pair<std::string, std::string>, std::uint64_t> headLengths_;
};

// The temporary file's name for a base and path: MurmurHash3 of the UTF-8 base and path.
std::string TemporaryFileName(const std::string& base, const std::string& path);
// The bytes this user may still write in the folder (the figure the disk-space check uses);
// nothing when the file system does not tell.
std::optional<std::uint64_t> FolderFreeSpace(const std::string& folder);
// "16 MiB" for a whole number of MiB, else "<n> bytes": how a size bound is shown.
std::wstring SizeText(std::uint64_t bytes);

}  // namespace quor::shared::setup::web
