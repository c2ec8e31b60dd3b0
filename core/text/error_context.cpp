// The per-thread action stack and its decoration of error details; the failure scope.
#include "core/text/error_context.h"

#include <deque>
#include <exception>
#include <utility>

namespace quor {

namespace {

// Keeps a per-thread stack of pointers to action entries, pushed and popped by scope guards, and
// renders its top run before error text. Describers run while that text is built, so an entry and
// its user data must outlive the guard. A separate guard compares exception counts to detect
// unwinding.
constexpr StringLiteral kDecoratedMarker(L"При выполнении следующей");
// Must begin with kDecoratedMarker, or text already decorated would get a second header.
constexpr StringLiteral kHeader(L"При выполнении следующей последовательности действий:");
constexpr StringLiteral kActionLead(L"\n>>\t");
constexpr StringLiteral kErrorLead(L"\nпроизошла ошибка:\n");

std::deque<const ActionEntry*>& ActionStack() {
  thread_local std::deque<const ActionEntry*> stack;
  return stack;
}

}  // namespace

ScopedAction::ScopedAction(const ActionEntry& entry) { ActionStack().push_back(&entry); }

// Pops whatever is on top, so guards must end in reverse order, on the thread that made them.
ScopedAction::~ScopedAction() { ActionStack().pop_back(); }

std::wstring DescribeActions(StringView details) {
  const StringView marker = kDecoratedMarker;
  if (details.size() >= marker.size() && details.substr(0, marker.size()) == marker) {
    return details.str();
  }
  const auto& stack = ActionStack();
  if (stack.empty() || stack.back()->describer == nullptr) return details.str();

  // The described run ends at the first barrier below the top.
  auto first = stack.end();
  while (first != stack.begin() && (*(first - 1))->describer != nullptr) --first;

  std::wstring result(StringView(kHeader).sv());
  // With A, a barrier, B and C from bottom to top, first stands at B: B is described, then C.
  for (auto it = first; it != stack.end(); ++it) {
    result.append(StringView(kActionLead).sv());
    (*it)->describer(result, (*it)->user_data);
  }
  result.append(StringView(kErrorLead).sv());
  result.append(details.sv());
  return result;
}

std::wstring DescribeActions(const std::wstring& details) {
  return DescribeActions(StringView(details));
}

std::wstring DescribeActions(const wchar_t* details) {
  return DescribeActions(StringView(details));
}

void AttachErrorSource(Exception& e, const ErrorSourceFuncInfo& info) {
  e.AttachErrorInfo(ErrorSourceFuncItem(info));
}

ScopeFail::ScopeFail(std::function<void()>&& callback)
    : callback_(std::move(callback)), uncaught_at_start_(std::uncaught_exceptions()) {}

ScopeFail::~ScopeFail() {
  if (IsFailing() && callback_) callback_();
}

bool ScopeFail::IsFailing() const noexcept {
  // Compared with the starting count, not zero: a guard made during unwinding may start at 1 and
  // stays quiet if its scope ends normally, still at 1.
  return std::uncaught_exceptions() != uncaught_at_start_;
}

}  // namespace quor
