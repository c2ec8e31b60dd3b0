// The log line formatter and its two pieces, the time of day and the kind tags.
#include "core/log/log_line.h"

#include <cstdint>
#include <cstdio>

#include "core/log/log_record.h"
#include "core/text/uuid.h"

namespace quor::log {

namespace {

enum class Ending { kSpace, kNone, kLabel };

struct KindTag {
  const wchar_t* tag;  // null: the kind has no tag
  Ending ending;
  const wchar_t* label;
  bool with_task;  // the tag is an opening, the task number and "]" follow
};

constexpr int kFirstTagged = 2;
constexpr int kLastTagged = 63;

constexpr KindTag kNoTag{nullptr, Ending::kNone, nullptr, false};

constexpr KindTag Tag(const wchar_t* tag, Ending ending = Ending::kSpace,
                      const wchar_t* label = nullptr) {
  return KindTag{tag, ending, label, false};
}

constexpr KindTag kTags[kLastTagged - kFirstTagged + 1] = {
    /* 2 */ KindTag{L"[w][start][", Ending::kSpace, nullptr, true},
    /* 3 */ KindTag{L"[w][finish][", Ending::kLabel, L" status:", true},
    /* 4 */ KindTag{L"[pd][start][", Ending::kNone, nullptr, true},
    /* 5 */ KindTag{L"[pd][finish][", Ending::kSpace, nullptr, true},
    /* 6 */ Tag(L"[w][status]", Ending::kLabel, L" "),
    /* 7 */ Tag(L"[f][enter]"),
    /* 8 */ Tag(L"[sql][async]", Ending::kNone),
    /* 9 */ kNoTag,
    /* 10 */ kNoTag,
    /* 11 */ Tag(L"[cache][hit]"),
    /* 12 */ Tag(L"[cache][miss]"),
    /* 13 */ kNoTag,
    /* 14 */ Tag(L"[async call]", Ending::kNone),
    /* 15 */ Tag(L"[pd][end reply]", Ending::kLabel, L" bytes transferred:"),
    /* 16 */ kNoTag,
    /* 17 */ Tag(L"[es][full]"),
    /* 18 */ Tag(L"[es][original]"),
    /* 19 */ kNoTag,
    /* 20 */ Tag(L"[m][start]"),
    /* 21 */ Tag(L"[m][finish]"),
    /* 22 */ Tag(L"[hdl][start]"),
    /* 23 */ Tag(L"[hdl][finish]"),
    /* 24 */ Tag(L"[AMQP][start]"),
    /* 25 */ Tag(L"[AMQP][finish]"),
    /* 26 */ Tag(L"[AMQP][event]"),
    /* 27 */ Tag(L"[http]", Ending::kNone),
    /* 28 */ kNoTag,
    /* 29 */ kNoTag,
    /* 30 */ Tag(L"[sql]", Ending::kNone),
    /* 31 */ kNoTag,
    /* 32 */ kNoTag,
    /* 33 */ kNoTag,
    /* 34 */ kNoTag,
    /* 35 */ kNoTag,
    /* 36 */ kNoTag,
    /* 37 */ kNoTag,
    /* 38 */ Tag(L"[async rpc call]"),
    /* 39 */ Tag(L"[clickhouse][select]"),
    /* 40 */ Tag(L"[clickhouse][insert]"),
    /* 41 */ Tag(L"[event][local][start]"),
    /* 42 */ Tag(L"[event][local][finish]"),
    /* 43 */ Tag(L"[fiber]"),
    /* 44 */ Tag(L"[fiber]"),
    /* 45 */ Tag(L"[fiber]"),
    /* 46 */ Tag(L"[sql][start]", Ending::kNone),
    /* 47 */ Tag(L"[sql][finish]", Ending::kNone),
    /* 48 */ Tag(L"[rpc call][start]", Ending::kNone),
    /* 49 */ Tag(L"[rpc call][finish]", Ending::kNone),
    /* 50 */ Tag(L"[redis]", Ending::kNone),
    /* 51 */ Tag(L"[redis]", Ending::kNone),
    /* 52 */ Tag(L"[f][leave]"),
    /* 53 */ Tag(L"[sql][stats]", Ending::kNone),
    /* 54 */ Tag(L"[pd][begin reply]", Ending::kLabel, L" bytes:"),
    /* 55 */ Tag(L"[call loop]"),
    /* 56 */ Tag(L"[event][hdl][start]"),
    /* 57 */ Tag(L"[event][hdl][finish]"),
    /* 58 */ Tag(L"[sql][next]", Ending::kNone),
    /* 59 */ Tag(L"[ui]"),
    /* 60 */ kNoTag,
    /* 61 */ kNoTag,
    /* 62 */ kNoTag,
    /* 63 */ Tag(L"[client_event]"),
};

std::size_t Length(const wchar_t* text) noexcept { return std::char_traits<wchar_t>::length(text); }

void AppendText(Allocator<wchar_t>& out, const wchar_t* text) { out.Append(text, Length(text)); }

void AppendUnsigned(Allocator<wchar_t>& out, std::uint64_t value) {
  wchar_t digits[20];
  std::size_t n = 0;
  do {
    digits[sizeof(digits) / sizeof(digits[0]) - ++n] = static_cast<wchar_t>(L'0' + value % 10);
    value /= 10;
  } while (value != 0);
  out.Append(digits + sizeof(digits) / sizeof(digits[0]) - n, n);
}

void AppendSigned(Allocator<wchar_t>& out, std::int64_t value) {
  if (value < 0) {
    out.Append(L"-", 1);
    AppendUnsigned(out, 0 - static_cast<std::uint64_t>(value));
  } else {
    AppendUnsigned(out, static_cast<std::uint64_t>(value));
  }
}

void AppendTwoDigits(wchar_t* at, std::uint32_t value) noexcept {
  at[0] = static_cast<wchar_t>(L'0' + value / 10 % 10);
  at[1] = static_cast<wchar_t>(L'0' + value % 10);
}

void TimeOfDayText(DateTime time, wchar_t (&text)[12]) {
  if (time.IsSpecial()) time = DateTime::Now();
  AppendTwoDigits(text, time.Hour());
  text[2] = L':';
  AppendTwoDigits(text + 3, time.Minute());
  text[5] = L':';
  AppendTwoDigits(text + 6, time.Second());
  text[8] = L'.';
  const std::uint32_t ms = time.Millisecond();
  text[9] = static_cast<wchar_t>(L'0' + ms / 100 % 10);
  AppendTwoDigits(text + 10, ms % 100);
}

void AppendTag(Allocator<wchar_t>& out, const Record& record) {
  if (record.kind < kFirstTagged || record.kind > kLastTagged) return;
  const KindTag& tag = kTags[record.kind - kFirstTagged];
  if (tag.tag == nullptr) return;
  AppendText(out, tag.tag);
  if (tag.with_task) {
    AppendSigned(out, record.thread_context ? record.thread_context->task_number : 0);
    out.Append(L"]", 1);
  }
  if (tag.ending == Ending::kNone || record.text.empty()) return;
  if (tag.ending == Ending::kLabel) AppendText(out, tag.label);
  out.Append(L" ", 1);
}

bool IsControl(std::uint32_t c) noexcept { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The escape of a control character, at most 6 characters.
std::size_t ControlEscape(std::uint32_t c, char (&escape)[8]) noexcept {
  const char* named = c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : nullptr;
  if (named) {
    escape[0] = named[0];
    escape[1] = named[1];
    return 2;
  }
  const int n = std::snprintf(escape, sizeof escape, c < 0x80 ? "\\x%02x" : "\\u%04x", c);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void AppendUuid(Allocator<wchar_t>& out, const boost::uuids::uuid& id) {
  wchar_t buffer[40];
  const StringView text = ToString(id, buffer);
  out.Append(text.data(), text.size());
  out.Append(L"\t", 1);
}

template <std::size_t N>
void AppendColumn(Allocator<wchar_t>& out, const StackString<N>& text) {
  if (text.size() == 0) return;
  AppendEscaped(out, text.data(), text.size());
  out.Append(L"\t", 1);
}

}  // namespace

void WriteTimeOfDay(Allocator<wchar_t>& out, DateTime time) {
  wchar_t text[12];
  TimeOfDayText(time, text);
  out.Write(text, 12);
}

void WriteRecordKindTag(Allocator<wchar_t>& out, const Record* record) {
  const std::size_t start = out.start;
  out.end = start;
  if (record == nullptr) return;
  // Appending from start keeps the writer contract: text at start, end after it.
  AppendTag(out, *record);
}

void FormatLine(Allocator<wchar_t>& out, const Record* record) {
  AllocatorHold hold(&out);
  wchar_t time[12];
  TimeOfDayText(record ? record->wall_time : DateTime::NotADateTime(), time);
  out.Append(time, 12);
  if (record == nullptr) return;
  out.Append(L"\t[", 2);
  AppendSigned(out, record->global_context ? record->global_context->process_id : 0);
  out.Append(L"][", 2);
  const ThreadContext* context = record->thread_context.get();
  AppendSigned(out, context ? context->thread_id : 0);
  out.Append(L"]\t", 2);
  AppendUnsigned(out, record->resident_memory);
  out.Append(L"\t", 1);
  const StringView type = RecordTypeName(record->type);
  out.Append(type.data(), type.size());
  out.Append(L"\t", 1);
  if (context) {
    if (context->second_id) AppendUuid(out, *context->second_id);
    if (context->first_id) AppendUuid(out, *context->first_id);
    AppendColumn(out, context->first_label);
    AppendColumn(out, context->second_label);
    const StringView method = context->RootMethodName();
    if (!method.empty()) {
      AppendEscaped(out, method.data(), method.size());
      const std::int64_t number = context->RootMethodNumber();
      if (number >= 0) {
        out.Append(L"/", 1);
        AppendSigned(out, number);
      }
      out.Append(L"\t", 1);
    }
    AppendColumn(out, context->context_text);
  }
  if (record->short_code) {
    AppendSigned(out, *record->short_code);
    out.Append(L"\t", 1);
  }
  AppendTag(out, *record);
  AppendEscaped(out, record->text.data(), record->text.size());
  if (record->duration) {
    AppendText(out, L" [exec_period] ");
    AppendSigned(out, record->duration->period_ms);
  }
}

void AppendEscaped(Allocator<wchar_t>& out, const wchar_t* text, std::size_t count) {
  std::size_t plain = 0;  // where the run of characters written as they stand begins
  for (std::size_t i = 0; i < count; ++i) {
    const auto c = static_cast<std::uint32_t>(text[i]);
    if (!IsControl(c)) continue;
    out.Append(text + plain, i - plain);
    char escape[8];
    const std::size_t n = ControlEscape(c, escape);
    wchar_t wide[8];
    for (std::size_t k = 0; k < n; ++k) wide[k] = static_cast<wchar_t>(escape[k]);
    out.Append(wide, n);
    plain = i + 1;
  }
  out.Append(text + plain, count - plain);
}

std::string EscapeControls(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    if (c < 0x80 && IsControl(c)) {
      char escape[8];
      escaped.append(escape, ControlEscape(c, escape));
    } else {
      escaped += byte;
    }
  }
  return escaped;
}

LineFormatter DefaultLineFormatter() noexcept { return &FormatLine; }

}  // namespace quor::log
