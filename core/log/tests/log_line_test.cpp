// Log line text: golden lines for a full and a minimal record, the kind tags, the time column,
// and the UTF-8 form of the line, byte for byte the wide one encoded by the core/text encoder.
#include "core/log/log_line.h"

#include <gtest/gtest.h>

#include <boost/uuid/string_generator.hpp>
#include <chrono>
#include <string>
#include <thread>

#include "core/log/log_record.h"
#include "core/text/encoding.h"

namespace quor::log {
namespace {

// 2026-01-02 14:03:07.125 UTC.
DateTime GoldenTime() {
  // Offset 0 keeps the time in UTC, so the expected lines hold in whichever zone the test runs.
  const auto point =
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1767362587125));
  return DateTime::FromTimePoint(point, 0);
}

std::shared_ptr<ThreadContext> Context(std::int64_t tid) {
  auto context = std::make_shared<ThreadContext>();
  context->thread_id = tid;
  return context;
}

// Sets what the fixed columns need and leaves the optional fields at their defaults, so a test
// adds just the columns it is about. Process 4711 and thread 4733 differ to show which bracket
// holds which.
std::unique_ptr<Record> MinimalRecord(std::wstring_view text) {
  auto record = std::make_unique<Record>();
  auto global = std::make_shared<GlobalContext>();
  global->process_id = 4711;
  record->global_context = global;
  record->thread_context = Context(4733);
  record->wall_time = GoldenTime();
  record->text.assign(text.data(), text.size());
  return record;
}

std::wstring Line(const Record* record) {
  std::wstring line;
  StlContainerAllocator<std::wstring> out(line, 0);
  // No Fit() follows, unlike after the smaller writers below: FormatLine itself has to leave the
  // string at its exact length.
  FormatLine(out, record);
  return line;
}

TEST(LogLineTest, MinimalRecordGivesTheFixedColumnsAndTheText) {
  auto record = MinimalRecord(L"Установка начата");
  record->resident_memory = 52428800;
  EXPECT_EQ(Line(record.get()), L"14:03:07.125\t[4711][4733]\t52428800\tINFO\tУстановка начата");
  record->text.clear();
  record->resident_memory = 0;
  // A memory value of 0 is still printed, and the tab before the text stays even when the text is
  // empty. Optional columns, in contrast, vanish together with their tab.
  EXPECT_EQ(Line(record.get()), L"14:03:07.125\t[4711][4733]\t0\tINFO\t");
}

