// The libdbus layer.
#include "appcore/system/dbus_connection.h"

#include <dbus/dbus.h>

#include <stdexcept>

#include "appcore/framework/generic_log.h"
#include "core/runtime/filesystem.h"
#include "core/text/encoding.h"
#include "core/text/format.h"

namespace quor::appcore::dbus {

struct AppendContext {
  DBusMessage* message = nullptr;
  DBusMessageIter iterator{};
};

namespace {

namespace logging = generic::logging;

// Bytes that are not UTF-8 become '?', as the bus's other texts show them.
std::wstring Decode(const char* text) {
  return DecodeToString<Encoding::Utf8>(BinaryStringView(text ? text : ""),
                                        detail::BaseReplacePolicy<wchar_t>(L'?'));
}

DBusConnection* Native(void* connection) { return static_cast<DBusConnection*>(connection); }

const char* OrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

}  // namespace

namespace internals {

bool MType<std::string>::AppendTo(AppendContext& context) {
  const char* value = value_.c_str();
  return ::dbus_message_iter_append_basic(&context.iterator, DBUS_TYPE_STRING, &value) != 0;
}

MessageBase::~MessageBase() {
  if (handle_ != nullptr) ::dbus_message_unref(static_cast<DBusMessage*>(handle_));
}

MethodCallMessage::MethodCallMessage(const MethodCallAddress& address, IMarshallable& arguments) {
  DBusMessage* message =
      ::dbus_message_new_method_call(OrNull(address.destination), address.path.c_str(),
                                     OrNull(address.interface), address.member.c_str());
  if (message == nullptr) throw std::runtime_error("create method call message failed!");
  handle_ = message;  // the base drops it when this constructor throws
  ::dbus_message_set_auto_start(message, TRUE);
  AppendContext context;
  context.message = message;
  ::dbus_message_iter_init_append(message, &context.iterator);
  if (!arguments.AppendArguments(context)) {
    throw std::runtime_error("MethodCallMessage: Append signature to message failed");
  }
}

}  // namespace internals

Connection::Connection(const std::string& name, int bus_type) {
  constexpr char kScope[] = "Connection::Connection";
  DBusError error;
  ::dbus_error_init(&error);
  DBusConnection* connection = ::dbus_bus_get_private(static_cast<DBusBusType>(bus_type), &error);
  if (::dbus_error_is_set(&error) || connection == nullptr) {
    const std::string message = error.message ? error.message : "";
    logging::Log(
        logging::GenericLogLevel::kError,
        Format(L"DBus connection error! bus type %1% err: %2%", bus_type, Decode(message.c_str())),
        kScope);
    ::dbus_error_free(&error);
    throw std::runtime_error("DBus connection error: " + message);
  }
  connection_ = connection;
  // A lost bus must not end the process.
  ::dbus_connection_set_exit_on_disconnect(connection, FALSE);
  if (!name.empty()) {
    ::dbus_bus_request_name(connection, name.c_str(),
                            DBUS_NAME_FLAG_ALLOW_REPLACEMENT | DBUS_NAME_FLAG_REPLACE_EXISTING,
                            &error);
    if (::dbus_error_is_set(&error)) {
      const std::string message = error.message ? error.message : "";
      logging::Log(logging::GenericLogLevel::kError,
                   Format(L"DBus request name failed! Name: %1% err: %2%", Decode(name.c_str()),
                          Decode(message.c_str())),
                   kScope);
      ::dbus_error_free(&error);
      ::dbus_connection_close(connection);
      ::dbus_connection_unref(connection);
      connection_ = nullptr;
      throw std::runtime_error("DBus request name failed: " + message);
    }
    logging::Log(logging::GenericLogLevel::kDebug,
                 Format(L"Created new connection to dbus with name %1%", Decode(name.c_str())),
                 kScope);
  }
}

Connection::~Connection() {
  if (connection_ != nullptr) {
    ::dbus_connection_close(Native(connection_));
    ::dbus_connection_unref(Native(connection_));
  }
}

void Connection::Send(const internals::MessageBase& message) {
  SendMesage(message.Handle());
  ::dbus_connection_flush(Native(connection_));
}

void Connection::SendMesage(void* message_handle) {
  if (!::dbus_connection_send(Native(connection_), static_cast<DBusMessage*>(message_handle),
                              nullptr)) {
    logging::Log(logging::GenericLogLevel::kError, L"DBus message send error!",
                 "Connection::SendMesage");
  }
}

Dbus::Dbus(const std::string& name, int bus_type) : Connection(name, bus_type) {
  logging::Log(logging::GenericLogLevel::kInfo, Format(L"Create new bus %1%", Decode(name.c_str())),
               "Dbus::Dbus");
}

}  // namespace quor::appcore::dbus
