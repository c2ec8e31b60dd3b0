// The offline archives: the creation body gathers each application's release JSON, shell package
// and package repository into a private staging folder and stores them in one ZIP archive; the
// extraction body unpacks such an archive for an install without the update server.
//
// Creation runs without a window, so its progress is written to standard output, as UTF-8 (a
// path as its own bytes) through the C streams the log's own console lines use. Its failures go
// to the log, and the run's one line on standard error names the cause; only the advice to name
// a package format is written there as well.
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "appcore/deploy/stop_signals.h"
#include "appcore/framework/generic_log.h"
#include "core/runtime/checked_file.h"
#include "core/runtime/descriptor.h"
#include "core/runtime/place_file.h"
#include "core/runtime/quick_exit.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/failure_text.h"
#include "core/text/url_encoding.h"
#include "core/values/any_value.h"
#include "core/values/date_time.h"
#include "core/values/hash_table.h"
#include "core/values/json_syntax_error.h"
#include "core/values/mixed_array.h"
#include "core/zip/zip.h"
#include "core/zip/zip_reader.h"
#include "installer/stages/archive_entries.h"
#include "installer/stages/download_manager.h"
#include "installer/stages/error_info.h"
#include "installer/stages/log_text.h"
#include "installer/stages/pipeline_context.h"
#include "installer/stages/server_texts.h"
#include "installer/stages/stages.h"
#include "installer/stages/version_rules.h"
#include "installer/startup/installer_helpers.h"
#include "installer/startup/installer_paths.h"
#include "installer/startup/parse_config.h"
#include "installer/startup/program_options.h"

