/*
 * Turns the platform's User-Agent text into a ready header list for statistics requests, logging
 * that text on the way.
 */
#include "installer/stages/common_headers.h"

#include "appcore/framework/generic_log.h"
#include "core/text/encoding.h"
#include "rpc/http/user_agent.h"

namespace web {

quor::shared::setup::web::http::Headers GetHeaders() {
  using quor::appcore::generic::logging::GenericLogLevel;
  const std::wstring agent = quor::communication::GetUserAgent();
  quor::appcore::generic::logging::LogFormatted(GenericLogLevel::kInfo, "web::GetHeaders",
                                                L"SendStatisticAction: UA: %1%", agent);
  // Initialised by the first call only, and safely under concurrent first calls; if the agent text
  // changes later, the log shows the new one while these headers keep the old.
  static const quor::shared::setup::web::http::Headers headers = {
      {"User-Agent", quor::ToUtf8(quor::StringView(agent))},
      {"Connection", "keep-alive"},
      {"Accept-Language", "ru"},
      {"Accept", "application/json, text/javascript, */*; q=0.01"},
      {"X-Requested-With", "XMLHttpRequest"},
  };
  return headers;
}

}  // namespace web
