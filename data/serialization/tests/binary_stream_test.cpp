// The byte-stream adaptor: whole reads, short reads, partial reads and rewinding after the end.
#include <memory>
#include <sstream>
#include <string>

#include "core/text/exception.h"
#include "core/text/internal_error_core.h"
#include "data/serialization/binary_stream.h"
#include "gtest/gtest.h"

namespace {

using quor::bs::StdIStreamAdaptor;

// The string carries its own length, so a zero byte in the data reaches the stream like any other.
std::shared_ptr<std::istream> ByteStreamOf(const std::string& bytes) {
  return std::make_shared<std::istringstream>(bytes, std::ios::in | std::ios::binary);
}

TEST(StdIStreamAdaptor, ReadsExactCountsInOrder) {
  // The count of 7 is needed: built from the literal alone, the string would stop at the embedded
  // zero byte.
  StdIStreamAdaptor in(ByteStreamOf(std::string("abc\0def", 7)));
  char buffer[4] = {};
  in.Read(buffer, 4);
  EXPECT_EQ(std::string(buffer, 4), std::string("abc\0", 4));
  in.Read(buffer, 3);
  EXPECT_EQ(std::string(buffer, 3), "def");
}

TEST(StdIStreamAdaptor, ShortReadThrowsThenReadSomeTakesTheRest) {
  auto stream = ByteStreamOf("0123456789");
  StdIStreamAdaptor in(stream);
  char buffer[16] = {};
  in.Read(buffer, 6);
  try {
    // After 6 of the 10 bytes only 4 are left, so a request for 8 has to fail.
    in.Read(buffer, 8);
    FAIL() << "a read past the end was accepted";
  } catch (const quor::Exception& e) {
    EXPECT_EQ(e.ErrorCode(), -1);
    EXPECT_EQ(e.Details(), L"Unable to read 8 bytes from std stream");
    EXPECT_EQ(e.Message(), quor::kInternalErrorMessage);
  }

  // A second stream keeps the ReadSome checks apart from whatever state the failed read left
  // behind.
  StdIStreamAdaptor again(ByteStreamOf("0123456789"));
  again.Read(buffer, 6);
  EXPECT_EQ(again.ReadSome(buffer, 8), 4u);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  EXPECT_EQ(again.ReadSome(buffer, 8), 0u);
}

TEST(StdIStreamAdaptor, RewindStartsAgainAfterTheEnd) {
  auto stream = ByteStreamOf("xyz");
  StdIStreamAdaptor in(stream);
  char buffer[8] = {};
  EXPECT_THROW(in.Read(buffer, 8), quor::Exception);
  ASSERT_TRUE(stream->eof());
  // Seeking alone would not do here: seekg has no effect while a stream is in a failed state, so
  // that state must be cleared first.
  EXPECT_TRUE(in.Rewind());
  in.Read(buffer, 2);
  EXPECT_EQ(std::string(buffer, 2), "xy");
  EXPECT_EQ(in.ReadSome(buffer, 8), 1u);
  EXPECT_TRUE(in.Rewind());
  EXPECT_EQ(in.ReadSome(buffer, 8), 3u);
  EXPECT_EQ(std::string(buffer, 3), "xyz");
}

TEST(StdIStreamAdaptor, FailedStreamIsAnError) {
  auto stream = ByteStreamOf("data");
  // The bytes are intact and just the state is bad, which is why the same four can be read once
  // Rewind has succeeded.
  stream->setstate(std::ios::badbit);
  StdIStreamAdaptor in(stream);
  char buffer[4] = {};
  EXPECT_THROW(in.Read(buffer, 4), quor::Exception);
  EXPECT_TRUE(in.Rewind());
  in.Read(buffer, 4);
  EXPECT_EQ(std::string(buffer, 4), "data");
}

}  // namespace
