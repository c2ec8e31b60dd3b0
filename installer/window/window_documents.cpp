// Opening the window's documents.
#include "installer/window/window_documents.h"

#include <string>

#include "appcore/deploy/opener.h"
#include "appcore/framework/async_thread.h"
#include "appcore/framework/generic_log.h"
#include "installer/window/window_text.h"

namespace quor::shared::setup::web::installer {

namespace {

namespace logging = appcore::generic::logging;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c =
        text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool IsOpenableUrl(std::string_view url) {
  for (const char c : url) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would fail the test below as
    // if they were control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return false;
  }
  std::string_view rest;
  if (StartsWithNoCase(url, "https://")) {
    rest = url.substr(8);
  } else if (StartsWithNoCase(url, "http://")) {
    rest = url.substr(7);
  } else {
    return false;
  }
  // The authority ends at the first "/", "?" or "#"; its host part must not be empty.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // User info goes first, up to the last "@", or its colon would be taken for the port's:
  // "user:pw@host:80" leaves "host:80".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    // Colons inside brackets belong to the address, so "[::1]:8080" gives "[::1]". Without a
    // closing bracket the host becomes empty and the URL is refused.
    host = host.substr(0, host.find(']') == std::string_view::npos ? 0 : host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return !host.empty() && host != "[]";
}

void OpenDocument(appcore::AsyncThread& worker, std::string_view url) {
  if (!IsOpenableUrl(url)) {
    logging::LogFormatted(logging::GenericLogLevel::kWarning, "WindowController::OpenUrl",
                          L"Not an http(s) address, not opened: %1%", WideFromUtf8(url));
    return;
  }
  // The capture holds its own wide string, because the caller's view may be gone when the worker
  // runs the task.
  worker.Submit([target = WideFromUtf8(url)] { appcore::Opener::OpenWithResult(target); });
}

}  // namespace quor::shared::setup::web::installer
