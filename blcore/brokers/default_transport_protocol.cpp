/*
 * Keeps the configured protocol name in one process-wide object, created on the first request for
 * it. A reload reads the parameter, warns about doubtful values and publishes a view of the stored
 * text, which readers copy under a shared lock. One mutex keeps reloads apart, the other covers
 * just the published view.
 */
#include "blcore/brokers/default_transport_protocol.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_set>

#include "core/config/config.h"
#include "core/config/configure_reloader.h"
#include "core/log/log.h"
#include "core/log/log_record.h"

namespace quor::blcore {
namespace {

constexpr StringView kKnownProtocols[] = {L"AMQP", L"Async Request Broker", L"HTTP"};

void WriteOverrideWarning(const std::wstring& text) {
  log::LogRecordPtr record;
  log::Log(record, 1, text);
  log::SetRecordType(record, log::kWarning);
  log::WriteRecord(std::move(record));
}

class DefaultTransportProtocolOverride final : public ConfigureReloader {
 public:
  DefaultTransportProtocolOverride() {
    SetParameters({kDefaultTransportProtocolParameter});
    // Loads the first value here, so the request that creates the object already gets an answer.
    Reload({});
  }
  // Stop has to be called here, while the members Reload uses still exist; the base destructor
  // runs after they are gone.
  ~DefaultTransportProtocolOverride() override { Stop(); }

  std::optional<StringView> Value() const {
    std::shared_lock lock(valueMutex_);
    return value_;
  }

  void Reload(const Names&) override {
    // The interned texts grow outside the value lock, so two reloads must not overlap.
    std::lock_guard reload(reloadMutex_);
    const Config& config = Config::Instance();
    if (!config.Has(kDefaultTransportProtocolParameter)) return Clear();
    std::wstring text = config.GetStringOrEmpty(kDefaultTransportProtocolParameter);
    const std::wstring quotedName = std::wstring(L"\"") + kDefaultTransportProtocolParameter + L"\"";
    if (text.empty()) {
      WriteOverrideWarning(L"Для параметра " + quotedName + L" установлено пустое значение");
      return Clear();
    }
    if (std::find(std::begin(kKnownProtocols), std::end(kKnownProtocols), StringView(text)) ==
        std::end(kKnownProtocols)) {
      WriteOverrideWarning(L"Для параметра " + quotedName +
                           L" установлено недопустимое значение: \"" + text + L"\"");
    }
    // Inserting a known text returns the element already there, so AMQP, HTTP, then AMQP again
    // stores two texts. Rehashing does not move the elements, so older views survive growth.
    const StringView interned(*texts_.insert(std::move(text)).first);
    // Taken only for the assignment, so readers do not wait for the configuration or the log.
    std::unique_lock lock(valueMutex_);
    value_ = interned;
  }

 private:
  void Clear() {
    std::unique_lock lock(valueMutex_);
    value_.reset();
  }

  std::mutex reloadMutex_;
  // Never shrinks, so every view handed out stays valid.
  std::unordered_set<std::wstring> texts_;
  std::optional<StringView> value_;
  mutable std::shared_mutex valueMutex_;
};

}  // namespace

std::optional<StringView> GetDefaultTransportProtocolOverride() {
  static DefaultTransportProtocolOverride instance;
  return instance.Value();
}

}  // namespace quor::blcore
