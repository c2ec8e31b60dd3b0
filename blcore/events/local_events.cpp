/*
 * Delivers a named event to the handlers subscribed to it in this process. Call copies the
 * subscriber list under the mutex and walks it in order; SyncCall merges the payload into a
 * handler's parameter template and runs the handler through the method registry, on the calling
 * thread or inside a LocalEventTask. AsyncCall captures payload, subscriber and headers in a
 * record that SendRawCall publishes, at once or from a commit callback. GuardHandler decides
 * whether a handler's failure stops the delivery. The subscriber map is the shared state, while
 * parallel tasks borrow Call's locals, so Call waits for them before it leaves.
 */
#include "blcore/events/local_events.h"

#include <exception>
#include <memory>
#include <utility>

#include "blcore/brokers/async_call_headers.h"
#include "blcore/brokers/call_with_guarantee.h"
#include "blcore/executor/context_storage.h"
#include "blcore/services/endpoint.h"
#include "blcore/executor/future_invoke_task.h"
#include "blcore/executor/future_invoke_thread_manager.h"
#include "blcore/executor/transaction_callbacks.h"
#include "blcore/services/typed_invoke.h"
#include "core/config/config.h"
#include "core/log/log.h"
#include "core/log/log_pipeline.h"
#include "core/log/log_record.h"
#include "core/runtime/object_writer.h"
#include "core/runtime/project_tree.h"
#include "core/runtime/promise.h"
#include "core/runtime/session.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/format.h"
#include "core/text/internal_error.h"
#include "core/text/uuid.h"
#include "data/serialization/json_object_reader.h"
#include "rpc/client/call_params.h"
#include "rpc/server/func_list.h"
#include "rpc/client/pool_name.h"
#include "rpc/server/response_writer.h"
#include "rpc/client/rpc_protocol.h"

namespace quor::event {
namespace {

constexpr std::int32_t kDeliveryBeginCode = 41;
constexpr std::int32_t kDeliveryEndCode = 42;
constexpr std::int32_t kHandlerBeginCode = 56;
constexpr std::int32_t kHandlerEndCode = 57;
constexpr int kHandlerProtocolVersion = 5;

using HandlerResult = std::pair<std::wstring, std::string>;

log::RecordDuration ElapsedSince(const log::TimeStamp& start) {
  const log::TimeStamp now = log::CurrentTimeStamp();
  // The wall stamps include the zone offset, so a zone change between the two would count as
  // elapsed time; it is taken out here. With offsets of 180 and 240 minutes and wall stamps
  // 3,600,005 ms apart, zoneMs is 3,600,000 and the duration is 5 ms. The monotonic difference
  // needs no such correction.
  const std::int64_t zoneMs = (static_cast<std::int64_t>(now.zone_offset) - start.zone_offset) * 60'000;
  return {(now.wall.Ticks() - start.wall.Ticks()) / 1000 - zoneMs, now.monotonic - start.monotonic};
}

// A level 1 record with its record type code; the end one also carries the time since `start`.
template <class... Args>
void WriteCodedRecord(std::int32_t code, const log::TimeStamp* start, StringView format,
                      const Args&... args) {
  log::LogRecordPtr record;
  log::Log(record, 1, format, args...);
  // An empty record means there is nothing to write; the duration and code below need a real one.
  if (!record) return;
  if (start != nullptr) log::SetRecordDuration(record, ElapsedSince(*start));
  log::SetRecordExtra(record, code);
  log::WriteRecord(std::move(record));
}

// The begin record now and the end record however the scope is left.
class CodedRecordScope {
 public:
  // Only takes the start stamp; the caller writes the begin record just before. The text is kept
  // by reference, so it must outlive the scope, as endText in Call and callback.method in SyncCall
  // do.
  CodedRecordScope(std::int32_t endCode, const std::wstring& endText)
      : endCode_(endCode), endText_(endText), start_(log::CurrentTimeStamp()) {}
  CodedRecordScope(const CodedRecordScope&) = delete;
  CodedRecordScope& operator=(const CodedRecordScope&) = delete;
  ~CodedRecordScope() { WriteCodedRecord(endCode_, &start_, L"%1%", endText_); }

 private:
  std::int32_t endCode_;
  const std::wstring& endText_;
  log::TimeStamp start_;
};

template <class... Args>
void LogTyped(bool warning, StringView format, const Args&... args) {
  log::LogRecordPtr record;
  log::Log(record, 1, format, args...);
  log::SetRecordType(record, warning ? log::kWarning : log::kError);
  log::WriteRecord(std::move(record));
}

// The answer of one synchronous handler call: a JSON-RPC response of protocol 5 in UTF-8.
class ResponseHandler final : public IResponseHandler {
 public:
  ResponseHandler() : writer_(L"application/json; charset=UTF-8", Encoding::Utf8) {
    writer_.SetProtocolVersion(kHandlerProtocolVersion);
  }
  rpc::IResponseWriter* ResponseWriter() override { return &writer_; }

