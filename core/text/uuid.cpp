// UUID text forms, the parser and the version 7 and version 4 generators.
#include "core/text/uuid.h"

#include <sys/random.h>

#include <atomic>
#include <boost/random/mersenne_twister.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "core/text/error_context.h"
#include "core/text/exception.h"
#include "core/text/hex.h"
#include "core/text/internal_error.h"

namespace quor {

namespace {

// Formats, parses and generates UUIDs, working on the sixteen bytes in text order. Both generators
// draw on one replaceable random source: the time-based one asks it for fresh words on every call,
// while the random one uses it once to seed a shared engine. Each generator has its own mutex.
// Parse errors and random-source failures end in exceptions, so no partly filled id is returned.
constexpr StringLiteral kInvalidUuid(L"invalid uuid string: ");
constexpr StringLiteral kNoRandomBytes(L"Не удалось получить случайные данные для UUID: ");

int UuidDigitValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

[[noreturn]] void ThrowInvalidUuid(StringView text) {
  std::wstring details(kInvalidUuid.data(), kInvalidUuid.size());
  details.append(text.data(), text.size());
  throw Exception(DescribeActions(details));
}

long SystemRandom(void* buffer, std::size_t size, unsigned flags) {
  return getrandom(buffer, size, flags);
}

// A function-local static is set up on first use, so ids can be generated even during static
// initialisation elsewhere. It is atomic because the source may be swapped while other threads
// generate.
std::atomic<detail::RandomFill>& RandomSource() {
  static std::atomic<detail::RandomFill> source{&SystemRandom};
  return source;
}

// Fills the buffer from the kernel's random source. A failure is an error, never a weaker id.
void FillRandom(void* buffer, std::size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  const detail::RandomFill fill = RandomSource().load();
  // The source may deliver fewer bytes than asked, so the loop advances by what it got; an
  // interrupted call is repeated with the same position and size.
  while (size != 0) {
    const long got = fill(out, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::wstring details(kNoRandomBytes.data(), kNoRandomBytes.size());
      details += LastErrorText();
      ThrowInternalError(-1, details);
    }
    out += got;
    size -= static_cast<std::size_t>(got);
  }
}

struct RandomEngine {
  RandomEngine() {
    // 624 words of 32 bits are the full MT19937 state, so the engine is seeded completely rather
    // than stretched from one number.
    std::uint32_t state[624];
    FillRandom(state, sizeof(state));
    // Boost's range seeding normalises the state the way MT19937 expects.
    std::uint32_t* first = state;
    std::uint32_t* const last = state + 624;
    engine.seed(first, last);
  }
  std::mutex mutex;
  boost::random::mt19937 engine;
};

}  // namespace

// Null restores the system source. The previous source is returned so a caller can put it back. An
// engine that is already seeded is not affected by the change.
detail::RandomFill detail::SetUuidRandomSource(RandomFill fill) noexcept {
  return RandomSource().exchange(fill ? fill : &SystemRandom);
}

StringView ToString(const boost::uuids::uuid& id, wchar_t* buffer) {
  wchar_t* out = buffer;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = L'-';
    out = WriteLowerHex(&id.data[i], 1, out);
  }
  // Sixteen bytes give 32 digits, plus four dashes: 36 characters. The view points into the
  // caller's buffer and is valid only as long as that is.
  return StringView(buffer, kUuidTextSize);
}

std::wstring ToWString(const boost::uuids::uuid& id) {
  wchar_t buffer[kUuidTextSize];
  // The text must be copied out here, since the buffer ends with this function.
  return ToString(id, buffer).str();
}

StringView ToCompactString(const boost::uuids::uuid& id, wchar_t* buffer) {
  WriteLowerHex(id.data, sizeof id.data, buffer);
  return StringView(buffer, kUuidCompactTextSize);
}

std::wstring ToCompactWString(const boost::uuids::uuid& id) {
  wchar_t buffer[kUuidCompactTextSize];
  return ToCompactString(id, buffer).str();
}

