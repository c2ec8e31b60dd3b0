// The remote call log record.
#include "rpc/client/call_log_record.h"

#include "core/log/log_pipeline.h"
#include "core/runtime/session.h"
#include "core/text/from_string.h"
#include "rpc/client/call_params.h"

namespace quor::rpc {

namespace {

// Appends " <label><value>" when the header exists and is non-empty; the value when appended.
std::optional<StringView> AppendHeader(std::wstring& line, const HttpHeadersPack& headers,
                                       const wchar_t* label, const wchar_t* name) {
  const std::optional<StringView> value = headers.Find(name);
  if (!value || value->empty()) return std::nullopt;
  line += label;
  line.append(value->data(), value->size());
  return value;
}

}  // namespace

std::wstring HideUrlPassword(const std::wstring& url) {
  const std::size_t scheme_end = url.find(L"://");
  const std::size_t authority = scheme_end == std::wstring::npos ? 0 : scheme_end + 3;
  // The user information ends before the first of these characters, so an "@" in the path or query
  // is not mistaken for its end.
  const std::size_t slash = url.find_first_of(L"/?#", authority);
  const std::size_t end = slash == std::wstring::npos ? url.size() : slash;
  // Takes the last "@" before that end, so a password that itself contains "@" is hidden whole.
  const std::size_t at = url.rfind(L'@', end == 0 ? 0 : end - 1);
  if (at == std::wstring::npos || at < authority || at >= end) return url;
  const std::size_t colon = url.find(L':', authority);
  if (colon == std::wstring::npos || colon > at) return url;
  return url.substr(0, colon + 1) + L"HIDDEN" + url.substr(at);
}

CallLogRecord::CallLogRecord(const std::wstring& method, std::uint64_t call_context,
                             const CallParams& params)
    : start_(log::CurrentTimeStamp()), call_kind_(params.CallKind()) {
  if (call_kind_ == 0) {
    start_code_ = 48;
    end_code_ = 49;
  } else if (call_kind_ == 1) {
    start_code_ = end_code_ = 38;
  }
  // Leaves both lines empty. The later methods take an empty line as the sign to do nothing, so
  // they need no check of their own.
  if (!logging::IsLoggingEnabled()) return;
  start_ = log::CurrentTimeStamp();
  method_ = method;
  call_context_ = call_context;
  service_name_ = params.ServiceName();
  transport_ = params.TransportProtocolName().str();
  std::wstring line;
  line.reserve(256);
  line = method;
  if (call_context != 0) line += L"/" + std::to_wstring(call_context);
  if (!params.Url().empty()) {
    // The masked form is kept in url_ as well, because Finish may put it into the statistics host.
    url_ = HideUrlPassword(params.Url());
    line += L" url:";
    line += url_;
  }
  if (params.SubtaskId() != 0) line += L" subtask:" + std::to_wstring(params.SubtaskId());
  // Kind 0 is traced by two lines. For method M and context 7 the start line holds "M/7 url:..."
  // and the main line only "M/7"; for other kinds everything goes into the main line.
  if (call_kind_ == 0) {
    start_line_ = std::move(line);
    main_line_ = method;
    if (call_context != 0) main_line_ += L"/" + std::to_wstring(call_context);
  } else {
    main_line_ = std::move(line);
  }
}

CallLogRecord::~CallLogRecord() {
  try {
    Finish(true);
  } catch (...) {
    // A trace never fails the call it traces.
  }
}

void CallLogRecord::AddRequestInfo(const HttpHeadersPack& headers) {
  std::wstring& target = call_kind_ == 0 ? start_line_ : main_line_;
  // Also true for kind 0 once the call path has cleared the start line, so request headers must be
  // added before that.
  if (target.empty()) return;
  AppendHeader(target, headers, L" uuid:", L"X-Uniq-ID");
  if (const std::optional<StringView> uuid =
          AppendHeader(target, headers, L" ruuid:", L"X-RequestUUID");
      uuid && call_kind_ == 0) {
    // Repeats the request id in the main line, so that the two lines of a kind 0 call can be
    // matched.
    main_line_ += L" ruuid:";
    main_line_.append(uuid->data(), uuid->size());
  }
  if (const std::optional<StringView> size =
          AppendHeader(target, headers, L" size:", L"Content-Length")) {
    request_size_ = FromString<long>(*size);
  }
  AppendHeader(target, headers, L" pool_name:", L"X-RequestPool");
  // Only the presence of the header counts here; an empty value still gives "service".
  target += headers.Contains(L"X-RequestPriority") ? L" pool_type:service" : L" pool_type:main";
  const std::optional<StringView> destination = headers.Find(L"X-CloudDst");
  if (destination && !destination->empty()) destination_ = destination->str();
}

void CallLogRecord::AddResponseInfo(const HttpHeadersPack& headers) {
  if (main_line_.empty()) return;
  AppendHeader(main_line_, headers, L" sent_via:", L"X-Sent-Via");
  if (const std::optional<StringView> logic =
          AppendHeader(main_line_, headers, L" host:", L"X-Logic")) {
    logic_host_ = logic->str();
    const std::optional<StringView> cluster = headers.Find(L"X-K8s-Logic");
    const std::size_t colon = logic_host_.find(L':');
    // The cluster name borrows the port of X-Logic: "h:80" and "pod" give "pod:80". Without a
    // colon there is no port to borrow, and the statistics use the X-Logic host.
    if (cluster && !cluster->empty() && colon != std::wstring::npos) {
      cluster_host_ = cluster->str() + logic_host_.substr(colon);
    }
  }
  AppendHeader(main_line_, headers, L" task:", L"X-Application-Task");
  AppendHeader(main_line_, headers, L" reply_size:", L"Content-Length");
}

void CallLogRecord::AddError(const std::wstring& text) {
  if (main_line_.empty()) return;
  // Names the service only when no response header has told which host answered.
  if (logic_host_.empty() && !service_name_.empty()) main_line_ += L" service:" + service_name_;
  main_line_ += L'\n';
  main_line_ += text;
  main_line_ += L'\n';
  Finish(false);
}

void CallLogRecord::Finish(bool success) {
  // An empty line also means already finished, so the destructor's success does not follow a
  // failure reported by AddError.
  if (main_line_.empty()) return;
  const log::TimeStamp now = log::CurrentTimeStamp();
  // Wall times include the zone offset, so a change of offset during the call is taken out. If it
  // grows from 120 to 180 minutes, a 5 ms call shows 3,600,005 ms of wall time, less 60 * 60,000,
  // which leaves 5.
  const std::int64_t zone_ms =
      (static_cast<std::int64_t>(now.zone_offset) - start_.zone_offset) * 60'000;
  const log::RecordDuration duration{(now.wall.Ticks() - start_.wall.Ticks()) / 1000 - zone_ms,
                                     now.monotonic - start_.monotonic};
  log::LogRecordPtr record;
  // A kind 0 call has its start line for the beginning, so this record is stamped with the end;
  // other kinds have one line, stamped with the start.
  log::MakeRecord(record, 1, end_code_ == 49 ? now : start_, main_line_);
  log::SetRecordType(record, success ? log::kInfo : log::kWarning);
  log::SetRecordDuration(record, duration);
  log::SetRecordExtra(record, end_code_);
  // Must come after the record has taken the text and before the write: if writing throws, the
  // destructor then does not try again.
  main_line_.clear();
  log::WriteRecord(std::move(record));

  RemoteCallStatistic statistic;
  stats::InitRecord(statistic, kRemoteCallStatisticKind, start_, duration.period_ms);
  statistic.status = success ? 0 : 1;
  statistic.call_kind = call_kind_;
  // The most specific name wins: cluster host, then answering host, then service name joined
  // directly with the masked URL.
  statistic.host = !cluster_host_.empty() ? cluster_host_
                   : !logic_host_.empty() ? logic_host_
                                          : service_name_ + url_;
  statistic.method = method_;
  statistic.call_context = call_context_;
  statistic.failed = !success;
  statistic.request_size = request_size_;
  // The check is needed because a string cannot be assigned from a null pointer.
  if (const wchar_t* value = GetContextValue(42)) statistic.context_value = value;
  statistic.destination = destination_;
  statistic.transport = transport_;
  statistic.monotonic_difference = duration.monotonic_difference;
  stats::StoreStatistic(&statistic);
}

}  // namespace quor::rpc