namespace quor::shared::setup::web {

namespace {

namespace fs = std::filesystem;
namespace logging = appcore::generic::logging;
using logging::GenericLogLevel;

constexpr char kArchiveBodyScope[] = "(anonymous class)::operator()";
constexpr wchar_t kNoPackageType[] =
    L"Unable to detect package type.\n"
    L"Use option '--offline_package_type rpm|deb' to explicitly specify the type.\n";
// A server that lists folders inside folders without end must not keep the creation going.
constexpr int kMaxFolderDepth = 32;
// Package files never leave the archive compressed twice: they are stored, like "zip -0" does.
constexpr int kStored = 0;

void Write(std::FILE* stream, const std::wstring& text) {
  const std::string bytes = WideToPathBytes(text);
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}
void Out(const std::wstring& text) { Write(stdout, text); }
void Err(const std::wstring& text) { Write(stderr, text); }
// A step that went wrong while the creation goes on, or whose cause a later record names.
void Warn(const std::wstring& text) {
  logging::Log(GenericLogLevel::kWarning, PathForDisplay(text), kArchiveBodyScope);
}
// A step that ends the creation: its record is the cause the run's line names.
void Refuse(const std::wstring& text) {
  logging::Log(GenericLogLevel::kError, PathForDisplay(text), kArchiveBodyScope);
}

// The text as a JSON string, quotes included.
std::wstring JsonString(const std::wstring& text) { return AnyValue(text).ToString(); }

// The path in double quotes, a quote or ampersand inside it escaped by an ampersand.
std::wstring Quoted(const std::wstring& path) {
  std::wstring quoted = L"\"";
  for (const wchar_t c : path) {
    if (c == L'"' || c == L'&') quoted += L'&';
    quoted += c;
  }
  return quoted + L"\"";
}

// One component of a URL path: the name's UTF-8 bytes percent-encoded.
std::wstring EncodedName(const std::wstring& name) {
  const std::string bytes = ToUtf8(name);
  return UrlEncodeToWString(BinaryStringView(bytes.data(), bytes.size()));
}

// A name that joins a folder as exactly one new component below it.
bool IsSafeName(const std::wstring& name) {
  return !name.empty() && name != L"." && name != L".." &&
         name.find_first_of(std::wstring(L"/\0", 2)) == std::wstring::npos;
}

// "/" + url unless it starts with one.
std::wstring Rooted(const std::wstring& url) {
  return !url.empty() && url.front() == L'/' ? url : L"/" + url;
}

const wchar_t* RepositoryFolder(PacketManagerType format) {
  return format == PacketManagerType::kRpm ? L"rpm_repo" : L"deb_repo";
}

// The first install type entry whose package is a self-installing shell script.
const InstallPackage* ShellPackage(const AppSettings& app) {
  for (const InstallPackage& package : app.SetupSettings.InstallTypes.Types) {
    if (package.PackageType == PackageType::kSh) return &package;
  }
  return nullptr;
}

// Removes the folder and makes it again, empty and private; false when that fails. The removal
// stays outside the commit point (a stop never waits for one); nothing is made once a stop is
// ending the run.
bool MakeEmptyFolder(const std::string& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  const CommitPoint commit;
  std::error_code error;
  return Helper::EnsureDirectory(folder, error, commit) && Helper::IsPrivateFolder(folder);
}

// Makes the folder, private and empty; false when that fails or something is in it already.
bool MakeFreshFolder(const std::string& folder, const CommitPoint& commit) {
  std::error_code error;
  return Helper::EnsureDirectory(folder, error, commit) && Helper::IsPrivateFolder(folder) &&
         fs::is_empty(folder, error);
}

// Why the path cannot take a new archive, or nothing: what is there is a folder, or anything but
// a regular file (a link, a device, a FIFO, a socket), which is the user's or the system's and
// stays as it is. Looked at without following a link.
std::optional<std::wstring> TargetRefusal(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return std::nullopt;
  return Helper::DisplayPath(path) +
         (S_ISDIR(info.st_mode) ? L" is a folder" : L" is not a regular file");
}

// Why an archive of a regular file does not open, in words.
std::wstring OpenFailure(int result) {
  return FailureText(result == kZipRefused ? L"it is not a ZIP archive" : L"it cannot be read");
}

// What a refused extraction's result means, in words (the number names no cause); the reader's
// own ERROR line names the entry.
std::wstring ExtractionFailure(int result) {
  const wchar_t* words = L"the archive is damaged";
  switch (result) {
    case kZipRefused:
      words = L"an entry names a place outside its folder, or is a link";
      break;
    case kZipConflict:
      words = L"an entry is given twice or cannot be written";
      break;
    case kUnZipCrcError:
      words = L"an entry's checksum does not match";
      break;
    case kZipIoError:
      words = L"an entry is damaged or could not be written";
      break;
    default:
      break;
  }
  return FailureText(words);
}

// Why these entries must not be unpacked into the folder, or nothing: too many of them, a rules
// file beyond the small-document limit, or a sum beyond the folder's free space less 64 MiB.
std::optional<std::wstring> EntriesRefusal(const std::vector<UnZipEntry>& entries,
                                           const std::string& folder,
                                           const DownloadManager& manager) {
  ArchiveBounds bounds;
  bounds.document_limit = manager.document_limit;
  bounds.folder = Helper::FromNarrowPath(folder);
  // A file system that does not tell its free space bounds nothing.
  if (const std::optional<std::uint64_t> free =
          manager.free_space ? manager.free_space(folder) : FolderFreeSpace(folder)) {
    const std::uint64_t kept = DownloadManager::kKeptFree;
    bounds.room = *free > kept ? *free - kept : 0;
  }
  return ArchiveEntriesRefusal(entries, bounds);
}

// What went wrong, in words: a system error's own message rather than the library's wrapping
// of it ("filesystem error: cannot remove: ... [path]").
std::wstring ExceptionWords(const std::exception& failure) {
  if (const auto* system = dynamic_cast<const std::system_error*>(&failure)) {
    if (const auto* files = dynamic_cast<const fs::filesystem_error*>(&failure)) {
      return Helper::FromNarrowPath(files->path1().string()) + L": " +
             DecodeLossy(system->code().message());
    }
    return DecodeLossy(system->code().message());
  }
  return DecodeLossy(failure.what());
}

// The system's words for an error number; a failure without one is named plainly.
std::wstring ErrorWords(int error) {
  return error != 0 ? ErrorReasonText(error) : std::wstring(L"the write failed");
}

// A new archive written through the one writer of files in a user's place: a file of its target's
// folder that has no name while it is written (O_TMPFILE), or, where the file system refuses
// that, a named temporary of this program's mark that names this process and is locked before a
// byte is written. Only when it is whole and on disk is it named at the target, as the run's last
// visible act, and the folder synced. Everything after the file's making is done on its
// descriptor: what was written is what is synced and put in place.
class PendingArchive {
 public:
  PendingArchive(const std::string& target, ArchiveTemporary temporary)
      : file_(target, {.placing = Placing::kReplace,
                       .mode = 0666,
                       .commit = CommitBy::kRunEnd,
                       .calls = temporary == ArchiveTemporary::kUnnamed ? SystemPlaceCalls()
                                                                        : NamedOnlyPlaceCalls()}),
        folder_(fs::path(target).has_parent_path() ? fs::path(target).parent_path()
                                                   : fs::path(".")) {}
  PendingArchive(const PendingArchive&) = delete;
  PendingArchive& operator=(const PendingArchive&) = delete;
  ~PendingArchive() {
    stream_.reset();
    buffer_.reset();
  }