TEST(LogLineTest, FullRecordGivesEveryColumnInOrder) {
  auto record = MinimalRecord(L"done");
  record->resident_memory = 7;
  record->type = kError;
  auto root = Context(1);
  root->method_name.assign(L"Root.Method", 11);
  root->method_number = 0;
  auto middle = Context(2);
  middle->parent = root;
  // This name is not printed. The method column comes from the outermost context, found by
  // following parent from 4733 over the middle one to the root, which gives Root.Method/0.
  middle->method_name.assign(L"Middle", 6);
  auto context = Context(4733);
  context->parent = middle;
  context->task_number = 17;
  boost::uuids::string_generator parse;
  context->first_id = parse("11111111-2222-3333-4444-555555555555");
  // The second id is printed ahead of the first.
  context->second_id = parse("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
  context->first_label.assign(L"lab1", 4);
  context->second_label.assign(L"lab2", 4);
  context->context_text.assign(L"ctx", 3);
  context->further_text.assign(L"not printed", 11);
  record->thread_context = context;
  record->short_code = 42;
  record->kind = 3;
  // Just the 1500 is printed, behind the text; the monotonic difference of 99 stays out of the
  // line.
  record->duration = RecordDuration{1500, 99};
  // Set to show that it does not get into the line, as with further_text above.
  record->second_text.assign(L"second");
  EXPECT_EQ(Line(record.get()),
            L"14:03:07.125\t[4711][4733]\t7\tERROR\taaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee\t"
            L"11111111-2222-3333-4444-555555555555\tlab1\tlab2\tRoot.Method/0\tctx\t42\t"
            L"[w][finish][17] status: done [exec_period] 1500");
}

TEST(LogLineTest, MethodNumberBelowZeroIsLeftOut) {
  auto record = MinimalRecord(L"x");
  auto context = Context(4733);
  // The number keeps its default, which is below zero, so the name stands without a slash. A
  // number of 0 is printed, as the full record shows.
  context->method_name.assign(L"M", 1);
  record->thread_context = context;
  EXPECT_EQ(Line(record.get()), L"14:03:07.125\t[4711][4733]\t0\tINFO\tM\tx");
}

TEST(LogLineTest, RecordTypeWords) {
  // The words cover 0 to 5. Values on either side, here 6, 7 and -1, give OTHER and no failure.
  const std::pair<RecordType, std::wstring> cases[] = {
      {0, L"INFO"},    {1, L"WARNING"}, {2, L"ERROR"}, {3, L"CLIENT"}, {4, L"INVOKE"},
      {5, L"CONSOLE"}, {6, L"OTHER"},   {7, L"OTHER"}, {-1, L"OTHER"}};
  for (const auto& [type, word] : cases) {
    auto record = MinimalRecord(L"");
    record->type = type;
    EXPECT_EQ(Line(record.get()), L"14:03:07.125\t[4711][4733]\t0\t" + word + L"\t") << type;
  }
}

TEST(LogLineTest, KindTagsAndTheirEndings) {
  struct Case {
    std::int32_t kind;
    std::wstring text;
    std::wstring expected;
  };
  // What follows the tag differs by kind: a space, nothing, or words such as "status: ". For kinds
  // 3 and 6 the ending is dropped when the text is empty. Kinds without a tag, among them 0, 9, 64
  // and -1, leave the text alone.
  const Case cases[] = {
      {2, L"t", L"[w][start][17] t"},
      {3, L"t", L"[w][finish][17] status: t"},
      {3, L"", L"[w][finish][17]"},
      {4, L"t", L"[pd][start][17]t"},
      {5, L"t", L"[pd][finish][17] t"},
      {6, L"t", L"[w][status]  t"},
      {6, L"", L"[w][status]"},
      {7, L"t", L"[f][enter] t"},
      {8, L"t", L"[sql][async]t"},
      {15, L"t", L"[pd][end reply] bytes transferred: t"},
      {27, L"t", L"[http]t"},
      {43, L"t", L"[fiber] t"},
      {44, L"t", L"[fiber] t"},
      {45, L"t", L"[fiber] t"},
      {50, L"t", L"[redis]t"},
      {51, L"t", L"[redis]t"},
      {54, L"t", L"[pd][begin reply] bytes: t"},
      {63, L"t", L"[client_event] t"},
      {9, L"t", L"t"},
      {0, L"t", L"t"},
      {1, L"t", L"t"},
      {60, L"t", L"t"},
      {64, L"t", L"t"},
      {-1, L"t", L"t"},
  };
  for (const Case& c : cases) {
    auto record = MinimalRecord(c.text);
    record->kind = c.kind;
    // Set for all the rows, though the number shows up just in the start and finish tags of kinds
    // 2 to 5.
    record->thread_context->task_number = 17;
    EXPECT_EQ(Line(record.get()), L"14:03:07.125\t[4711][4733]\t0\tINFO\t" + c.expected) << c.kind;
    std::wstring tag;
    StlContainerAllocator<std::wstring> out(tag, 0);
    WriteRecordKindTag(out, record.get());
    // Cuts the string back to what was written; the writer may leave spare room at its end.
    out.Fit();
    // The tag is written without the text but depends on whether there is one, so tag and text put
    // together must give the same result as the whole line.
    EXPECT_EQ(tag + c.text, c.expected) << c.kind;
  }
}

TEST(LogLineTest, ControlCharactersInValuesAreEscaped) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"a\nERROR forged", L"a\\nERROR forged"},
      {L"line\r\nnext", L"line\\r\\nnext"},
      {L"tab\there", L"tab\\there"},
      {L"\x1b[31mred\x1b[0m", L"\\x1b[31mred\\x1b[0m"},
      {std::wstring(L"nul\0end", 7), L"nul\\x00end"},
      {L"\x01\x1f\x20", L"\\x01\\x1f "},
      {L"del\x7f", L"del\\x7f"},
      {L"next line\x85"
       L"csi\x9b",
       L"next line\\u0085csi\\u009b"},
      // Text as it stands: a written backslash, letters, non-controls beyond ASCII.
      {L"C:\\dir\\new \\n Ж ✓ \xa0", L"C:\\dir\\new \\n Ж ✓ \xa0"},
  };
  for (const auto& [text, expected] : cases) {
    auto record = MinimalRecord(text);
    EXPECT_EQ(Line(record.get()), L"14:03:07.125\t[4711][4733]\t0\tINFO\t" + expected);
  }
}

