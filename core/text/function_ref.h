// A non-owning callable: a context pointer and a function that receives it first, two words copied
// by value. Callers hand bodies, actions and visitors this way to code that calls them during the
// call; nothing keeps one after the call that received it returns.
//   void Row(FunctionRef<void()> body) { ...; body(); ... }
//   Row([&] { DrawLabel(text); });       // the lambda outlives the call: fine
//   FunctionRef<void(float, float)> none;   // the shared empty function: calling does nothing
#pragma once

#include <functional>
#include <type_traits>
#include <utility>

namespace quor {

template <class Signature>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  using Function = R (*)(void* context, Args... args);

  // The shared empty function: does nothing and returns a value-initialised result.
  FunctionRef() noexcept : context_(nullptr), function_(&Empty) {}
  FunctionRef(void* context, Function function) noexcept
      : context_(context), function_(function != nullptr ? function : &Empty) {}

  // Refers to the callable, which must outlive every call through this reference. A function or
  // function pointer is kept by its address, so it may be a temporary.
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> &&
             std::is_invocable_r_v<R, F&, Args...>)
  FunctionRef(F&& callable) noexcept  // NOLINT: converts implicitly, like a function argument
      : context_(ContextOf(callable)), function_(&Call<std::remove_reference_t<F>>) {}

  R operator()(Args... args) const { return function_(context_, std::forward<Args>(args)...); }

  // True for the shared empty function.
  bool IsEmpty() const noexcept { return function_ == &Empty; }

  void* Context() const noexcept { return context_; }
  Function Target() const noexcept { return function_; }

 private:
  template <class F>
  static constexpr bool kIsFunction = std::is_pointer_v<std::decay_t<F>> &&
                                      std::is_function_v<std::remove_pointer_t<std::decay_t<F>>>;

  template <class F>
  static void* ContextOf(F& callable) noexcept {
    if constexpr (kIsFunction<F>) {
      // POSIX guarantees that a function pointer survives the trip through void*.
      return reinterpret_cast<void*>(static_cast<std::decay_t<F>>(callable));
    } else {
      return const_cast<void*>(static_cast<const void*>(std::addressof(callable)));
    }
  }

  template <class F>
  static R Call(void* context, Args... args) {
    if constexpr (kIsFunction<F>) {
      return std::invoke(reinterpret_cast<std::decay_t<F>>(context), std::forward<Args>(args)...);
    } else {
      return std::invoke(*static_cast<F*>(context), std::forward<Args>(args)...);
    }
  }

  static R Empty(void*, Args...) {
    if constexpr (!std::is_void_v<R>) return R{};
  }

  void* context_;
  Function function_;
};

}  // namespace quor
