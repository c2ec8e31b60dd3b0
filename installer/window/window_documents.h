// Opening the window's documents (licence, policies, help and error-text links) in the desktop's
// web browser, away from the logic thread.
//   OpenDocument(worker, "https://zemo.example/reglament");   // returns at once
#pragma once

#include <string_view>

namespace quor::appcore {
class AsyncThread;
}

namespace quor::shared::setup::web::installer {

// An absolute http or https URL with a host, without spaces or control characters.
bool IsOpenableUrl(std::string_view url);

// Hands an openable URL (UTF-8) to the worker, which starts the desktop opener with it as one
// argument; anything else logs a WARNING and opens nothing. The opener's result is not awaited.
void OpenDocument(appcore::AsyncThread& worker, std::string_view url);

}  // namespace quor::shared::setup::web::installer