TEST(LogLineTest, ControlCharactersInContextColumnsAreEscaped) {
  auto record = MinimalRecord(L"x");
  auto context = Context(4733);
  // Tabs separate columns and a line break ends the line, so a raw one in a name or label would
  // shift the columns or start a false line.
  context->method_name.assign(L"M\nERROR", 7);
  context->first_label.assign(L"l\r", 2);
  context->context_text.assign(L"c\t", 2);
  record->thread_context = context;
  EXPECT_EQ(Line(record.get()), L"14:03:07.125\t[4711][4733]\t0\tINFO\tl\\r\tM\\nERROR\tc\\t\tx");
}

TEST(LogLineTest, NarrowTextKeepsUtf8AndEscapesControlBytes) {
  // Narrow text is handled byte by byte, and just bytes below 0x20 and 0x7f are escaped. A byte
  // such as 0x96 can be part of a longer character, and escaping it would break the UTF-8. So
  // U+0085 stays as it is here, while wide text escapes it.
  EXPECT_EQ(EscapeControls("/tmp/a\nERROR\x1b\x7f"), "/tmp/a\\nERROR\\x1b\\x7f");
  // Bytes of UTF-8 sequences (here U+0416 and U+0085) are not controls of their own.
  EXPECT_EQ(EscapeControls("\xd0\x96\xc2\x85"), "\xd0\x96\xc2\x85");
}

TEST(LogLineTest, TimeOfDayMatchesSnprintf) {
  // In order: 14:03:07.125, then 00:05:07.042 for the leading zeros, 23:59:59.999 as the last
  // millisecond of a day, and midnight itself.
  const std::int64_t millis[] = {1767362587125, 1767312307042, 1767398399999, 1767312000000};
  for (std::int64_t ms : millis) {
    const auto point = std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
    std::wstring text;
    StlContainerAllocator<std::wstring> out(text, 0);
    WriteTimeOfDay(out, DateTime::FromTimePoint(point, 0));
    out.Fit();
    // Works because the times are after 1970 and the offset is 0: the rest of a division by the
    // milliseconds of a day is the time of day.
    const std::int64_t of_day = ms % 86400000;
    wchar_t expected[16];
    std::swprintf(expected, 16, L"%02d:%02d:%02d.%03d", static_cast<int>(of_day / 3600000),
                  static_cast<int>(of_day / 60000 % 60), static_cast<int>(of_day / 1000 % 60),
                  static_cast<int>(of_day % 1000));
    EXPECT_EQ(text, expected);
  }
}

// The target is taken by value, so a prefix passed in comes back in front of the line and the
// caller's string is not touched.
std::string Utf8Line(const Record* record, std::string target = {}) {
  StlContainerAllocator<std::string> out(target);  // appends after what the target holds
  FormatLineUtf8(out, record);
  return target;
}

