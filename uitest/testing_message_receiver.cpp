/*
 * Turns the frames of one WebSocket connection into typed events on the bus. The receiver's two
 * subscriptions pass a frame's text to ParseErrorCatchingDataProcessor::Read, which parses and
 * decodes it into a variant, and PublishTestingMessage emits the record held there. Failures meet
 * in TestingMessageHandler::Handle by two routes: decoding can return a SerializationError as its
 * result, or throw, in which case Read builds the error itself.
 */
#include "uitest/testing_message_receiver.h"

#include <cstring>
#include <exception>
#include <type_traits>
#include <variant>

#include "appcore/framework/generic_log.h"
#include "core/text/encoding.h"
#include "data/serialization/json_object_reader.h"

namespace quor::appcore {

namespace {

using generic::logging::GenericLogLevel;

// The index as the log and the driver see it: a number, or "null".
std::wstring IndexText(const std::optional<std::uint64_t>& index) {
  return index ? std::to_wstring(*index) : std::wstring(L"null");
}

// The kinds the installer itself sends. One that comes from the driver is read (a malformed one
// is still answered) but not published: its writer would send it straight back, and a driver
// that echoes likewise would ping-pong with us.
bool IsInstallerKind(std::size_t type_id) {
  // These are the type ids of the JSON texts: 6 answers a click (1), for example, and 28 answers
  // an application action (27). A new kind that the installer sends has to be added here, or it is
  // published when the driver sends it.
  switch (type_id) {
    case 0: case 6: case 7: case 9: case 11: case 14: case 16: case 18: case 20: case 22:
    case 24: case 28:
      return true;
    default:
      return false;
  }
}

}  // namespace

void TestingMessageHandler::Handle(EventBus& bus, const SerializationError& error) {
  generic::logging::LogFormatted(GenericLogLevel::kError, "TestingMessageHandler::Handle",
                                 L"SerializationError [type = %1%; index = %2%]",
                                 static_cast<std::int32_t>(error.type), IndexText(error.index));
  Emit(bus, TestingProtocolError<SerializationError>{error});
}

void PublishTestingMessage(EventBus& bus, const DecodedTestingMessage& message) {
  if (const auto* error = std::get_if<SerializationError>(&message)) {
    TestingMessageHandler::Handle(bus, *error);
    return;
  }
  std::visit(
      [&bus](const auto& record) {
        // std::visit instantiates the lambda for the error alternative as well. This branch leaves
        // it out at compile time; at run time it has already returned above.
        if constexpr (!std::is_same_v<std::decay_t<decltype(record)>, SerializationError>) {
          Emit(bus, record);
        }
      },
      message);
}

void ParseErrorCatchingDataProcessor::Read(EventBus& bus, std::string_view text) {
  try {
    DecodedTestingMessage message;
    {
      const std::unique_ptr<rpc::RootJsonObjectReader> root = ParseTestingMessage(text);
      message = ReadTestingMessage(*root);
    }
    // Alternative 0 has no type id, so the id is the index less one: index 7 is type 6. For index
    // 0 the unsigned subtraction wraps, hence the index check before the id is used.
    const std::size_t type_id = message.index() - 1;
    if (message.index() != 0 && IsInstallerKind(type_id)) {
      generic::logging::LogFormatted(GenericLogLevel::kDebug, "ParseErrorCatchingDataProcessor::Read",
                                     L"message of type %1% from the driver not published: the "
                                     L"installer sends that kind",
                                     type_id);
      return;
    }
    PublishTestingMessage(bus, message);
  } catch (const std::exception& e) {
    std::wstring reason;
    try {
      // The exception text may hold any bytes, so malformed UTF-8 becomes '?'. If decoding throws
      // all the same, the reason is left empty and the error event still goes out.
      reason = DecodeToString<Encoding::Utf8>(BinaryStringView(e.what(), std::strlen(e.what())),
                                              quor::detail::BaseReplacePolicy<wchar_t>(L'?'));
    } catch (...) {
      reason.clear();
    }
    generic::logging::LogFormatted(GenericLogLevel::kError, "ParseErrorCatchingDataProcessor::Read",
                                   L"json parse error %1%", reason);
    // The text gave no usable type id here, so the index stays empty and is logged as "null".
    TestingMessageHandler::Handle(bus, SerializationError{SerializationErrorType::InvalidMessage, {}});
  }
}

TestingMessageReceiver::TestingMessageReceiver(EventBus& bus, QuorWebSocketConnection& connection)
    : bus_(bus), connection_(connection), connections_(bus) {
  using C = QuorWebSocketConnection;
  // Both lambdas capture this. connections_ is the last member and so the first destroyed, while
  // the references the lambdas use still exist.
  Subscribe<C::MessageBinary>(connections_, [this](const C::MessageBinary& event) {
    if (event.connection != &connection_) return;
    const std::string text(event.data.begin(), event.data.end());
    ParseErrorCatchingDataProcessor::Read(bus_, text);
  });
  Subscribe<C::MessageString>(connections_, [this](const C::MessageString& event) {
    if (event.connection != &connection_) return;
    ParseErrorCatchingDataProcessor::Read(bus_, event.message);
  });
}

}  // namespace quor::appcore
