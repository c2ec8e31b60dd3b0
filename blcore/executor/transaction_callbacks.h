// Work deferred until the current transaction commits: callbacks filed per transaction group (the
// text under context key 18) in a table of the 1024 most recently used groups. Filing needs a
// commit runner: without one nothing would ever run a filed callback, so the caller is told to act
// at once.
//   if (!AddTransactionCallback([event] { PublishNow(event, L""); })) PublishNow(event, L"");
//   ...
//   TransactionCommitRunner runner;   // the commit side, registered while it lives
//   runner.Commit(groupKey);          // runs that group's callbacks in filing order
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quor {

// A callback with a name.
class INamedCallback {
 public:
  explicit INamedCallback(std::wstring name) : name_(std::move(name)) {}
  virtual ~INamedCallback() = default;
  virtual void operator()() = 0;
  const std::wstring& Name() const noexcept { return name_; }

 private:
  std::wstring name_;
};

}  // namespace quor

namespace quor::blcore {

class FunctionRpcCallback final : public INamedCallback {
 public:
  FunctionRpcCallback(std::wstring name, std::function<void()> function)
      : INamedCallback(std::move(name)), function_(std::move(function)) {}
  // An empty function throws std::bad_function_call.
  void operator()() override { function_(); }

 private:
  std::function<void()> function_;
};

// Files the function under the current group, named by a new time-ordered uuid. False (and the
// function destroyed unrun) when there is no group key or no commit runner.
bool AddTransactionCallback(std::function<void()> function);
// Files the callback (taking it) and answers true; leaves it with the caller and answers false
// when there is no group key or no commit runner.
bool RegisterTransactionCallback(std::unique_ptr<INamedCallback>& callback);

// The commit side of the table. Callbacks are filed while at least one runner lives.
class TransactionCommitRunner {
 public:
  TransactionCommitRunner();
  ~TransactionCommitRunner();
  TransactionCommitRunner(const TransactionCommitRunner&) = delete;
  TransactionCommitRunner& operator=(const TransactionCommitRunner&) = delete;

  // Takes the group's callbacks out of the table and runs them in filing order, outside the
  // table's lock; a throwing callback ends the run and the rest are destroyed unrun.
  void Commit(const std::wstring& groupKey);
};

namespace testing {
// The names of the group's callbacks in filing order, without touching its recency; empty when
// the group is not in the table.
std::vector<std::wstring> FiledCallbackNames(const std::wstring& groupKey);
// Whether the process-wide table has been made.
bool TransactionTableExists();
}  // namespace testing

}  // namespace quor::blcore
