// The call path of a synchronous remote call, the sender registry and the call hooks.
#include "rpc/client/remote_call.h"

#include <atomic>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "core/config/cached_option.h"
#include "core/log/log_pipeline.h"
#include "core/log/log_record.h"
#include "core/runtime/session.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/internal_error.h"
#include "rpc/client/call_log_record.h"
#include "rpc/client/request_headers.h"
#include "rpc/client/request_writer.h"
#include "rpc/client/response_reader.h"
#include "rpc/client/rpc_protocol.h"

namespace quor::rpc {

// Carries one synchronous remote call from hooks to result. Call writes the request into a memory
// stream, finds a sender by call kind and transport name, moves the parameters into it, sends, and
// passes the reply to the protocol's response reader. The sender registry and the target URL
// provider are process-wide and each guarded by its own mutex, while the task counter is atomic.
// The order inside Call matters: headers are complete before the credentials check, and that check
// precedes sending.
ISyncRequestSender::ISyncRequestSender() = default;
ISyncRequestSender::~ISyncRequestSender() = default;

namespace {

// Both parts must match exactly, so "HTTP" and "http" are different transports.
struct SenderKey {
  int kind = 0;
  std::wstring transport;
  friend bool operator==(const SenderKey&, const SenderKey&) = default;
};

struct SenderKeyHash {
  std::size_t operator()(const SenderKey& key) const noexcept {
    // Equal keys give equal hashes, as the map requires. For one transport, kind 1 hashes one
    // above kind 0.
    return std::hash<std::wstring>()(key.transport) * 31 + static_cast<std::size_t>(key.kind);
  }
};

struct SenderRegistry {
  std::mutex mutex;
  std::unordered_map<SenderKey, SyncRequestSenderFactory, SenderKeyHash> factories;
};

SenderRegistry& Senders() {
  static SenderRegistry registry;
  return registry;
}

std::atomic<std::int64_t> g_task_counter{1};

struct TargetUrlSlot {
  std::mutex mutex;
  std::shared_ptr<ITargetUrlProvider> provider;
};

TargetUrlSlot& TargetUrl() {
  static TargetUrlSlot slot;
  return slot;
}

// The ignore-errors rule of a call kind.
bool IgnoreSendErrors(int kind) {
  static Value<bool> ignore_async(L"Ядро.Асинхронные сообщения.ИгнорироватьОшибкиОтправки", false);
  static Value<bool> zero_cloud(L"Ядро.Сервер приложений.РежимНулевогоОблака", false);
  // Kind 0 reports its errors whatever the options say. Kind 2 ignores them when either option is
  // on, other kinds only when the second one is.
  if (kind == 0) return false;
  if (kind == 2 && *ignore_async.Get()) return true;
  return *zero_cloud.Get();
}

bool IsSuccess(HttpStatus status) {
  const int code = static_cast<int>(status);
  return code == 0 || (code >= 201 && code <= 299);
}

}  // namespace

std::unique_ptr<ISyncRequestSender> FindSyncRequestSender(const CallParams& params) {
  // The factory is copied out under the lock and run after its release, so it may use the registry
  // itself without a deadlock.
  SyncRequestSenderFactory factory;
  {
    SenderRegistry& registry = Senders();
    std::lock_guard lock(registry.mutex);
    const auto found =
        registry.factories.find(SenderKey{params.CallKind(), params.TransportProtocolName().str()});
    if (found == registry.factories.end()) return nullptr;
    factory = found->second;
  }
  return factory();
}

SenderRegistration::SenderRegistration(int kind, std::wstring transport)
    : kind_(kind), transport_(std::move(transport)) {}

SenderRegistration::SenderRegistration(SenderRegistration&& other) noexcept
    : kind_(other.kind_), transport_(std::move(other.transport_)), armed_(other.armed_) {
  // Only the handle moved to may erase the entry; otherwise the end of the temporary would
  // unregister the sender.
  other.armed_ = false;
}

SenderRegistration::~SenderRegistration() {
  if (!armed_) return;
  SenderRegistry& registry = Senders();
  std::lock_guard lock(registry.mutex);
  registry.factories.erase(SenderKey{kind_, transport_});
}

SenderRegistration RegisterSyncRequestSender(int kind, std::wstring transport,
                                             SyncRequestSenderFactory factory) {
  {
    SenderRegistry& registry = Senders();
    std::lock_guard lock(registry.mutex);
    // The transport is copied into the key here because the returned handle still needs it to
    // erase the entry.
    registry.factories[SenderKey{kind, transport}] = std::move(factory);
  }
  return SenderRegistration(kind, std::move(transport));
}

CallHooks& CallHooks::Instance() {
  static CallHooks hooks;
  return hooks;
}

std::int64_t NextTaskNumber() noexcept {
  // Relaxed order is enough: the numbers must only differ, and they order no other memory access.
  return g_task_counter.fetch_add(1, std::memory_order_relaxed);
}

bool CarriesCredentials(const HttpHeadersPack& headers) {
  for (const wchar_t* name : {L"X-QUORSessionID", L"X-QUORAccessToken", L"X-CustomGuest",
                              L"Authorization", L"Cookie"}) {
    // The presence of a name is enough; its value is not looked at.
    if (headers.Contains(name)) return true;
  }
  return false;
}

void SetTargetUrlProvider(std::shared_ptr<ITargetUrlProvider> provider) {
  TargetUrlSlot& slot = TargetUrl();
  std::lock_guard lock(slot.mutex);
  slot.provider = std::move(provider);
}

bool DefaultTargetUrl(std::wstring& url) {
  // The local shared_ptr keeps the provider alive if SetTargetUrlProvider replaces it meanwhile,
  // and the provider runs without the lock.
  std::shared_ptr<ITargetUrlProvider> provider;
  {
    TargetUrlSlot& slot = TargetUrl();
    std::lock_guard lock(slot.mutex);
    provider = slot.provider;
  }
  if (!provider) return false;
  provider->CurrentTargetUrl(url);
  return true;
}

void BaseRemoteFuncCaller::Call(CallParams& params) {
  // 0 stands for "not numbered yet"; a number set by the caller is kept.
  if (params.SubtaskId() == 0) params.SetSubtaskId(NextTaskNumber());
  const std::uint64_t call_context = CallContext();
  IContext& context = CurrentContext();
  // The hooks run before the log record and the try block, so the record is built from parameters
  // they may have changed, and an exception from a hook leaves Call unlogged even when send errors
  // are ignored.
  for (const CallHooks::BeforeSend& hook : CallHooks::Instance().before_send) {
    hook(method_, call_context, context, params);
  }
  CallLogRecord record(method_, call_context, params);
  const bool ignore_errors = IgnoreSendErrors(params.CallKind());

  try {
    std::stringstream body;
    std::optional<std::wstring> suffix;
    WriteRequest(suffix, params.Headers(), body);
    if (!body.good()) {
      throw Exception(-1, std::wstring(
                              L"Ошибка при формировании запроса: request_stream.good() вернул false."));
    }
    // Logged only now because WriteRequest has just completed the headers.
    record.AddRequestInfo(params.Headers());
    std::unique_ptr<ISyncRequestSender> sender = FindSyncRequestSender(params);
    if (!sender) {
      ThrowInternalError(L"Sync request sender not found for protocol " +
                         params.TransportProtocolName().str());
    }
    sender->Attach(*this);
    // Must be read before the next statement moves the headers into the sender. After that, the
    // code uses sender->Params() instead of params.
    const bool credentials = CarriesCredentials(params.Headers());
    sender->SetCallParams(std::move(params));
    // Session and token headers never travel where they could be read or redirected.
    if (credentials && !sender->IsSecure()) ThrowInternalError(kCredentialsNeedTlsText);
    // The start line is written only once a sender is found and the credentials check has passed.
    // Clearing it marks it as written.
    if (!record.StartLine().empty()) {
      log::LogRecordPtr start;
      log::MakeRecord(start, 1, record.StartTime(), record.StartLine());
      log::SetRecordExtra(start, record.StartCode());
      log::WriteRecord(std::move(start));
      record.StartLine().clear();
    }
    ISyncRequestSender::Reply reply = sender->Send(suffix, body);
    // Recorded before the hooks and the reader run, so the response headers are in the record even
    // if one of those throws.
    record.AddResponseInfo(sender->ResponseHeaders());
    for (const CallHooks::AfterResponse& hook : CallHooks::Instance().after_response) {
      hook(method_, call_context, context, sender->Params(), sender->ResponseHeaders(),
           reply.status);
    }
    // Kinds other than 0 accept an empty successful reply; kind 0 hands even an empty one to the
    // reader.
    ReadResponse(*sender, reply.status, std::move(reply.body), sender->Params().CallKind() != 0);
  } catch (const Exception& error) {
    // The error is recorded in both cases. When it is ignored, Call returns normally, and
    // ReadResult may not have run.
    record.AddError(error.Details());
    if (!ignore_errors) throw;
  } catch (...) {
    // Not a platform error: traced as a failure and passed on unchanged.
    try {
      // Rethrowing inside a nested try finds out the type. The throw after it passes on the
      // original exception, and ignore_errors has no say here.
      throw;
    } catch (const std::exception& error) {
      record.AddError(FromUtf8(BinaryStringView(error.what())));
    } catch (...) {
      record.AddError(L"unknown error");
    }
    throw;
  }
}

void BaseRemoteFuncCaller::WriteRequest(std::optional<std::wstring>& suffix,
                                        HttpHeadersPack& headers, std::ostream& body) {
  // A missing protocol and a protocol that yields no writer end in the same exception. It is a
  // std::runtime_error, so Call does not ignore it.
  const std::shared_ptr<IRequestWriter> writer =
      protocol_ ? protocol_->CreateRequestWriter(method_, body, Encoding::Utf8) : nullptr;
  if (!writer) throw std::runtime_error("Failed to create RequestWriter");
  writer->WriteBegin();
  WriteParams(writer->ParamsWriter());
  writer->WriteEnd();
  // The writer's headers go in before FillRequestHeaders, which then treats them as already held
  // and keeps a Content-Length or X-OriginalMethodName set here.
  writer->FillHeaders(headers);
  suffix = writer->UrlSuffix();
  // Measures the body by moving to its end and back, so the write position stays as it was. An end
  // at 120 gives a size of 120; a failed tellp gives -1, which is sent as 0.
  const std::streampos here = body.tellp();
  body.seekp(0, std::ios::end);
  const std::streampos end = body.tellp();
  body.seekp(here);
  FillRequestHeaders(headers, method_, end < 0 ? 0 : static_cast<std::int64_t>(end));
}

void BaseRemoteFuncCaller::ReadResponse(ISyncRequestSender& sender, HttpStatus status,
                                        std::unique_ptr<std::istream> response,
                                        bool accept_empty) {
  if (accept_empty && response) {
    // The end position tells whether the body is empty without reading it. If it is not, the flags
    // are cleared and the stream rewound for the reader.
    response->seekg(0, std::ios::end);
    const std::streampos end = response->tellg();
    if (IsSuccess(status) && end == 0) return;
    response->clear();
    response->seekg(0, std::ios::beg);
  }
  // protocol_ is not checked here: within Call, WriteRequest has already thrown if it was null.
  std::unique_ptr<AbstractResponseReader> reader =
      protocol_->CreateResponseReader(sender.ResponseHeaders());
  reader->SetIntValue(sender.ResponseIntValue());
  reader->SetServiceAddress(sender.ServiceAddress());
  reader->SetServiceName(sender.Params().ServiceName());
  reader->SetMethodName(method_);
  reader->SetCallContext(CallContext());
  reader->ResponseHeaders() = sender.ResponseHeaders();
  reader->SetStatus(status);
  // A transport error text takes the place of the body, which the reader then never receives.
  if (sender.TransportErrorText()) {
    reader->SetErrorText(*sender.TransportErrorText());
  } else {
    if (response) {
      response->clear();
      response->seekg(0, std::ios::beg);
    }
    reader->SetBody(std::move(response));
  }
  reader->Read();
  // Without a result reader, ReadResult is not called and the caller's result stays untouched.
  if (IObjectReader* result = reader->ResultReader()) ReadResult(*result);
}

}  // namespace quor::rpc

namespace quor::log {

void WriteText(std::int32_t level, StringView text) {
  LogRecordPtr record;
  MakeRecord(record, level, text);
  WriteRecord(std::move(record));
}

}  // namespace quor::log
