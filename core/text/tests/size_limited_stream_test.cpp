// The size-limited wide stream: growth up to the limit, the cut mark, limits refused, Restart.
#include "core/text/size_limited_stream.h"

#include "core/text/exception.h"
#include "gtest/gtest.h"

namespace {

using Stream = quor::BasicSizeLimitedStringStream<wchar_t>;

TEST(SizeLimitedStream, CutAtTheLimitWithAMark) {
  Stream s(32);
  s << std::wstring(40, L'x');
  // The buffer throws at the limit, but a standard inserter catches that and sets badbit, so the
  // caller sees a bad stream and no exception.
  EXPECT_TRUE(s.bad());
  EXPECT_TRUE(s.Exceeded());
  s << L"ignored";
  // The mark counts towards the limit: 29 characters and three dots make 32. The later write left
  // no trace because a bad stream refuses output.
  EXPECT_EQ(s.TakeText(), std::wstring(29, L'x') + L"...");
  // Taking the text also clears the flag.
  EXPECT_FALSE(s.Exceeded());
}

TEST(SizeLimitedStream, ExactlyTheLimitAndGrowthSteps) {
  Stream exact(32);
  exact << std::wstring(32, L'y');
  EXPECT_TRUE(exact.good());
  EXPECT_FALSE(exact.Exceeded());
  EXPECT_EQ(exact.TakeText(), std::wstring(32, L'y'));

  // 32, 64, 128 and then exactly the limit of 200; the 201st character is refused.
  Stream grown(200);
  std::wstring text;
  // The letters change with the position, so a piece lost or moved while the buffer grows would
  // show in the comparison.
  for (int i = 0; i < 200; ++i) text.push_back(static_cast<wchar_t>(L'a' + i % 26));
  for (wchar_t c : text) grown.put(c);
  EXPECT_TRUE(grown.good());
  grown.put(L'!');
  EXPECT_TRUE(grown.Exceeded());
  EXPECT_EQ(grown.TakeText(), text.substr(0, 197) + L"...");
}

TEST(SizeLimitedStream, NoLimit) {
  // Zero means unlimited, not a capacity of zero.
  Stream s(0);
  const std::wstring text(100000, L'z');
  s << text << L"!";
  EXPECT_TRUE(s.good());
  EXPECT_EQ(s.TakeText(), text + L"!");
}

TEST(SizeLimitedStream, ShortTextsKeepTheirCharacters) {
  Stream s(32);
  s << std::wstring(33, L'q');
  EXPECT_EQ(s.Buffer().TakeString(), std::wstring(32, L'q'));  // the buffer itself adds no mark
  EXPECT_FALSE(s.Exceeded());
  // Emptying the buffer resets only its own flag; the stream is still bad from the refused 33rd
  // character, and Restart makes it writable again.
  s.Restart();
  s << L"ab";
  EXPECT_EQ(s.TakeText(), L"ab");
}

TEST(SizeLimitedStream, LimitsBelow32AreRefused) {
  try {
    Stream s(31);
    FAIL() << "no exception";
  } catch (const quor::Exception& e) {
    EXPECT_EQ(e.Details(),
              L"Ограничение максимального размера потока не может быть меньше 32, задано - 31.");
  }
  EXPECT_THROW(Stream(1), quor::Exception);
  EXPECT_NO_THROW(Stream(0));
  EXPECT_NO_THROW(Stream(32));
}

TEST(SizeLimitedStream, UsableAgainAfterRestart) {
  Stream s(32);
  s << std::wstring(50, L'a');
  ASSERT_TRUE(s.bad());
  s.Restart();
  EXPECT_TRUE(s.good());
  EXPECT_FALSE(s.Exceeded());
  s << L"fresh";
  EXPECT_EQ(s.TakeText(), L"fresh");
}

TEST(SizeLimitedStream, TheBufferReportsTheCutAsAnException) {
  // With no stream around the buffer nothing catches the exception, so the 33rd sputc throws
  // straight to the caller.
  quor::BasicSizeLimitedStringbuf<wchar_t> buffer(32);
  for (int i = 0; i < 32; ++i) buffer.sputc(L'b');
  try {
    buffer.sputc(L'c');
    FAIL() << "no exception";
  } catch (const quor::SizeLimitExceededException& e) {
    EXPECT_EQ(e.Details(), L"Превышено ограничение в 32 байт на размер потока.");
  }
  EXPECT_TRUE(buffer.Exceeded());
}

}  // namespace
