// Handles to pooled texts used as lookup keys: a pool keeps one entry per text, either a view of
// text that outlives the pool or an owned copy counted by the handles that refer to it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/text/string_view.h"

namespace quor::detail {

class TextPool;

// An empty handle, or one entry of a pool. Copies of a handle to an owned entry keep it alive;
// the last one to go removes it from its pool.
//   TextPool pool;  PooledText a = pool.Intern(L"key");  PooledText b = a;  b.View() == L"key"
class PooledText {
 public:
  PooledText() noexcept = default;
  PooledText(const PooledText& other) noexcept;
  PooledText(PooledText&& other) noexcept;
  PooledText& operator=(PooledText other) noexcept;
  ~PooledText();

  StringView View() const noexcept;
  bool Empty() const noexcept { return entry_ == nullptr; }

 private:
  friend class TextPool;
  struct Entry;
  PooledText(TextPool* pool, Entry* entry) noexcept : pool_(pool), entry_(entry) {}
  void Release() noexcept;

  TextPool* pool_ = nullptr;
  Entry* entry_ = nullptr;
};

// The pool must outlive its handles.
class TextPool {
 public:
  TextPool();
  TextPool(const TextPool&) = delete;
  TextPool& operator=(const TextPool&) = delete;
  ~TextPool();

  // A counted entry holding its own copy; an entry of the same text is shared.
  PooledText Intern(StringView text);
  // An uncounted entry over text that outlives the pool (a literal, for example).
  PooledText InternStatic(StringView text);
  std::size_t Size() const;

 private:
  friend class PooledText;
  PooledText Add(StringView text, bool owned);

  mutable std::mutex mutex_;
  std::map<std::wstring_view, std::unique_ptr<PooledText::Entry>> entries_;
  std::size_t count_ = 0;
};

}  // namespace quor::detail
