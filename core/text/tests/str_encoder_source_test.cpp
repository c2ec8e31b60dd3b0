// The byte source under the encoder filter: how its refills read the wide stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <istream>
#include <string>
#include <vector>

#include "core/text/encoding_stream_filter.h"

namespace quor {
namespace {

// A wide stream buffer that records how many characters each read asked for and got.
class RecordingBuffer : public std::wstreambuf {
 public:
  explicit RecordingBuffer(std::wstring text) : text_(std::move(text)) {}

  std::vector<std::streamsize> asked;
  std::vector<std::streamsize> got;

 protected:
  std::streamsize xsgetn(wchar_t* out, std::streamsize n) override {
    const auto count =
        std::min<std::streamsize>(n, static_cast<std::streamsize>(text_.size() - at_));
    std::copy_n(text_.data() + at_, count, out);
    at_ += static_cast<std::size_t>(count);
    asked.push_back(n);
    got.push_back(count);
    return count;
  }
  int_type underflow() override {
    return at_ < text_.size() ? traits_type::to_int_type(text_[at_]) : traits_type::eof();
  }

 private:
  std::wstring text_;
  std::size_t at_ = 0;
};

// Everything the source yields, taken in reads of `step` bytes.
std::string Drain(StrEncoderSource<Encoding::Ascii>& source, std::streamsize step) {
  std::string bytes;
  std::string piece(static_cast<std::size_t>(step), '\0');
  while (true) {
    const std::streamsize count = source.read(piece.data(), step);
    if (count < 0) break;
    bytes.append(piece.data(), static_cast<std::size_t>(count));
  }
  return bytes;
}

TEST(StrEncoderSource, RefillsReadTheWideStreamInChunksOf4096) {
  const struct {
    std::size_t length;
    std::vector<std::streamsize> reads;
  } cases[] = {
      {10000, {4096, 4096, 1808}},  // the short read ends the stream: no fourth read
      {8192, {4096, 4096, 0}},      // a full last chunk takes a third, empty read
      {4095, {4095}},
      {0, {0}},
  };
  for (const auto& c : cases) {
    for (const std::streamsize step : {std::streamsize{1000}, std::streamsize{65536}}) {
      SCOPED_TRACE(::testing::Message() << c.length << " characters, reads of " << step);
      std::wstring text;
      for (std::size_t i = 0; i < c.length; ++i)
        text.push_back(static_cast<wchar_t>(L'!' + i % 90));
      RecordingBuffer buffer(text);
      std::wistream stream(&buffer);
      StrEncoderSource<Encoding::Ascii> source(&stream);
      EXPECT_EQ(Drain(source, step), std::string(text.begin(), text.end()));
      EXPECT_EQ(buffer.got, c.reads);
      EXPECT_TRUE(std::all_of(buffer.asked.begin(), buffer.asked.end(),
                              [](std::streamsize n) { return n == 4096; }));
      char more = 0;
      EXPECT_EQ(source.read(&more, 1), -1);
      EXPECT_EQ(buffer.got.size(), c.reads.size());  // nothing more is read after the end
    }
  }
}

TEST(StrEncoderSource, ACharacterAbove127FailsWithTheEncodersError) {
  std::wstring text(5000, L'a');
  text[4500] = L'\u00E9';
  RecordingBuffer buffer(text);
  std::wistream stream(&buffer);
  StrEncoderSource<Encoding::Ascii> source(&stream);
  char bytes[4096];
  EXPECT_EQ(source.read(bytes, 4096), 4096);  // the first chunk is clean
  std::wstring expected;
  try {
    EncodeToString<Encoding::Ascii>(StringView(text).substr(4096), ExceptionThrowPolicy{});
  } catch (const EncodeException& e) {
    expected = e.Details();
  }
  ASSERT_FALSE(expected.empty());
  try {
    source.read(bytes, 1);
    ADD_FAILURE() << "encoded";
  } catch (const EncodeException& e) {
    EXPECT_EQ(e.Details(), expected);
  }
}

}  // namespace
}  // namespace quor
