// A narrow output stream paired with the encoding of its bytes: the one path by which the
// stream-based writers (JSON, multipart, SOAP) put their wide text on a stream.
//   std::ostringstream out;
//   StreamWithEncoding sink{out, Encoding::Utf8};
//   sink.Write(L"Да", 2);   // out.str() == "\xD0\x94\xD0\xB0"
#pragma once

#include <cstddef>
#include <iosfwd>

#include "core/text/encoding.h"

namespace quor::rpc {

// The text of every failed write to a writer's stream (UTF-8 in what()).
inline constexpr char kStreamWriteErrorText[] = "Ошибка при записи потока";
// Throws std::runtime_error with kStreamWriteErrorText.
[[noreturn]] void ThrowStreamWriteError();

struct StreamWithEncoding {
  StreamWithEncoding(std::ostream& stream, Encoding::Type encoding) noexcept
      : stream(stream), encoding(encoding) {}

  // Converts the characters into the encoding (strict: a character the encoding cannot carry,
  // or an unknown encoding, raises the encoder's error before anything is written) and writes
  // the bytes with one unformatted write. A stream that fails the write raises
  // std::runtime_error "Ошибка при записи потока". A count of 0 writes nothing.
  void Write(const wchar_t* text, std::size_t count);

  std::ostream& stream;
  Encoding::Type encoding;
};

}  // namespace quor::rpc
