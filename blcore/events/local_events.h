// Local event delivery: a named event with a JSON payload handed to the registry methods
// subscribed to that name in this process, called synchronously, in parallel on the future-invoke
// workers, or as guaranteed asynchronous calls (possibly after the current transaction commits).
// Every delivery writes a begin record (code 41, with the payload) and an end record (code 42).
//   event::CallLocalSubscribers(L"http.proxy_changed", "null", false, false);
//   event::LocalEvents::Instance().Subscribe(L"a.changed", {L"Handlers.OnChange",
//                                            L"\"body\":\"_____MsgBody_____\"", false, 0});
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/http_headers_pack.h"

namespace quor::event {

// The placeholder a subscriber's parameter template holds where the payload goes.
inline constexpr wchar_t kMessageBodyPlaceholder[] = L"\"_____MsgBody_____\"";

// One local subscriber.
struct LocalCallback {
  std::wstring method;  // "Object.Method" of the method registry
  // The members of the method's parameter object without the braces; the payload replaces
  // every placeholder.
  std::wstring params;
  bool async = false;
  // For asynchronous subscribers: 0 send at once, 1 after commit through
  // "TransactionCallback.Add", 2 after commit through the transaction callback table; any other
  // value skips the subscriber.
  std::int32_t commitMode = 0;
};

// What an asynchronous call carries; copied whole whenever the call is deferred.
struct AsyncCallRecord {
  std::wstring payload;
  LocalCallback callback;
  HttpHeadersPack headers;
};

class LocalEvents {
 public:
  using Results = std::vector<std::pair<std::wstring, std::string>>;

  static LocalEvents& Instance();

  // Appends a subscriber to the event's list. Names are compared exactly ("A" is not "a").
  void Subscribe(const std::wstring& eventName, LocalCallback callback);

  // Delivers to a snapshot of the event's subscribers, outside the registry's lock. Results
  // (handler name, its UTF-8 response) come from the synchronous and parallel subscribers in
  // subscription order. With catchErrors a failing handler is logged and the delivery goes on;
  // without it the first failure leaves, after every parallel task already submitted finished.
  void Call(const std::wstring& eventName, const std::wstring& payload, Results* results,
            bool catchErrors, bool parallel);

  // Calls the handler through the method registry with the template's parameters and returns
  // its complete JSON response.
  static std::string SyncCall(const std::wstring& payload, const LocalCallback& callback,
                              const std::wstring& eventName);
  // Sends (or defers, by commit mode) the handler's call as a guaranteed asynchronous call.
  static void AsyncCall(const std::wstring& payload, const LocalCallback& callback);
  // Sends the call now to the exchange "Ядро.Асинхронные сообщения.НазваниеОбменника".
  static void SendRawCall(const AsyncCallRecord& record);

  // Forgets every subscriber.
  void ClearForTesting();

 private:
  LocalEvents() = default;
  std::vector<LocalCallback> Snapshot(const std::wstring& eventName);

  std::mutex mutex_;
  std::map<std::wstring, std::vector<LocalCallback>> subscribers_;
};

// Decodes the UTF-8 payload (malformed bytes throw the decoder's error before anything is
// logged) and delivers it without collecting results.
void CallLocalSubscribers(const std::wstring& eventName, const std::string& payloadUtf8,
                          bool catchErrors, bool parallel);

// The template with every placeholder replaced by the payload, left to right; inserted text is
// not scanned again.
std::wstring ReplaceMessageBody(const std::wstring& text, const std::wstring& payload);

// Stores the action in the context storage under a new uuid text and tells the local
// "TransactionCallback.Add" that key. False (nothing kept) when the method registry lacks that
// method or it answers false: the caller then acts at once.
bool AddOnTransactionCommitFunction(std::function<void()> action);

template <class F>
bool AddOnTransactionCommitCallback(F action) {
  return AddOnTransactionCommitFunction(std::function<void()>(std::move(action)));
}

}  // namespace quor::event
