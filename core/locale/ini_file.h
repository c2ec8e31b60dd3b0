// Ini files: "[section]" headers, "key=value" lines, ";" and "#" comments and "#include" of
// further files, read once into memory and looked up by "section.key".
#pragma once

#include <map>
#include <memory>
#include <string>

namespace quor {

// Reads the file (UTF-8 with or without a byte-order mark, or Windows-1251) and everything it
// includes when constructed. A missing file is no error: the reader is empty and a warning is
// logged. A malformed line throws the internal error naming the line and the chain of files.
// Only regular files of at most 16 MiB are read: a main file that is a device, a FIFO or a
// socket is a warning like one that cannot be opened; such an include, or a larger file, throws.
//   IniFile ini(L"/opt/app/updater.ini");
//   ini.GetValue(L"ExternalAppConfig.Version", L"0") == L"1.2.3"
class IniFile {
 public:
  // Section name to key to value; keys before any header live in the section "".
  using Sections = std::map<std::wstring, std::map<std::wstring, std::wstring>>;

  explicit IniFile(const std::wstring& path);
  ~IniFile();
  IniFile(IniFile&&) noexcept;
  IniFile& operator=(IniFile&&) noexcept;

  // "a.b.c" is key "c" in section "a.b" when that section exists, else key "b.c" in section "a";
  // a name without "." is a key of the section "". Throws the internal error "Не найден ключ %1%"
  // when nothing is found.
  std::wstring GetValue(const std::wstring& name) const;
  // The default when nothing is found; a key present with an empty value gives the empty text.
  std::wstring GetValue(const std::wstring& name, const std::wstring& default_value) const;

  const Sections& GetSections() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quor
