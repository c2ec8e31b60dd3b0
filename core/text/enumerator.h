// Sequences of texts handed over as enumerators rather than containers: the interface and its
// implementations over a container's elements and over views of a container's strings.
#pragma once

#include <optional>
#include <utility>

#include "core/text/string_view.h"

namespace quor {

// Starts before the first element; MoveNext moves to it. Current is valid only after a MoveNext
// that returned true.
//   while (e.MoveNext()) Use(e.Current());
template <class T>
class IEnumerator {
 public:
  virtual ~IEnumerator() = default;
  virtual const T& Current() const = 0;
  virtual bool MoveNext() = 0;
};

namespace detail {

// Throws quor::Exception "No current value in container".
[[noreturn]] void ThrowNoCurrentValue();

// Yields the container's elements. Made over a reference (the container must outlive it) or
// from a moved-in container, which it then owns.
template <class Container, class T = typename Container::value_type>
class GenericContainerEnumeratorImpl : public IEnumerator<T> {
 public:
  explicit GenericContainerEnumeratorImpl(Container& container) : container_(&container) {}
  explicit GenericContainerEnumeratorImpl(Container&& container)
      : owned_(std::move(container)), container_(&*owned_) {}
  // The position stays valid: a moved container keeps its elements in place.
  GenericContainerEnumeratorImpl(GenericContainerEnumeratorImpl&& other) noexcept
      : owned_(std::move(other.owned_)),
        container_(owned_ ? &*owned_ : other.container_),
        started_(other.started_),
        position_(other.position_) {}

  const T& Current() const override {
    if (!started_ || position_ == container_->end()) ThrowNoCurrentValue();
    return *position_;
  }
  bool MoveNext() override {
    if (!started_) {
      position_ = container_->begin();
      started_ = true;
    } else if (position_ != container_->end()) {
      ++position_;
    }
    return position_ != container_->end();
  }

 private:
  using Iterator = decltype(std::declval<Container&>().begin());
  std::optional<std::remove_const_t<Container>> owned_;
  Container* container_;
  bool started_ = false;
  Iterator position_{};
};

// Yields views of the container's strings; after the end, Current still returns the last view.
template <class Container, class C = typename Container::value_type::value_type>
class StringContainerEnumeratorImpl : public IEnumerator<BasicStringView<C>> {
 public:
  explicit StringContainerEnumeratorImpl(Container& container) : inner_(container) {}
  explicit StringContainerEnumeratorImpl(Container&& container) : inner_(std::move(container)) {}
  StringContainerEnumeratorImpl(StringContainerEnumeratorImpl&&) noexcept = default;

  const BasicStringView<C>& Current() const override {
    if (!current_) ThrowNoCurrentValue();
    return *current_;
  }
  bool MoveNext() override {
    if (!inner_.MoveNext()) return false;
    const auto& text = inner_.Current();
    current_.emplace(text.data(), text.size());
    return true;
  }

 private:
  GenericContainerEnumeratorImpl<Container> inner_;
  std::optional<BasicStringView<C>> current_;
};

}  // namespace detail

}  // namespace quor