  std::string TakeResponse() {
    rpc::ResponseBody body = writer_.TakeBody();
    std::string bytes;
    if (!body.stream) return bytes;
    char chunk[4096];
    // ReadSome may give fewer bytes than asked for, so exactly what arrived is appended, and a
    // zero count ends the loop. A response without a stream gives an empty string.
    while (const std::size_t got = body.stream->ReadSome(chunk, sizeof chunk)) {
      bytes.append(chunk, got);
    }
    return bytes;
  }

 private:
  rpc::JsonResponseWriter writer_;
};

// Hands the prepared parameter text to the request writer as the inside of "params".
class RawFuncCallerParams final : public rpc::BaseRemoteFuncCaller {
 public:
  RawFuncCallerParams(std::shared_ptr<rpc::IRpcProtocol> protocol, std::wstring method,
                      const std::wstring& params)
      : BaseRemoteFuncCaller(std::move(protocol), std::move(method)), params_(params) {}
  // The parameters are finished JSON text; written as number text they go out without the quotes
  // and escapes of a string value.
  void WriteParams(IObjectWriter& writer) override { writer.WriteNumberText(StringView(params_)); }
  void ReadResult(IObjectReader&) override {}
  std::uint64_t CallContext() override { return 0; }

 private:
  // Refers to a local of SendRawCall, which lives until CallWithGuarantee returns.
  const std::wstring& params_;
};

// One parallel subscriber: refers to the delivery's payload, snapshot entry and event name,
// which the delivery keeps alive until the task's future is ready.
class LocalEventTask final : public blcore::FutureInvokeThreadManagerTask {
 public:
  LocalEventTask(const std::wstring& payload, const LocalCallback& entry,
                 const std::wstring& eventName)
      : payload_(payload), entry_(entry), eventName_(eventName) {}
  Future<HandlerResult> TakeFuture() { return promise_.GetFuture(); }
  // A failure of SyncCall leaves Execute with no value set; SetException is its way into the same
  // promise, from which Get in LocalEvents::Call rethrows it on the delivering thread.
  void Execute() override {
    std::string response = LocalEvents::SyncCall(payload_, entry_, eventName_);
    promise_.SetValue(HandlerResult(entry_.method, std::move(response)));
  }
  void SetException(std::exception_ptr error) override { promise_.SetException(std::move(error)); }