// Texts of every kind the encoder and the escapes meet: runs of ASCII, two-, three- and
// four-byte characters, controls of both ranges between them, and what UTF-8 cannot carry
// (surrogates on their own or in pairs, values above U+10FFFF, negative ones).
const std::wstring kTexts[] = {
    L"",
    L"plain ASCII text, long enough to pass several blocks of eight characters",
    L"Установка начата: файл «установщик» — ✓",
    L"漢字とかな \U0001F600 \U00010348 end",
    std::wstring(L"lone high \xD800 and low \xDFFF surrogates"),
    std::wstring(L"a pair as two units: \xD83D\xDE00!"),
    std::wstring(1, static_cast<wchar_t>(0x110000)) + L" above the range",
    std::wstring(L"max ") + static_cast<wchar_t>(0x7FFFFFFF) + L" and negative " +
        static_cast<wchar_t>(-1),
    L"C0 \x01\x1f, tab\t, line\n\r, DEL \x7f, C1 \x80\x85\x9f, NBSP \xa0",
    std::wstring(L"nul\0inside", 10),
    std::wstring(L"\xD800"),
    L"Ж",
    std::wstring(L"Ж\n\xDFFFЖ\x85x\U0010FFFF\x7f"),
    L"\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600",
};

TEST(LogLineUtf8Test, MessageLinesAreTheWideLinesEncodedByToUtf8) {
  for (const std::wstring& text : kTexts) {
    auto record = MinimalRecord(text);
    // The wide line is the reference. The UTF-8 writer encodes while it formats and must agree
    // with ToUtf8 byte for byte, also on surrogates and values out of range.
    const std::wstring wide = Line(record.get());
    EXPECT_EQ(Utf8Line(record.get()), ToUtf8(wide)) << ToUtf8(wide);
    // Appended after what the target already holds.
    EXPECT_EQ(Utf8Line(record.get(), "before|"), "before|" + ToUtf8(wide));
  }
}

