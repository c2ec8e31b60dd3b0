// Formatter arguments that convert while they are written: bytes decoded into a wide message, or
// wide text encoded into a narrow one, in a fixed encoding or one chosen at run time.
//   Format(L"name: %1%", detail::DecodedT<Encoding::Utf8, detail::BaseReplacePolicy<wchar_t>>(
//                            bytes, detail::BaseReplacePolicy<wchar_t>(L'?')))
#pragma once

#include <type_traits>

#include "core/text/allocator.h"
#include "core/text/encoding.h"
#include "core/text/string_view.h"

namespace quor::detail {

// Bytes in the fixed encoding T, decoded with the policy when the message is written.
template <Encoding::Type T, class Policy>
struct DecodedT {
  DecodedT(BinaryStringView text, Policy how) noexcept : bytes(text), policy(how) {}
  explicit DecodedT(BinaryStringView text) noexcept : bytes(text), policy() {}

  BinaryStringView bytes;
  Policy policy;

  friend void ToString(const DecodedT& value, Allocator<wchar_t>& out) {
    out.end = out.start;  // empty bytes leave the window untouched
    DecodeText<T>(out, value.bytes, value.policy);
  }
};

// Bytes in an encoding chosen at run time, decoded with the policy.
template <class Policy>
struct DecodedEncT {
  DecodedEncT(BinaryStringView text, Encoding::Type in, Policy how) noexcept
      : bytes(text), encoding(in), policy(how) {}

  BinaryStringView bytes;
  Encoding::Type encoding;
  Policy policy;

  friend void ToString(const DecodedEncT& value, Allocator<wchar_t>& out) {
    out.end = out.start;
    if constexpr (std::is_same_v<Policy, ExceptionThrowPolicy>) {
      StringEncoder::Decode(out, value.bytes.data(), value.bytes.size(), value.encoding);
    } else {
      StringEncoder::Decode(out, value.bytes.data(), value.bytes.size(), value.encoding,
                            &value.policy.replacement);
    }
  }
};

// Wide text encoded into an encoding chosen at run time, for narrow messages.
template <class Policy>
struct EncodedEncT {
  EncodedEncT(StringView wide, Encoding::Type in, Policy how) noexcept
      : text(wide), encoding(in), policy(how) {}
  EncodedEncT(StringView wide, Encoding::Type in) noexcept : text(wide), encoding(in), policy() {}

  StringView text;
  Encoding::Type encoding;
  Policy policy;

  friend void ToString(const EncodedEncT& value, Allocator<char>& out) {
    out.end = out.start;
    if constexpr (std::is_same_v<Policy, ExceptionThrowPolicy>) {
      StringEncoder::Encode(out, value.text.data(), value.text.size(), value.encoding);
    } else {
      StringEncoder::Encode(out, value.text.data(), value.text.size(), value.encoding,
                            &value.policy.replacement);
    }
  }
};

}  // namespace quor::detail
