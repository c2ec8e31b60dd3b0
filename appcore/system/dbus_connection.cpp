// The libdbus layer.
#include "appcore/system/dbus_connection.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <stdexcept>

#include "appcore/framework/generic_log.h"
#include "core/runtime/filesystem.h"
#include "core/text/encoding.h"
#include "core/text/format.h"

namespace quor::appcore::dbus {

// Wraps a private libdbus connection and the method calls sent over it. A MethodCallMessage
// creates the native message and lets its argument list append through an AppendContext;
// Connection then queues it, and Send also flushes, while SendMesage returns after queueing. The
// Connection constructor registers the file's callbacks with itself as user data, and through them
// libdbus keeps the Watcher and TimeoutHandler maps in step with its own handles. Closing the
// native connection calls back into those maps, so it has to happen while they still exist.
struct AppendContext {
  DBusMessage* message = nullptr;
  DBusMessageIter iterator{};
};

namespace {

namespace logging = generic::logging;

// Bytes that are not UTF-8 become '?', as the bus's other texts show them.
std::wstring Decode(const char* text) {
  // A null text decodes as an empty one.
  return DecodeToString<Encoding::Utf8>(BinaryStringView(text ? text : ""),
                                        detail::BaseReplacePolicy<wchar_t>(L'?'));
}

DBusConnection* Native(void* connection) { return static_cast<DBusConnection*>(connection); }

// Null tells libdbus that an optional header field is absent. Destination and interface may be
// left out of a method call, path and member may not. The pointer borrows from the string, which
// must outlive its use.
const char* OrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// The data is the `this` registered in the Connection constructor, so the object must stay at its
// address while the callbacks are set; copying is deleted for the class.
Connection& Owner(void* data) { return *static_cast<Connection*>(data); }

dbus_bool_t AddWatch(DBusWatch* watch, void* data) {
  return Owner(data).GetWatcher().AddWatch(watch) ? TRUE : FALSE;
}
void RemoveWatch(DBusWatch* watch, void* data) { Owner(data).GetWatcher().RemoveWatch(watch); }
void ToggleWatch(DBusWatch* watch, void* data) { Owner(data).GetWatcher().ToggleWatch(watch); }
dbus_bool_t AddTimeout(DBusTimeout* timeout, void* data) {
  return Owner(data).GetTimeoutHandler().AddTimeout(timeout) ? TRUE : FALSE;
}
void RemoveTimeout(DBusTimeout* timeout, void* data) {
  Owner(data).GetTimeoutHandler().RemoveTimeout(timeout);
}
void ToggleTimeout(DBusTimeout* timeout, void* data) {
  Owner(data).GetTimeoutHandler().ToggleTimeout(timeout);
}

void LogSendError() {
  logging::Log(logging::GenericLogLevel::kError, L"DBus message send error!",
               "Connection::SendMesage");
}

}  // namespace

namespace internals {

bool MType<std::string>::AppendTo(AppendContext& context) {
  // For string types libdbus wants the address of a char pointer, hence the local. It copies the
  // text into the message.
  const char* value = value_.c_str();
  return ::dbus_message_iter_append_basic(&context.iterator, DBUS_TYPE_STRING, &value) != 0;
}

// Drops this object's own reference. A message still in the outgoing queue lives on, because
// libdbus takes a reference of its own when it is queued.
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
  // Each appended argument also extends the message's signature, so a partly filled message must
  // not get out: false ends in an exception and no object.
  if (!arguments.AppendArguments(context)) {
    throw std::runtime_error("MethodCallMessage: Append signature to message failed");
  }
}

Watcher::Watcher() {
  int ends[2];
  // Nothing reads the pipe yet: non-blocking, so a full pipe never blocks a send.
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error("Unable to create watch wake up pipe");
  }
  read_end_ = FileDescriptor(ends[0]);
  write_end_ = FileDescriptor(ends[1]);
}

Watcher::~Watcher() {
  WakeUp();
  read_end_.Close();
  write_end_.Close();
  std::lock_guard lock(mutex_);
  enabled_.clear();
  watches_.clear();
}

void Watcher::WakeUp() noexcept {
  const char byte = 1;
  ssize_t written;
  // EINTR means the byte was not written, so the write is tried again; any other error ends the
  // loop.
  do {
    written = ::write(write_end_.Get(), &byte, 1);
  } while (written < 0 && errno == EINTR);
  // EAGAIN: the pipe is full, so a loop would wake up anyway.
}

bool Watcher::AddWatch(void* watch) {
  std::lock_guard lock(mutex_);
  // Stored before the toggle, which enables only handles it finds in this map.
  watches_[watch] = std::make_shared<Watch>(Watch{watch});
  ToggleWatch(watch);
  watches_changed_.store(1);
  // The toggle has already written a byte, but before the flag was set; this one comes after it,
  // so whoever wakes on it sees the change.
  WakeUp();
  return true;
}

void Watcher::ToggleWatch(void* watch) {
  std::lock_guard lock(mutex_);
  const auto found = watches_.find(watch);
  // The state is asked of libdbus rather than flipped here, so repeated calls give the same
  // result. A disabled or unknown handle ends up outside enabled_.
  if (found != watches_.end() && ::dbus_watch_get_enabled(static_cast<DBusWatch*>(watch))) {
    enabled_[watch] = found->second;
  } else {
    enabled_.erase(watch);
  }
  WakeUp();
}

