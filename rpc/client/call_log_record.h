// The trace of one remote call: a line built from the call's identity and its request and
// response headers, written when the call ends with its duration (INFO, or WARNING after an
// error), plus one statistics record of kind 10. A call of kind 0 also has a start line, which
// the call path writes just before sending. Nothing is built when logging is off.
//   CallLogRecord record(L"M", 0, params);
//   record.AddRequestInfo(request_headers);
//   record.AddResponseInfo(response_headers);
//   // destroyed: the main line "M ruuid:... host:..." written, the statistics record submitted
#pragma once

#include <cstdint>
#include <string>

#include "core/log/log_record.h"
#include "core/log/statistics.h"
#include "core/runtime/http_headers_pack.h"

namespace quor::rpc {

class CallParams;

inline constexpr std::int32_t kRemoteCallStatisticKind = 10;

// The statistics record of one call: the common head (wall time and offset of the start, the
// duration in milliseconds as its amount, status 1 on failure) and the call's own fields.
struct RemoteCallStatistic : stats::StatisticRecord {
  std::int32_t call_kind = 0;
  std::wstring host;
  std::wstring method;
  std::uint64_t call_context = 0;
  bool failed = false;
  std::int64_t request_size = 0;
  std::wstring context_value;  // context value 42, when it exists
  std::wstring destination;
  std::wstring transport;
  std::int64_t monotonic_difference = 0;
};

// A URL with the password of its user information shown as "HIDDEN".
//   HideUrlPassword(L"https://u:p@h/x") == L"https://u:HIDDEN@h/x"
std::wstring HideUrlPassword(const std::wstring& url);

class CallLogRecord {
 public:
  CallLogRecord(const std::wstring& method, std::uint64_t call_context, const CallParams& params);
  CallLogRecord(const CallLogRecord&) = delete;
  CallLogRecord& operator=(const CallLogRecord&) = delete;
  // Finishes as a success; never throws.
  ~CallLogRecord();

  // A "Content-Length" that is not a decimal number raises the conversion error.
  void AddRequestInfo(const HttpHeadersPack& headers);
  void AddResponseInfo(const HttpHeadersPack& headers);
  // Appends the error on a line of its own, then finishes as a failure.
  void AddError(const std::wstring& text);
  void Finish(bool success);

  // Read by the call path, which writes the start line itself and then clears it.
  std::wstring& StartLine() noexcept { return start_line_; }
  const log::TimeStamp& StartTime() const noexcept { return start_; }
  std::int32_t StartCode() const noexcept { return start_code_; }
  const std::wstring& MainLine() const noexcept { return main_line_; }

 private:
  log::TimeStamp start_;
  std::wstring start_line_;
  std::wstring main_line_;
  std::wstring method_;
  std::uint64_t call_context_ = 0;
  std::wstring service_name_;
  std::wstring logic_host_;
  std::wstring cluster_host_;
  std::wstring url_;
  std::int32_t start_code_ = 14;
  std::int32_t end_code_ = 14;
  std::int64_t request_size_ = 0;
  int call_kind_ = 0;
  std::wstring destination_;
  std::wstring transport_;
};

}  // namespace quor::rpc