  // Starts the archive in `zip`; 0, or the error number.
  int Open(Zip& zip) {
    const int opened = file_.Open();
    for (const std::string& name : file_.Swept()) {
      Warn(L"Removed the unfinished archive " + Helper::FromNarrowPath((folder_ / name).string()) +
           L" that an ended run left");
    }
    if (opened != 0) return opened;
    const int written = ::fcntl(file_.Descriptor(), F_DUPFD_CLOEXEC, 0);
    if (written < 0) return errno;
    buffer_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(
        written, std::ios::out | std::ios::binary, kStreamBuffer);
    stream_ = std::make_unique<std::ostream>(buffer_.get());
    errno = 0;
    if (zip.Open(*stream_, Encoding::Utf8, kStored, true) != kZipOk) {
      return errno != 0 ? errno : EIO;
    }
    return 0;
  }

  // Flushes the finished archive to disk and moves it into place; 0, or the error number. The
  // naming is the creation's last visible act: it claims the run's end first, so that a stop
  // that came before it ends the run without the archive, and one that comes after it finds the
  // run ending with the archive made.
  int Commit() {
    const int error = file_.Commit();
    if (error == 0 && file_.FolderSyncError() != 0) {
      Warn(L"The folder " + Helper::FromNarrowPath(folder_.string()) + L" could not be synced (" +
           ErrorWords(file_.FolderSyncError()) + L"): a crash may still bring back what was there");
    }
    return error;
  }

 private:
  static constexpr std::size_t kStreamBuffer = 1 << 20;

