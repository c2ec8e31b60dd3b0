// The built-in encoding heuristic: byte scores for Windows-1251 and CP866 against code-point
// scores for UTF-8, with the registered provider's hook in front.
#include "core/runtime/encoding_detector.h"

#include <cstdint>

#include "core/text/allocator.h"
#include "core/text/internal_error.h"

namespace quor {
namespace {

constexpr std::int32_t kHintBonus = 50'000;
constexpr std::int32_t kByteStep = 100'000;
constexpr std::int32_t kCodePointStep = 200'000;

// How likely each of the bytes 0xE0..0xF1 is a Windows-1251 letter rather than a CP866 one, out
// of 100,000: in Windows-1251 they are the common lowercase letters а..с, in CP866 they are
// the rare р..я and pseudo-graphics.
constexpr std::int32_t kLetterWeights[] = {
    62759, 22534, 41775, 39214, 91769, 89777, 65919, 53090, 91119,
    76992, 98950, 69588, 64864, 95292, 94502, 58356, 99727, 99763,
};

constexpr wchar_t kCannotDetect[] = L"Не удалось определить кодировку";

bool IsAscii(BinaryStringView text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Capital Cyrillic letters, Ё/ё, я and № are what a UTF-8 Russian name shows; the two-byte
// sequences of the other lowercase letters are equally plausible as 8-bit text and score nothing.
bool IsUtf8Evidence(wchar_t c) {
  return (c >= 0x0410 && c <= 0x042F) || c == 0x0401 || c == 0x0451 || c == 0x044F || c == 0x2116;
}

Encoding::Type Score(BinaryStringView text, const OptionalEncoding& hint) {
  std::int32_t w = 0;
  std::int32_t d = 0;
  std::int32_t u = 0;
  if (hint) {
    if (*hint == Encoding::Windows1251) w = kHintBonus;
    if (*hint == Encoding::Cp866) d = kHintBonus;
    if (*hint == Encoding::Utf8) u = kHintBonus;
  }
  for (char c : text) {
    const unsigned b = static_cast<unsigned char>(c);
    if (b < 0x80) continue;
    if (b >= 0xE0 && b <= 0xF1) {
      const std::int32_t weight = kLetterWeights[b - 0xE0];
      w += weight;
      d += kByteStep - weight;
    } else {
      if (b >= 0xC0 || b == 0xA8 || b == 0xB8 || b == 0xB9) w += kByteStep;
      if (b < 0xB0 || b == 0xFC) d += kByteStep;
    }
  }
  {
    const std::wstring decoded =
        DecodeToString<Encoding::Utf8>(text, detail::BaseReplacePolicy<wchar_t>(L'?'));
    for (wchar_t c : decoded) {
      if (IsUtf8Evidence(c)) u += kCodePointStep;
    }
  }
  if (u > w && u > d) return Encoding::Utf8;
  if (w < d) return Encoding::Cp866;
  return Encoding::Windows1251;
}

EncodingDetectorProvider& Provider() { return *Factory::Find<EncodingDetectorProvider>(); }

}  // namespace

OptionalEncoding EncodingDetectorProvider::TryDetect(bool& handled, BinaryStringView,
                                                     const OptionalEncoding&) {
  handled = true;
  return std::nullopt;
}

OptionalEncoding EncodingDetectorProvider::Detect(BinaryStringView text,
                                                  const OptionalEncoding& hint) {
  if (IsAscii(text)) return Encoding::Ascii;
  bool handled = true;
  OptionalEncoding answer = TryDetect(handled, text, hint);
  if (!handled) return hint;
  if (answer) return answer;
  return Score(text, hint);
}

OptionalEncoding DetectEncoding(BinaryStringView text, const OptionalEncoding& hint) {
  return Provider().Detect(text, hint);
}

std::wstring DecodeWithDetectedEncoding(BinaryStringView text, const OptionalEncoding& hint) {
  std::wstring result;
  if (text.empty()) return result;
  const OptionalEncoding encoding = DetectEncoding(text, hint);
  if (!encoding) ThrowInternalError(-1, kCannotDetect);
  StlContainerAllocator<std::wstring> window(result, 0);
  StringEncoder::Decode(window, text.data(), text.size(), *encoding);
  return result;
}

}  // namespace quor
