/*
 * Turns one log channel into the numeric level passed to the sink, comparing whole channel values
 * rather than testing bits.
 */
#include "websocket/logger.h"

namespace quor::websocket {

int LogLevelOfChannel(std::uint32_t channelTypeHint, std::uint32_t channel) {
  namespace log = websocketpp::log;
  // The hint decides first because the two logs reuse the same bits: 0x1 is connect here but devel
  // among the error channels.
  if (channelTypeHint == log::channel_type_hint::access) {
    switch (channel) {
      case log::alevel::debug_handshake:
      case log::alevel::debug_close:
      case log::alevel::devel:
        return 0;
      case log::alevel::frame_header:
      case log::alevel::frame_payload:
      case log::alevel::message_header:
      case log::alevel::message_payload:
        return 1;
      default:
        return 2;
    }
  }
  if (channelTypeHint == log::channel_type_hint::none) return 0;
  switch (channel) {
    case log::elevel::devel:
    case log::elevel::library:
    case log::elevel::info:
      return 3;
    case log::elevel::warn:
      return 4;
    case log::elevel::fatal:
      return 6;
    // Plain errors and combined masks end here: fatal alone gives 6, but warn | fatal gives 5.
    default:
      return 5;
  }
}

}  // namespace quor::websocket
