// The log line formatter, as wide text and as UTF-8, and the two writers it is made of besides:
// the time of day and the kind tags.
#include "core/log/log_line.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "core/log/log_record.h"
#include "core/text/encoding.h"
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

// Appends text known to be ASCII: as it stands to a wide line, a byte a character to a UTF-8 one.
template <class C>
void AppendAscii(Allocator<C>& out, const wchar_t* text, std::size_t count) {
  if constexpr (std::is_same_v<C, wchar_t>) {
    out.Append(text, count);
  } else {
    C* at = out.Ensure(out.end + count) + out.end;
    for (std::size_t i = 0; i < count; ++i) at[i] = static_cast<C>(text[i]);
    out.end += count;
  }
}

// The same for the line's fixed texts, given as narrow literals.
template <class C, std::size_t N>
void AppendAscii(Allocator<C>& out, const char (&literal)[N]) {
  if constexpr (std::is_same_v<C, char>) {
    out.Append(literal, N - 1);
  } else {
    C* at = out.Ensure(out.end + (N - 1)) + out.end;
    for (std::size_t i = 0; i + 1 < N; ++i) at[i] = static_cast<C>(literal[i]);
    out.end += N - 1;
  }
}

template <class C>
void AppendText(Allocator<C>& out, const wchar_t* text) {
  AppendAscii(out, text, Length(text));
}

// Decimal digits, with a minus sign for a negative value.
template <class C, class Integer>
void AppendNumber(Allocator<C>& out, Integer value) {
  constexpr std::size_t kMost = 20;
  C* at = out.Ensure(out.end + kMost) + out.end;
  if constexpr (std::is_same_v<C, char>) {
    out.end += static_cast<std::size_t>(std::to_chars(at, at + kMost, value).ptr - at);
  } else {
    char digits[kMost];
    const auto n =
        static_cast<std::size_t>(std::to_chars(digits, digits + kMost, value).ptr - digits);
    for (std::size_t i = 0; i < n; ++i) at[i] = static_cast<C>(digits[i]);
    out.end += n;
  }
  // Without a hold the target must hold exactly what was written, as after any writer.
  if (out.hold_count <= 0) out.Ensure(out.end);
}

template <class C>
void AppendUnsigned(Allocator<C>& out, std::uint64_t value) {
  AppendNumber(out, value);
}

template <class C>
void AppendSigned(Allocator<C>& out, std::int64_t value) {
  AppendNumber(out, value);
}

template <class C>
void AppendTwoDigits(C* at, std::uint32_t value) noexcept {
  at[0] = static_cast<C>('0' + value / 10 % 10);
  at[1] = static_cast<C>('0' + value % 10);
}

// The "hh:mm:ss." of the second a thread wrote last: most of its lines fall in the same one.
template <class C>
struct KeptSecond {
  bool valid = false;
  std::int64_t second = 0;  // DateTime ticks / 1,000,000
  C text[9] = {};
};

template <class C>
void TimeOfDayText(DateTime time, C (&text)[12]) {
  if (time.IsSpecial()) time = DateTime::Now();
  thread_local KeptSecond<C> kept;
  const std::int64_t second = time.Ticks() / 1'000'000;
  if (!kept.valid || kept.second != second) {
    kept.valid = false;
    AppendTwoDigits(kept.text, time.Hour());
    kept.text[2] = ':';
    AppendTwoDigits(kept.text + 3, time.Minute());
    kept.text[5] = ':';
    AppendTwoDigits(kept.text + 6, time.Second());
    kept.text[8] = '.';
    kept.second = second;
    kept.valid = true;
  }
  std::copy(std::begin(kept.text), std::end(kept.text), text);
  const std::uint32_t ms = time.Millisecond();
  text[9] = static_cast<C>('0' + ms / 100 % 10);
  AppendTwoDigits(text + 10, ms % 100);
}

