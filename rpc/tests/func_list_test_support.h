// Recording fakes of the method registry's tests: sources, callers, call objects and triggers that
// write what happens to them into a shared journal.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/object_reader.h"
#include "core/runtime/session.h"
#include "data/serialization/json_object_reader.h"
#include "rpc/server/call_param.h"
#include "rpc/server/func_list.h"

namespace quor::rpc_testing {

class FuncJournal {
 public:
  void Add(std::wstring event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<std::wstring> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::wstring> events_;
};

// A call object that binds every element of the parameters array as an int.
class RecordingCall final : public IFuncCall {
 public:
  RecordingCall(FuncJournal& journal, int number) : journal_(journal), number_(number) {}
  ~RecordingCall() override { journal_.Add(L"delete " + std::to_wstring(number_)); }

  detail::IParam* Result() override { return &result_param_; }
  FuncParams ReadParams(IObjectReader& reader) override {
    journal_.Add(L"read " + std::to_wstring(number_));
    const std::size_t count = reader.Size();
    values_.assign(count, 0);
    params_.clear();
    pointers_.clear();
    for (std::size_t i = 0; i < count; ++i) {
      params_.push_back(std::make_unique<detail::IntegralParam<int>>(&values_[i]));
      reader.DoReadElement(i, [&](IObjectReader& element) { params_.back()->ReadFrom(element); });
      pointers_.push_back(params_.back().get());
    }
    return FuncParams(pointers_.data(), pointers_.size());
  }
  void Complete() override { journal_.Add(L"complete " + std::to_wstring(number_)); }

  int result = 0;

 private:
  FuncJournal& journal_;
  int number_;
  std::vector<int> values_;
  std::vector<std::unique_ptr<detail::IntegralParam<int>>> params_;
  std::vector<detail::IParam*> pointers_;
  detail::IntegralParam<int> result_param_{&result};
};

// Makes RecordingCall objects numbered from 1 and runs the body as the method.
class RecordingCaller final : public IFuncCaller {
 public:
  using Body = std::function<void(FuncParams, detail::IParam*)>;

  RecordingCaller(FuncJournal& journal, std::wstring label, Body body = {})
      : journal_(journal), label_(std::move(label)), body_(std::move(body)) {}

  std::unique_ptr<IFuncCall> CreateCall(IResponseHandler&) override {
    const int number = ++made_;
    journal_.Add(L"create " + std::to_wstring(number));
    return std::make_unique<RecordingCall>(journal_, number);
  }
  void Call(IContext&, FuncParams params, detail::IParam* result) override {
    journal_.Add(L"call " + label_);
    if (body_) body_(params, result);
  }

 private:
  FuncJournal& journal_;
  std::wstring label_;
  Body body_;
  std::atomic<int> made_{0};
};

// A source answering through a function, counting how often it is asked.
class LambdaSource final : public IFuncListSource {
 public:
  using Answer = std::function<bool(StringView, std::uint64_t, FuncListEntryInfo&)>;
  explicit LambdaSource(Answer answer) : answer_(std::move(answer)) {}
  bool TryGetEntry(StringView name, std::uint64_t count, FuncListEntryInfo& info) override {
    ++asked;
    return answer_(name, count, info);
  }
  std::atomic<int> asked{0};

 private:
  Answer answer_;
};

// A source that knows the listed names under their own spelling, each with its caller.
inline std::shared_ptr<LambdaSource> MethodsSource(
    std::vector<std::pair<std::wstring, std::shared_ptr<IFuncCaller>>> methods) {
  return std::make_shared<LambdaSource>(
      [methods = std::move(methods)](StringView name, std::uint64_t, FuncListEntryInfo& info) {
        for (const auto& [known, caller] : methods) {
          if (StringView(known) == name) {
            info.caller = caller;
            info.name = known;
            return true;
          }
        }
        return false;
      });
}

// A trigger that notes its run and, unless its body decides otherwise, lets the call go on.
class RecordingTrigger final : public IFuncListTrigger {
 public:
  using Body = std::function<void(FuncListTriggerChain&)>;
  RecordingTrigger(FuncJournal& journal, std::wstring name, Body body = {})
      : journal_(journal), name_(std::move(name)), body_(std::move(body)) {}
  StringView Name() const override { return StringView(name_); }
  void Execute(IContext&, StringView method, FuncParams, detail::IParam*,
               FuncListTriggerChain& chain) override {
    journal_.Add(L"trigger " + name_ + L" " + method.str());
    if (body_) {
      body_(chain);
    } else {
      chain.Continue();
    }
  }

 private:
  FuncJournal& journal_;
  std::wstring name_;
  Body body_;
};

// The given triggers for every method.
class FixedTriggerSource final : public IFuncListTriggerSource {
 public:
  explicit FixedTriggerSource(FuncListTriggers triggers) : triggers_(std::move(triggers)) {}
  void GetTriggers(FuncListTriggers& triggers, StringView, std::uint64_t) override {
    for (const auto& item : triggers_) triggers.insert(item);
  }

 private:
  FuncListTriggers triggers_;
};

struct NullResponseHandler final : IResponseHandler {};

// A parameters reader over a JSON array text at a protocol version.
inline std::unique_ptr<rpc::RootJsonObjectReader> ParamsReader(const wchar_t* json,
                                                               int protocol = 3) {
  return rpc::JsonParse(std::wstring(json), protocol);
}

}  // namespace quor::rpc_testing
