// Parsing ini files with their includes, and looking values up.
#include "core/locale/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cctype>
#include <cerrno>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "core/runtime/checked_file.h"
#include "core/runtime/filesystem.h"
#include "core/text/encoding.h"
#include "core/text/error_log.h"
#include "core/text/format.h"
#include "core/text/internal_error_format.h"
#include "core/text/trim.h"

namespace quor {
namespace {

namespace fs = boost::filesystem;

constexpr wchar_t kNotFound[] = L"Configuration file \"%1%\" not found";
constexpr wchar_t kCannotOpen[] = L"Failed to open configuration file \"%1%\" for reading";
constexpr wchar_t kNoBracket[] = L"Символ ']' не найден в строке %1% (%2%)%3%";
constexpr wchar_t kNoEquals[] = L"Символ '=' не найден в строке %1% (%2%)%3%";
constexpr wchar_t kNoKeyName[] = L"Не найдено имя ключа в строке %1% (%2%)%3%";
constexpr wchar_t kNoSeparator[] =
    L"Отсутствует пробельный разделитель в директиве '#include' в строке %1% (%2%)%3%";
constexpr wchar_t kNoPath[] =
    L"Не указан путь включаемого файла в директиве '#include' в строке %1% (%2%)%3%";
constexpr wchar_t kCycle[] = L"Обнаружен цикл включений ini-файлов в строке %1%%2%";
constexpr wchar_t kTooDeep[] =
    L"Превышена допустимая глубина вложенности (%1%) включений ini-файлов в строке %2%%3%";
constexpr wchar_t kIncludeOpen[] =
    L"Не удалось открыть включаемый файл конфигурации \"%1%\" на чтение%2%";
constexpr wchar_t kReadError[] = L"Ошибка чтения ini-файла в строке %1%%2%";
constexpr wchar_t kNotRegular[] =
    L"Включаемый файл конфигурации \"%1%\" не является обычным файлом%2%";
constexpr wchar_t kTooLarge[] = L"Файл конфигурации \"%1%\" больше %2% байт%3%";
constexpr wchar_t kKeyNotFound[] = L"Не найден ключ %1%";

constexpr char kInclude[] = "#include";
constexpr std::size_t kIncludeLength = 8;
// Far beyond any real configuration; stops include chains that grow without repeating a file
// (a file that includes a fresh hard link of itself, for instance).
constexpr std::size_t kMaxIncludeDepth = 32;
// Far beyond any real configuration; a file is read whole into memory.
constexpr std::size_t kMaxFileSize = 16u << 20;

enum class FileRead { kOk, kCannotOpen, kNotRegular, kReadError, kTooLarge };

// The bytes of a regular file, at most kMaxFileSize. A device, a FIFO or a socket is refused
// without reading it (opening without waiting for a writer); a folder is a read error.
FileRead ReadIniBytes(const fs::path& path, std::string& bytes) {
  const OpenedForReading file = OpenForReading(path.string());
  if (file.status == OpenStatus::Missing || file.status == OpenStatus::Failed) {
    return FileRead::kCannotOpen;
  }
  if (file.status == OpenStatus::WrongKind) {
    return S_ISDIR(file.mode) ? FileRead::kReadError : FileRead::kNotRegular;
  }
  // Refused on the size the descriptor states before a byte is read, and when it grows past.
  WholeFile whole = ReadToEnd(file.descriptor.Get(), kMaxFileSize);
  if (whole.too_large) return FileRead::kTooLarge;
  if (whole.status != OpenStatus::Opened) return FileRead::kReadError;
  bytes = std::move(whole.bytes);
  return FileRead::kOk;
}

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
};

// The files being read, the most recently entered first.
struct IncludeEntry {
  std::uint64_t line;  // of the directive in the file before; 0 for the main file
  fs::path path;
  FileIdentity identity;
};
using IncludeStack = std::vector<IncludeEntry>;  // back() is the innermost file

// "\n/main.ini(3)\n└ /a.ini(7)\n  └ /b.ini <": where the error lies, marked by " <".
std::wstring ChainText(const IncludeStack& chain) {
  std::wstring text = L"\n";
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (i > 0) {
      text += L'(';
      text += std::to_wstring(chain[i].line);
      text += L")\n";
      text.append(2 * (i - 1), L' ');
      text += L"└ ";
    }
    text += filesystem::ToWideString(chain[i].path);
  }
  text += L" <";
  return text;
}

