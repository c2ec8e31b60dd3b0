// Typed calls through an endpoint: each argument and the result go through a value wrapper on
// the stack, and the untyped call gets their addresses in order.
//   bool done = Invoke<bool>(*object.Impl(), object.Name(), L"Run", table, text);
//   Invoke<void>(*object.Impl(), object.Name(), L"SetGlobalProxy", settings);
#pragma once

#include <string>
#include <tuple>
#include <type_traits>

#include "blcore/services/endpoint.h"
#include "blcore/services/value_param.h"

namespace quor::blcore {

// Calls "<object>.<method>" in the current contexts with the arguments bound to the caller's
// variables (a conversion the method commits lands in them). R is bool or void. The wrappers
// are destroyed when the call returns or throws, the result wrapper first.
template <class R, class... Args>
R Invoke(AbstractEndPoint& endpoint, const std::wstring& object, const std::wstring& method,
         Args&... args) {
  std::tuple<quor::detail::ValueParam<Args>...> wrappers(args...);
  const ParamList params = std::apply(
      [](auto&... wrapper) { return ParamList{static_cast<quor::detail::IParam*>(&wrapper)...}; },
      wrappers);
  if constexpr (std::is_void_v<R>) {
    quor::detail::EmptyStruct none;
    quor::detail::ValueParam<quor::detail::EmptyStruct> result(none);
    endpoint.Invoke(object, method, nullptr, nullptr, params, result);
  } else {
    R value{};
    {
      quor::detail::ValueParam<R> result(value);
      endpoint.Invoke(object, method, nullptr, nullptr, params, result);
    }
    return value;
  }
}

}  // namespace quor::blcore
