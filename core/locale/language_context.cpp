// The lock-guarded language context.
#include "core/locale/language_context.h"

#include <mutex>

namespace quor::lang {

bool SharedLanguageContextStorage::HasLanguage() const {
  std::shared_lock lock(mutex_);
  // An empty text means no language, so storing one equals a reset.
  return !language_.empty();
}

std::wstring SharedLanguageContextStorage::GetLanguage() const {
  std::shared_lock lock(mutex_);
  return language_;
}

void SharedLanguageContextStorage::SetLanguage(const std::wstring& language) {
  // Copied before locking, so no allocation happens under the lock; the old text, swapped into the
  // copy, is freed after the lock is released.
  std::wstring copy = language;
  std::unique_lock lock(mutex_);
  language_.swap(copy);
}

void SharedLanguageContextStorage::ResetLanguage() {
  std::unique_lock lock(mutex_);
  language_.clear();
}

void UseSharedLanguageContext() {
  static const bool registered = [] {
    // Must come before the item below is made, since that puts the new, empty storage in force and
    // the earlier language would be missed.
    ILanguageContextStorage* before = Factory::Find<ILanguageContextStorage>();
    const std::wstring carried =
        before && before->HasLanguage() ? before->GetLanguage() : std::wstring();
    static Factory::TemplateItem<ILanguageContextStorage, SharedLanguageContextStorage> item;
    if (!carried.empty()) item.Object().SetLanguage(carried);
    return true;
  }();
  (void)registered;
}

}  // namespace quor::lang
