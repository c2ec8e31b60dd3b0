// The statistics sender: the request text, the sender thread and the identity parameters.
#include "installer/pipeline/statistics_sender.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "appcore/framework/generic_log.h"
#include "appcore/system/os_info.h"
#include "core/config/config.h"
#include "core/log/log.h"
#include "core/text/encoding.h"
#include "installer/startup/installer_paths.h"
#include "core/text/format.h"
#include "core/values/any_value.h"
#include "core/values/date_time.h"
#include "core/values/hash_table.h"
#include "installer/startup/parse_config.h"
#include "installer/stages/common_headers.h"
#include "installer/stages/http_client.h"
#include "installer/stages/log_text.h"

namespace quor::shared::setup::web {

namespace {

namespace logging = appcore::generic::logging;
using logging::GenericLogLevel;

constexpr const char* kSendScope = "StatisticsSender::SendStatisticAction";
// The two bases are fallbacks: a report uses one only when the test switch leaves the base of the
// same kind empty.
constexpr char kProductionBase[] = "https://statistics.example";
constexpr char kTestBase[] = "https://statistics-test.example";
constexpr char kServicePath[] = "/central-statistics-mass/service/";
constexpr char kContentType[] = "application/json; charset=UTF-8";
// Serves both as the "functional" column of each report and as MobileApp.Id in the configuration,
// so a change here changes both.
constexpr wchar_t kFunctional[] = L"OfflineWebInstaller";
constexpr char kBuildDate[] = "08.10.2026";
constexpr int kProtocol = 7;
// A statistics service that does not answer must not hold a report for long; reading and writing
// keep the client's own limits.
constexpr std::chrono::seconds kConnectTimeout{5};
// The pretty-printed request indents each nesting level by three spaces.
constexpr std::size_t kIndent = 3;

std::atomic<bool> g_statics_ready{false};

// Guards g_switch, which SetTestSwitch may replace while another thread prepares a report.
std::mutex g_switch_mutex;
StatisticsSender::TestSwitch g_switch;

// Returns a copy, so one report is prepared from one consistent set of settings and the lock is
// not held meanwhile.
StatisticsSender::TestSwitch CurrentSwitch() {
  std::lock_guard lock(g_switch_mutex);
  return g_switch;
}

// The region the statistics are collected for is never this installer's.
bool IsRuRegion(const StatisticsSender::TestSwitch& test_switch) { return test_switch.send; }

// One node of the request text: a scalar already written as JSON by the platform's writer, or an
// array or object. Members keep the order they are given in, which the platform's objects (keys
// in code-unit order) would not.
struct JsonNode {
  std::wstring key;     // members of objects only
  std::wstring scalar;  // the JSON text of a scalar
  // 0 marks a scalar; WriteNode then writes only the scalar text and ignores items.
  wchar_t open = 0;     // '[' or '{' for a container
  std::vector<JsonNode> items;
};

JsonNode Scalar(const AnyValue& value) { return JsonNode{{}, value.ToString(), 0, {}}; }
JsonNode Array(std::vector<JsonNode> items) { return JsonNode{{}, {}, L'[', std::move(items)}; }
JsonNode Object(std::vector<JsonNode> members) {
  return JsonNode{{}, {}, L'{', std::move(members)};
}
// The key is written only when the node ends up inside an object; WriteNode ignores the keys of
// array elements.
JsonNode Member(std::wstring key, JsonNode value) {
  value.key = std::move(key);
  return value;
}

// Every member and element on its own line, "key": value, commas ending all lines but the last.
void WriteNode(const JsonNode& node, std::size_t level, std::wstring& out) {
  // The caller has already written the indent and any key, so a scalar adds nothing but its own
  // text.
  if (node.open == 0) {
    out += node.scalar;
    return;
  }
  const wchar_t close = node.open == L'[' ? L']' : L'}';
  out += node.open;
  // An empty container stays on one line, as [] or {}.
  if (node.items.empty()) {
    out += close;
    return;
  }
  out += L'\n';
  for (std::size_t i = 0; i < node.items.size(); ++i) {
    // Children stand one level deeper than their container: at level 0 an object with the single
    // member a = 1 becomes an opening brace, a line of three spaces and "a": 1, then the closing
    // brace without indent.
    out.append(kIndent * (level + 1), L' ');
    if (node.open == L'{') {
      // The key goes through the same JSON writer as the values, which gives it its quotes.
      out += AnyValue(node.items[i].key).ToString();
      out += L": ";
    }
    WriteNode(node.items[i], level + 1, out);
    if (i + 1 < node.items.size()) out += L',';
    out += L'\n';
  }
  out.append(kIndent * level, L' ');
  out += close;
}

// The local calendar date of the instant, "YYYY-MM-DD".
std::wstring LocalDate(std::chrono::system_clock::time_point now) {
  // The date can differ from the UTC one: with local time three hours ahead, 22:30 UTC on 9 March
  // gives a date ending in 03-10.
  const DateTime local = DateTime::FromTimePoint(now, DateTime::LocalOffsetMinutes());
  char text[40];  // room for any unsigned parts, although a date has 10 characters
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", static_cast<unsigned>(local.Year()),
                static_cast<unsigned>(local.Month()), static_cast<unsigned>(local.Day()));
  // Widening char by char is enough because the text holds only ASCII digits and hyphens.
  return std::wstring(text, text + std::char_traits<char>::length(text));
}

// The JSON-RPC request of one report: a record set of one row.
std::wstring RequestText(std::chrono::system_clock::time_point now, const std::wstring& product,
                         const std::wstring& action) {
  const long long seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  struct Column {
    const wchar_t* name;
    const wchar_t* type;
    AnyValue value;
  };
  // Values and schema are matched by position alone, so each column keeps its name, type and value
  // together in one entry here. dt is a local date, while datetime counts seconds since the epoch;
  // both come from the same instant.
  const Column columns[] = {
      {L"dt", L"Дата", LocalDate(now)},
      {L"datetime", L"Число целое", seconds},
      {L"context", L"Строка", product},
      {L"functional", L"Строка", kFunctional},
      {L"action", L"Строка", action},
      {L"count", L"Число целое", 1},
      {L"duration", L"Число целое", nullptr},
      {L"user_agent", L"Строка", L""},
      {L"application", L"Строка", L""},
      {L"app_version", L"Строка", L""},
      {L"site", L"Строка", L""},
      {L"site_version", L"Строка", L""},
      {L"language", L"Строка", L""},
      {L"id_visitor", L"Строка", L""},
      {L"account", L"Число целое", 0},
      {L"user", L"Число целое", 0},
      {L"user_class", L"Число целое", 1},
  };
  std::vector<JsonNode> row;
  std::vector<JsonNode> schema;
  // One loop fills both lists, so the value at index i of the row is described by the entry at
  // index i of the schema.
  for (const Column& column : columns) {
    row.push_back(Scalar(column.value));
    schema.push_back(Object({Member(L"t", Scalar(column.type)), Member(L"n", Scalar(column.name))}));
  }
  std::vector<JsonNode> rows;
  // The member d is a list of rows, so the single row is wrapped in an array of its own.
  rows.push_back(Array(std::move(row)));
  const JsonNode data = Object({
      Member(L"d", Array(std::move(rows))),
      Member(L"s", Array(std::move(schema))),
      Member(L"_type", Scalar(L"recordset")),
      Member(L"f", Scalar(0)),
  });
  const JsonNode request = Object({
      Member(L"jsonrpc", Scalar(L"2.0")),
      Member(L"protocol", Scalar(kProtocol)),
      Member(L"method", Scalar(L"ApplFuncStat.WriteAsync")),
      Member(L"params", Object({Member(L"Data", data)})),
      Member(L"id", Scalar(1)),
  });
  std::wstring text;
  WriteNode(request, 0, text);
  return text;
}

// Holds everything the sender thread needs, already built as text, so that thread reads neither
// the configuration nor the test switch. The action is kept only for the log line of a successful
// send.
struct Report {
  std::string base;
  std::string body;
  std::wstring action;
};

// Posts one report and logs its outcome; never throws.
void Deliver(const Report& report) noexcept {
  try {
    http::Request request;
    request.method = "POST";
    request.path = kServicePath;
    request.headers = ::web::GetHeaders();
    request.body = report.body;
    request.content_type = kContentType;
    http::ClientOptions options;
    options.base = report.base;
    options.timeouts.connect = kConnectTimeout;
    const http::Client client(std::move(options));
    const http::Result result = client.Send(request);
    if (result.response) {
      // Only 200 counts as sent; another status, even 204, is logged as an error with the body.
      // The report is not tried again in either case.
      if (result.response->status == 200) {
        logging::LogFormatted(GenericLogLevel::kInfo, kSendScope,
                              L"SendStatisticAction: статистика отправлена, action=%1%",
                              report.action);
      } else {
        log::LogError(L"SendStatisticAction: Неуспешный ответ от сервера. Статус: %1%, Тело: %2%",
                      result.response->status, DecodeLossy(result.response->body));
      }
      return;
    }
    // Reached only when there was no response at all. The native and ssl codes are appended only
    // when they are not 0, so an os_error of 111 adds " (native: 111)".
    std::wstring text = L"SendStatisticAction: error: " + http::ErrorText(result);
    if (result.os_error != 0) text += Format(L" (native: %1%)", result.os_error);
    if (result.ssl_error != 0) text += Format(L" (ssl: %1%)", result.ssl_error);
    // The text is passed as an argument and not as the format, since an error text may itself
    // contain percent signs.
    logging::LogFormatted(GenericLogLevel::kError, kSendScope, L"%1%", text);
  } catch (const std::exception& e) {
    logging::LogFormatted(GenericLogLevel::kError, kSendScope, L"SendStatisticAction: error: %1%",
                          DecodeLossy(e.what()));
  } catch (...) {
    // The function is noexcept, so an exception of a type not derived from std::exception would
    // end the process if it were not caught here.
    logging::Log(GenericLogLevel::kError, L"SendStatisticAction: error: unknown", kSendScope);
  }
}

// The sender's own thread: reports are posted one after another in the order they were asked
// for, so no caller waits on the network. Started with the first report.
class SenderThread {
 public:
  // Waits for a report already being posted, but drops those still queued; a caller that needs
  // them delivered calls WaitForSends first. The lock is released before the join because Run
  // needs the mutex to see stopping_ and return.
  ~SenderThread() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void Post(Report report) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(report));
    // Tested under the mutex, so two first reports posted at the same time start only one thread.
    // If the thread cannot be started, the exception goes to SendStatisticAction, which logs it.
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    wake_.notify_all();
  }

  void WaitIdle() {
    std::unique_lock lock(mutex_);
    // An empty queue is not enough: the last report has left the queue while it is still being
    // posted, and busy_ covers that time. Returns at once when nothing was ever posted.
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // The condition is tested before sleeping, so a report queued before this thread first got
      // the lock is not missed.
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      const Report report = std::move(queue_.front());
      queue_.pop_front();
      // Set under the same hold of the lock as the pop, so WaitIdle cannot see an empty queue with
      // busy_ still false between the two.
      busy_ = true;
      // The lock is free during the network call, so Post can queue further reports without
      // waiting for it.
      lock.unlock();
      Deliver(report);
      lock.lock();
      busy_ = false;
      // Notified after each report; the waiter tests the queue again and sleeps on when more are
      // left.
      idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Report> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

SenderThread& Sender() {
  // Made on first use and destroyed at normal program exit, where the destructor may wait for the
  // report in progress.
  static SenderThread sender;
  return sender;
}

}  // namespace

