// Writing ZIP archives into a new file or a caller's stream: Deflate or stored entries from files
// or input streams, names stored in a chosen 8-bit or UTF-8 encoding, ZIP64 on request.
#pragma once

#include <boost/filesystem/path.hpp>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "core/text/encoding.h"
#include "core/text/string_view.h"
#include "core/values/date_time.h"

namespace quor {

// Result codes of Zip and UnZip operations.
inline constexpr int kZipOk = 0;
inline constexpr int kZipRefused = 1;   // wrong state, missing or unreadable source, empty name
inline constexpr int kZipConflict = 3;  // target exists, duplicate entry, stream not rewindable
inline constexpr int kZipIoError = -1;  // the archive could not be created, written or read
inline constexpr int kZipBadParameter = -102;
inline constexpr int kZipBadArchive = -103;  // also: an entry of 4 GiB or more without ZIP64
inline constexpr int kZipInternalError = -104;

// Options of an entry added from a stream.
struct ZipOptions {
  std::optional<StringView> name;            // required
  std::optional<DateTime> modificationTime;  // absent or not-a-date-time: now
  bool rewind = false;                       // read the stream from its beginning
};

class ZipImpl;

// Writes one archive at a time:
//   Zip zip;
//   zip.Open(path, Encoding::Cp866, -1, true);     // 0; 3 when the file already exists
//   zip.Add(file, L"docs/readme.txt", DateTime()); // 0; the file's own modification time
//   zip.Close();                                   // 0 only when every byte reached the target
// Entry names are normalised (backslashes and repeated slashes become one "/", a leading "/" is
// dropped) and must be unique. Operations return the codes above or minizip's negative codes.
// The compression level is zlib's: -1 (the default), 1..9, or 0 to store entries as they are,
// like "zip -0". At the other levels an entry whose Deflate form would not be smaller than its
// data is stored instead, like "zip" does; that form is held in memory, and in a temporary file
// beyond 50 MiB, until the entry is written.
class Zip {
 public:
  Zip();
  Zip(const Zip&) = delete;
  Zip& operator=(const Zip&) = delete;
  // Closes an open archive; its result is lost, so call Close to learn it.
  virtual ~Zip();

  // Starts a new archive file; an existing file is never replaced (3), a missing folder is
  // refused (1), a file that cannot be created gives -1. `level` as above.
  int Open(const boost::filesystem::path& path, Encoding::Type names, int level, bool zip64);
  // Starts a new archive at the stream's current position. The stream must allow seeking back
  // (each entry's sizes are filled in afterwards); its destruction before Close is noticed.
  int Open(std::ostream& out, Encoding::Type names, int level, bool zip64);

  // Adds a file's content with its permission bits; a not-a-date-time `time` takes the file's
  // modification time. Throws quor::Exception when the name cannot be stored in the encoding.
  int Add(const boost::filesystem::path& file, const std::wstring& name, DateTime time);
  // Adds everything the stream yields from its beginning.
  int Add(std::istream& in, const std::wstring& name, DateTime time);

  // The level of the entries added from now on (0 to store them); -102 for a level outside
  // -1..9, 1 when no archive is open.
  //   zip.SetLevel(0);  zip.Add(package, L"packages/app.rpm", DateTime());
  int SetLevel(int level);

  // Writes the central directory and flushes the target; failures of either are reported.
  int Close();

 private:
  std::unique_ptr<ZipImpl> impl_;
};

}  // namespace quor
