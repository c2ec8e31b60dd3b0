// Input-stream adaptors between the two character widths: StrEncoderStreamFilter reads a wide
// stream as the bytes of its text in a fixed encoding, StrDecoderStreamFilter reads a narrow
// stream as the wide text its bytes encode. Conversion runs chunk by chunk (4096 units), so
// memory stays bounded whatever the stream's length. Includes Boost.Iostreams: include this
// header only where a filter is built.
//   std::wistringstream text(L"abc");
//   StrEncoderStreamFilter<Encoding::Utf8> bytes(text);  std::string s;  bytes >> s;  // "abc"
#pragma once

#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/stream_buffer.hpp>
#include <boost/ref.hpp>
#include <istream>
#include <string>

#include "core/text/encoding.h"

namespace quor {

namespace detail {

inline constexpr std::size_t kFilterChunk = 4096;

// How many bytes at the end of a chunk start a character that the next chunk completes; they
// are held back so that a multibyte character split by the chunk boundary decodes whole.
std::size_t IncompleteTail(Encoding::Type type, BinaryStringView bytes) noexcept;

// Reads up to kFilterChunk units of the underlying stream, converts them (with any bytes held
// back from the previous chunk) under the throwing policy and hands the result out.
template <class Out, class InStream, class Convert>
class ChunkSource {
 public:
  using char_type = Out;
  using category = boost::iostreams::source_tag;

  explicit ChunkSource(InStream* stream) : stream_(stream) {}

  std::streamsize read(Out* destination, std::streamsize n) {
    std::streamsize delivered = 0;
    while (true) {
      if (position_ < buffer_.size()) {
        const auto count = std::min<std::size_t>(static_cast<std::size_t>(n - delivered),
                                                 buffer_.size() - position_);
        std::char_traits<Out>::copy(destination + delivered, buffer_.data() + position_, count);
        position_ += count;
        delivered += static_cast<std::streamsize>(count);
      } else if (stream_->fail()) {  // a short read ended the input; end-of-file alone does not
        break;
      }
      if (delivered == n) break;
      if (position_ >= buffer_.size() && !stream_->fail()) Refill();
    }
    return delivered > 0 ? delivered : -1;
  }

 private:
  using In = typename InStream::char_type;

  void Refill() {
    position_ = 0;
    buffer_.clear();
    In chunk[kFilterChunk];
    stream_->read(chunk, static_cast<std::streamsize>(kFilterChunk));
    const auto count = static_cast<std::size_t>(stream_->gcount());
    if (count == 0 && pending_.empty()) return;
    pending_.append(chunk, count);
    // At the end of the input everything left must convert; before it, a split character waits.
    const std::size_t keep = stream_->fail() ? 0 : Convert::Incomplete(pending_);
    const std::size_t ready = pending_.size() - keep;
    buffer_ = Convert::Run(BasicStringView<In>(pending_.data(), ready));
    pending_.erase(0, ready);
  }

  InStream* stream_;
  std::basic_string<Out> buffer_;
  std::size_t position_ = 0;
  std::basic_string<In> pending_;
};

template <Encoding::Type T>
struct EncodeChunk {
  static std::size_t Incomplete(const std::wstring&) noexcept { return 0; }
  static std::string Run(StringView text) {
    return EncodeToString<T>(text, ExceptionThrowPolicy{});
  }
};

template <Encoding::Type T>
struct DecodeChunk {
  static std::size_t Incomplete(const std::string& bytes) noexcept {
    return IncompleteTail(T, bytes);
  }
  static std::wstring Run(BinaryStringView bytes) {
    return DecodeToString<T>(bytes, ExceptionThrowPolicy{});
  }
};

}  // namespace detail

// Bytes of a wide stream's text in encoding T.
template <Encoding::Type T, class WideStream = std::wistream>
using StrEncoderSource = detail::ChunkSource<char, WideStream, detail::EncodeChunk<T>>;

// Wide text of a narrow stream's bytes in encoding T.
template <Encoding::Type T, class NarrowStream = std::istream>
using StrDecoderSource = detail::ChunkSource<wchar_t, NarrowStream, detail::DecodeChunk<T>>;

namespace detail {

// A standard input stream over a chunk source; the underlying stream must outlive it. What the
// filter read ahead and did not hand out is dropped with it.
template <class Base, class Source, class Underlying>
class SourceStream : public Base {
 public:
  explicit SourceStream(Underlying& underlying) : Base(nullptr), source_(&underlying) {
    this->clear();
    buffer_.open(boost::ref(source_));
    this->rdbuf(&buffer_);
  }

 private:
  Source source_;
  boost::iostreams::stream_buffer<boost::reference_wrapper<Source>> buffer_;
};

}  // namespace detail

template <Encoding::Type T, class WideStream = std::wistream>
using StrEncoderStreamFilter =
    detail::SourceStream<std::istream, StrEncoderSource<T, WideStream>, WideStream>;

template <Encoding::Type T, class NarrowStream = std::istream>
using StrDecoderStreamFilter =
    detail::SourceStream<std::wistream, StrDecoderSource<T, NarrowStream>, NarrowStream>;

}  // namespace quor
