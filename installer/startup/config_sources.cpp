// The configuration's sources (a named file or https URL, the executable's ".config" section) and
// the resource manager that asks its lookups in turn.
#include "installer/startup/config_sources.h"

#include <fcntl.h>
#include <libgen.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>
#include <system_error>

#include "appcore/framework/generic_log.h"
#include "core/config/mask_secrets.h"
#include "core/runtime/checked_file.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/failure_text.h"
#include "core/text/format.h"
#include "installer/startup/installer_paths.h"

namespace quor::shared::setup::web {

namespace {

using appcore::generic::logging::GenericLogLevel;
using appcore::generic::logging::Log;
using appcore::generic::logging::LogFormatted;

constexpr const char* kGetConfigScope = "Helper::GetConfigByPath";
constexpr const char* kSectionScope = "resources::GetConfigResourcesLinux";

// The download client is not part of this build yet: without a fetcher plugged in, a configuration
// URL cannot be fetched and the caller reports "Download config - failed.".
bool DownloadClientMissing(const std::wstring&, const std::wstring&, const std::string&) {
  return false;
}

Helper::ConfigDownloader& Downloader() {
  static Helper::ConfigDownloader downloader = DownloadClientMissing;
  return downloader;
}

bool IsAsciiLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

// A scheme (a letter, then letters, digits, "+", "-" or ".") before the first "://", and
// something after it.
bool HasUrlForm(const std::wstring& text) {
  const std::size_t mark = text.find(L"://");
  if (mark == std::wstring::npos || mark == 0 || mark + 3 >= text.size()) return false;
  if (!IsAsciiLetter(text[0])) return false;
  for (std::size_t i = 1; i < mark; ++i) {
    const wchar_t c = text[i];
    if (!IsAsciiLetter(c) && !(c >= L'0' && c <= L'9') && c != L'+' && c != L'-' && c != L'.') {
      return false;
    }
  }
  return true;
}

// "message [category:number]".
std::wstring Describe(const std::error_code& error) {
  return quor::FromUtf8(error.message() + " [" + error.category().name() + ":" +
                        std::to_string(error.value()) + "]");
}

// A new folder only this user can enter; an existing one (a name someone else guessed) is an
// error, not a place to download into.
bool MakeDownloadFolder(std::string& folder, std::error_code& error) {
  const boost::filesystem::path parent = boost::filesystem::temp_directory_path();
  folder = (parent / boost::filesystem::unique_path("%%%%-%%%%-%%%%-%%%%")).string();
  if (::mkdir(folder.c_str(), 0700) == 0) return true;
  error = std::error_code(errno, std::system_category());
  return false;
}

std::wstring TooLarge(std::uint64_t size) {
  return Format(L"%1% bytes, more than the %2% bytes a configuration may have", size,
                static_cast<std::uint64_t>(Helper::kMaxConfigFileSize));
}

// The URL as a log line may show it.
std::wstring Shown(const std::wstring& url) { return MaskSecretText({}, url); }

// ---- ELF64 little-endian section table ------------------------------------------------------

constexpr std::size_t kElfHeaderSize = 64;
constexpr std::size_t kSectionHeaderSize = 64;

std::uint64_t ReadLittleEndian(const unsigned char* at, std::size_t bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = bytes; i > 0; --i) value = (value << 8) | at[i - 1];
  return value;
}

// True when [offset, offset + size) lies inside a file of `fileSize` bytes.
bool InFile(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize) {
  return offset <= fileSize && size <= fileSize - offset;
}

// An executable's bytes as the section search reads them. A plain file is read piece by piece,
// so only the few pages the search needs are read, and nothing of a large file is mapped. Any
// other file (empty, a directory, a device) is mapped whole as it always was: the mapping fails
// and says why.
class ExecutableFile {
 public:
  // The path is the running program's own file (/proc/self/exe's target): a file the kernel
  // executes is a regular one, so this open cannot wait on a FIFO or a device.
  explicit ExecutableFile(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      std::perror("open");
      return;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      std::perror("fstat");
      return;
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
    if (S_ISREG(st.st_mode) && size_ != 0) {
      readable_ = true;
      return;
    }
    void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (data == MAP_FAILED) {
      std::perror("mmap");
      return;
    }
    mapped_ = static_cast<const unsigned char*>(data);
    readable_ = true;
  }
  ~ExecutableFile() {
    if (mapped_) ::munmap(const_cast<unsigned char*>(mapped_), size_);
    if (fd_ >= 0) ::close(fd_);
  }
  ExecutableFile(const ExecutableFile&) = delete;
  ExecutableFile& operator=(const ExecutableFile&) = delete;

