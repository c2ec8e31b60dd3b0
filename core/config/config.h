// quor::Config: the process-wide store of configuration parameters named by dotted paths
// ("Ядро.Логирование.Уровень"), one value per layer, with lock-free typed reads, change
// notification and masked log texts.
//   Config::Instance().Set(L"Ядро.Логирование.Уровень", L"расширенный", ConfigLayer::Runtime);
//   Config::Instance().GetStringOr(L"Ядро.Логирование.Уровень", L"стандартный") == L"расширенный"
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/config/cluster_endpoint.h"
#include "core/config/config_types.h"
#include "core/text/opt_array.h"
#include "core/text/exception.h"
#include "core/text/string_view.h"

namespace quor {

class ParameterValue;

// A stored value that does not read as the requested type. Code -1, the message as details and
// the internal-error user message.
class ParameterValueTypeMismatch : public Exception {
 public:
  explicit ParameterValueTypeMismatch(std::wstring&& details);
  std::vector<const std::type_info*> TypeHierarchy() const override;
};

class Config {
 public:
  class Impl;
  class ContextRegistration;

  using ChangedNames = std::set<std::wstring>;
  // Called with the changed names a subscription tracks, on the thread that called Set.
  using ChangeHandler = std::function<void(const ChangedNames&)>;

  // The one store of the process, made on first use and never destroyed.
  static Config& Instance();

  // Whether any layer holds a value for the name.
  bool Has(StringView name) const;

  // The parameter's effective value as T, or nothing when no layer holds one. T is
  // std::wstring, bool, long, int, OptArray<std::wstring> or ClusterEndpoint. A value that does
  // not convert throws ParameterValueTypeMismatch, except in a non-strict read of a value of
  // type Unknown, which logs a warning and gives nothing.
  template <class T>
  std::optional<T> TryGet(StringView name, bool strict) const;

  // Non-strict reads with the caller's default.
  std::wstring GetStringOr(StringView name, std::wstring default_value) const;
  std::wstring GetStringOrEmpty(StringView name) const;
  bool GetBoolOr(StringView name, bool default_value) const;
  int GetIntOr(StringView name, int default_value) const;
  long GetLongOr(StringView name, long default_value) const;
  OptArray<std::wstring> GetStringArrayOr(StringView name,
                                          OptArray<std::wstring> default_value) const;
  // Reads "clusters.<name>" (a name already beginning with "clusters." is used as is).
  ClusterEndpoint GetClusterEndpoint(StringView name, ClusterEndpoint default_value) const;
  // A strict text read; a missing value throws the internal error
  // "Значение параметра "<name>" не задано.".
  std::wstring GetString(StringView name) const;

  // The effective value converted to T (bool, long or OptArray<std::wstring>) as a value that
  // lives for the whole run, or null when no layer holds one. Strict.
  template <class T>
  const ParameterValue* GetConvertedValue(StringView name) const;

  // Stores a text value in a layer. Returns true; a layer outside 0..5 throws and changes
  // nothing. When the effective value changes, logs the (masked) new value at level 3 and calls
  // the subscribers that track the name once, after the store's locks are released.
  bool Set(std::wstring name, std::wstring value, ConfigLayer layer);

  // Puts a subscription under the key (replacing one already there); empty tracked names mean
  // every parameter. An empty handler is ignored.
  void Subscribe(std::wstring key, ChangedNames tracked, ChangeHandler handler);
  void Unsubscribe(StringView key);

  // Advanced by one at the start of every change notification.
  std::uint64_t ChangeCounter() const noexcept;

  // The value text with every part the active password filters (or its secret-looking name)
  // mark as secret replaced by the masking text ("***"). Never throws.
  static std::wstring MakeSafetyValue(StringView name, StringView value, CloudConfigType type,
                                      StringView hint);

  // A registration that collects the names of the parameters read on this thread while it
  // lives.
  std::unique_ptr<ContextRegistration> MakeContextRegistration();

  Impl& GetImpl() const noexcept { return *impl_; }

 private:
  explicit Config(Impl* impl) noexcept : impl_(impl) {}
  Impl* impl_;
};

// Collects the names read by typed reads on the thread that made it, also names without value.
//   auto reg = Config::Instance().MakeContextRegistration();
//   Config::Instance().GetBoolOr(L"A", false);  reg->ReadNames() == {L"A"}
class Config::ContextRegistration {
 public:
  using List = std::set<ContextRegistration*>;
  explicit ContextRegistration(List* list);
  ~ContextRegistration();
  ContextRegistration(const ContextRegistration&) = delete;
  ContextRegistration& operator=(const ContextRegistration&) = delete;

  const ChangedNames& ReadNames() const noexcept { return read_names_; }
  void AddRead(StringView name) { read_names_.insert(name.str()); }

 private:
  List* list_;
  ChangedNames read_names_;
};

}  // namespace quor