void Watcher::RemoveWatch(void* watch) {
  std::lock_guard lock(mutex_);
  // Leaving both maps keeps enabled_ a subset of watches_. libdbus may free the watch after this
  // callback, so a key left behind would dangle.
  enabled_.erase(watch);
  watches_.erase(watch);
  WakeUp();
}

std::size_t Watcher::WatchCount() const {
  std::lock_guard lock(mutex_);
  return watches_.size();
}

std::size_t Watcher::EnabledWatchCount() const {
  std::lock_guard lock(mutex_);
  return enabled_.size();
}

// Same scheme as for watches, with no wake-up: the toggle takes the recursive lock a second time
// and copies the enabled state from libdbus.
bool TimeoutHandler::AddTimeout(void* timeout) {
  std::lock_guard lock(mutex_);
  timeouts_[timeout] = std::make_shared<Timeout>(Timeout{timeout});
  ToggleTimeout(timeout);
  return true;
}

void TimeoutHandler::ToggleTimeout(void* timeout) {
  std::lock_guard lock(mutex_);
  const auto found = timeouts_.find(timeout);
  if (found != timeouts_.end() && ::dbus_timeout_get_enabled(static_cast<DBusTimeout*>(timeout))) {
    enabled_[timeout] = found->second;
  } else {
    enabled_.erase(timeout);
  }
}

void TimeoutHandler::RemoveTimeout(void* timeout) {
  std::lock_guard lock(mutex_);
  enabled_.erase(timeout);
  timeouts_.erase(timeout);
}

void TimeoutHandler::Clear() {
  std::lock_guard lock(mutex_);
  enabled_.clear();
  timeouts_.clear();
}

std::size_t TimeoutHandler::TimeoutCount() const {
  std::lock_guard lock(mutex_);
  return timeouts_.size();
}

std::size_t TimeoutHandler::EnabledTimeoutCount() const {
  std::lock_guard lock(mutex_);
  return enabled_.size();
}

}  // namespace internals

Connection::Connection(const std::string& name, int bus_type) {
  constexpr char kScope[] = "Connection::Connection";
  DBusError error;
  ::dbus_error_init(&error);
  // A private connection belongs to this object alone, which is what permits closing it; libdbus
  // forbids closing a shared one. The cast works because 0 and 1 are libdbus's own values for the
  // session and system bus.
  DBusConnection* connection = ::dbus_bus_get_private(static_cast<DBusBusType>(bus_type), &error);
  if (::dbus_error_is_set(&error) || connection == nullptr) {
    // Copied before dbus_error_free releases the text, since both the log line and the exception
    // use it.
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
  // With an empty name the connection keeps just the unique name the bus gave it.
  if (!name.empty()) {
    ::dbus_bus_request_name(connection, name.c_str(),
                            DBUS_NAME_FLAG_ALLOW_REPLACEMENT | DBUS_NAME_FLAG_REPLACE_EXISTING,
                            &error);
    if (::dbus_error_is_set(&error)) {
      // The destructor does not run when its constructor throws, so this branch closes and
      // unreferences the connection itself.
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
  // Registration already calls the add functions for the connection's socket.
  if (!::dbus_connection_set_watch_functions(connection, AddWatch, RemoveWatch, ToggleWatch, this,
                                             nullptr) ||
      !::dbus_connection_set_timeout_functions(connection, AddTimeout, RemoveTimeout, ToggleTimeout,
                                               this, nullptr)) {
    ::dbus_connection_close(connection);
    ::dbus_connection_unref(connection);
    connection_ = nullptr;
    // These registrations fail for lack of memory, hence this exception type.
    throw std::bad_alloc();
  }
}

Connection::~Connection() {
  if (connection_ != nullptr) {
    // libdbus calls the remove functions from here, while the maps still exist.
    ::dbus_connection_close(Native(connection_));
    ::dbus_connection_unref(Native(connection_));
  }
  // The pipe is still open here: watcher_ closes it in its own destructor, which runs after this
  // body.
  watcher_.WakeUp();
  timeouts_.Clear();
}

// The common part of both send calls. It logs its own failures, so a caller must not log them
// again, and it wakes the loop only for a message that was really queued.
bool Connection::QueueMessage(void* message_handle) {
  DBusConnection* connection = Native(connection_);
  // libdbus drops a message for a lost connection without a word: that is a failed send too.
  if (!::dbus_connection_get_is_connected(connection) ||
      !::dbus_connection_send(connection, static_cast<DBusMessage*>(message_handle), nullptr)) {
    LogSendError();
    return false;
  }
  watcher_.WakeUp();
  return true;
}

void Connection::Send(const internals::MessageBase& message) {
  // Remembered so that one lost message gives one log line: a failure to queue is already logged,
  // and the check after the flush covers a bus lost during the write.
  const bool queued = QueueMessage(message.Handle());
  ::dbus_connection_flush(Native(connection_));
  // The bus went away while the message was being written.
  if (queued && !::dbus_connection_get_is_connected(Native(connection_))) LogSendError();
}

void Connection::SendMesage(void* message_handle) { QueueMessage(message_handle); }

Dbus::Dbus(const std::string& name, int bus_type) : Connection(name, bus_type) {
  // Reached only once the base constructor has succeeded, as its failures throw.
  logging::Log(logging::GenericLogLevel::kInfo, Format(L"Create new bus %1%", Decode(name.c_str())),
               "Dbus::Dbus");
}

}  // namespace quor::appcore::dbus