  PlaceFile file_;
  fs::path folder_;
  std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buffer_;
  std::unique_ptr<std::ostream> stream_;
};

void DebugArchive(const std::wstring& text) {
  logging::Log(GenericLogLevel::kDebug, text, kArchiveBodyScope);
}

}  // namespace

std::vector<IndexItem> ReadDirectoryIndex(const std::string& body, const std::wstring& where) {
  AnyValue document;
  std::wstring text;
  try {
    text = DecodeToString<Encoding::Utf8>(BinaryStringView(body.data(), body.size()),
                                          ExceptionThrowPolicy{});
    document = AnyValue::FromString(text);
  } catch (const quor::Exception& error) {
    // The reader's own words are Russian whatever the run's language: the line gives the place.
    if (const std::optional<JsonSyntaxError> place = FindJsonSyntaxError(text, error.Details())) {
      throw std::runtime_error(ToUtf8(FailureText(
          L"The directory index %1% is not a JSON document: syntax error at line %2%, column %3%",
          where, place->line, place->column)));
    }
    throw std::runtime_error(
        ToUtf8(FailureText(L"The directory index %1% is not a JSON document", where)));
  }
  if (document.Type() != AnyValue::ValueType::Array) {
    throw std::runtime_error(ToUtf8(L"Directory index " + where + L" is not a JSON array"));
  }
  std::vector<IndexItem> items;
  for (const AnyValue& element : document.GetArray()) {
    const HashTable* object =
        element.Type() == AnyValue::ValueType::Object ? &element.GetObject() : nullptr;
    const AnyValue* type = object ? object->TryGet(L"type") : nullptr;
    const AnyValue* name = object ? object->TryGet(L"name") : nullptr;
    if (type == nullptr || name == nullptr || type->Type() != AnyValue::ValueType::Text ||
        name->Type() != AnyValue::ValueType::Text) {
      throw std::runtime_error(
          ToUtf8(L"Item without text \"type\" and \"name\" in directory index " + where + L": " +
                 element.ToString()));
    }
    items.push_back({type->GetText(), name->GetText(), element.ToString()});
  }
  return items;
}

std::optional<std::string> OfflineArchiveFolder(const ProgramOptions& options) {
  const std::optional<std::string> tmp = Helper::AppTmpDirectory(
      ParseConfig::Instance().PrimaryAppSettings(), Helper::WorkDirectory(options.log_path.value));
  if (!tmp) return std::nullopt;
  return (fs::path(*tmp) / "offline_archive").string();
}

// ---- Extraction ----------------------------------------------------------------------------

bool OfflineArchiveStage::Run() {
  // A body that throws has refused nothing: the run goes on as it did.
  return RunBody([this] { return Do(); }, true);
}

bool OfflineArchiveStage::Do() {
  const ProgramOptions& options = environment_->options;
  if (!HasText(options.offline_archive)) return true;
  const std::wstring& archive = *options.offline_archive.value;
  DebugArchive(L"Using offline archive: " + PathForDisplay(archive));
  const std::optional<std::string> folder = OfflineArchiveFolder(options);
  if (!folder) {
    const std::wstring text = FailureText(
        L"Offline archive %1% is not used: there is no work folder", PathForDisplay(archive));
    logging::Log(GenericLogLevel::kError, text, kArchiveBodyScope);
    ErrorInfo::Set(*context_, ErrorTypes::GetVersionFailed, ToUtf8(text));
    return false;
  }
  DebugArchive(L"Extracting offline archive into: " + Helper::FromNarrowPath(*folder));

  // Anything the archive would not give whole stays out: a partly extracted archive could
  // install a mix of its files and nothing, so the folder is emptied on any failure, and the
  // run fails with the cause.
  bool used = true;
  // `pattern` names the archive (%1%) and the cause (%2%), in the run's language.
  const auto refuse = [&](const wchar_t* pattern, const std::wstring& detail) {
    used = false;
    const std::wstring text = FailureText(pattern, PathForDisplay(archive), detail);
    logging::Log(GenericLogLevel::kError, text, kArchiveBodyScope);
    MakeEmptyFolder(*folder);
    ErrorInfo::Set(*context_, ErrorTypes::GetVersionFailed, ToUtf8(text));
  };
  constexpr wchar_t kRefused[] = L"Offline archive %1% is refused: %2%";
  constexpr wchar_t kUnreadable[] = L"Offline archive %1% cannot be read: %2%";
  constexpr wchar_t kUnopened[] = L"Offline archive %1% cannot be opened: %2%";
  constexpr wchar_t kNotExtracted[] = L"Offline archive %1% is not extracted: %2%";
  const std::string path = Helper::ToNarrowPath(archive);
  // A stop while it is unpacked takes the folder with it: noted before it is made, so that no
  // instant is left between; the making and every file of the unpacking pass the commit point.
  remotehelper::RemoveOnStop(*folder);
  if (!MakeEmptyFolder(*folder)) {
    refuse(kNotExtracted,
           FailureText(L"the folder %1% cannot be made private", Helper::FromNarrowPath(*folder)));
  } else {
    // The archive is of a checked kind before anything reads it: a FIFO (/dev/stdin, a process
    // substitution) or a device would hold the run for ever. The reader reads that descriptor.
    CheckedInputStream stream(path);
    try {
      if (const OpenedForReading& file = stream.Opened(); file.status != OpenStatus::Opened) {
        refuse(kUnopened, file.reason);
      } else {
        UnZip unzip;
        // The count and the directory's size are judged on the end record before a walk, and
        // the walk against them before anything is extracted.
        const int opened = unzip.Open(stream, kUnZipNamesUtf8, kUnZipRefuseLinks,
                                      DirectoryBounds(ArchiveBounds{}));
        std::vector<UnZipEntry> entries;
        const int listed = opened == kZipOk ? unzip.List(entries) : opened;
        std::optional<std::wstring> refused;
        // The stream reads the archive as it was at open: one that changed meanwhile is refused
        // for that, whatever the reader made of the bytes it saw.
        if (std::optional<std::wstring> changed = stream.Changed()) {
          refuse(kUnreadable, *changed);
        } else if (const std::optional<std::wstring> directory =
                       ArchiveDirectoryRefusal(opened, unzip, ArchiveBounds{})) {
          refuse(kRefused, *directory);
        } else if (opened != kZipOk) {
          refuse(kUnopened, OpenFailure(opened));
        } else if (listed != kZipOk) {
          refuse(kRefused, ExtractionFailure(listed));
        } else if ((refused = EntriesRefusal(entries, *folder, context_->DownloadManager))) {
          refuse(kRefused, *refused);
        } else if (const int extracted = unzip.ExtractAll(*folder); extracted != kZipOk) {
          // What the reader saw of the entry, unless the file changed under it.
          const std::wstring cause = unzip.Cause();
          refuse(kRefused,
                 stream.Changed().value_or(cause.empty() ? ExtractionFailure(extracted) : cause));
        } else if ((changed = stream.Changed())) {
          refuse(kUnreadable, *changed);
        }
        unzip.Close();
      }
    } catch (const quor::Exception& error) {
      refuse(kRefused, error.Details());
    } catch (const std::exception& error) {
      refuse(kRefused, DecodeLossy(error.what()));
    }
  }
  context_->OfflineArchiveDir = *folder;
  return used;
}

// ---- Creation ------------------------------------------------------------------------------

bool CreateArchiveStage::Run() {
  // Whether an archive was asked for is the command line's to say, not the body's: a body that
  // throws has made no archive, and the run ends with that instead of going on to install.
  const ProgramOptions& options = environment_->options;
  if (!HasText(options.create_offline_archive)) return false;
  RunBody([this] { return Do(); }, false);
  if (!made_ && context_->Error.type == ErrorTypes::None) {
    const std::wstring cause = L"The archive " +
                               PathForDisplay(*options.create_offline_archive.value) +
                               L" could not be made";
    logging::Log(GenericLogLevel::kError, cause, kArchiveBodyScope);
    ErrorInfo::Set(*context_, ErrorTypes::GetVersionFailed, ToUtf8(cause));
  }
  return true;
}

namespace {

// A fresh staging folder with its rules folder inside; false when either cannot be had.
bool PrepareStaging(const std::optional<std::string>& staging, const std::string& rules) {
  std::error_code error;
  bool prepared = false;
  // What an earlier run left there goes first, outside the commit: a stop never waits for a
  // removal.
  if (staging) fs::remove_all(*staging, error);
  {
    // Made and noted in one commit: a stop finds it noted, or it is never made.
    const CommitPoint commit;
    prepared = staging && MakeFreshFolder(*staging, commit) &&
               Helper::EnsureDirectory(rules, error, commit);
    // The downloads gathered here go on every ending: a stop's, a failure's and the archive's.
    if (staging) remotehelper::RemoveOnStop(*staging);
  }
  return prepared;
}

// The staging folder, removed when the stage ends (a stop then has nothing left to remove).
struct StagedFolder {
  std::string path;
  ~StagedFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
    remotehelper::KeepOnStop(path);
  }
};

// The packages' format: the one the options name, else the machine's package manager's.
std::optional<PacketManagerType> ArchiveFormat(const ProgramOptions& options,
                                               const std::optional<PacketManagerType>& detected) {
  const std::wstring chosen = options.offline_package_type.value.value_or(L"");
  if (chosen == L"rpm") return PacketManagerType::kRpm;
  if (chosen == L"deb") return PacketManagerType::kDeb;
  return detected;
}

// Stores the staging folder as the archive; why not, when it could not be made.
std::optional<std::wstring> StoreStaging(const std::string& staging, const std::string& target,
                                         const std::wstring& archive) {
  bool added = false;
  std::wstring cause;
  try {
    added = CreateArchiveStage::AddDirectoryToArchive(staging, target, &cause);
  } catch (const std::exception& failure) {
    cause = L"The archive " + PathForDisplay(archive) + L" could not be made: " +
            ExceptionWords(failure);
  }
  if (added) return std::nullopt;
  return cause;
}

}  // namespace

