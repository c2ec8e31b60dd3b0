// Decoder of Deflate64 streams (ZIP compression method 9), which zlib does not carry: Deflate
// with a 64 KiB window, distance codes 30 and 31, and length code 285 taking 16 extra bits.
#pragma once

#include <cstddef>
#include <functional>

namespace quor::detail {

// Hands out the next run of compressed bytes through `data` and returns its size; 0 means the
// input has ended.
using InflateInput = std::function<std::size_t(const unsigned char*& data)>;
// Receives each run of decoded bytes; false stops the decoder.
using InflateOutput = std::function<bool(const unsigned char* data, std::size_t size)>;

enum class InflateResult {
  kDone,       // the final block ended; bytes after it are not read
  kDataError,  // the stream breaks the format (bad block type, code, length or distance)
  kTruncated,  // the input ended before the final block did
  kStopped,    // the output refused a run
};

// Decodes one raw Deflate64 stream (no zlib or gzip wrapper) from input to output, in one pass,
// holding only the 64 KiB window.
//   InflateDeflate64(input, output) == InflateResult::kDone
InflateResult InflateDeflate64(const InflateInput& input, const InflateOutput& output);

}  // namespace quor::detail