boost::uuids::uuid ParseUuid(StringView text) {
  const wchar_t* p = text.data();
  const std::size_t size = text.size();
  std::size_t i = 0;
  const bool braced = size != 0 && p[0] == L'{';
  if (braced) ++i;
  boost::uuids::uuid id{};
  int dashes = 0;
  for (std::size_t byte = 0; byte < 16; ++byte) {
    // A dash may stand only where the canonical form has one; all four or none (checked below).
    if ((byte == 4 || byte == 6 || byte == 8 || byte == 10) && i < size && p[i] == L'-') {
      ++dashes;
      ++i;
    }
    // Checked after the optional dash, so both digits are known to exist before they are read.
    if (i + 2 > size) ThrowInvalidUuid(text);
    const int high = UuidDigitValue(p[i]);
    const int low = UuidDigitValue(p[i + 1]);
    if (high < 0 || low < 0) ThrowInvalidUuid(text);
    id.data[byte] = static_cast<std::uint8_t>(high << 4 | low);
    i += 2;
  }
  if (braced) {
    if (i >= size || p[i] != L'}') ThrowInvalidUuid(text);
    ++i;
  }
  // Rejects trailing characters and partial dashes: a text with only the first dash parses all its
  // digits but has a count of 1. Braces are independent of dashes, so a braced compact form is
  // accepted.
  if (i != size || (dashes != 0 && dashes != 4)) ThrowInvalidUuid(text);
  return id;
}

boost::uuids::uuid ParseUuid(const std::wstring& text) { return ParseUuid(StringView(text)); }
boost::uuids::uuid ParseUuid(const wchar_t* text) { return ParseUuid(StringView(text)); }

boost::uuids::uuid GenerateUuid() {
  static std::mutex mutex;
  std::uint64_t ms;
  std::uint32_t words[3];
  {
    std::lock_guard<std::mutex> lock(mutex);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // Cutting to milliseconds means ids sort by time only down to that step; within one
    // millisecond their order is random.
    ms = static_cast<std::uint64_t>(ns / 1000000);
    FillRandom(words, sizeof(words));
  }
  const std::uint32_t r1 = words[0], r2 = words[1], r3 = words[2];
  boost::uuids::uuid id{};
  // Stores the low 48 bits of the time with the highest byte first, so byte order is time order:
  // 0x0190ABCDEF12 becomes 01 90 AB CD EF 12.
  for (int k = 0; k < 6; ++k) id.data[k] = static_cast<std::uint8_t>(ms >> (8 * (5 - k)));
  // The high half of byte 6 holds version 7 and the top two bits of byte 8 the variant. With r1 =
  // 0x12345678, bytes 6 to 9 become 78 56 B4 12.
  id.data[6] = static_cast<std::uint8_t>(0x70 | (r1 & 0x0F));
  id.data[7] = static_cast<std::uint8_t>(r1 >> 8);
  id.data[8] = static_cast<std::uint8_t>(0x80 | ((r1 >> 16) & 0x3F));
  id.data[9] = static_cast<std::uint8_t>(r1 >> 24);
  for (int k = 0; k < 4; ++k) id.data[10 + k] = static_cast<std::uint8_t>(r2 >> (8 * k));
  id.data[14] = static_cast<std::uint8_t>(r3);
  id.data[15] = static_cast<std::uint8_t>(r3 >> 8);
  return id;
}

boost::uuids::uuid GenerateRandomUuid() {
  // Seeded on the first call; if that throws, the static stays uninitialised and the next call
  // tries again.
  static RandomEngine random;
  std::uint64_t values[2];
  {
    std::lock_guard<std::mutex> lock(random.mutex);
    for (auto& value : values) {
      // Two separate statements fix the order of the draws; within a single expression it would be
      // unspecified.
      const std::uint64_t low = random.engine();
      const std::uint64_t high = random.engine();
      value = low | high << 32;
    }
  }
  boost::uuids::uuid id{};
  for (int k = 0; k < 8; ++k) {
    id.data[k] = static_cast<std::uint8_t>(values[0] >> (8 * k));
    id.data[8 + k] = static_cast<std::uint8_t>(values[1] >> (8 * k));
  }
  // Overwrites random bits with version 4 and the variant, so it must follow the copy loop: AB in
  // byte 6 becomes 4B, FF in byte 8 becomes BF.
  id.data[6] = static_cast<std::uint8_t>((id.data[6] & 0x0F) | 0x40);
  id.data[8] = static_cast<std::uint8_t>((id.data[8] & 0x3F) | 0x80);
  return id;
}

}  // namespace quor
