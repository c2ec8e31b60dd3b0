// Guesses the encoding of byte texts nobody labelled (entry names of foreign ZIP archives above
// all): ASCII, UTF-8, Windows-1251 or CP866, by a scoring heuristic tuned for Russian text.
#pragma once

#include <optional>
#include <string>

#include "core/runtime/factory.h"
#include "core/text/encoding.h"
#include "core/text/string_view.h"

namespace quor {

using OptionalEncoding = std::optional<Encoding::Type>;

// The detector service, obtained through the factory. A provider may answer before the built-in
// heuristic by overriding TryDetect.
class EncodingDetectorProvider : public Factory::BaseFactoryObject<EncodingDetectorProvider> {
 public:
  ~EncodingDetectorProvider() override = default;

  // The hook run before the heuristic. Leaving `handled` true and returning nothing lets the
  // heuristic decide; clearing `handled` makes Detect return the hint as it is.
  virtual OptionalEncoding TryDetect(bool& handled, BinaryStringView text,
                                     const OptionalEncoding& hint);

  // The hook, then the heuristic; the result of the heuristic is always present.
  //   Detect("\xA4\xAE\xAC", {}) == Encoding::Cp866   // "дом" in CP866
  OptionalEncoding Detect(BinaryStringView text, const OptionalEncoding& hint);
};

template <>
struct FactoryDefault<EncodingDetectorProvider> {
  using type = EncodingDetectorProvider;
};

// The registered provider's verdict; reports no errors of its own.
OptionalEncoding DetectEncoding(BinaryStringView text, const OptionalEncoding& hint = {});

// The text decoded in the detected encoding (failing on bytes invalid in it, EncodeException);
// an empty text gives an empty string without asking the provider.
//   DecodeWithDetectedEncoding("\xC4\xCE\xCC") == L"ДОМ"
std::wstring DecodeWithDetectedEncoding(BinaryStringView text, const OptionalEncoding& hint = {});

}  // namespace quor
