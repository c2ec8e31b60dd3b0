// Context around errors: the description of what a thread is doing that decorates error details,
// the error-source item attached to exceptions, and a guard that acts only when a scope fails.
#pragma once

#include <functional>
#include <string>

#include "core/text/exception.h"
#include "core/text/string_view.h"

namespace quor {

// One described action of a thread. The describer appends its description to the text being
// built; an entry without a describer is a barrier that hides itself and everything below it.
struct ActionEntry {
  using Describer = void (*)(std::wstring& text, const void* user_data);
  Describer describer = nullptr;
  const void* user_data = nullptr;
};

// Puts an action on the calling thread's action stack for the life of the scope.
// Scopes nest: the innermost one is the top of the stack.
//   static const ActionEntry kLoading{&DescribeLoading, nullptr};
//   ScopedAction action(kLoading);  // errors raised here name the loading step
class ScopedAction {
 public:
  explicit ScopedAction(const ActionEntry& entry);
  ~ScopedAction();
  ScopedAction(const ScopedAction&) = delete;
  ScopedAction& operator=(const ScopedAction&) = delete;
};

// The details text, prefixed with the actions in progress on this thread when any are described:
//   "При выполнении следующей последовательности действий:\n>>\t<action>...\nпроизошла
//   ошибка:\n<text>"
// A text that is already decorated, or a thread with nothing described, gives the text unchanged.
std::wstring DescribeActions(StringView details);
std::wstring DescribeActions(const std::wstring& details);
std::wstring DescribeActions(const wchar_t* details);  // keeps a literal argument unambiguous

// The error-source item: names the remote method in which a nested call failed.
struct ErrorSourceFuncTag {};
struct ErrorSourceFuncInfo {
  std::wstring source;   // the text form of the failing call
  std::wstring message;  // the failing exception's details
};
using ErrorSourceFuncItem = ErrorInfo<ErrorSourceFuncTag, ErrorSourceFuncInfo>;

// Attaches a copy of the error source to the exception; an error source already attached stays.
void AttachErrorSource(Exception& e, const ErrorSourceFuncInfo& info);

// Runs its callback when the scope is left by a propagating exception, and only then.
//   ScopeFail rollback([&] { RemovePartialFile(); });
// The callback must not throw: it runs inside a destructor during unwinding.
class ScopeFail {
 public:
  explicit ScopeFail(std::function<void()>&& callback);
  ~ScopeFail();
  ScopeFail(const ScopeFail&) = delete;
  ScopeFail& operator=(const ScopeFail&) = delete;

  // True when the number of propagating exceptions differs from the one at construction.
  bool IsFailing() const noexcept;

 private:
  std::function<void()> callback_;
  int uncaught_at_start_;
};

}  // namespace quor
