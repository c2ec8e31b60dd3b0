// The User-Agent text of the platform's HTTP requests, and the default of the remote-call
// setting that ignores TLS certificate errors.
#pragma once

#include <string>

namespace quor::communication {

// The parameter "Ядро.Сервер приложений.UserAgent" when it is set, otherwise composed from the
// application, version and device parameters, e.g.
//   "QUOR++Platform/1.2-345-2024.01.02 (PC/Linux 6.1 x86_64)"
// Cyrillic letters are transliterated. Follows changes of the parameters it was made from.
std::wstring GetUserAgent();

// The parameter "Ядро.Сервер приложений.ИгнорироватьОшибкиSSLПоУмолчанию", false when absent;
// read anew on every call.
bool IgnoreSslErrorsByDefault();

}  // namespace quor::communication
