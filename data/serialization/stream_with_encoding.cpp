// The stream-and-encoding sink: strict conversion into a stack buffer, one write per call.
#include "data/serialization/stream_with_encoding.h"

#include <ostream>
#include <stdexcept>

#include "core/text/stack_string.h"

namespace quor::rpc {

void ThrowStreamWriteError() {
  // Made once: a failing stream tends to fail on every later write too.
  static const std::runtime_error error(kStreamWriteErrorText);
  throw error;
}

void StreamWithEncoding::Write(const wchar_t* text, std::size_t count) {
  if (count == 0) return;
  BinaryStackString<4096> bytes;
  StlContainerAllocator<BinaryStackString<4096>> window(bytes, 0);
  const BinaryStringView encoded = StringEncoder::Encode(window, text, count, encoding);
  stream.write(encoded.data(), static_cast<std::streamsize>(encoded.size()));
  if (stream.fail()) ThrowStreamWriteError();
}

}  // namespace quor::rpc