// Joins version, build and service pack: "10.0", "19045" and "SP1" give "10.0.19045 SP1".
// "unknown" stands only for a missing OSVersion; one that is present but not text counts as empty.
// A missing or empty build or service pack is left out with its separator.
std::wstring StatisticsOsVersion(const HashTable& os_info) {
  const AnyValue* version = os_info.TryGet(L"OSVersion");
  if (version == nullptr) return L"unknown";
  std::wstring text = version->TryGetText().value_or(L"");
  const AnyValue* build = os_info.TryGet(L"OSBuild");
  if (build != nullptr && !build->TryGetText().value_or(L"").empty()) {
    text += L'.' + *build->TryGetText();
  }
  const AnyValue* servicePack = os_info.TryGet(L"ServicePackName");
  if (servicePack != nullptr && !servicePack->TryGetText().value_or(L"").empty()) {
    text += L' ' + *servicePack->TryGetText();
  }
  return text;
}

StatisticsSender& StatisticsSender::Instance() {
  static StatisticsSender sender;
  return sender;
}

void StatisticsSender::InitStatics(Config& config) {
  // The exchange lets exactly one call go on, even with several threads calling; later calls leave
  // the configuration as it is.
  if (g_statics_ready.exchange(true)) return;
  config.Set(L"MobileApp.Id", kFunctional, ConfigLayer::Runtime);
  // These defaults stay for the parts sscanf cannot read: "2.5" gives version 2.5 and build 1,
  // while "2.5.310" gives build 310.
  int major = 1;
  int minor = 0;
  int build = 1;
  std::sscanf(InstallerVersion().c_str(), "%d.%d.%d", &major, &minor, &build);
  config.Set(L"ВерсияПродукта.НомерВерсии", Format(L"%1%.%2%", major, minor),
             ConfigLayer::Runtime);
  config.Set(L"ВерсияПродукта.НомерСборки", Format(L"%1%", build), ConfigLayer::Runtime);
  config.Set(L"ВерсияПродукта.ДатаСборки", Format(L"%1%", FromUtf8(kBuildDate)),
             ConfigLayer::Runtime);
  config.Set(L"DeviceInfo.OSVersion", StatisticsOsVersion(appcore::informers::GetOSInfo()),
             ConfigLayer::Runtime);
  logging::Log(GenericLogLevel::kDebug, L"Statistics values are ready",
               "StatisticsSender::InitStatics");
}

