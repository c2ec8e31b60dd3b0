// The browser-like headers of the statistics requests (the update server's requests carry none).
#pragma once

#include "installer/stages/http_client.h"

namespace web {

// User-Agent (the platform's text at the first call), Connection, Accept-Language, Accept and
// X-Requested-With, in that order; built once per process, returned as a copy. Every call logs
// the current User-Agent.
quor::shared::setup::web::http::Headers GetHeaders();

}  // namespace web