TEST(LogLineUtf8Test, EveryColumnIsTheWideColumnEncodedByToUtf8) {
  boost::uuids::string_generator parse;
  // The last two rows use types without a word of their own, and 64 is a kind without a tag, so
  // the fallbacks are compared in both forms too.
  const std::pair<RecordType, std::int32_t> types_and_kinds[] = {
      {kInfo, 0}, {kError, 3}, {kWarning, 6}, {kConsole, 15}, {17, 2}, {-4, 64}};
  for (const std::wstring& text : kTexts) {
    for (const auto& [type, kind] : types_and_kinds) {
      auto record = MinimalRecord(text);
      record->type = type;
      record->kind = kind;
      // This number, the duration, the thread id and the task number are negative, so the minus
      // sign is covered in each of these columns.
      record->short_code = -12;
      record->duration = RecordDuration{-1500, 0};
      auto root = std::make_shared<ThreadContext>();
      root->method_name.assign(text.data(), std::min<std::size_t>(text.size(), 60));
      root->method_number = 7;
      auto context = std::make_shared<ThreadContext>();
      context->thread_id = -9;
      context->parent = root;
      context->task_number = -17;
      context->first_id = parse("11111111-2222-3333-4444-555555555555");
      context->second_id = parse("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
      context->first_label.assign(text.data(), std::min<std::size_t>(text.size(), 16));
      // One character that needs an escape next to one that UTF-8 cannot carry, with no plain text
      // between them.
      context->second_label.assign(L"\x85\xD800", 2);
      context->context_text.assign(text.data(), std::min<std::size_t>(text.size(), 40));
      record->thread_context = context;
      const std::wstring wide = Line(record.get());
      EXPECT_EQ(Utf8Line(record.get()), ToUtf8(wide)) << ToUtf8(wide);
    }
  }
  // A missing record: the time alone, in both forms.
  EXPECT_EQ(Utf8Line(nullptr), ToUtf8(Line(nullptr)));
  // Twelve bytes are the time as hh:mm:ss.mmm, with no tab after it.
  EXPECT_EQ(Utf8Line(nullptr).size(), 12u);
}

TEST(LogLineUtf8Test, EscapedTextWithoutAHoldLeavesExactlyWhatWasWritten) {
  std::string target = "ab";
  StlContainerAllocator<std::string> out(target);
  const std::wstring text(L"x\nЖ\xD800\x85 end");
  AppendEscaped(out, text.data(), text.size());
  // The lone surrogate becomes a question mark, while U+0085 is escaped and so never reaches the
  // encoder.
  EXPECT_EQ(target, "abx\\n\xD0\x96?\\u0085 end");
  // The end counts from where the allocator started, not from the start of the string: 16 bytes
  // written behind the 2 already there make 18.
  EXPECT_EQ(out.end, target.size() - 2);
  std::wstring wide;
  StlContainerAllocator<std::wstring> wide_out(wide);
  AppendEscaped(wide_out, text.data(), text.size());
  EXPECT_EQ(ToUtf8(wide), "x\\n\xD0\x96?\\u0085 end");
}

TEST(LogLineUtf8Test, ConsecutiveLinesOfAThreadFollowEveryChangeOfTheirColumns) {
  // Each thread keeps the columns and the second of its line before; every change must show.
  auto record = MinimalRecord(L"x");
  record->resident_memory = 52428800;
  // Both forms are held against a literal line, so a column kept by mistake shows even if both
  // forms made the same mistake.
  const auto expect = [&](const char* line) {
    EXPECT_EQ(Utf8Line(record.get()), line);
    EXPECT_EQ(ToUtf8(Line(record.get())), line);
  };
  expect("14:03:07.125\t[4711][4733]\t52428800\tINFO\tx");
  record->resident_memory = 7;
  expect("14:03:07.125\t[4711][4733]\t7\tINFO\tx");
  record->type = kWarning;
  expect("14:03:07.125\t[4711][4733]\t7\tWARNING\tx");
  // Changed in place: the record still points to the same context, so an unchanged pointer does
  // not mean an unchanged column.
  record->thread_context->thread_id = 12;
  expect("14:03:07.125\t[4711][12]\t7\tWARNING\tx");
  auto global = std::make_shared<GlobalContext>();
  global->process_id = 99;
  record->global_context = global;
  expect("14:03:07.125\t[99][12]\t7\tWARNING\tx");
  // Without contexts both ids are printed as 0 and the brackets stay.
  record->global_context = nullptr;
  record->thread_context = nullptr;
  expect("14:03:07.125\t[0][0]\t7\tWARNING\tx");
  // Ticks are microseconds, so 1,000 of them move the last digit from 125 to 126 within the same
  // second.
  record->wall_time =
      DateTime(GoldenTime().Ticks() + 1'000);  // the same second, one millisecond on
  expect("14:03:07.126\t[0][0]\t7\tWARNING\tx");
  // Counted from the golden time again and not from the step before, so the milliseconds are back
  // at 125.
  record->wall_time = DateTime(GoldenTime().Ticks() + 1'000'000);  // the next second
  expect("14:03:08.125\t[0][0]\t7\tWARNING\tx");
  // The line shows no date, so a day later it must read like the first time again, although the
  // line before it said second 08.
  record->wall_time =
      DateTime(GoldenTime().Ticks() + 86'400'000'000LL);  // the same time a day later
  expect("14:03:07.125\t[0][0]\t7\tWARNING\tx");
  // Another thread starts from nothing kept and writes the same line.
  std::string elsewhere;
  // The join comes before the comparison, so the string is complete and the record is not used by
  // two threads at once.
  std::thread([&] { elsewhere = Utf8Line(record.get()); }).join();
  EXPECT_EQ(elsewhere, "14:03:07.125\t[0][0]\t7\tWARNING\tx");
}

}  // namespace
}  // namespace quor::log