bool StatisticsSender::StaticsReady() { return g_statics_ready.load(); }

void StatisticsSender::SendStatisticAction(const std::wstring& action) {
  // Taken once, so the region test, the base address and the clock all come from the same
  // settings.
  const TestSwitch test_switch = CurrentSwitch();
  if (!IsRuRegion(test_switch)) {
    logging::Log(GenericLogLevel::kInfo,
                 L"SendStatisticAction: Не отправляем статистику из не RU регионов.", kSendScope);
    return;
  }
  // Covers only preparing and queueing, whose failures are logged here; a failed send happens
  // later on the sender thread and is logged by Deliver, so the caller learns of neither.
  try {
    Report report;
    if (useTestServer) {
      report.base = test_switch.test_base.empty() ? kTestBase : test_switch.test_base;
    } else {
      report.base =
          test_switch.production_base.empty() ? kProductionBase : test_switch.production_base;
    }
    // Read when the report is asked for, so time spent in the queue does not shift the reported
    // date and time.
    const auto now = test_switch.now ? test_switch.now() : std::chrono::system_clock::now();
    const std::wstring& product = ParseConfig::Instance().PrimaryAppSettings().ProductName;
    report.body = ToUtf8(StringView(RequestText(now, product, action)));
    report.action = action;
    Sender().Post(std::move(report));
  } catch (const Exception& e) {
    logging::LogFormatted(GenericLogLevel::kError, kSendScope, L"SendStatisticAction: error: %1%",
                          e.Details());
  } catch (const std::exception& e) {
    logging::LogFormatted(GenericLogLevel::kError, kSendScope, L"SendStatisticAction: error: %1%",
                          DecodeLossy(e.what()));
  }
}

// Blocks without a time limit until the queue is empty and nothing is being posted, including
// reports added during the wait. It returns after failed sends too.
void StatisticsSender::WaitForSends() { Sender().WaitIdle(); }

// Applies to reports asked for afterwards; those already queued keep the base and body they were
// built with.
void StatisticsSender::SetTestSwitch(TestSwitch test_switch) {
  std::lock_guard lock(g_switch_mutex);
  g_switch = std::move(test_switch);
}

}  // namespace quor::shared::setup::web
