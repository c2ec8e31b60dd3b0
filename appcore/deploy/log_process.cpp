// The output pumps of package-tool children and the install log they share.
#include "appcore/deploy/log_process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <istream>
#include <iterator>
#include <limits>
#include <optional>
#include <streambuf>
#include <system_error>

#include "appcore/deploy/error_sink.h"
#include "appcore/framework/generic_log.h"
#include "core/runtime/child_process.h"
#include "core/runtime/descriptor.h"
#include "core/runtime/process_info.h"
#include "core/runtime/thread.h"
#include "core/text/encoding.h"
#include "core/values/date_time.h"

namespace quor::remotehelper {

namespace {

using appcore::generic::logging::GenericLogLevel;
using appcore::generic::logging::Log;
using appcore::generic::logging::LogFormatted;
using deployers::ReportCurrentException;

constexpr char kPumpScope[] = "LogProcess";
constexpr char kTraceScope[] = "(anonymous class)::operator()";
constexpr mode_t kLogFolderMode = 0700;
constexpr mode_t kLogFileMode = 0600;

// Each missing level of the folder is made private to its owner; an existing folder (or a link
// to one) is used as it is.
void MakeFolder(const std::filesystem::path& folder) {
  std::error_code error;
  const bool exists = std::filesystem::exists(folder, error);
  if (error)
    throw std::filesystem::filesystem_error("cannot read the install log folder", folder, error);
  if (exists) return;
  std::filesystem::path level;
  for (const std::filesystem::path& name : folder) {
    level /= name;
    if (::mkdir(level.c_str(), kLogFolderMode) != 0 && errno != EEXIST) {
      throw std::filesystem::filesystem_error("cannot make the install log folder", level,
                                              std::error_code(errno, std::generic_category()));
    }
  }
  if (!std::filesystem::is_directory(folder, error)) {
    if (!error) error = std::make_error_code(std::errc::not_a_directory);
    throw std::filesystem::filesystem_error("cannot make the install log folder", folder, error);
  }
}

// The log file for appending, made 0600 when missing; never a file reached through a link at its
// name, nor anything but a regular file. Invalid when it cannot be had (one WARNING).
FileDescriptor OpenInstallLog(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) MakeFolder(folder);
  // Non-blocking only so that a FIFO planted at the name cannot hold the open.
  FileDescriptor file(::open(
      path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
      kLogFileMode));
  int error = errno;
  struct stat st {};
  if (file.IsValid() && (::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode))) {
    file.Close();
    error = EINVAL;
  }
  if (!file.IsValid()) {
    LogFormatted(GenericLogLevel::kWarning, kPumpScope, L"Unable to open install log %1%: %2%",
                 path.string(), std::generic_category().message(error));
  }
  return file;
}

// The next line of the stream without its line feed; false at the end of the stream when nothing
// was left. A line longer than kMaxLineBytes comes in chunks, each ending before a character.
bool ReadLine(std::streambuf& stream, std::string& line) {
  line.clear();
  for (;;) {
    const std::streambuf::int_type c = stream.sgetc();
    if (c == std::streambuf::traits_type::eof()) return !line.empty();
    if (c == '\n') {
      stream.sbumpc();
      return true;
    }
    const bool continuation = (c & 0xC0) == 0x80;
    if (line.size() >= kMaxLineBytes && (!continuation || line.size() >= kMaxLineBytes + 3)) {
      return true;
    }
    line.push_back(static_cast<char>(c));
    stream.sbumpc();
  }
}

// One stream's pump: every line to the install log, the trace log and the callback.
class Pump {
 public:
  Pump(std::istream& stream, int log, wchar_t marker, LineCallback callback)
      : stream_(stream), log_(log), marker_(marker), callback_(std::move(callback)) {}

