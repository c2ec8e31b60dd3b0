// UniqueFunction: the move-only type-erased callable that tasks, handlers, stage actions and
// coroutine bodies are held in. Closures of up to 24 bytes live inside the object.
//   UniqueFunction<int(int)> twice = [p = std::make_unique<int>(2)](int x) { return x * *p; };
//   twice(5) == 10
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace quor::appcore {

template <class Signature>
class UniqueFunction;

template <class R, class... Args>
class UniqueFunction<R(Args...)> {
  // Three pointers: the storage is aligned for any type, so the object takes 32 bytes anyway.
  static constexpr std::size_t kInlineSize = 24;

  template <class F>
  static constexpr bool kFitsInline =
      sizeof(F) <= kInlineSize &&
      alignof(F) <= alignof(std::max_align_t) && std::is_nothrow_move_constructible_v<F>;

  using MoveFunction = void (*)(void* from, void* to) noexcept;
  using DestroyFunction = void (*)(void* storage) noexcept;

  struct Operations {
    R (*call)(void* storage, Args&&... args);
    // Moves the callable from `from` into the empty `to` and destroys what `from` held; null when
    // copying the storage's bytes does that (a trivially copyable closure, a boxed one's pointer).
    MoveFunction move;
    // Null when the callable leaves nothing to destroy.
    DestroyFunction destroy;
  };

  template <class F>
  static F* Inline(void* storage) noexcept {
    return std::launder(static_cast<F*>(storage));
  }
  template <class F>
  static F*& Boxed(void* storage) noexcept {
    return *std::launder(static_cast<F**>(storage));
  }

  template <class F>
  static constexpr Operations kInlineOperations = {
      [](void* storage, Args&&... args) -> R {
        return std::invoke(*Inline<F>(storage), std::forward<Args>(args)...);
      },
      std::is_trivially_copyable_v<F> ? MoveFunction{} : +[](void* from, void* to) noexcept {
        ::new (to) F(std::move(*Inline<F>(from)));
        Inline<F>(from)->~F();
      },
      std::is_trivially_copyable_v<F>
          ? DestroyFunction{}
          : +[](void* storage) noexcept { Inline<F>(storage)->~F(); },
  };

  template <class F>
  static constexpr Operations kBoxedOperations = {
      [](void* storage, Args&&... args) -> R {
        return std::invoke(*Boxed<F>(storage), std::forward<Args>(args)...);
      },
      MoveFunction{},
      [](void* storage) noexcept { delete Boxed<F>(storage); },
  };

 public:
  UniqueFunction() noexcept = default;
  UniqueFunction(std::nullptr_t) noexcept {}  // NOLINT: like std::function

  template <class F, class D = std::decay_t<F>,
            class = std::enable_if_t<!std::is_same_v<D, UniqueFunction> &&
                                     std::is_invocable_r_v<R, D&, Args...>>>
  UniqueFunction(F&& f) {  // NOLINT: implicit like std::function
    if constexpr (std::is_pointer_v<D> || std::is_member_pointer_v<D>) {
      if (f == nullptr) return;
    }
    if constexpr (kFitsInline<D>) {
      ::new (static_cast<void*>(storage_)) D(std::forward<F>(f));
      operations_ = &kInlineOperations<D>;
    } else {
      ::new (static_cast<void*>(storage_)) D*(new D(std::forward<F>(f)));
      operations_ = &kBoxedOperations<D>;
    }
  }

  UniqueFunction(UniqueFunction&& other) noexcept { TakeFrom(other); }
  UniqueFunction& operator=(UniqueFunction&& other) noexcept {
    if (this != &other) {
      Reset();
      TakeFrom(other);
    }
    return *this;
  }
  UniqueFunction& operator=(std::nullptr_t) noexcept {
    Reset();
    return *this;
  }
  UniqueFunction(const UniqueFunction&) = delete;
  UniqueFunction& operator=(const UniqueFunction&) = delete;
  ~UniqueFunction() { Reset(); }

  explicit operator bool() const noexcept { return operations_ != nullptr; }

  // Calling an empty function throws std::bad_function_call.
  R operator()(Args... args) {
    if (!operations_) throw std::bad_function_call();
    return operations_->call(storage_, std::forward<Args>(args)...);
  }

 private:
  void Reset() noexcept {
    if (operations_) {
      // Cleared first, so a callable whose destructor reaches this object sees it empty.
      const Operations* operations = std::exchange(operations_, nullptr);
      if (operations->destroy) operations->destroy(storage_);
    }
  }
  void TakeFrom(UniqueFunction& other) noexcept {
    if (other.operations_) {
      if (other.operations_->move) {
        other.operations_->move(other.storage_, storage_);
      } else {
        std::memcpy(storage_, other.storage_, kInlineSize);
      }
      operations_ = std::exchange(other.operations_, nullptr);
    }
  }

  // Zeroed, so that moving a small callable by copying the whole buffer copies no unset bytes.
  alignas(std::max_align_t) unsigned char storage_[kInlineSize] = {};
  const Operations* operations_ = nullptr;
};

}  // namespace quor::appcore
