// Text pools and their handles.
#include "core/text/pooled_text.h"

#include <utility>

namespace quor::detail {

// Keeps one shared entry per distinct text in a map whose keys are views of the entries' texts.
// Intern and InternStatic both go through Add, which finds or creates the entry and returns a
// handle to it; copying and releasing handles adjust the count of an owned entry. The pool's mutex
// guards the map and the counts.
struct PooledText::Entry {
  std::wstring owned;  // the text of an owned entry
  StringView text;     // where the text is, for both kinds
  std::uint32_t count = 0;
  bool is_owned = false;  // only owned entries are counted
};

PooledText::PooledText(const PooledText& other) noexcept
    : pool_(other.pool_), entry_(other.entry_) {
  if (entry_ && entry_->is_owned) {
    std::lock_guard<std::mutex> lock(pool_->mutex_);
    ++entry_->count;
  }
}

PooledText::PooledText(PooledText&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), entry_(std::exchange(other.entry_, nullptr)) {}

// The argument is already a separate handle, so a swap is enough: the old entry is released when
// the argument is destroyed, even on self-assignment.
PooledText& PooledText::operator=(PooledText other) noexcept {
  std::swap(pool_, other.pool_);
  std::swap(entry_, other.entry_);
  return *this;
}

PooledText::~PooledText() { Release(); }

void PooledText::Release() noexcept {
  if (!entry_ || !entry_->is_owned) return;
  std::lock_guard<std::mutex> lock(pool_->mutex_);
  if (--entry_->count == 0) {
    pool_->entries_.erase(entry_->text.sv());
    --pool_->count_;
  }
  entry_ = nullptr;
}

StringView PooledText::View() const noexcept { return entry_ ? entry_->text : StringView(); }

TextPool::TextPool() = default;
TextPool::~TextPool() = default;

// The first call for a text fixes the entry's kind; a later Intern of a static text gets the
// uncounted entry.
PooledText TextPool::Add(StringView text, bool owned) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(text.sv());
  if (found == entries_.end()) {
    auto entry = std::make_unique<PooledText::Entry>();
    entry->is_owned = owned;
    if (owned) {
      entry->owned = text.str();
      entry->text = StringView(entry->owned);
    } else {
      entry->text = text;
    }
    // The key views text inside the heap-allocated entry, so it stays valid when the pointer moves
    // into the map.
    const std::wstring_view key = entry->text.sv();
    found = entries_.emplace(key, std::move(entry)).first;
    ++count_;
  }
  PooledText::Entry* entry = found->second.get();
  if (entry->is_owned) ++entry->count;
  return PooledText(this, entry);
}

PooledText TextPool::Intern(StringView text) { return Add(text, true); }
PooledText TextPool::InternStatic(StringView text) { return Add(text, false); }

std::size_t TextPool::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

}  // namespace quor::detail
