/*
 * Applies a proxy record to the process's HTTP settings and passes it on to the daemon.
 * SetProcessProxy() comes first to the settings, whose answer tells whether anything changed, then
 * logs, then notifies local subscribers and pushes. The other overload and ClearProcessProxy() end
 * in the same function. One atomic flag, shared by the process, makes sure that the first call
 * pushes even when it changed nothing.
 */
#include "offline_shared/src/proxy-settings-lib/process_proxy.h"

#include <atomic>
#include <exception>
#include <utility>

#include "blcore/services/endpoint.h"
#include "blcore/events/local_events.h"
#include "blcore/services/typed_invoke.h"
#include "core/config/config.h"
#include "core/log/log.h"
#include "core/text/encoding.h"
#include "core/text/error_log.h"
#include "core/text/exception.h"

namespace quor::proxy_settings {

namespace {

// Records that a push was attempted, not that the daemon received it: a push that failed or was
// switched off by the configuration counts too.
std::atomic<bool> g_pushedOnce{false};

// Nothing in the system reads the credentials back from the process-wide setting, so they are
// kept as given.
communication::InternetProxy EncodeCredentials(communication::InternetProxy proxy) {
  return proxy;
}

bool MakeProcessWide(const ProxyRecord& record) {
  auto& settings = communication::InternetProxySettings::Instance();
  // Autoconfiguration goes before the URL, so a record that has both never sets its host as the
  // proxy.
  if (record.autoconfig) {
    // No reference URL is registered to compare the proxy for: the switch itself is the change.
    return settings.EnableAutoConfig();
  }
  if (record.url.empty()) return settings.SetDirect();
  return settings.SetProxy(EncodeCredentials(ToInternetProxy(record)));
}

}  // namespace

void SetProcessProxy(const ProxyRecord& record) {
  const bool changed = MakeProcessWide(record);
  if (log::IsLevelEnabled(logging::kLevelExtended)) {
    log::Log(logging::kLevelExtended, L"[HttpProxy] Changed proxy settings. %1%. Type: %2%. %3%.",
             record.autoconfig ? L"Autoconfig on" : L"Autoconfig off",
             ProxyTypeText(record.type),
             record.url.empty() ? std::wstring(L"Direct connection") : L"Url - " + record.url);
  }
  if (changed) {
    // The payload is an empty optional Boolean: no details travel with the event.
    event::CallLocalSubscribers(L"http.proxy_changed", "null", false, false);
    // The push comes after the event, so local subscribers hear of the change without waiting for
    // the call to the daemon.
    PushProxyToDaemon(record);
    g_pushedOnce = true;
  } else if (!g_pushedOnce.exchange(true)) {
    // The exchange reads and sets the flag in one step, so of several threads whose first calls
    // change nothing only one gets here.
    PushProxyToDaemon(record);
  }
}

void SetProcessProxy(const communication::InternetProxy& proxy) {
  SetProcessProxy(FromInternetProxy(proxy));
}

void ClearProcessProxy() { SetProcessProxy(ProxyRecord()); }

bool IsDaemonProcess() {
  const OptArray<std::wstring> commandLine =
      Config::Instance().GetStringArrayOr(L"Ядро.Сервер приложений.CommandLine", {});
  for (const std::optional<std::wstring>& argument : commandLine) {
    // The whole argument must match, letter case included; "--daemon=1" does not count, and empty
    // entries are passed over.
    if (argument && *argument == L"--daemon") return true;
  }
  return false;
}

HashTable ProxyRecordToHashTable(const ProxyRecord& record) {
  HashTable table;
  table.Set(L"ProxyType", AnyValue(ProxyTypeText(record.type)));
  const std::pair<const wchar_t*, const std::wstring*> optional[] = {
      {L"Url", &record.url},
      {L"Port", &record.port},
      {L"Login", &record.login},
      {L"Password", &record.password}};
  for (const auto& [key, value] : optional) {
    if (!value->empty()) table.Set(key, AnyValue(*value));
  }
  return table;
}

void PushProxyToDaemon(const ProxyRecord& record) {
  const Config& config = Config::Instance();
  // The daemon must not call itself, and a worker process leaves the push to others. A missing
  // setting counts as off, so nothing is sent by default.
  if (IsDaemonProcess() || config.GetBoolOr(L"РабочийПроцесс", false) ||
      !config.GetBoolOr(L"Proxy.SetAppProxyToDaemon", false)) {
    return;
  }
  const std::wstring service = config.GetStringOr(L"UpdaterClient.ИмяСлужбы", L"Updater");
  constexpr wchar_t kPrefix[] = L"Ошибка при задании http proxy для демона: ";
  try {
    // Without a registered endpoint factory the endpoint throws, and the push ends in its line.
    blcore::EndPoint endpoint(service, true, L"");
    endpoint.SetCallOption(10000, 0);
    const blcore::Object proxy(L"HTTPProxy", endpoint);
    HashTable settings = ProxyRecordToHashTable(record);
    blcore::Invoke<void>(*proxy.Impl(), proxy.Name(), L"SetGlobalProxy", settings);
  } catch (const Exception& e) {
    // All three handlers log and swallow the error: the proxy is already set for this process, and
    // a daemon out of reach must not make the caller fail.
    LogError(kPrefix + e.Details());
  } catch (const std::exception& e) {
    LogError(kPrefix + DecodeToString<Encoding::Utf8>(
                           e.what(), detail::BaseReplacePolicy<wchar_t>(L'\uFFFD')));
  } catch (...) {
    LogError(std::wstring(kPrefix) + L"неизвестная ошибка");
  }
}

namespace testing {
void ForgetFirstPush() { g_pushedOnce = false; }
}  // namespace testing

}  // namespace quor::proxy_settings
