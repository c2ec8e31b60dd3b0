// quor::Binary, the platform's byte-string value: a shared, copy-on-write byte vector that reads
// from and writes to streams; the value behind the binary fields of records.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <vector>

#include "core/text/allocator.h"

namespace quor {

//   Binary a;  a.Assign("abc", 3);
//   Binary b = a;            // shares the bytes
//   b.Assign("x", 1);        // a still holds "abc"
class Binary {
 public:
  struct Data {
    std::vector<char> bytes;
    // Replaces the bytes with at most n bytes of the stream (n = 0: up to its end). A hard stream
    // error (badbit) raises the stream library's failure; end of file and short reads do not.
    void ReadFrom(std::istream& stream, std::size_t n);
  };

  Binary() noexcept = default;
  Binary(const Binary& other) noexcept = default;
  Binary& operator=(const Binary& other) noexcept = default;
  // The source is left empty.
  Binary(Binary&& other) noexcept = default;
  Binary& operator=(Binary&& other) noexcept = default;

  void Assign(const char* bytes, std::size_t n);
  void Assign(const std::vector<char>& bytes);
  // n bytes of the stream (all of it for n = 0).
  void ReadFrom(std::istream& stream, std::size_t n);
  // The whole wide stream, each character one ASCII byte (a wider one throws EncodeException).
  void ReadFrom(std::wistream& stream);
  // Writes the bytes; returns the stream position after minus before the write.
  long long WriteTo(std::ostream& stream) const;
  // Resizes the vector to the data and copies the bytes; returns its size.
  std::size_t CopyTo(std::vector<char>& bytes) const;

  std::size_t Size() const noexcept { return data_ ? data_->bytes.size() : 0; }
  // The first byte, or null when there are none.
  const char* GetData() const noexcept;
  // The byte vector itself (an empty one for a value without bytes).
  const std::vector<char>& Bytes() const noexcept;
  // Same size and same bytes; two empty values are equal.
  bool Compare(const Binary& other) const noexcept;
  // Writes "Двоичные данные, <size> байт" at the window's start.
  void ToString(Allocator<wchar_t>& out) const;

 private:
  // Makes the data this value's own before a change.
  Data& Own();

  std::shared_ptr<Data> data_;
};

}  // namespace quor