 private:
  const std::wstring& payload_;
  const LocalCallback& entry_;
  const std::wstring& eventName_;
  Promise<HandlerResult> promise_;
};

struct ParallelCall {
  const std::wstring& method;
  Future<HandlerResult> future;
};

// Step 7 of a delivery: a caught failure is logged and the delivery goes on; otherwise it
// leaves.
template <class Body>
void GuardHandler(const std::wstring& method, bool catchErrors, Body&& body) {
  // The bare throw passes on the original exception with its type. A caught Exception is logged as
  // a warning or an error by its own type, anything else as an error without details.
  try {
    body();
  } catch (const Exception& e) {
    if (!catchErrors) throw;
    LogTyped(e.ErrorType() == kErrorTypeWarning,
             L"Исключение при вызове обработчика \"%1%\": %2%", method, e.Details());
  } catch (...) {
    if (!catchErrors) throw;
    LogTyped(false, L"Неожидаемое исключение при вызове обработчика \"%1%\"", method);
  }
}

// Reads the context when AsyncCall runs, not when the call is sent, so a call deferred to commit
// still carries the publication's session, database, host and pool. A missing database value does
// not stop the call; it is logged as an error, and only when the multitenancy component is loaded.
HttpHeadersPack AsyncCallHeaders(const LocalCallback& callback) {
  HttpHeadersPack headers;
  if (const wchar_t* session = GetContextValue(0)) headers.Add(L"X-QUORSessionID", session);
  if (const wchar_t* database = GetContextValue(41)) {
    headers.Add(L"X-DBID", database);
  } else if (const auto& loader = ld::Loader::Instance();
             loader && loader->HasComponent(L"Поддержка multitenancy")) {
    LogTyped(false,
             L"В контексте отсутствует информация о текущей БД (нет ключа icsDBID), асинхронный "
             L"вызов обработчика \"%1%\" скорее всего завершится ошибкой.",
             callback.method);
  }
  if (const wchar_t* host = GetContextValue(42)) headers.Add(L"Host", host);
  const std::wstring pool = rpc::GetCurrentPoolName();
  if (!pool.empty()) headers.Add(L"X-RequestPool", pool);
  headers.Add(L"X-AsyncTrusted", L"Yes");
  headers.Add(L"X-AsyncPriority", L"5");
  return headers;
}

}  // namespace

std::wstring ReplaceMessageBody(const std::wstring& text, const std::wstring& payload) {
  const std::wstring placeholder(kMessageBodyPlaceholder);
  std::wstring result;
  std::size_t from = 0;
  // The placeholder includes its own quotes, so the payload lands as a JSON value, not as a
  // string. For the template "body":"_____MsgBody_____" and the payload null, the match is at 7,
  // the 7 characters before it are copied, null is appended, and the search resumes at 26, behind
  // the 19-character placeholder. The result is "body":null.
  for (std::size_t at; (at = text.find(placeholder, from)) != std::wstring::npos;
       from = at + placeholder.size()) {
    result.append(text, from, at - from);
    result += payload;
  }
  result.append(text, from, std::wstring::npos);
  return result;
}

LocalEvents& LocalEvents::Instance() {
  static LocalEvents registry;
  return registry;
}

void LocalEvents::Subscribe(const std::wstring& eventName, LocalCallback callback) {
  std::lock_guard lock(mutex_);
  // Duplicates are kept: a method subscribed twice to one event is called twice per delivery.
  subscribers_[eventName].push_back(std::move(callback));
}

void LocalEvents::ClearForTesting() {
  std::lock_guard lock(mutex_);
  subscribers_.clear();
}

std::vector<LocalCallback> LocalEvents::Snapshot(const std::wstring& eventName) {
  std::lock_guard lock(mutex_);
  // Looks up with find, since operator[] would add an empty entry for each unknown name. The list
  // is returned as a copy, so handlers run without the lock and may subscribe themselves; the
  // change shows from the next delivery on.
  const auto found = subscribers_.find(eventName);
  return found == subscribers_.end() ? std::vector<LocalCallback>() : found->second;
}

void LocalEvents::Call(const std::wstring& eventName, const std::wstring& payload,
                       Results* results, bool catchErrors, bool parallel) {
  WriteCodedRecord(kDeliveryBeginCode, nullptr, L"\"%1%\" payload:\n%2%", eventName, payload);
  const std::wstring endText = L"\"" + eventName + L"\"";
  // Declared after endText, so it is destroyed first and its end record can still read the text.
  // It also covers the early return for an event without subscribers.
  const CodedRecordScope delivery(kDeliveryEndCode, endText);

  const std::vector<LocalCallback> snapshot = Snapshot(eventName);
  if (snapshot.empty()) return;

  std::vector<ParallelCall> calls;
  try {
    for (const LocalCallback& entry : snapshot) {
      GuardHandler(entry.method, catchErrors, [&] {
        if (entry.async) {
          AsyncCall(payload, entry);
        } else if (parallel) {
          auto task = std::make_unique<LocalEventTask>(payload, entry, eventName);
          // The future has to be taken before the task is moved to the thread manager; afterwards
          // the pointer here is empty.
          Future<HandlerResult> future = task->TakeFuture();
          blcore::FutureInvokeThreadManager::Instance().Execute(std::move(task), 0);
          calls.push_back({entry.method, std::move(future)});
        } else if (results != nullptr) {
          std::string response = SyncCall(payload, entry, eventName);
          results->emplace_back(entry.method, std::move(response));
        } else {
          SyncCall(payload, entry, eventName);
        }
      });
    }
    // Collecting in submission order, not completion order, keeps the results in subscription
    // order. One delivery runs its non-async subscribers either all in parallel or all in
    // sequence, so the two kinds never mix in the results. Get rethrows a task's failure, which
    // GuardHandler logs or passes on.
    for (ParallelCall& call : calls) {
      GuardHandler(call.method, catchErrors, [&] {
        HandlerResult result = call.future.Get();
        if (results != nullptr) results->push_back(std::move(result));
      });
    }
  } catch (...) {
    // The tasks refer to the snapshot, the payload and the name: none may outlive this call.
    for (ParallelCall& call : calls) {
      if (!call.future.IsValid()) continue;
      // Errors of the remaining tasks are dropped here, so that the throw below passes on the
      // first failure.
      try {
        call.future.Wait();
      } catch (...) {
      }
    }
    throw;
  }
}

std::string LocalEvents::SyncCall(const std::wstring& payload, const LocalCallback& callback,
                                  const std::wstring& eventName) {
  WriteCodedRecord(kHandlerBeginCode, nullptr, L"%1%", callback.method);
  const CodedRecordScope handler(kHandlerEndCode, callback.method);

  // The template holds only the members, so the braces are added here: "body":"_____MsgBody_____"
  // with the payload null becomes {"body":null}. Request reader and response writer are both set
  // to protocol version 5.
  std::wstring request = ReplaceMessageBody(L"{" + callback.params + L"}", payload);
  rpc::RootJsonObjectReader reader(std::move(request));
  reader.SetProtocolVersion(kHandlerProtocolVersion);
  ResponseHandler response;
  try {
    ServiceFuncList::Instance().Call(response, callback.method, reader, CurrentContext());
  } catch (const Exception& e) {
    // Logged here because the event name is known here. With catchErrors, GuardHandler then logs
    // the rethrown exception once more; exceptions of other types are logged only there.
    LogTyped(e.ErrorType() == kErrorTypeWarning,
             L"Ошибка при вызове обработчика \"%1%\" события \"%2%\": %3%", callback.method,
             eventName, e.Details());
    throw;
  }
  return response.TakeResponse();
}

void LocalEvents::AsyncCall(const std::wstring& payload, const LocalCallback& callback) {
  AsyncCallRecord record{payload, callback, AsyncCallHeaders(callback)};
  switch (callback.commitMode) {
    case 0:
      SendRawCall(record);
      break;
    case 1:
      // The lambda holds its own copy of the record, because it runs after this call and its
      // arguments are gone. False means the callback was not accepted, and the call is sent at
      // once instead of being lost.
      if (!AddOnTransactionCommitCallback([record] { SendRawCall(record); })) SendRawCall(record);
      break;
    case 2:
      if (!blcore::AddTransactionCallback([record] { SendRawCall(record); })) SendRawCall(record);
      break;
    default:
      break;
  }
}

void LocalEvents::SendRawCall(const AsyncCallRecord& record) {
  // Unlike in SyncCall, no braces are added: the request writer places this text inside "params".
  const std::wstring params = ReplaceMessageBody(record.callback.params, record.payload);
  std::shared_ptr<rpc::IRpcProtocol> protocol =
      rpc::FindRegisteredProtocol(L"HUGE_PAYLOAD", kHandlerProtocolVersion);
  if (!protocol) protocol = rpc::GetJsonRpcProtocol(kHandlerProtocolVersion);
  RawFuncCallerParams caller(std::move(protocol), record.callback.method, params);
  // The pool is read again at sending time, so for a deferred call it may differ from the
  // X-RequestPool header captured earlier.
  const std::wstring pool = rpc::GetCurrentPoolName();
  const blcore::Callbacks options(nullptr, nullptr, L"", pool, pool, L"");
  constexpr wchar_t kExchangeParameter[] = L"Ядро.Асинхронные сообщения.НазваниеОбменника";
  const std::wstring exchange = Config::Instance().GetStringOrEmpty(kExchangeParameter);
  // An empty name is no exchange either.
  if (exchange.empty()) {
    ThrowInternalError(-1, Format(L"Значение параметра \"%1%\" не задано.", kExchangeParameter));
  }
  rpc::amqp::CallWithGuarantee(exchange, caller, record.headers, &options);
}

void CallLocalSubscribers(const std::wstring& eventName, const std::string& payloadUtf8,
                          bool catchErrors, bool parallel) {
  static LocalEvents& registry = LocalEvents::Instance();
  // Decoding comes before Call, so malformed bytes throw whatever catchErrors says.
  const std::wstring payload = DecodeToString<Encoding::Utf8>(
      BinaryStringView(payloadUtf8.data(), payloadUtf8.size()), ExceptionThrowPolicy());
  registry.Call(eventName, payload, nullptr, catchErrors, parallel);
}

bool AddOnTransactionCommitFunction(std::function<void()> action) {
  if (!ServiceFuncList::Instance().Contains(StringView(L"TransactionCallback.Add"), 1)) {
    return false;
  }
  // A fresh key per action keeps several deferred calls in one context from replacing each other.
  std::wstring key = ToWString(GenerateUuid());
  // Stored before Add is called, because Add receives only the key and the action must already be
  // found under it. If Add answers false, the entry is removed again, so the action cannot run a
  // second time after the caller has acted at once.
  blcore::StoreContextFunction(key, std::move(action));
  const blcore::Object transaction(L"TransactionCallback", L"", true);
  const bool filed = blcore::Invoke<bool>(*transaction.Impl(), transaction.Name(), L"Add", key);
  if (!filed) blcore::RemoveContextFunction(key);
  return filed;
}

}  // namespace quor::event
