// The headers of a guaranteed asynchronous call that tell the receiving service where to report
// back: the callback and errback methods with their pools, the context, the transport and queue,
// the session and the database.
//   Callbacks options(L"Svc.Done", nullptr, L"ctx", L"", L"", L"");
//   SetAsyncCallHeaders(params, &options);  // X-AsyncCallback, X-AsyncContext, ...
#pragma once

#include <string>

namespace quor::rpc {
class CallParams;
}

namespace quor::blcore {

// The options of an asynchronous call; the two method names must outlive the making of headers.
class Callbacks {
 public:
  Callbacks(const wchar_t* callback, const wchar_t* errback, std::wstring context,
            std::wstring callbackPool, std::wstring errbackPool, std::wstring transportProtocol);
  virtual ~Callbacks();

  const wchar_t* callback;  // null: none
  const wchar_t* errback;   // null: none
  std::wstring context;
  std::wstring callbackPool;
  std::wstring errbackPool;
  std::wstring transportProtocol;  // empty: chosen from the configuration or the service
};

// Adds the headers the options ask for, then "X-AsyncSid" (unless present, and only for a
// non-zero client or user id) and "X-AsyncDBID" (context key 41). The protocol is the options'
// own, else the configured override, else the current service's default for the call's kind;
// without one it throws the internal error before "X-AsyncTransport". Headers set before a
// failure stay.
void SetAsyncCallHeaders(rpc::CallParams& params, const Callbacks* callbacks);

}  // namespace quor::blcore
