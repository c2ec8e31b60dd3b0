// The key of a translation: source text, context and plural flag, with the hash computed once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/config/text_hash.h"
#include "core/text/string_view.h"

namespace quor::lang {

// Views the caller's texts and must not outlive them.
//   TranslationKey a(L"Да", L"", 0), b(L"Да", L"", 1);  a != b;  b.hash == a.hash + 1
struct TranslationKey {
  TranslationKey(StringView text_, StringView context_, int plural_) noexcept
      : text(text_),
        context(context_),
        plural(plural_),
        hash(TextHash(text_.sv()) + static_cast<std::uint64_t>(plural_) + TextHash(context_.sv())) {
  }

  StringView text;
  StringView context;
  int plural;  // 1 for the key of a plural translation
  std::uint64_t hash;

  friend bool operator==(const TranslationKey& a, const TranslationKey& b) noexcept {
    return a.plural == b.plural && a.text == b.text && a.context == b.context;
  }
  friend bool operator!=(const TranslationKey& a, const TranslationKey& b) noexcept {
    return !(a == b);
  }
};

// Buckets by the stored hash.
struct TranslationKeyHash {
  std::size_t operator()(const TranslationKey& key) const noexcept { return key.hash; }
};

}  // namespace quor::lang
