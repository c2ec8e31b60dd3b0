// Dictionary contents and lookup.
#include "core/locale/dictionary.h"

#include <utility>

namespace quor::lang {

// The contents all copies of a handle share; const once a constructor has filled them.
struct Dictionary::Impl {
  std::wstring language;
  Entries entries;
  Lookup lookup;  // when set, it answers instead of the entries
};

Dictionary::Dictionary(Entries&& entries, StringView language) {
  auto impl = std::make_shared<Impl>();
  impl->entries.max_load_factor(1.0f);
  // Takes over the nodes without copying any text; the caller gets the new, still empty table.
  impl->entries.swap(entries);
  impl->language = language.str();
  impl_ = std::move(impl);
}

Dictionary::Dictionary(Lookup lookup, StringView language) {
  auto impl = std::make_shared<Impl>();
  impl->lookup = std::move(lookup);
  impl->language = language.str();
  impl_ = std::move(impl);
}

StringView Dictionary::Language() const noexcept {
  return impl_ ? StringView(impl_->language) : StringView();
}

std::optional<StringView> Dictionary::Find(const TranslationKey& key) const {
  if (!impl_) return std::nullopt;
  // Its answer is final: the entries are not tried when it gives nothing.
  if (impl_->lookup) return impl_->lookup(key);
  const auto found = impl_->entries.find(key);
  if (found == impl_->entries.end()) return std::nullopt;
  // Owned text is viewed in place, so the view needs a handle to these contents kept alive.
  return found->second.View();
}

}  // namespace quor::lang
