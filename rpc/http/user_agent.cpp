// The User-Agent value: composed on first use and again whenever a parameter it was made from
// changes.
#include "rpc/http/user_agent.h"

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/config/config.h"
#include "core/config/configure_reloader.h"
#include "core/text/transliterate.h"

namespace quor::communication {
namespace {

constexpr wchar_t kUserAgentParameter[] = L"Ядро.Сервер приложений.UserAgent";
constexpr wchar_t kIgnoreSslErrorsParameter[] =
    L"Ядро.Сервер приложений.ИгнорироватьОшибкиSSLПоУмолчанию";

std::wstring Compose() {
  const Config& config = Config::Instance();
  std::wstring configured = config.GetStringOrEmpty(kUserAgentParameter);
  if (!configured.empty()) return configured;

  std::wstring value = config.GetStringOr(L"MobileApp.Id", L"QUOR++Platform");
  value += L'/';
  const std::wstring version = config.GetStringOrEmpty(L"ВерсияПродукта.НомерВерсии");
  if (!version.empty()) {
    value += version;
    const std::wstring build = config.GetStringOrEmpty(L"ВерсияПродукта.НомерСборки");
    const std::wstring date = config.GetStringOrEmpty(L"ВерсияПродукта.ДатаСборки");
    if (build != version) value += L'-' + build;
    if (!date.empty()) value += L'-' + date;
  }
  value += L" (";
  value += config.GetStringOr(L"DeviceInfo.DeviceName", L"PC");
  value += L"/Linux ";
  value += config.GetStringOr(L"DeviceInfo.OSVersion", L"unknown");
  value += L" x86_64";
  if (config.GetBoolOr(L"DeviceInfo.IsServer", false)) value += L"; SRV";
  value += L')';
  return value;
}

class UserAgent final : public ConfigureReloader {
 public:
  static UserAgent& Instance() {
    static UserAgent instance;
    return instance;
  }

  ~UserAgent() override { Stop(); }

  std::wstring Get() const {
    std::shared_lock lock(value_lock_);
    return value_;
  }

  void Reload(const Names&) override {
    // Reloads on different setters' threads would otherwise race over the tracked names.
    std::lock_guard reloading(reload_mutex_);
    std::wstring value;
    std::uint64_t changes = 0;
    do {
      changes = Config::Instance().ChangeCounter();
      value = ComposeAndTrack();
      // A change that landed while nothing was tracked would otherwise be missed.
    } while (Config::Instance().ChangeCounter() != changes);
    Store(Transliterate(value));
  }

 private:
  UserAgent() { Reload({}); }

  // Tracks exactly the parameters this composition read: with "UserAgent" set, only it.
  std::wstring ComposeAndTrack() {
    RemoveSubscription();
    auto registration = Config::Instance().MakeContextRegistration();
    try {
      std::wstring value = Compose();
      SetParameters(registration->ReadNames());
      return value;
    } catch (...) {
      // A value that does not read must not end the tracking: fixing it recomposes.
      SetParameters(registration->ReadNames());
      throw;
    }
  }

  void Store(std::wstring value) {
    std::unique_lock lock(value_lock_);
    if (value != value_) value_ = std::move(value);
  }

  std::mutex reload_mutex_;
  mutable std::shared_mutex value_lock_;
  std::wstring value_ = L"QUOR++";
};

}  // namespace

std::wstring GetUserAgent() { return UserAgent::Instance().Get(); }

bool IgnoreSslErrorsByDefault() {
  return Config::Instance().GetBoolOr(kIgnoreSslErrorsParameter, false);
}

}  // namespace quor::communication
