// The file-system resource storage: a thin layer over the platform's file-system functions.
#include "core/runtime/resource_storage.h"

#include <boost/filesystem/operations.hpp>

#include "core/runtime/checked_file.h"
#include "core/runtime/filesystem.h"
#include "core/runtime/mapped_file.h"

namespace quor::ld {

namespace {
// Answers questions about resource files by passing each call on to boost::filesystem or the
// runtime's own file helpers; it keeps no state, so calls need no particular order. StatusType
// follows symbolic links and reports a failed query as a type that is neither file nor directory,
// which makes IsFile and IsDirectory answer false instead of throwing. Streams and mapped chunks
// are new objects owned by the caller, while listings and iteration hand the file type on as a
// plain integer filter.
boost::filesystem::file_type StatusType(const Path& path) {
  boost::system::error_code error;
  return boost::filesystem::status(path, error).type();
}
}  // namespace

std::unique_ptr<IResourceStorage>& FilesystemResourceStorage::Instance() {
  static std::unique_ptr<IResourceStorage> instance(new FilesystemResourceStorage);
  return instance;
}

bool FilesystemResourceStorage::Exists(const Path& path) {
  // Starts as false, so that is the answer whenever the helper leaves it unwritten.
  bool result = false;
  filesystem::Exists(path, result, nullptr);
  return result;
}

bool FilesystemResourceStorage::IsFile(const Path& path) {
  return StatusType(path) == boost::filesystem::regular_file;
}

bool FilesystemResourceStorage::IsDirectory(const Path& path) {
  return StatusType(path) == boost::filesystem::directory_file;
}

// A FIFO, a device or a folder gives a failed stream at once, never a read that waits.
std::unique_ptr<std::istream> FilesystemResourceStorage::OpenStream(const Path& path) {
  return std::make_unique<CheckedInputStream>(path.native());
}

std::unique_ptr<AbstractDataChunk> FilesystemResourceStorage::MapFile(const Path& path) {
  // OpenStream takes the path's native bytes, but the chunk takes wide text, so the path goes
  // through a character conversion here.
  return std::make_unique<MappedFileChunk>(path.wstring());
}

bool FilesystemResourceStorage::ListFiles(const Path& directory, std::vector<Path>& files,
                                          const std::wstring& extension,
                                          boost::filesystem::file_type type, bool recursive) {
  return filesystem::ListFiles(directory, files, extension, static_cast<std::int32_t>(type),
                               recursive);
}

bool FilesystemResourceStorage::ForEachFile(const Path& directory,
                                            boost::filesystem::file_type type, bool recursive,
                                            std::function<bool(const Path&)> callback) {
  using Callable = const std::function<bool(const Path&)>;
  // The wrapper owns the callback and lives on this stack frame, so it must not be kept beyond the
  // IterateDirectory call.
  filesystem::CallbackWithLambda<filesystem::ThrowOnErrorCallbackBase, Callable> wrapped(
      std::move(callback));
  filesystem::IterationOptions options;
  options.fileType = static_cast<std::int32_t>(type);
  options.recursive = recursive;
  options.matchTarget = 1;
  options.followDirectorySymlinks = true;
  return filesystem::IterateDirectory(directory, StringView(), options, wrapped);
}

Path FilesystemResourceStorage::ResolvePath(const Path& relative, const Path& anchor,
                                            boost::filesystem::file_type anchor_type) {
  return filesystem::ResolvePath(relative, anchor, static_cast<int>(anchor_type));
}

Path FilesystemResourceStorage::ResolvePath(const Path& relative, const Path& anchor) {
  return filesystem::ResolvePath(relative, anchor);
}

bool FilesystemResourceStorage::Equivalent(const Path& first, const Path& second,
                                           boost::system::error_code* error) {
  // The error_code form returns false on failure too, so a caller passing error must look at it to
  // tell two different files from a failed query.
  if (error) return boost::filesystem::equivalent(first, second, *error);
  return boost::filesystem::equivalent(first, second);
}

}  // namespace quor::ld
