// The size-limited wide stream and its buffer.
#include "core/text/size_limited_stream.h"

#include "core/text/exception.h"
#include "core/text/format.h"
#include "core/text/internal_error.h"

namespace quor {

namespace {
// Collects wide characters in a string that serves as the put area; overflow runs when that area
// is full and either enlarges it or refuses the character. Reaching the limit sets the exceeded
// flag and throws, which leaves the stream bad. TakeText reads the flag to mark cut text, and
// Restart makes the stream writable again.
constexpr std::size_t kSmallestLimit = 32;
constexpr std::size_t kFirstSize = 32;
constexpr std::size_t kLargestSize = 2147483647;
constexpr wchar_t kLimitTooSmall[] =
    L"Ограничение максимального размера потока не может быть меньше %1%, задано - %2%.";
constexpr wchar_t kLimitExceeded[] = L"Превышено ограничение в %1% байт на размер потока.";
}  // namespace

BasicSizeLimitedStringbuf<wchar_t>::int_type BasicSizeLimitedStringbuf<wchar_t>::overflow(
    int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const std::size_t written = static_cast<std::size_t>(pptr() - pbase());
  if (limit_ != 0 && written >= limit_) {
    exceeded_ = true;
    throw SizeLimitExceededException(Format(kLimitExceeded, limit_));
  }
  // With a limit of 100 the sizes run 32, 64, 100: 32 is below half the limit and doubles, 64 is
  // not and goes straight to the limit.
  std::size_t size;
  if (written < kFirstSize) {
    size = kFirstSize;
  } else {
    const std::size_t cap = limit_ >= 1 && limit_ < kLargestSize ? limit_ : kLargestSize;
    if (written < cap / 2) {
      size = 2 * written;
    } else if (written < cap) {
      size = cap;
    } else {
      return traits_type::eof();
    }
  }
  buffer_.resize(size);
  buffer_[written] = traits_type::to_char_type(c);
  // Resizing may move the storage, so the put area is set anew. This puts the write position back
  // at the start, and pbump then moves it past the kept text and the new character.
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  pbump(static_cast<int>(written + 1));
  return c;
}

std::wstring BasicSizeLimitedStringbuf<wchar_t>::TakeString() {
  const std::size_t written = static_cast<std::size_t>(pptr() - pbase());
  std::wstring text = std::move(buffer_);
  text.resize(written);
  // Leaves an empty put area, so the next character goes through overflow and gets a new block.
  buffer_ = std::wstring();
  setp(buffer_.data(), buffer_.data());
  exceeded_ = false;
  return text;
}

void BasicSizeLimitedStringbuf<wchar_t>::Restart() noexcept {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  exceeded_ = false;
}

BasicSizeLimitedStringStream<wchar_t>::BasicSizeLimitedStringStream(std::size_t limit)
    : std::basic_ostream<wchar_t>(nullptr), buffer_(limit) {
  if (limit != 0 && limit < kSmallestLimit)
    ThrowInternalError(Format(kLimitTooSmall, kSmallestLimit, limit));
  // The base was given no buffer because buffer_ is constructed after it; attaching it here also
  // clears the resulting bad state.
  rdbuf(&buffer_);
}

std::wstring BasicSizeLimitedStringStream<wchar_t>::TakeText() {
  // Read first, because TakeString clears the flag.
  const bool cut = buffer_.Exceeded();
  std::wstring text = buffer_.TakeString();
  if (cut && text.size() >= 3) text.replace(text.size() - 3, 3, L"...");
  return text;
}

void BasicSizeLimitedStringStream<wchar_t>::Restart() {
  buffer_.Restart();
  // A stream left bad by the cut would ignore every later write.
  clear();
}

}  // namespace quor
