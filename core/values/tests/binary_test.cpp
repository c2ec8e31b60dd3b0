// The byte-string value: copy-on-write sharing and stream reading and writing.
#include "core/values/binary.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/text/encoding.h"

namespace quor {
namespace {

// Pins down how a byte string shares, moves, reads and writes its bytes. Copies point at one
// buffer until one of them is assigned, a move leaves the source empty with a null pointer, and a
// stream read replaces the old content. Contents are compared as std::string built from pointer
// and size, so embedded zero bytes count, and a null pointer is swapped for "" because std::string
// must not be built from null.
std::string Bytes(const Binary& b) { return std::string(b.GetData() ? b.GetData() : "", b.Size()); }

TEST(Binary, CopiesShareUntilAssigned) {
  Binary a;
  a.Assign("abc", 3);
  Binary b = a;
  EXPECT_TRUE(a.Compare(b));
  EXPECT_EQ(a.GetData(), b.GetData());
  b.Assign(std::vector<char>{'x', 'y'});
  EXPECT_FALSE(a.Compare(b));
  EXPECT_EQ(Bytes(a), "abc");
  EXPECT_EQ(Bytes(b), "xy");
  Binary c = std::move(a);
  EXPECT_EQ(a.Size(), 0u);  // NOLINT: moved-from use is the point
  EXPECT_EQ(a.GetData(), nullptr);
  EXPECT_TRUE(Binary().Compare(a));
  EXPECT_EQ(Bytes(c), "abc");
  // The target starts one element longer than the value, so the check fails if CopyTo leaves the
  // trailing 'z' instead of cutting the vector to 3.
  std::vector<char> out{'z', 'z', 'z', 'z'};
  EXPECT_EQ(c.CopyTo(out), 3u);
  EXPECT_EQ(std::string(out.begin(), out.end()), "abc");
}

TEST(Binary, ReadsFromStreams) {
  Binary b;
  std::istringstream four("1234");
  b.ReadFrom(four, 10);
  EXPECT_EQ(Bytes(b), "1234");
  std::string big(10000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  std::istringstream all(big);
  // A limit of 0 reads to the end of the stream.
  b.ReadFrom(all, 0);
  EXPECT_EQ(Bytes(b), big);
  std::istringstream exact(std::string(4096, 'q'));
  b.ReadFrom(exact, 0);
  EXPECT_EQ(b.Size(), 4096u);
  std::istringstream empty;
  b.ReadFrom(empty, 0);
  EXPECT_EQ(b.Size(), 0u);

  // The caller's exception mask is restored.
  std::istringstream masked("ab");
  masked.exceptions(std::ios::goodbit);
  b.ReadFrom(masked, 5);
  EXPECT_EQ(masked.exceptions(), std::ios::goodbit);

  std::wistringstream wide(L"AB\x01");
  b.ReadFrom(wide);
  EXPECT_EQ(Bytes(b), "AB\x01");
  // Each wide character becomes one byte, and U+0416 has no place in that mapping, so the read
  // throws.
  std::wistringstream not_ascii(L"A\u0416");
  EXPECT_THROW(b.ReadFrom(not_ascii), EncodeException);
}

TEST(Binary, WritesAndDescribesItself) {
  Binary b;
  b.Assign("hello", 5);
  std::ostringstream out;
  out << "xx";
  EXPECT_EQ(b.WriteTo(out), 5);
  EXPECT_EQ(out.str(), "xxhello");
  EXPECT_EQ(Binary().WriteTo(out), 0);

  std::wstring text;
  StlContainerAllocator<std::wstring> window(text, 0);
  Binary().ToString(window);
  EXPECT_EQ(text, L"Двоичные данные, 0 байт");
  b.ToString(window);
  EXPECT_EQ(text, L"Двоичные данные, 5 байт");
}

}  // namespace
}  // namespace quor
