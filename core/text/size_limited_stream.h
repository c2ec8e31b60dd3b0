// A wide output stream that collects text in memory up to a fixed number of characters and
// remembers when it had to cut; the text is then taken with "..." in place of its last three
// characters.
#pragma once

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>

namespace quor {

template <class C>
class BasicSizeLimitedStringbuf;

// Only the put area is used. A limit of 0 means no limit.
template <>
class BasicSizeLimitedStringbuf<wchar_t> : public std::basic_streambuf<wchar_t> {
 public:
  explicit BasicSizeLimitedStringbuf(std::size_t limit) noexcept : limit_(limit) {}

  // The written text; the buffer starts empty again and the exceeded flag is cleared.
  std::wstring TakeString();
  // Writes again from the start of the existing buffer; clears the exceeded flag.
  void Restart() noexcept;
  bool Exceeded() const noexcept { return exceeded_; }
  std::size_t Limit() const noexcept { return limit_; }

 protected:
  // Grows the buffer 32, 64, 128 ... up to the limit; the character after the limit throws
  // quor::SizeLimitExceededException, which the stream turns into its bad state.
  int_type overflow(int_type c) override;

 private:
  std::size_t limit_;
  std::wstring buffer_;
  bool exceeded_ = false;
};

template <class C>
class BasicSizeLimitedStringStream;

//   BasicSizeLimitedStringStream<wchar_t> s(32);  s << std::wstring(40, L'x');
//   s.TakeText() == std::wstring(29, L'x') + L"..."
template <>
class BasicSizeLimitedStringStream<wchar_t> : public std::basic_ostream<wchar_t> {
 public:
  // A limit from 1 to 31 raises an internal error; 0 or at least 32 is accepted.
  explicit BasicSizeLimitedStringStream(std::size_t limit);

  // The text; when it was cut and has at least 3 characters, they end in "...".
  std::wstring TakeText();
  // Starts writing again at the beginning with a good stream state.
  void Restart();
  bool Exceeded() const noexcept { return buffer_.Exceeded(); }
  BasicSizeLimitedStringbuf<wchar_t>& Buffer() noexcept { return buffer_; }

 private:
  BasicSizeLimitedStringbuf<wchar_t> buffer_;
};

}  // namespace quor
