// The path of one synchronous remote call (BaseRemoteFuncCaller::Call): the transport that a
// sender supplies, the registry that finds a sender by call kind and transport name, and the
// hooks around sending. The product registers no sender, so its calls end in
// "Sync request sender not found for protocol <name>"; tests register their own.
//   auto registration = RegisterSyncRequestSender(0, L"HTTP", [] { return MakeMySender(); });
//   caller.Call(params);   // params.CallKind() == 0, transport "HTTP"
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/http_headers_pack.h"
#include "rpc/client/call_params.h"
#include "rpc/http/http_status.h"

namespace quor {
class IContext;
}

namespace quor::rpc {

// The transport of one request. The call path hands it the parameters (SetCallParams), asks
// IsSecure, then Send; it reads the response headers, the transport error text and the service
// address afterwards.
class ISyncRequestSender {
 public:
  struct Reply {
    HttpStatus status = HttpStatus::kOk;
    // Owned by the caller; required when the sender has no transport error text.
    std::unique_ptr<std::istream> body;
  };

  ISyncRequestSender();
  ISyncRequestSender(const ISyncRequestSender&) = delete;
  ISyncRequestSender& operator=(const ISyncRequestSender&) = delete;
  virtual ~ISyncRequestSender();

  virtual void Attach(BaseRemoteFuncCaller& caller) = 0;
  // Handed to the response reader, which keeps it.
  virtual int ResponseIntValue() const = 0;
  // Whether the request goes over a TLS connection whose chain and host name are verified;
  // credentials go only over such a connection.
  virtual bool IsSecure() const = 0;
  virtual Reply Send(const std::optional<std::wstring>& url_suffix, std::istream& body) = 0;

  void SetCallParams(CallParams&& params) { params_ = std::move(params); }
  CallParams& Params() noexcept { return params_; }
  const CallParams& Params() const noexcept { return params_; }
  HttpHeadersPack& ResponseHeaders() noexcept { return response_headers_; }
  std::optional<std::wstring>& TransportErrorText() noexcept { return error_text_; }
  std::wstring& ServiceAddress() noexcept { return service_address_; }

 private:
  CallParams params_{0};
  HttpHeadersPack response_headers_;
  std::optional<std::wstring> error_text_;
  std::wstring service_address_;
};

using SyncRequestSenderFactory = std::function<std::unique_ptr<ISyncRequestSender>()>;

// A new sender for the call kind and transport protocol of the parameters, or none.
std::unique_ptr<ISyncRequestSender> FindSyncRequestSender(const CallParams& params);

// Registers a factory under {call kind, transport name} until the returned handle goes (a later
// registration under the same key replaces it meanwhile). The product registers none.
class SenderRegistration {
 public:
  SenderRegistration(int kind, std::wstring transport);
  SenderRegistration(SenderRegistration&& other) noexcept;
  SenderRegistration& operator=(SenderRegistration&&) = delete;
  ~SenderRegistration();

 private:
  int kind_;
  std::wstring transport_;
  bool armed_ = true;
};
[[nodiscard]] SenderRegistration RegisterSyncRequestSender(int kind, std::wstring transport,
                                                           SyncRequestSenderFactory factory);

// Callables around every call, run front to back. The product adds none.
struct CallHooks {
  using BeforeSend = std::function<void(const std::wstring& method, std::uint64_t call_context,
                                        IContext& context, CallParams& params)>;
  using AfterResponse =
      std::function<void(const std::wstring& method, std::uint64_t call_context,
                         IContext& context, CallParams& params,
                         const HttpHeadersPack& response_headers, HttpStatus status)>;

  std::vector<BeforeSend> before_send;
  std::vector<AfterResponse> after_response;
  std::vector<std::function<void()>> unused;

  // The process-wide hooks. Adding to them is not guarded: do it before calls start.
  static CallHooks& Instance();
};

// The next value of the process-wide task counter (1 first).
std::int64_t NextTaskNumber() noexcept;

// The text that fails a call carrying credentials over a sender that is not secure.
inline constexpr wchar_t kCredentialsNeedTlsText[] =
    L"Credentials are sent only over a verified TLS connection";
// Whether the headers carry the session, a token, a guest key, an Authorization or a Cookie.
bool CarriesCredentials(const HttpHeadersPack& headers);

// The target URL of the registered provider. The product registers none: then false, and the
// text is left as it was.
class ITargetUrlProvider {
 public:
  virtual ~ITargetUrlProvider() = default;
  virtual void CurrentTargetUrl(std::wstring& url) = 0;
};
void SetTargetUrlProvider(std::shared_ptr<ITargetUrlProvider> provider);
bool DefaultTargetUrl(std::wstring& url);

}  // namespace quor::rpc

namespace quor::log {
// One record of the level with the text, stamped now (nothing when the level is off).
void WriteText(std::int32_t level, StringView text);
}  // namespace quor::log
