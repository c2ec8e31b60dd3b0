// UUID text forms, the strict parser and the version 7 and version 4 generators.
#include "core/text/uuid.h"

#include <gtest/gtest.h>

#include <boost/uuid/uuid_io.hpp>
#include <cerrno>
#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "core/text/error_context.h"
#include "core/text/error_log.h"

namespace quor {
namespace {

// Takes at most 16 values, because the index is not checked; with fewer, the remaining bytes stay
// zero.
boost::uuids::uuid FromBytes(std::initializer_list<int> bytes) {
  boost::uuids::uuid id{};
  int i = 0;
  for (int b : bytes) id.data[i++] = static_cast<std::uint8_t>(b);
  return id;
}

// All sixteen bytes differ, and so do the two halves of each, so swapped bytes or swapped digits
// would change the text.
const boost::uuids::uuid kSample = FromBytes({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE,
                                              0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10});

TEST(UuidTest, TextForms) {
  EXPECT_EQ(ToWString(boost::uuids::uuid{}), L"00000000-0000-0000-0000-000000000000");
  boost::uuids::uuid ab;
  for (auto& b : ab.data) b = 0xAB;
  EXPECT_EQ(ToWString(ab), L"abababab-abab-abab-abab-abababababab");
  EXPECT_EQ(ToWString(kSample), L"01234567-89ab-cdef-fedc-ba9876543210");
  EXPECT_EQ(ToCompactWString(kSample), L"0123456789abcdeffedcba9876543210");
  // One element more than the text needs, to hold a marker that an overlong write or a terminating
  // NUL would overwrite.
  wchar_t buffer[kUuidTextSize + 1];
  buffer[kUuidTextSize] = L'#';
  EXPECT_EQ(quor::ToString(kSample, buffer), StringView(L"01234567-89ab-cdef-fedc-ba9876543210"));
  EXPECT_EQ(buffer[kUuidTextSize], L'#');  // nothing written past the 36 characters
  EXPECT_EQ(ToCompactString(kSample, buffer).size(), kUuidCompactTextSize);
  // Boost's own printer is the oracle for the canonical form.
  std::ostringstream boost_text;
  boost_text << kSample;
  const std::wstring ours = ToWString(kSample);
  EXPECT_EQ(std::string(ours.begin(), ours.end()), boost_text.str());
}

TEST(UuidTest, AcceptedForms) {
  for (const wchar_t* text : {
           L"01234567-89ab-cdef-fedc-ba9876543210",
           L"01234567-89AB-CDEF-FEDC-BA9876543210",
           L"0123456789abcdeffedcba9876543210",
           L"0123456789ABCdeffedcba9876543210",
           L"{01234567-89ab-cdef-fedc-ba9876543210}",
           L"{0123456789abcdeffedcba9876543210}",
       }) {
    // Each form goes through the direct parser and the generic FromString, which must agree:
    // dashes and braces are optional, and digits may mix cases.
    EXPECT_EQ(ParseUuid(text), kSample) << text;
    EXPECT_EQ(FromString<boost::uuids::uuid>(text), kSample) << text;
  }
  // The all-zero identifier is a valid value, not a sign of failure.
  EXPECT_EQ(ParseUuid(std::wstring(L"00000000000000000000000000000000")), boost::uuids::uuid{});
}

TEST(UuidTest, RejectedForms) {
  for (const wchar_t* text : {
           L"",
           L"01234567-89ab-cdef-fedc-ba98765432",     // short
           L"01234567-89abcdef-fedc-ba9876543210",    // a dash missing
           L"0123456789ab-cdef-fedc-ba9876543210",    // only some dashes
           L"0123-456789ab-cdef-fedc-ba9876543210",   // dash elsewhere
           L"01234567--89ab-cdef-fedc-ba9876543210",  // two dashes in a row
           L"01234567-89ab-cdef-fedc-ba9876543210-",  // trailing dash
           L"{01234567-89ab-cdef-fedc-ba9876543210",  // '{' without '}'
           L"01234567-89ab-cdef-fedc-ba9876543210}",  // '}' without '{'
           L"0123456789abcdeffedcba987654321",        // 31 digits
           L"0123456789abcdeffedcba98765432100",      // 33 digits
           L"01234567-89ab-cdef-fedc-ba9876543210 ",  // trailing space
           L" 01234567-89ab-cdef-fedc-ba9876543210",  // leading space
           L"0123456g89abcdeffedcba9876543210",       // not a hex digit
           L"{}",
       }) {
    try {
      ParseUuid(text);
      // ADD_FAILURE records the problem and lets the loop go on, so one wrongly accepted text does
      // not hide the others.
      ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
      // The message repeats the input unchanged, including braces and stray spaces. Nothing
      // follows it because no action is in progress in this test.
      EXPECT_EQ(e.Details(), L"invalid uuid string: " + std::wstring(text));
    }
    // Through the front door the same text arrives as a conversion error.
    try {
      FromString<boost::uuids::uuid>(text);
      ADD_FAILURE() << "accepted";
    } catch (const DeStringifyError& e) {
      EXPECT_EQ(e.Details(), L"invalid uuid string: " + std::wstring(text));
    }
  }
}

void DescribeUuidReading(std::wstring& text, const void*) { text += L"Чтение идентификатора"; }

TEST(UuidTest, ParseErrorNamesTheActionsInProgress) {
  // Static storage keeps the entry alive for as long as the scoped action may refer to it.
  static const ActionEntry kReading{&DescribeUuidReading, nullptr};
  ScopedAction action(kReading);
  try {
    ParseUuid(L"nope");
    FAIL();
  } catch (const Exception& e) {
    // The action is still in scope here, so DescribeActions adds the same description that was
    // current when the parser threw.
    EXPECT_EQ(e.Details(), DescribeActions(std::wstring(L"invalid uuid string: nope")));
    // Needed beside the comparison above, which would also hold if both sides lacked the
    // description.
    EXPECT_NE(e.Details().find(L"Чтение идентификатора"), std::wstring::npos);
  }
}

// Reads the first six bytes as one big-endian number, the millisecond timestamp of a version 7
// identifier. Bytes 0, 0, 0, 0, 1, 2 give 1 * 256 + 2 = 258.
std::uint64_t Millis(const boost::uuids::uuid& id) {
  std::uint64_t ms = 0;
  for (int i = 0; i < 6; ++i) ms = ms << 8 | id.data[i];
  return ms;
}

TEST(UuidTest, Version7CarriesTimeVersionAndVariant) {
  const auto now_ms = [] {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
  };
  // Clock readings on both sides bracket the identifier's time. All three are whole milliseconds
  // and may be equal, so the comparisons allow equality.
  const std::uint64_t before = now_ms();
  const boost::uuids::uuid first = GenerateUuid();
  const std::uint64_t after = now_ms();
  EXPECT_GE(Millis(first), before);
  EXPECT_LE(Millis(first), after);

  std::set<boost::uuids::uuid> seen;
  for (int i = 0; i < 2000; ++i) {
    const boost::uuids::uuid id = GenerateUuid();
    // The version is the upper half of byte 6, and the variant is the top two bits of byte 8,
    // binary 10, which reads as 2 after the shift.
    ASSERT_EQ(id.data[6] >> 4, 7);
    ASSERT_EQ(id.data[8] >> 6, 2);
    // The second member of the result is false when the value was already in the set, so a
    // repeated identifier stops the test.
    ASSERT_TRUE(seen.insert(id).second);
  }

  // Made at least two milliseconds apart, identifiers sort in time order.
  const boost::uuids::uuid earlier = GenerateUuid();
  // The pause makes the two timestamps differ. Nothing is claimed about the order of identifiers
  // made within one millisecond.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const boost::uuids::uuid later = GenerateUuid();
  EXPECT_LT(Millis(earlier), Millis(later));
  EXPECT_LT(earlier, later);
  // Text order follows byte order because the dashes stand at fixed places and the lower-case hex
  // digits sort in the order of their values.
  EXPECT_LT(ToWString(earlier), ToWString(later));
}

TEST(UuidTest, Version4IsRandomWithVersionAndVariant) {
  std::set<boost::uuids::uuid> seen;
  int ones = 0;
  for (int i = 0; i < 2000; ++i) {
    const boost::uuids::uuid id = GenerateRandomUuid();
    ASSERT_EQ(id.data[6] >> 4, 4);
    ASSERT_EQ(id.data[8] >> 6, 2);
    ASSERT_EQ(id.version(), boost::uuids::uuid::version_random_number_based);
    ASSERT_EQ(id.variant(), boost::uuids::uuid::variant_rfc_4122);
    ASSERT_TRUE(seen.insert(id).second);
    // Byte 0 of a version 4 identifier holds no version or variant bits, so all eight of its bits
    // are random and can be counted.
    ones += __builtin_popcount(id.data[0]);
  }
  // A stuck or zero source would show here: the free bits must be about half ones.
  EXPECT_GT(ones, 2000 * 8 * 4 / 10);
  EXPECT_LT(ones, 2000 * 8 * 6 / 10);
  // Generated ids parse back to themselves in both text forms.
  const boost::uuids::uuid id = GenerateRandomUuid();
  EXPECT_EQ(ParseUuid(ToWString(id)), id);
  EXPECT_EQ(ParseUuid(ToCompactWString(id)), id);
}

TEST(UuidTest, GeneratorsAreSafeFromManyThreads) {
  std::vector<std::thread> threads;
  // The outer vector gets its full size before any thread starts, and each thread appends only to
  // its own list, so no lock is needed.
  std::vector<std::vector<boost::uuids::uuid>> made(4);
  for (int t = 0; t < 4; ++t) {
    // The index is captured by value because the loop variable changes while the threads run.
    threads.emplace_back([&made, t] {
      for (int i = 0; i < 500; ++i) {
        made[t].push_back(GenerateUuid());
        made[t].push_back(GenerateRandomUuid());
      }
    });
  }
  // All threads have to finish before their lists are read.
  for (auto& th : threads) th.join();
  std::set<boost::uuids::uuid> all;
  for (const auto& list : made) all.insert(list.begin(), list.end());
  // Duplicates collapse in the set, within a thread or between threads, so a total of 4000 means
  // that every identifier is unique.
  EXPECT_EQ(all.size(), 4u * 1000u);
}

// Random sources that misbehave the ways the kernel's may.
int g_calls = 0;
// Fails the way a system call does, with -1 and the reason in errno.
long Failing(void*, std::size_t, unsigned) {
  errno = ENOSYS;
  return -1;
}
// The first call is interrupted and later ones deliver a single byte, so a caller that gives up on
// EINTR or ignores the returned count is caught.
long InterruptedThenByteByByte(void* buffer, std::size_t size, unsigned) {
  if (g_calls++ == 0) {
    errno = EINTR;
    return -1;
  }
  static_cast<unsigned char*>(buffer)[0] = 0x5A;
  return size == 0 ? 0 : 1;
}

// The list is created at first use and shared between the log hook and the test that reads it.
std::vector<std::wstring>& Logged() {
  static std::vector<std::wstring> records;
  return records;
}
void CaptureUuidLog(int, int, StringView text) { Logged().push_back(text.str()); }

TEST(UuidTest, RandomSourceFailureThrowsInsteadOfAWeakId) {
  // The log writer and the random source stay set after a test ends, so both previous values are
  // kept and put back at the end.
  const ErrorLogWriter previous_log = SetErrorLogWriter(&CaptureUuidLog);
  Logged().clear();
  const detail::RandomFill previous = detail::SetUuidRandomSource(&Failing);
  try {
    GenerateUuid();
    ADD_FAILURE() << "made an id without random bytes";
  } catch (const Exception& e) {
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // prefix and leaves the cause after it open.
    EXPECT_EQ(e.Details().rfind(L"Не удалось получить случайные данные для UUID: ", 0), 0u);
    // The general message hides the cause, which appears only in the details.
    EXPECT_EQ(e.Message(), L"An internal server error occurred.\nPlease try again later.");
  }
  ASSERT_EQ(Logged().size(), 1u);  // logged as an internal error

  // Interrupted and short reads are retried until the buffer is full.
  g_calls = 0;
  detail::SetUuidRandomSource(&InterruptedThenByteByByte);
  const boost::uuids::uuid id = GenerateUuid();
  // Bytes 6 and 8 also carry version and variant bits, so the checks use 7 and 15, which come from
  // the random source unchanged. Byte 15 also shows that the end was reached.
  EXPECT_EQ(id.data[7], 0x5A);
  EXPECT_EQ(id.data[15], 0x5A);
  EXPECT_EQ(g_calls, 1 + 12);  // one interruption, then the 12 bytes one at a time

  detail::SetUuidRandomSource(previous);
  SetErrorLogWriter(previous_log);
}

}  // namespace
}  // namespace quor