std::string_view TrimBytes(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

std::wstring Decode(std::string_view bytes, Encoding::Type encoding) {
  const BinaryStringView view(bytes.data(), bytes.size());
  return encoding == Encoding::Utf8
             ? DecodeToString<Encoding::Utf8>(view, ExceptionThrowPolicy{})
             : DecodeToString<Encoding::Windows1251>(view, ExceptionThrowPolicy{});
}

// For messages: never fails, U+FFFD for what does not decode.
std::wstring DecodeForMessage(std::string_view bytes, Encoding::Type encoding) {
  const BinaryStringView view(bytes.data(), bytes.size());
  const detail::BaseReplacePolicy<wchar_t> replace(L'\uFFFD');
  return encoding == Encoding::Utf8 ? DecodeToString<Encoding::Utf8>(view, replace)
                                    : DecodeToString<Encoding::Windows1251>(view, replace);
}

std::wstring DecodeTrimmed(std::string_view bytes, Encoding::Type encoding) {
  return Trim(Decode(bytes, encoding));
}

bool StartsWithBom(std::string_view bytes) { return bytes.substr(0, 3) == "\xEF\xBB\xBF"; }

// UTF-8 when the file is empty, starts with a byte-order mark or decodes as UTF-8; otherwise
// Windows-1251. Leaves the stream after the mark, or at the start.
Encoding::Type DetectEncoding(const std::string& bytes, std::istream& stream) {
  Encoding::Type encoding = Encoding::Utf8;
  if (!bytes.empty() && !StartsWithBom(bytes)) {
    try {
      Decode(bytes, Encoding::Utf8);
    } catch (const Exception&) {
      encoding = Encoding::Windows1251;
    }
  }
  if (encoding == Encoding::Utf8 && StartsWithBom(bytes)) stream.seekg(3);
  return encoding;
}

std::optional<FileIdentity> IdentityOf(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

// The including file's directory (its real location), then the path as written below it, even
// when the written path begins with "/"; "." and ".." are folded without looking at the disk.
fs::path ResolveIncludePath(const IncludeStack& chain, const std::string& written) {
  boost::system::error_code error;
  fs::path base = fs::canonical(chain.back().path, error);
  if (error) base = chain.back().path;
  const fs::path joined = base.parent_path().string() + "/" + written;
  return filesystem::ToNativePath(joined.lexically_normal());
}

class Parser {
 public:
  explicit Parser(IniFile::Sections& sections) : sections_(sections) {}

  // Reads the main file at `native` (its absolute form `path` names it in messages); one that
  // cannot be opened, or is no regular file, is a warning and leaves the sections empty.
  void ParseMain(const fs::path& native, const fs::path& path, const std::wstring& written) {
    std::string bytes;
    const FileRead read = ReadIniBytes(native, bytes);
    if (read == FileRead::kCannotOpen || read == FileRead::kNotRegular) {
      LogWarning(Format(kCannotOpen, written));
      return;
    }
    chain_.push_back({0, path, IdentityOf(path).value_or(FileIdentity{})});
    ThrowIfUnread(read);
    ParseBytes(bytes);
    chain_.pop_back();
  }

 private:
  [[noreturn]] void LineError(const wchar_t* format, std::uint64_t line, std::string_view text,
                              Encoding::Type encoding) {
    ThrowInternalErrorFormat(format, line, DecodeForMessage(text, encoding), ChainText(chain_));
  }

  // The failures of reading the innermost file of the chain.
  void ThrowIfUnread(FileRead read) {
    const fs::path& path = chain_.back().path;
    switch (read) {
      case FileRead::kOk:
        return;
      case FileRead::kCannotOpen:
        ThrowInternalErrorFormat(kIncludeOpen, filesystem::ToWideString(path), ChainText(chain_));
      case FileRead::kNotRegular:
        ThrowInternalErrorFormat(kNotRegular, filesystem::ToWideString(path), ChainText(chain_));
      case FileRead::kReadError:
        ThrowInternalErrorFormat(kReadError, std::uint64_t{1}, ChainText(chain_));
      case FileRead::kTooLarge:
        ThrowInternalErrorFormat(kTooLarge, filesystem::ToWideString(path),
                                 static_cast<std::uint64_t>(kMaxFileSize), ChainText(chain_));
    }
  }

  void ParseBytes(const std::string& bytes) {
    std::istringstream stream(bytes);
    std::uint64_t line_number = 1;
    const Encoding::Type encoding = DetectEncoding(bytes, stream);
    std::optional<std::wstring> current;  // this file's current section
    std::string raw;
    while (stream.good()) {
      std::getline(stream, raw);
      if (stream.bad() || (stream.fail() && !stream.eof())) {
        ThrowInternalErrorFormat(kReadError, line_number, ChainText(chain_));
      }
      const std::string_view line = TrimBytes(raw);
      if (line.empty() || line[0] == ';') {
        // blank or comment
      } else if (line[0] == '[') {
        const std::size_t close = line.find(']');
        if (close == std::string_view::npos) LineError(kNoBracket, line_number, line, encoding);
        std::wstring name = DecodeTrimmed(line.substr(1, close - 1), encoding);
        sections_.try_emplace(name);
        current = std::move(name);
      } else if (line[0] == '#') {
        if (line.substr(0, kIncludeLength) == kInclude) {
          if (line.size() > kIncludeLength &&
              !std::isspace(static_cast<unsigned char>(line[kIncludeLength]))) {
            LineError(kNoSeparator, line_number, line, encoding);
          }
          const std::wstring path = DecodeTrimmed(line.substr(kIncludeLength), encoding);
          if (path.empty()) LineError(kNoPath, line_number, line, encoding);
          Include(path, line_number);
        }
      } else {
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) LineError(kNoEquals, line_number, line, encoding);
        if (equals == 0) LineError(kNoKeyName, line_number, line, encoding);
        if (!current) {
          current.emplace();
          sections_.try_emplace(*current);
        }
        // Adds the section anew when an included file removed it at its end.
        sections_[*current][DecodeTrimmed(line.substr(0, equals), encoding)] =
            DecodeTrimmed(line.substr(equals + 1), encoding);
      }
      ++line_number;
    }
    if (current) {
      const auto section = sections_.find(*current);
      if (section != sections_.end() && section->second.empty()) sections_.erase(section);
    }
  }

  void Include(const std::wstring& written, std::uint64_t line_number) {
    const fs::path resolved = ResolveIncludePath(chain_, ToUtf8(written));
    const std::optional<FileIdentity> identity = IdentityOf(resolved);
    chain_.push_back({line_number, resolved, identity.value_or(FileIdentity{})});
    if (identity) {
      for (std::size_t i = 0; i + 1 < chain_.size(); ++i) {
        if (chain_[i].identity == *identity) {
          ThrowInternalErrorFormat(kCycle, line_number, ChainText(chain_));
        }
      }
    }
    if (chain_.size() > kMaxIncludeDepth + 1) {
      ThrowInternalErrorFormat(kTooDeep, static_cast<unsigned long>(kMaxIncludeDepth), line_number,
                               ChainText(chain_));
    }
    if (!identity) {
      ThrowInternalErrorFormat(kIncludeOpen, filesystem::ToWideString(resolved), ChainText(chain_));
    }
    std::string bytes;
    ThrowIfUnread(ReadIniBytes(resolved, bytes));
    ParseBytes(bytes);
    chain_.pop_back();
  }

  IniFile::Sections& sections_;
  IncludeStack chain_;
};

IniFile::Sections ParseIniFile(const std::wstring& path) {
  IniFile::Sections sections;
  const fs::path native(ToUtf8(path));
  const fs::path absolute(ToUtf8(filesystem::GetAbsolutePath(native)));
  Parser(sections).ParseMain(native, filesystem::ToNativePath(absolute), path);
  return sections;
}

// Splits "a.b" at the dot chosen by `find` into section and key.
std::pair<std::wstring_view, std::wstring_view> Split(std::wstring_view name, std::size_t dot) {
  if (dot == std::wstring_view::npos) return {std::wstring_view(), name};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace

struct IniFile::Impl {
  std::wstring path;
  Sections sections;

  const std::wstring* Find(const std::wstring& name) const {
    const std::wstring_view trimmed = Trim(StringView(name)).sv();
    auto [section_name, key] = Split(trimmed, trimmed.rfind(L'.'));
    auto section = sections.find(std::wstring(section_name));
    if (section == sections.end()) {
      std::tie(section_name, key) = Split(trimmed, trimmed.find(L'.'));
      section = sections.find(std::wstring(section_name));
      if (section == sections.end()) return nullptr;
    }
    const auto value = section->second.find(std::wstring(key));
    return value == section->second.end() ? nullptr : &value->second;
  }
};

IniFile::IniFile(const std::wstring& path) : impl_(std::make_unique<Impl>()) {
  impl_->path = path;
  bool exists = false;
  filesystem::Exists(filesystem::Path(ToUtf8(path)), exists, nullptr);
  if (!exists) {
    LogWarning(Format(kNotFound, path));
    return;
  }
  impl_->sections = ParseIniFile(path);
}

IniFile::~IniFile() = default;
IniFile::IniFile(IniFile&&) noexcept = default;
IniFile& IniFile::operator=(IniFile&&) noexcept = default;

std::wstring IniFile::GetValue(const std::wstring& name) const {
  if (const std::wstring* value = impl_->Find(name)) return *value;
  ThrowInternalErrorFormat(kKeyNotFound, name);
}

std::wstring IniFile::GetValue(const std::wstring& name, const std::wstring& default_value) const {
  const std::wstring* value = impl_->Find(name);
  return value ? *value : default_value;
}

const IniFile::Sections& IniFile::GetSections() const noexcept { return impl_->sections; }

}  // namespace quor
