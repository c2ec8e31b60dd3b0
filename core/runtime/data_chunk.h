// Read-only runs of bytes handed out by an owner and destroyed by the receiver: the base view and
// its form over an owned copy of the bytes.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "core/text/string_view.h"

namespace quor {

// A read-only run of bytes; destroying the chunk releases its storage.
class AbstractDataChunk {
 public:
  virtual ~AbstractDataChunk() = default;
  virtual void Reserved() {}

  const char* Data() const noexcept { return data_; }
  std::size_t Size() const noexcept { return size_; }
  BinaryStringView View() const noexcept { return {data_, size_}; }

 protected:
  AbstractDataChunk(const char* data, std::size_t size) noexcept : data_(data), size_(size) {}
  AbstractDataChunk(const AbstractDataChunk&) = delete;
  AbstractDataChunk& operator=(const AbstractDataChunk&) = delete;

 private:
  const char* data_;
  std::size_t size_;
};

// Holds one member so that a derived class can construct it before its other bases.
template <class T>
class BaseFromMember {
 protected:
  template <class... Args>
  explicit BaseFromMember(Args&&... args) : member(std::forward<Args>(args)...) {}
  T member;
};

// A chunk over its own copy of the bytes.
//   StringMemoryChunk chunk("abc");  chunk.Size() == 3
class StringMemoryChunk : private BaseFromMember<std::string>, public AbstractDataChunk {
 public:
  explicit StringMemoryChunk(BinaryStringView bytes)
      : BaseFromMember<std::string>(bytes.data(), bytes.size()),
        AbstractDataChunk(member.data(), member.size()) {}
};

}  // namespace quor