bool CreateArchiveStage::Do() {
  const ProgramOptions& options = environment_->options;
  if (!HasText(options.create_offline_archive)) return false;
  const std::wstring& archive = *options.create_offline_archive.value;
  const ParseConfig& config = ParseConfig::Instance();
  // The log keeps the cause the run ends with.
  const auto fail = [this](const std::wstring& cause) {
    Refuse(cause);
    ErrorInfo::Set(*context_, ErrorTypes::GetVersionFailed, ToUtf8(PathForDisplay(cause)));
  };
  // A step whose own ERROR record says why (a digest that does not match, a status, a time-out):
  // the run's line names that record rather than these words.
  const auto failRecorded = [this](const std::wstring& words) {
    Warn(words);
    ErrorInfo::Set(*context_, ErrorTypes::GetVersionFailed, "");
  };
  // Nothing is fetched for an archive that could not take its place.
  const std::string target = Helper::ToNarrowPath(archive);
  if (const std::optional<std::wstring> refused = TargetRefusal(target)) {
    fail(*refused);
    return true;
  }

  const std::optional<std::string> staging = OfflineArchiveFolder(options);
  const std::string rules = staging ? (fs::path(*staging) / "rules").string() : std::string();
  if (!PrepareStaging(staging, rules)) {
    fail(L"Unable to prepare the staging folder " +
         (staging ? Helper::DisplayPath(*staging) : std::wstring()));
    return true;
  }
  const StagedFolder staged{*staging};
  const std::wstring released = DateTime::Now().ToString(L"%Y-%m-%d %H:%M:%S");

  const std::optional<PacketManagerType> format = ArchiveFormat(options, context_->PackageManager);
  if (!format) {
    Err(kNoPackageType);
    ErrorInfo::Set(*context_, ErrorTypes::OsNotSupported, "");
    return true;
  }
  Out(std::wstring(L"Creating archive for: ") +
      (*format == PacketManagerType::kRpm ? L"RPM" : L"DEB") + L"\n");

  const std::wstring tmpPath =
      Helper::FromNarrowPath(Helper::AppTmpDirectory(config.PrimaryAppSettings(),
                                                     Helper::WorkDirectory(options.log_path.value))
                                 .value_or(std::string()));
  try {
    for (const AppSettings& app : config.Apps) {
      Out(L"Processing application: " + app.ProductName + L"\n");
      std::wstring version = GetParamOrDefault(options.update_version.value, app.InternalName, L"");
      if (version.empty() &&
          !Check::CloudVersions(*environment_, *context_, app, version, tmpPath, config)) {
        failRecorded(L"The versions of " + app.ProductName + L" could not be had");
        return true;
      }
      Out(L"Version: " + version + L"\n");
      if (!WriteReleaseJson(version, app, released, rules)) {
        fail(L"The release file of " + app.ProductName + L" could not be written");
        return true;
      }
      const std::wstring domain =
          Helper::GetDomain(options, app.InternalName, app.DownloadSettings);
      const InstallPackage* package = ShellPackage(app);
      if (package == nullptr) continue;
      if (!DownloadPackage(domain, app, version, *package, *staging) ||
          !DownloadRepository(domain, app, version, *format, *staging)) {
        failRecorded(L"The package of " + app.ProductName +
                     L" or its repository could not be downloaded");
        return true;
      }
    }
  } catch (const quor::Exception& failure) {
    // A path the file system's encoding cannot carry.
    fail(failure.Details());
    return true;
  } catch (const std::exception& failure) {
    // A malformed directory index, or a folder that cannot be had.
    fail(ExceptionWords(failure));
    return true;
  }

  Out(L"Adding files to the archive\n");
  if (const std::optional<std::wstring> cause = StoreStaging(*staging, target, archive)) {
    fail(*cause);
  } else {
    made_ = true;
    Out(L"Archive is created: " + archive + L"\n");
  }
  return true;
}

