// Making a proxy the process-wide proxy of the HTTP and RPC layer, with the change's log line,
// the local event "http.proxy_changed" and the push of the proxy to the service daemon.
//   SetProcessProxy(ParseProxyUrl(L"http://10.0.0.5:3128"));
//   // -> "[HttpProxy] Changed proxy settings. Autoconfig off. Type: HTTP. Url - 10.0.0.5."
//   ClearProcessProxy();  // a direct connection
// The daemon receives the proxy at the first call in the process and after every change, and
// only when "Proxy.SetAppProxyToDaemon" is on; the call goes through a business-logic endpoint,
// whose factory the product leaves unregistered, so a push there logs its error line.
#pragma once

#include <string>

#include "core/values/hash_table.h"
#include "offline_shared/src/proxy-settings-lib/proxy_record.h"
#include "rpc/http/internet_proxy.h"

namespace quor::proxy_settings {

// Sets the process-wide proxy (a record without a host: a direct connection), logs the change
// line at the extended level whether or not anything changed, publishes "http.proxy_changed"
// when something did, and pushes the record to the daemon after a change or at the first call.
void SetProcessProxy(const ProxyRecord& record);
void SetProcessProxy(const communication::InternetProxy& proxy);
// SetProcessProxy of the default record.
void ClearProcessProxy();

// Calls "HTTPProxy.SetGlobalProxy" of the service "UpdaterClient.ИмяСлужбы" with the record's
// table (call option 10000, 0), unless this is the daemon or a worker process or "Proxy.SetAppProxyToDaemon" is off. A
// failure is logged as an ERROR line and goes no further.
void PushProxyToDaemon(const ProxyRecord& record);
// True when "Ядро.Сервер приложений.CommandLine" holds "--daemon".
bool IsDaemonProcess();
// "ProxyType" always; "Url", "Port", "Login", "Password" when not empty. All values are texts.
HashTable ProxyRecordToHashTable(const ProxyRecord& record);

namespace testing {
// Forgets that a push was made, as at the start of a process.
void ForgetFirstPush();
}  // namespace testing

}  // namespace quor::proxy_settings
