// quor::rpc::MethodsToRedirectIntoServicePool: the method names that a server would hand to its
// service pool, reloaded from "Ядро.Сервер приложений.MethodsToRedirectIntoServicePool".
//   MethodsToRedirectIntoServicePool methods;  // empty: nothing reads it until Reload
//   methods.Reload({});  methods.Methods() == {L"A.B"} for the value ["A.B",null]
#pragma once

#include <set>
#include <shared_mutex>
#include <string>

#include "core/config/configure_reloader.h"

namespace quor::rpc {

class MethodsToRedirectIntoServicePool : public ConfigureReloader {
 public:
  using MethodNames = std::set<std::wstring>;

  MethodsToRedirectIntoServicePool() = default;
  // Stops first, so that a notification in flight does not meet a half-destroyed set.
  ~MethodsToRedirectIntoServicePool() override;

  // Reads the parameter (absent: an empty list) and swaps in the set of its present entries.
  void Reload(const Names& changed) override;

  // A copy taken under the shared lock.
  MethodNames Methods() const;

 private:
  mutable std::shared_mutex mutex_;
  MethodNames methods_;
};

}  // namespace quor::rpc