template <class C>
void AppendTag(Allocator<C>& out, const Record& record) {
  if (record.kind < kFirstTagged || record.kind > kLastTagged) return;
  const KindTag& tag = kTags[record.kind - kFirstTagged];
  if (tag.tag == nullptr) return;
  AppendText(out, tag.tag);
  if (tag.with_task) {
    AppendSigned(out, record.thread_context ? record.thread_context->task_number : 0);
    AppendAscii(out, "]");
  }
  if (tag.ending == Ending::kNone || record.text.empty()) return;
  if (tag.ending == Ending::kLabel) AppendText(out, tag.label);
  AppendAscii(out, " ");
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

template <class C>
void AppendControlEscape(Allocator<C>& out, std::uint32_t c) {
  char escape[8];
  const std::size_t n = ControlEscape(c, escape);
  C text[8];
  for (std::size_t k = 0; k < n; ++k) text[k] = static_cast<C>(escape[k]);
  out.Append(text, n);
}

template <class C>
void AppendUuid(Allocator<C>& out, const boost::uuids::uuid& id) {
  wchar_t buffer[40];
  const StringView text = ToString(id, buffer);
  AppendAscii(out, text.data(), text.size());
  AppendAscii(out, "\t");
}

template <class C, std::size_t N>
void AppendColumn(Allocator<C>& out, const StackString<N>& text) {
  if (text.size() == 0) return;
  AppendEscaped(out, text.data(), text.size());
  AppendAscii(out, "\t");
}

// The columns between the time and the context: "\t[pid][tid]\tmemory\tTYPE\t". They seldom
// change from one line of a thread to the next, so each thread keeps the text it wrote last.
template <class C>
struct KeptColumns {
  std::size_t length = 0;  // 0: nothing kept
  std::int64_t process_id = 0;
  std::int64_t thread_id = 0;
  std::uint64_t memory = 0;
  RecordType type = 0;
  C text[96] = {};  // the longest is 75 characters
};

template <class C>
void AppendFixedColumns(Allocator<C>& out, std::int64_t process_id, std::int64_t thread_id,
                        std::uint64_t memory, RecordType type) {
  thread_local KeptColumns<C> kept;
  if (kept.length == 0 || kept.process_id != process_id || kept.thread_id != thread_id ||
      kept.memory != memory || kept.type != type) {
    kept.length = 0;
    StaticAllocator<C> text(kept.text, std::size(kept.text));
    AppendAscii(text, "\t[");
    AppendSigned(text, process_id);
    AppendAscii(text, "][");
    AppendSigned(text, thread_id);
    AppendAscii(text, "]\t");
    AppendUnsigned(text, memory);
    AppendAscii(text, "\t");
    const StringView name = RecordTypeName(type);
    AppendAscii(text, name.data(), name.size());
    AppendAscii(text, "\t");
    kept.process_id = process_id;
    kept.thread_id = thread_id;
    kept.memory = memory;
    kept.type = type;
    kept.length = text.end;
  }
  out.Append(kept.text, kept.length);
}

// The one layout of a line, written as wide text or as UTF-8.
template <class C>
void WriteLine(Allocator<C>& out, const Record* record) {
  AllocatorHold hold(&out);
  C time[12];
  TimeOfDayText(record ? record->wall_time : DateTime::NotADateTime(), time);
  out.Append(time, 12);
  if (record == nullptr) return;
  const ThreadContext* context = record->thread_context.get();
  AppendFixedColumns(out, record->global_context ? record->global_context->process_id : 0,
                     context ? context->thread_id : 0, record->resident_memory, record->type);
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
        AppendAscii(out, "/");
        AppendSigned(out, number);
      }
      AppendAscii(out, "\t");
    }
    AppendColumn(out, context->context_text);
  }
  if (record->short_code) {
    AppendSigned(out, *record->short_code);
    AppendAscii(out, "\t");
  }
  AppendTag(out, *record);
  AppendEscaped(out, record->text.data(), record->text.size());
  if (record->duration) {
    AppendAscii(out, " [exec_period] ");
    AppendSigned(out, record->duration->period_ms);
  }
}

// Printable ASCII: written as it stands, one byte in UTF-8.
bool IsPlainAscii(std::uint32_t c) noexcept { return c >= 0x20 && c < 0x7F; }

constexpr char kUtf8Replacement = '?';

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

void FormatLine(Allocator<wchar_t>& out, const Record* record) { WriteLine(out, record); }

void FormatLineUtf8(Allocator<char>& out, const Record* record) { WriteLine(out, record); }

void AppendEscaped(Allocator<wchar_t>& out, const wchar_t* text, std::size_t count) {
  std::size_t plain = 0;  // where the run of characters written as they stand begins
  for (std::size_t i = 0; i < count; ++i) {
    const auto c = static_cast<std::uint32_t>(text[i]);
    if (!IsControl(c)) continue;
    out.Append(text + plain, i - plain);
    AppendControlEscape(out, c);
    plain = i + 1;
  }
  out.Append(text + plain, count - plain);
}

void AppendEscaped(Allocator<char>& out, const wchar_t* text, std::size_t count) {
  std::size_t i = 0;
  while (i < count) {
    // Printable ASCII, narrowed straight into the line; room is made for the rest as if it
    // were all such characters.
    char* const begin = out.Ensure(out.end + (count - i)) + out.end;
    char* at = begin;
    const wchar_t* from = text + i;
    const wchar_t* const last = text + count;
    // Eight at a step while all eight are printable: written this way, the test and the
    // narrowing of a block become vector code.
    while (last - from >= 8) {
      std::uint32_t outside = 0;
      for (int k = 0; k < 8; ++k) outside |= static_cast<std::uint32_t>(from[k]) - 0x20u >= 0x5Fu;
      if (outside != 0) break;
      char block[8];
      for (int k = 0; k < 8; ++k) block[k] = static_cast<char>(from[k]);
      std::memcpy(at, block, sizeof block);
      at += 8;
      from += 8;
    }
    while (from != last && IsPlainAscii(static_cast<std::uint32_t>(*from))) {
      *at++ = static_cast<char>(*from++);
    }
    out.end += static_cast<std::size_t>(at - begin);
    i = static_cast<std::size_t>(from - text);
    if (i == count) break;
    const auto c = static_cast<std::uint32_t>(text[i]);
    if (IsControl(c)) {
      AppendControlEscape(out, c);
      ++i;
      continue;
    }
    // The run of other characters goes through the UTF-8 encoder, which writes the replacement
    // for what UTF-8 cannot carry (surrogates, values above U+10FFFF), as ToUtf8 does.
    std::size_t run = i + 1;
    while (run < count && !IsPlainAscii(static_cast<std::uint32_t>(text[run])) &&
           !IsControl(static_cast<std::uint32_t>(text[run]))) {
      ++run;
    }
    const std::size_t start = out.start;
    out.start = out.end;
    try {
      StringEncoder::EncodeUtf8(out, text + i, run - i, &kUtf8Replacement);
    } catch (...) {
      out.start = start;
      throw;
    }
    out.start = start;
    i = run;
  }
  // Without a hold the target must hold exactly what was written, as after any writer.
  if (out.hold_count <= 0) out.Ensure(out.end);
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