  bool Readable() const { return readable_; }
  std::uint64_t Size() const { return size_; }

  // The bytes [offset, offset + size), which the caller has checked lie inside the file; false
  // when they cannot be read whole (the file shrank meanwhile).
  bool Read(std::uint64_t offset, std::uint64_t size, std::string& out) const {
    if (mapped_) {
      out.assign(reinterpret_cast<const char*>(mapped_ + offset), size);
      return true;
    }
    out.resize(size);
    for (std::uint64_t done = 0; done < size;) {
      const ssize_t n =
          ::pread(fd_, out.data() + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::uint64_t>(n);
    }
    return true;
  }

 private:
  int fd_ = -1;
  bool readable_ = false;
  const unsigned char* mapped_ = nullptr;
  std::uint64_t size_ = 0;
};

const unsigned char* Bytes(const std::string& bytes) {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

// The bytes of the first section named ".config". Every offset and size is checked against the
// file before it is read, so a damaged file finds nothing rather than reading outside it.
bool FindConfigSection(const ExecutableFile& file, std::string& bytes) {
  const std::uint64_t fileSize = file.Size();
  if (fileSize < kElfHeaderSize) return false;
  std::string headerBytes;
  if (!file.Read(0, kElfHeaderSize, headerBytes)) return false;
  const unsigned char* header = Bytes(headerBytes);
  static constexpr unsigned char kMagic[4] = {0x7F, 'E', 'L', 'F'};
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return false;
  if (header[4] != 2 /* 64-bit */ || header[5] != 1 /* little-endian */) return false;
  const std::uint64_t tableOffset = ReadLittleEndian(header + 40, 8);
  const std::uint64_t entrySize = ReadLittleEndian(header + 58, 2);
  const std::uint64_t count = ReadLittleEndian(header + 60, 2);
  const std::uint64_t namesIndex = ReadLittleEndian(header + 62, 2);
  if (count == 0) return false;
  if (entrySize != kSectionHeaderSize || namesIndex >= count) return false;
  if (!InFile(tableOffset, count * kSectionHeaderSize, fileSize)) return false;

  std::string tableBytes;
  if (!file.Read(tableOffset, count * kSectionHeaderSize, tableBytes)) return false;
  const unsigned char* table = Bytes(tableBytes);
  const unsigned char* namesHeader = table + namesIndex * kSectionHeaderSize;
  const std::uint64_t namesOffset = ReadLittleEndian(namesHeader + 24, 8);
  const std::uint64_t namesSize = ReadLittleEndian(namesHeader + 32, 8);
  if (!InFile(namesOffset, namesSize, fileSize)) return false;
  std::string namesBytes;
  if (!file.Read(namesOffset, namesSize, namesBytes)) return false;
  const char* names = namesBytes.data();

  static constexpr char kName[] = ".config";
  for (std::uint64_t i = 0; i < count; ++i) {
    const unsigned char* sectionHeader = table + i * kSectionHeaderSize;
    const std::uint64_t nameOffset = ReadLittleEndian(sectionHeader, 4);
    if (nameOffset >= namesSize) continue;
    const char* name = names + nameOffset;
    const void* end = std::memchr(name, '\0', namesSize - nameOffset);
    if (!end || std::strcmp(name, kName) != 0) continue;
    const std::uint64_t offset = ReadLittleEndian(sectionHeader + 24, 8);
    const std::uint64_t size = ReadLittleEndian(sectionHeader + 32, 8);
    if (!InFile(offset, size, fileSize)) return false;
    std::string section;
    if (!file.Read(offset, size, section)) return false;
    LogFormatted(GenericLogLevel::kInfo, kSectionScope, L"GetConfigResources found section: %1%",
                 std::string_view(name));
    bytes = std::move(section);
    return true;
  }
  return false;
}

}  // namespace

namespace Helper {

ConfigDownloader SetConfigDownloader(ConfigDownloader downloader) {
  ConfigDownloader previous = std::move(Downloader());
  Downloader() = downloader ? std::move(downloader) : ConfigDownloader(DownloadClientMissing);
  return previous;
}

bool SplitUrl(const std::wstring& url, std::wstring& server, std::wstring& rest) {
  static const std::wregex kUrl(L"^(https?://[^/]+)(.*)$", std::regex::ECMAScript);
  std::wsmatch match;
  if (!std::regex_match(url, match, kUrl)) {
    LogFormatted(GenericLogLevel::kError, "Helper::SplitUrl", L"Incorrect format URL: '%1%'",
                 Shown(url));
    return false;
  }
  server = match[1].str();
  rest = match[2].str();
  LogFormatted(GenericLogLevel::kDebug, "Helper::SplitUrl", L"Split URL '%1%' and '%2%'",
               Shown(server), Shown(rest));
  return true;
}

std::wstring ExecutableDirectory() {
  char target[4097];
  const ssize_t length = ::readlink("/proc/self/exe", target, 4096);
  if (length < 0) {
    throw std::system_error(errno, std::system_category(), "readlink /proc/self/exe");
  }
  target[length] = '\0';
  return FromNarrowPath(::dirname(target));
}

ConfigFileStatus ReadConfigFile(const std::string& path, std::wstring& text, std::wstring& reason) {
  text.clear();
  reason.clear();
  // Without blocking: a FIFO opens at once and is then refused like any file that is not plain.
  const OpenedForReading file = OpenForReading(path);
  if (file.status != OpenStatus::Opened) {
    reason = file.reason;
    return file.status == OpenStatus::Missing ? ConfigFileStatus::Missing
                                              : ConfigFileStatus::Refused;
  }
  // Refused on the size the descriptor states before a byte is read, and read to its end: a
  // file that grows meanwhile is refused with that cause.
  const WholeFile whole = ReadToEnd(file.descriptor.Get(), kMaxConfigFileSize);
  if (whole.too_large) {
    reason = TooLarge(whole.size);
    return ConfigFileStatus::Refused;
  }
  if (whole.status != OpenStatus::Opened) {
    reason = whole.reason;
    return ConfigFileStatus::Refused;
  }
  const std::string& bytes = whole.bytes;
  std::string_view content(bytes);
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  try {
    text = DecodeToString<Encoding::Utf8>(BinaryStringView(content.data(), content.size()),
                                          ExceptionThrowPolicy{});
  } catch (const EncodeException&) {
    reason = L"not UTF-8 text";
    return ConfigFileStatus::Refused;
  }
  return ConfigFileStatus::Read;
}

ConfigPathKind ClassifyConfigPath(const std::wstring& text, std::wstring& out) {
  out = text;
  if (text.empty()) return ConfigPathKind::Unknown;
  if (HasUrlForm(text)) return ConfigPathKind::Url;
  try {
    const boost::filesystem::path path(ToNarrowPath(text));
    if (path.has_root_directory()) return ConfigPathKind::File;
    const bool looksLikeFile =
        path.has_parent_path() || !path.extension().empty() || text == L"." || text == L"..";
    if (!looksLikeFile) return ConfigPathKind::Unknown;
    // Relative names are beside the executable, never in the working directory.
    const boost::filesystem::path besideExecutable =
        boost::filesystem::path(ToNarrowPath(ExecutableDirectory())) / path;
    out = FromNarrowPath(boost::filesystem::weakly_canonical(besideExecutable).string());
    return ConfigPathKind::File;
  } catch (...) {
    return ConfigPathKind::Unknown;
  }
}

bool GetConfigByPath(std::wstring& path, std::wstring& text) {
  try {
    std::wstring resolved;
    std::string file;
    switch (ClassifyConfigPath(path, resolved)) {
      case ConfigPathKind::Unknown:
        // The cause of a failed run: said at ERROR, the empty path as empty.
        if (path.empty()) {
          Log(GenericLogLevel::kError, L"The configuration path is empty", kGetConfigScope);
        } else {
          LogFormatted(GenericLogLevel::kError, kGetConfigScope,
                       L"'%1%' names neither a configuration file nor an https URL", Shown(path));
        }
        Log(GenericLogLevel::kDebug, L"Path unknown.", kGetConfigScope);
        return false;
      case ConfigPathKind::File:
        path = resolved;
        file = ToNarrowPath(resolved);
        break;
      case ConfigPathKind::Url: {
        std::wstring server;
        std::wstring rest;
        if (!SplitUrl(path, server, rest)) {
          Log(GenericLogLevel::kDebug, L"URL failed.", kGetConfigScope);
          return false;
        }
        // The configuration decides what the installer downloads and runs: it must come over
        // a verified connection.
        if (server.rfind(L"https://", 0) != 0) {
          LogFormatted(GenericLogLevel::kError, kGetConfigScope,
                       L"Configuration URL must use https: '%1%'", Shown(path));
          Log(GenericLogLevel::kDebug, L"URL failed.", kGetConfigScope);
          return false;
        }
        std::string folder;
        std::error_code error;
        if (!MakeDownloadFolder(folder, error)) {
          LogFormatted(GenericLogLevel::kError, kGetConfigScope,
                       L"Cannot create temp folder for download config: %1%", Describe(error));
          return false;
        }
        file = folder + "/installer_config.json";
        if (!Downloader()(server, rest, file)) {
          Log(GenericLogLevel::kDebug, L"Download config - failed.", kGetConfigScope);
          return false;
        }
        break;
      }
    }
    std::wstring reason;
    std::wstring read;
    const ConfigFileStatus status = ReadConfigFile(file, read, reason);
    if (status != ConfigFileStatus::Read) {
      Log(GenericLogLevel::kError,
          FailureText(L"Cannot read config '%1%': %2%", Shown(FromNarrowPath(file)), reason),
          kGetConfigScope);
    }
    if (status == ConfigFileStatus::Missing) {
      Log(GenericLogLevel::kDebug, L"Config not found.", kGetConfigScope);
      return false;
    }
    if (status == ConfigFileStatus::Read && !read.empty()) {
      text = std::move(read);
      return true;
    }
    Log(GenericLogLevel::kDebug, L"Config empty.", kGetConfigScope);
    return false;
  } catch (...) {
    Log(GenericLogLevel::kDebug, L"GetConfigByPath failed", kGetConfigScope);
    return false;
  }
}

}  // namespace Helper

namespace resources {

std::wstring ReadConfigSection(const std::string& elfPath) {
  std::string bytes;
  {
    const ExecutableFile file(elfPath);
    if (!file.Readable()) return std::wstring();
    if (!FindConfigSection(file, bytes)) {
      Log(GenericLogLevel::kError, L"GetConfigResources: Config section not found!", kSectionScope);
    }
  }
  return DecodeToString<Encoding::Utf8>(bytes, ExceptionThrowPolicy{});
}

std::wstring GetConfigResourcesLinux() { return ReadConfigSection("/proc/self/exe"); }

std::wstring GetConfigResources() {
  // Filled on the main thread during start-up, before other threads exist.
  static std::wstring cache;
  if (cache.empty()) cache = GetConfigResourcesLinux();
  return cache;
}

ByteSpan ResourceManager::GetData(std::wstring_view name) {
  for (const Lookup& lookup : providers) {
    try {
      if (const std::optional<ByteSpan> found = lookup(std::wstring(name))) return *found;
    } catch (...) {
    }
    LogFormatted(GenericLogLevel::kDebug, "ResourceManager::GetData",
                 L"[ResourceManager::GetData] Resource [%1%] not found", name);
  }
  return ByteSpan();
}

}  // namespace resources

}  // namespace quor::shared::setup::web
