// The byte-string value: copy-on-write storage and stream reading and writing.
#include "core/values/binary.h"

#include <cstring>
#include <istream>
#include <iterator>
#include <ostream>
#include <string>

#include "core/text/encoding.h"
#include "core/text/format.h"

namespace quor {
namespace {

constexpr std::size_t kChunk = 4096;

// Reads with the exception mask set to badbit alone, restoring the caller's mask afterwards.
template <class Read>
void WithBadbitExceptions(std::istream& stream, Read&& read) {
  const std::ios_base::iostate saved = stream.exceptions();
  stream.exceptions(std::ios_base::badbit);
  try {
    read();
  } catch (...) {
    try {
      // Setting the mask throws by itself when it covers a state bit that is now set. That second
      // exception is dropped so that the one from the read reaches the caller.
      stream.exceptions(saved);
    } catch (...) {
    }
    throw;
  }
  // If the caller's own mask includes eofbit or failbit, a short read raises its exception here,
  // after the bytes have been cut to the length read.
  stream.exceptions(saved);
}

}  // namespace

void Binary::Data::ReadFrom(std::istream& stream, std::size_t n) {
  bytes.clear();
  WithBadbitExceptions(stream, [&] {
    if (n > 0) {
      bytes.resize(n);
      stream.read(bytes.data(), static_cast<std::streamsize>(n));
      // gcount tells how much really arrived: asking for 10 bytes from a stream holding 4 leaves
      // 4.
      bytes.resize(static_cast<std::size_t>(stream.gcount()));
      return;
    }
    std::size_t total = 0;
    bytes.resize(kChunk);
    stream.read(bytes.data(), kChunk);
    total += static_cast<std::size_t>(stream.gcount());
    // A full chunk leaves the state good, while a short one sets eofbit and failbit and ends the
    // loop. A stream of 10000 bytes arrives as 4096, 4096 and 1808, and the final resize drops the
    // unused tail.
    while (stream.rdstate() == std::ios_base::goodbit) {
      bytes.resize(total + kChunk);
      stream.read(bytes.data() + total, kChunk);
      total += static_cast<std::size_t>(stream.gcount());
    }
    bytes.resize(total);
  });
}

// Changes to existing bytes go through here: data shared with another value is copied first, so
// the other value keeps its bytes.
Binary::Data& Binary::Own() {
  if (!data_) {
    data_ = std::make_shared<Data>();
  } else if (data_.use_count() != 1) {
    data_ = std::make_shared<Data>(*data_);
  }
  return *data_;
}

void Binary::Assign(const char* bytes, std::size_t n) {
  Data& data = Own();
  data.bytes.assign(bytes, bytes + n);
}

void Binary::Assign(const std::vector<char>& bytes) { Own().bytes = bytes; }

void Binary::ReadFrom(std::istream& stream, std::size_t n) {
  // A shared value gets fresh data: the old bytes are replaced anyway.
  if (!data_ || data_.use_count() != 1) data_ = std::make_shared<Data>();
  data_->ReadFrom(stream, n);
}

void Binary::ReadFrom(std::wistream& stream) {
  const std::wstring text{std::istreambuf_iterator<wchar_t>(stream),
                          std::istreambuf_iterator<wchar_t>()};
  // Encoding comes before Own, so a character that cannot be encoded throws while the old bytes
  // are still in place.
  const std::string bytes = EncodeToString<Encoding::Ascii>(text, ExceptionThrowPolicy{});
  Own().bytes.assign(bytes.begin(), bytes.end());
}

long long Binary::WriteTo(std::ostream& stream) const {
  const auto before = stream.tellp();
  if (Size() != 0) stream.write(data_->bytes.data(), static_cast<std::streamsize>(Size()));
  const auto after = stream.tellp();
  return static_cast<long long>(after - before);
}

std::size_t Binary::CopyTo(std::vector<char>& bytes) const {
  bytes.resize(Size());
  // A value without bytes may have no data_ at all, so the pointer must not be followed when the
  // size is 0.
  if (!bytes.empty()) std::memcpy(bytes.data(), data_->bytes.data(), bytes.size());
  return bytes.size();
}

const char* Binary::GetData() const noexcept { return Size() ? data_->bytes.data() : nullptr; }

const std::vector<char>& Binary::Bytes() const noexcept {
  // Static, because the function returns a reference that must outlive the call.
  static const std::vector<char> none;
  return data_ ? data_->bytes : none;
}

bool Binary::Compare(const Binary& other) const noexcept {
  if (Size() != other.Size()) return false;
  // GetData is null for empty values, so memcmp is reached only when both sides have bytes.
  return Size() == 0 || std::memcmp(GetData(), other.GetData(), Size()) == 0;
}

void Binary::ToString(Allocator<wchar_t>& out) const {
  const std::wstring text = Format(StringView(L"Двоичные данные, %1% байт"), Size());
  out.Write(text.data(), text.size());
}

}  // namespace quor
