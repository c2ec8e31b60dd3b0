// The two sides of a remote call: the caller (what is called: method, protocol, how parameters
// are written and the result read) and the call parameters (how it is sent: URL, proxy, user
// agent, headers, call kind and transport). Also the registry of protocols by name and version.
//   CallParams params(0);
//   params.SetUrl(L"https://host/service");
//   params.SetCallKind(0);
//   params.SetTransportProtocol(L"HTTP");
//   params.AddHeader(L"X-Trace", L"1");
//   caller.Call(params);   // rpc/remote_call.h
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/runtime/http_headers_pack.h"
#include "core/text/string_view.h"
#include "rpc/http/http_status.h"
#include "rpc/http/internet_proxy.h"

namespace quor {
class IObjectReader;
class IObjectWriter;
}  // namespace quor

namespace quor::rpc {

class IRpcProtocol;
class ISyncRequestSender;

// What a caller may hand the sender beside the parameters; the system sets none.
class ICallParamsExtension {
 public:
  virtual ~ICallParamsExtension() = default;
};

// A transport protocol given as an object rather than a name.
class ITransportProtocol {
 public:
  virtual ~ITransportProtocol() = default;
  virtual StringView Name() const = 0;
};

// Moved from step to step of one call, never copied.
class CallParams {
 public:
  // proxy_lookup: non-zero looks up the URL's proxy in SetUrl.
  explicit CallParams(int proxy_lookup);
  CallParams(CallParams&&) noexcept;
  CallParams& operator=(CallParams&&) noexcept;
  CallParams(const CallParams&) = delete;
  CallParams& operator=(const CallParams&) = delete;
  ~CallParams();

  // Swaps the text in; with proxy lookup on, makes sure a proxy record exists and copies the
  // call's proxy (communication::GetRequestInternetProxy, none in this system) into it.
  void SetUrl(std::wstring url);
  const std::wstring& Url() const noexcept { return url_; }
  const communication::InternetProxy* Proxy() const noexcept { return proxy_.get(); }

  void SetCallKind(int kind) noexcept { call_kind_ = kind; }
  int CallKind() const noexcept { return call_kind_; }

  void SetTransportProtocol(std::wstring name) { transport_ = std::move(name); }
  void SetTransportProtocol(std::shared_ptr<ITransportProtocol> transport) {
    transport_ = std::move(transport);
  }
  // The name, the object's name, or empty.
  StringView TransportProtocolName() const noexcept;

  void AddHeader(StringView name, const wchar_t* value, std::size_t length) {
    headers_.Add(name, StringView(value, length));
  }
  void AddHeader(StringView name, StringView value) { headers_.Add(name, value); }
  HttpHeadersPack& Headers() noexcept { return headers_; }
  const HttpHeadersPack& Headers() const noexcept { return headers_; }

  // Kept for the sender; nothing in the system weakens certificate checks by it.
  bool IgnoreSslErrors() const noexcept { return ignore_ssl_errors_; }
  void SetIgnoreSslErrors(bool ignore) noexcept { ignore_ssl_errors_ = ignore; }

  // The sender's limit for the whole exchange; 0 leaves the sender's own.
  std::int64_t TimeoutMs() const noexcept { return timeout_ms_; }
  void SetTimeoutMs(std::int64_t timeout) noexcept { timeout_ms_ = timeout; }

  const std::wstring& UserAgent() const noexcept { return user_agent_; }
  const std::wstring& ServiceName() const noexcept { return service_name_; }
  void SetServiceName(std::wstring name) { service_name_ = std::move(name); }

  std::int64_t SubtaskId() const noexcept { return subtask_id_; }
  void SetSubtaskId(std::int64_t id) noexcept { subtask_id_ = id; }

 private:
  std::wstring url_;
  std::unique_ptr<communication::InternetProxy> proxy_;
  std::optional<std::wstring> first_text_;
  std::optional<std::wstring> second_text_;
  bool first_flag_ = false;
  bool ignore_ssl_errors_ = false;
  std::int64_t timeout_ms_ = 0;
  std::int64_t further_value_ = 0;
  int first_number_ = 0;
  std::shared_ptr<void> first_shared_;
  std::wstring user_agent_;
  int proxy_lookup_ = 0;
  HttpHeadersPack headers_;
  std::unique_ptr<ICallParamsExtension> extension_;
  int second_number_ = 2;
  std::wstring service_name_;
  int third_number_ = 0;
  int call_kind_ = 0;
  std::variant<std::monostate, std::wstring, std::shared_ptr<ITransportProtocol>> transport_;
  std::int64_t subtask_id_ = 0;
  std::shared_ptr<void> second_shared_;
};

// The base of every remote function caller: the protocol of the call and the method name.
class BaseRemoteFuncCaller {
 public:
  BaseRemoteFuncCaller(std::shared_ptr<IRpcProtocol> protocol, std::wstring method);
  BaseRemoteFuncCaller(const BaseRemoteFuncCaller&) = delete;
  BaseRemoteFuncCaller& operator=(const BaseRemoteFuncCaller&) = delete;
  virtual void Reserved() {}
  virtual ~BaseRemoteFuncCaller();

  // The members of the call's parameter object (the writer has opened the object).
  virtual void WriteParams(IObjectWriter& writer) = 0;
  virtual void ReadResult(IObjectReader& reader) = 0;
  // Printed after the method name in the call's log and passed to the hooks; 0 for none.
  virtual std::uint64_t CallContext() = 0;

  // The call path (rpc/remote_call.cpp): writes the request, sends it through the sender of the
  // call kind and transport, reads the answer into ReadResult. Failures are exceptions.
  void Call(CallParams& params);
  // Writes the body into the stream and completes the headers; the writer's URL suffix, if any,
  // into suffix.
  void WriteRequest(std::optional<std::wstring>& suffix, HttpHeadersPack& headers,
                    std::ostream& body);
  // Reads the sender's answer; accept_empty lets a successful empty reply end the call unread.
  void ReadResponse(ISyncRequestSender& sender, HttpStatus status,
                    std::unique_ptr<std::istream> response, bool accept_empty);

  const std::shared_ptr<IRpcProtocol>& Protocol() const noexcept { return protocol_; }
  const std::wstring& MethodName() const noexcept { return method_; }

 private:
  std::shared_ptr<IRpcProtocol> protocol_;
  std::wstring method_;
};

using ProtocolFactory = std::function<std::shared_ptr<IRpcProtocol>()>;

// The protocol registered under exactly {name, version}, or empty. The system registers none:
// callers fall back to GetJsonRpcProtocol.
std::shared_ptr<IRpcProtocol> FindRegisteredProtocol(const std::wstring& name, int version);

}  // namespace quor::rpc
