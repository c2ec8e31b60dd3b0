// The loader's resource storage: an abstract interface over resource files and its one
// implementation, which serves every path straight from the native file system.
#pragma once

#include <boost/filesystem/file_status.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/data_chunk.h"

namespace quor::ld {

using Path = boost::filesystem::path;

// File types as boost::filesystem::file_type counts them; 10 (type_unknown) means any type in
// the listings.
class IResourceStorage {
 public:
  virtual void Reserved() = 0;
  virtual ~IResourceStorage() = default;

  virtual bool Exists(const Path& path) = 0;
  virtual bool IsFile(const Path& path) = 0;
  virtual bool IsDirectory(const Path& path) = 0;
  // Never empty: a file that cannot be opened, or is not a regular file, gives a stream already
  // in the failed state.
  virtual std::unique_ptr<std::istream> OpenStream(const Path& path) = 0;
  virtual std::unique_ptr<AbstractDataChunk> MapFile(const Path& path) = 0;
  // Appends the entries of the type whose file names end in "." + extension (case ignored; the
  // extension is regular-expression text, so "json|ini" selects both). False, with the list
  // untouched, when directory is not a directory.
  virtual bool ListFiles(const Path& directory, std::vector<Path>& files,
                         const std::wstring& extension, boost::filesystem::file_type type,
                         bool recursive) = 0;
  // Calls callback for each entry of the type until it returns false.
  virtual bool ForEachFile(const Path& directory, boost::filesystem::file_type type, bool recursive,
                           std::function<bool(const Path&)> callback) = 0;
  // The absolute, normalised path of relative taken from the anchor's folder (the anchor's parent
  // when anchor_type is a regular file).
  virtual Path ResolvePath(const Path& relative, const Path& anchor,
                           boost::filesystem::file_type anchor_type) = 0;
  virtual Path ResolvePath(const Path& relative, const Path& anchor) = 0;
  // Whether both name the same file; when neither can be queried the error goes to error, or is
  // thrown as boost::filesystem::filesystem_error when error is null.
  virtual bool Equivalent(const Path& first, const Path& second,
                          boost::system::error_code* error) = 0;
};

// Every path is used unchanged: absolute, or relative to the current directory.
//   FilesystemResourceStorage::Instance()->ListFiles(dir, files, L"json", regular_file, true);
class FilesystemResourceStorage : public IResourceStorage {
 public:
  // The process-wide storage, made on first use.
  static std::unique_ptr<IResourceStorage>& Instance();

  void Reserved() override {}
  bool Exists(const Path& path) override;
  bool IsFile(const Path& path) override;
  bool IsDirectory(const Path& path) override;
  std::unique_ptr<std::istream> OpenStream(const Path& path) override;
  std::unique_ptr<AbstractDataChunk> MapFile(const Path& path) override;
  bool ListFiles(const Path& directory, std::vector<Path>& files, const std::wstring& extension,
                 boost::filesystem::file_type type, bool recursive) override;
  bool ForEachFile(const Path& directory, boost::filesystem::file_type type, bool recursive,
                   std::function<bool(const Path&)> callback) override;
  Path ResolvePath(const Path& relative, const Path& anchor,
                   boost::filesystem::file_type anchor_type) override;
  Path ResolvePath(const Path& relative, const Path& anchor) override;
  bool Equivalent(const Path& first, const Path& second, boost::system::error_code* error) override;
};

}  // namespace quor::ld