bool CreateArchiveStage::WriteReleaseJson(const std::wstring& version, const AppSettings& app,
                                          const std::wstring& released,
                                          const std::string& rulesFolder) {
  HashTable rule;
  rule.Set(L"restriction", AnyValue(L"all"));
  MixedArray values;
  values.AddText(L"");
  rule.Set(L"values", AnyValue(std::move(values)));
  MixedArray ruleList;
  ruleList.Add(std::move(rule));
  HashTable release;
  release.Set(L"download_path", AnyValue(app.UpdateUrlName + L"/master"));
  release.Set(L"released", AnyValue(released));
  release.Set(L"rules", AnyValue(std::move(ruleList)));
  release.Set(L"status", AnyValue(L"active"));
  HashTable document;
  document.Set(std::wstring(version), AnyValue(std::move(release)));
  std::wstring text;
  StlContainerAllocator<std::wstring> window(text, 0);
  AnyValue(std::move(document)).WriteJson(window, 2, 0);

  const std::string path =
      (fs::path(rulesFolder) / Helper::ToNarrowPath(app.UpdateUrlName + L".json")).string();
  Out(L"Creating " + Quoted(Helper::FromNarrowPath(path)) + L"\n");
  const std::string bytes = ToUtf8(text);
  FileDescriptor file;
  {
    // Nothing is made in the staging folder once a stop is ending the run.
    const CommitPoint commit;
    file = FileDescriptor(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  }
  if (!file.IsValid() || !WriteAll(file.Get(), bytes.data(), bytes.size()) ||
      ::close(file.Release()) != 0) {
    Warn(L"Failed to write file " + Quoted(Helper::FromNarrowPath(path)));
    return false;
  }
  return true;
}

bool CreateArchiveStage::DownloadPackage(const std::wstring& domain, const AppSettings& app,
                                         const std::wstring& version, const InstallPackage& package,
                                         const std::string& staging) {
  const std::wstring& url = package.Url;
  const std::wstring remote = L"/" + app.UpdateUrlName + L"/" + version + Rooted(url);
  const std::string local = (fs::path(staging) / Helper::ToNarrowPath(app.UpdateUrlName) /
                             "master" / fs::path(Helper::ToNarrowPath(url)).relative_path())
                                .string();
  // The package runs as it is at the install, so only one its published digest vouches for goes
  // in.
  Out(L"Downloading " + domain + remote + L"\n");
  // As an install does: HEAD's length (kept by the manager), else the configured size, bounds
  // the file; a HEAD that fails leaves the GET's own length.
  context_->DownloadManager.ContentLength(domain, remote);
  return context_->DownloadManager.DownloadFile(
      domain, remote, Helper::FromNarrowPath(local), {}, nullptr, 1 | kVerifyHash,
      static_cast<std::uint64_t>(std::max<std::int32_t>(package.Size, 0)));
}

bool CreateArchiveStage::DownloadRepository(const std::wstring& domain, const AppSettings& app,
                                            const std::wstring& version, PacketManagerType format,
                                            const std::string& staging) {
  if (format != PacketManagerType::kRpm && format != PacketManagerType::kDeb) return false;
  const std::wstring folder = RepositoryFolder(format);
  const std::wstring remote = L"/" + app.UpdateUrlName + L"/" + version + L"/linux/" + folder;
  const std::string local = (fs::path(staging) / Helper::ToNarrowPath(app.UpdateUrlName) /
                             "master" / "linux" / Helper::ToNarrowPath(folder))
                                .string();
  return DownloadDirectory(domain, remote, local);
}

bool CreateArchiveStage::DownloadDirectory(const std::wstring& host, const std::wstring& remotePath,
                                           const std::string& localDir, int depth) {
  const std::optional<std::string> body = context_->DownloadManager.Fetch(host, remotePath);
  if (!body) {
    Refuse(L"Failed to download directory index: " + host + remotePath);
    return false;
  }
  const std::vector<IndexItem> items = ReadDirectoryIndex(*body, host + remotePath);
  // Repository files carry their own checks in the repository's metadata.
  const DownloadProgress progress = [](const std::string&, std::uint64_t done,
                                       std::uint64_t total) {
    if (total == 0) return true;
    wchar_t shown[8];
    std::swprintf(shown, sizeof shown / sizeof *shown, L"%3llu",
                  static_cast<unsigned long long>(done * 100 / total));
    Out(std::wstring(L"\b\b\b\b") + shown + L"%");
    return true;
  };
  for (const IndexItem& item : items) {
    if (item.type != L"file" && item.type != L"directory") {
      Warn(L"Unknown type in item: " + item.json);
      continue;
    }
    if (!IsSafeName(item.name)) {
      Refuse(L"Unsafe name in item: " + item.json);
      return false;
    }
    const std::wstring remote = remotePath + L"/" + EncodedName(item.name);
    const std::string local = (fs::path(localDir) / Helper::ToNarrowPath(item.name)).string();
    if (item.type == L"file") {
      Out(L"Downloading " + host + remote + L"   0%");
      if (!context_->DownloadManager.DownloadFile(host, remote, Helper::FromNarrowPath(local), {},
                                                  &progress, 1)) {
        Warn(L"Failed to download file " + JsonString(host) + JsonString(remote));
        // What arrived is kept beside the file for a later resume; the archive must not carry
        // it.
        std::error_code ignored;
        fs::remove(fs::path(localDir) / TemporaryFileName(ToUtf8(host), ToUtf8(remote)), ignored);
      }
      Out(L"\n");
    } else {
      if (depth + 1 > kMaxFolderDepth) {
        Refuse(L"Folders nested too deeply in item: " + item.json);
        return false;
      }
      if (!DownloadDirectory(host, remote, local, depth + 1)) return false;
    }
  }
  return true;
}

bool CreateArchiveStage::AddDirectoryToArchive(const std::string& dir, const std::string& archive,
                                               std::wstring* cause, ArchiveTemporary temporary) {
  std::wstring ignored;
  std::wstring& why = cause != nullptr ? *cause : ignored;
  const std::wstring shown = Helper::DisplayPath(archive);
  // Only a regular file in the archive's place is replaced.
  if (const std::optional<std::wstring> refused = TargetRefusal(archive)) {
    why = *refused;
    return false;
  }
  // Sorted, so that the same tree always makes the same archive.
  std::vector<fs::path> files;
  std::error_code walked;
  for (fs::recursive_directory_iterator it(dir, walked), end; !walked && it != end;
       it.increment(walked)) {
    if (it->is_regular_file() && !it->is_symlink()) files.push_back(it->path());
  }
  if (walked) {
    Warn(L"Failed to add files to archive archive");
    why = L"The folder " + Helper::FromNarrowPath(dir) + L" cannot be read: " +
          DecodeLossy(walked.message());
    return false;
  }
  std::sort(files.begin(), files.end());

  // The archive is made in a temporary beside its place and takes the place only once it is
  // whole, so a failure leaves a file that was there as it was.
  PendingArchive pending(archive, temporary);
  Zip zip;
  if (const int error = pending.Open(zip); error != 0) {
    why = L"The archive " + shown + L" cannot be created: " + ErrorWords(error);
    return false;
  }
  for (const fs::path& file : files) {
    const std::wstring name = Helper::FromNarrowPath(file.lexically_relative(dir).generic_string());
    errno = 0;
    const int added = zip.Add(file.string(), name, DateTime());
    if (added != kZipOk) {
      const int error = errno;
      Warn(L"Failed to add file " + Helper::FromNarrowPath(file.string()) +
           L" into archive with result: " + std::to_wstring(added));
      Warn(L"Failed to add files to archive archive");
      zip.Close();
      why = L"The file " + Helper::FromNarrowPath(file.string()) + L" could not be added to " +
            shown + L": " + ErrorWords(error);
      return false;
    }
  }
  errno = 0;
  if (zip.Close() != kZipOk) {
    const int error = errno;
    Warn(L"Failed to close archive");
    why = L"The archive " + shown + L" could not be written: " + ErrorWords(error);
    return false;
  }
  if (const int error = pending.Commit(); error != 0) {
    why = L"The archive " + shown + L" cannot be put in place: " + ErrorWords(error);
    return false;
  }
  return true;
}

}  // namespace quor::shared::setup::web