  void Run() noexcept {
    std::streambuf* const buffer = stream_.rdbuf();
    if (buffer == nullptr) return;
    const std::string ids = "[" + std::to_string(GetPid()) + "][" + std::to_string(GetTid()) +
                            "] " + static_cast<char>(marker_) + ": ";
    std::string bytes;
    for (;;) {
      try {
        if (!ReadLine(*buffer, bytes)) return;
      } catch (...) {
        // The stream buffer reports a failed read as the end; this is only for the unforeseen.
        ReportCurrentException(kPumpScope);
        return;
      }
      try {
        Handle(bytes, ids);
      } catch (...) {
        ReportCurrentException(kPumpScope);
      }
    }
  }

 private:
  void Handle(const std::string& bytes, const std::string& ids) {
    line_ = DecodeToString<Encoding::Utf8>(bytes, quor::detail::BaseReplacePolicy<wchar_t>(L'?'));
    if (log_ >= 0) WriteRecord(ids);
    trace_.assign(1, marker_);
    trace_ += L"-> ";
    trace_ += line_;
    Log(GenericLogLevel::kTrace, trace_, kTraceScope);
    if (callback_) {
      ++count_;
      try {
        callback_(count_, line_);
      } catch (...) {
        callback_ = nullptr;
        ReportCurrentException(kPumpScope);
      }
    }
  }

  // One write, so that the other pump's records never land inside this one.
  void WriteRecord(const std::string& ids) {
    wchar_t time[40];
    const StringView time_text = DateTime::Now().ToIsoString(time, std::size(time));
    record_.clear();
    for (const wchar_t c : time_text) record_.push_back(static_cast<char>(c));
    record_ += ' ';
    record_ += ids;
    record_ += ToUtf8(line_);
    record_ += '\n';
    WriteAll(log_, record_.data(), record_.size());
  }

  std::istream& stream_;
  const int log_;
  const wchar_t marker_;
  LineCallback callback_;
  int count_ = 0;
  std::wstring line_;
  std::wstring trace_;
  std::string record_;
};

// Runs both bodies at the same time, each on a thread of its own; one that gets no thread runs on
// the calling thread (while the other runs on its thread, when that one got one).
void RunSideBySide(const std::function<void()>& first, const std::function<void()>& second) {
  std::optional<Thread> first_thread;
  std::optional<Thread> second_thread;
  try {
    first_thread.emplace(L"LogProcessOut", [&first] { first(); });
  } catch (...) {
  }
  try {
    second_thread.emplace(L"LogProcessErr", [&second] { second(); });
  } catch (...) {
  }
  if (!first_thread) first();
  if (!second_thread) second();
  if (first_thread) first_thread->Join();
  if (second_thread) second_thread->Join();
}

}  // namespace

InstallLog::InstallLog(const std::optional<std::filesystem::path>& path) {
  if (path) file_ = OpenInstallLog(*path);
}

void LogProcess(Process& child, const InstallLog& log, LineCallback callback) {
  child.StdOut().exceptions(std::ios::goodbit);
  child.StdErr().exceptions(std::ios::goodbit);
  Pump out(child.StdOut(), log.Descriptor(), L'o', std::move(callback));
  Pump err(child.StdErr(), log.Descriptor(), L'e', nullptr);
  RunSideBySide([&out] { out.Run(); }, [&err] { err.Run(); });
}

void LogProcess(Process& child, const std::optional<std::filesystem::path>& log_path,
                LineCallback callback) {
  const InstallLog log(log_path);
  LogProcess(child, log, std::move(callback));
}

ChildOutput ReadChildOutput(Process& child) {
  ChildOutput output;
  auto read_all = [](std::istream& stream, std::string& text) {
    stream.exceptions(std::ios::goodbit);
    if (stream.rdbuf() == nullptr) return;
    try {
      text.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    } catch (...) {
      // Out of memory: what was read is kept, the rest is drained so that the child can end.
      ReportCurrentException(kPumpScope);
      stream.ignore(std::numeric_limits<std::streamsize>::max());
    }
  };
  RunSideBySide([&] { read_all(child.StdOut(), output.out); },
                [&] { read_all(child.StdErr(), output.err); });
  return output;
}

}  // namespace quor::remotehelper
