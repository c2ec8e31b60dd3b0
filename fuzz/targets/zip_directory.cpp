// The ZIP reader's directory as Open judges and walks it, with the bytes the reader actually
// reads from the archive as the oracle: each byte about once (the end records' window and the
// directory it holds, one local header that runs on into the directory), the walk within the
// bounds, and an archive that opens one whose walk found exactly what its end record states and
// whose local headers agree with it; listing it reads nothing more.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <streambuf>
#include <vector>

#include "core/text/exception.h"
#include "core/zip/zip_reader.h"
#include "fuzz/fuzz_support.h"

namespace quor::fuzz::zip_directory {
namespace {

// Small, so that the walk meets them often.
constexpr UnZipDirectoryBounds kBounds{64, 4096};
// The end record with the longest comment, the ZIP64 locator and end record.
constexpr std::uint64_t kEndRecordsReach = 22 + 0xFFFF + 20 + 56;
// A directory record with the longest name, extra field and comment.
constexpr std::uint64_t kLongestRecord = 46 + 3 * 0xFFFF;
// A local header with the longest name and extra field.
constexpr std::uint64_t kLongestLocalHeader = 30 + 2 * 0xFFFF;
// End records read whole across the edges of the windows searched, and those edges' bytes.
constexpr std::uint64_t kSearchSlack = 16384;

// The input as a seekable stream that counts every byte it hands out.
class CountingInput : public std::streambuf {
 public:
  CountingInput(const char* data, std::size_t size) {
    char* begin = const_cast<char*>(data);
    setg(begin, begin, begin + size);
  }
  std::uint64_t read = 0;

 protected:
  std::streamsize xsgetn(char* out, std::streamsize n) override {
    const std::streamsize got = std::streambuf::xsgetn(out, n);
    read += static_cast<std::uint64_t>(got);
    return got;
  }
  int_type uflow() override {
    const int_type c = std::streambuf::uflow();
    if (c != traits_type::eof()) ++read;
    return c;
  }
  pos_type seekoff(off_type offset, std::ios_base::seekdir way, std::ios_base::openmode) override {
    const off_type base = way == std::ios_base::beg   ? 0
                          : way == std::ios_base::cur ? gptr() - eback()
                                                      : egptr() - eback();
    return seekpos(pos_type(base + offset), std::ios_base::in);
  }
  pos_type seekpos(pos_type position, std::ios_base::openmode) override {
    const off_type at = position;
    if (at < 0 || at > egptr() - eback()) return pos_type(off_type(-1));
    setg(eback(), eback() + at, egptr());
    return position;
  }
};

}  // namespace

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  CountingInput counted(reinterpret_cast<const char*>(data), size);
  std::istream in(&counted);
  UnZip unzip;
  int opened = 0;
  try {
    opened = unzip.Open(in, kUnZipNamesUtf8, 0, kBounds);
  } catch (const Exception&) {
    return 0;  // a name that cannot be decoded
  }
  const UnZipDirectory stated = unzip.Stated();
  const UnZipDirectory walked = unzip.Walked();
  // The walk stops at the bounds: one record past them at most.
  if (walked.entries > kBounds.entries + 1) __builtin_trap();
  if (walked.size > kBounds.size + kLongestRecord) __builtin_trap();
  // Each byte about once: the input, and again the end records' window, one local header and
  // the few end records that cross a search window's edge.
  if (counted.read > size + kEndRecordsReach + kLongestLocalHeader + kSearchSlack) __builtin_trap();
  if (opened != kZipOk) return 0;
  // An archive that opens is one whose walk found what its end record states, within bounds.
  if (walked.entries != stated.entries || walked.size != stated.size) __builtin_trap();
  if (stated.entries > kBounds.entries || stated.size > kBounds.size) __builtin_trap();
  std::vector<UnZipEntry> entries;
  const std::uint64_t opening = counted.read;
  if (unzip.List(entries) == kZipOk && entries.size() != walked.entries) __builtin_trap();
  if (counted.read != opening) __builtin_trap();
  unzip.Close();
  return 0;
}

}  // namespace quor::fuzz::zip_directory
