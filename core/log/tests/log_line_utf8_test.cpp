// Log lines written as UTF-8 at once: byte for byte the wide line encoded by the core/text
// encoder, for every kind of text a record can carry, and the columns a thread keeps from its
// line before.
#include <gtest/gtest.h>

#include <boost/uuid/string_generator.hpp>
#include <chrono>
#include <string>
#include <thread>

#include "core/log/log_line.h"
#include "core/log/log_record.h"
#include "core/text/encoding.h"

namespace quor::log {
namespace {

// 2026-01-02 14:03:07.125 UTC.
DateTime GoldenTime() {
  const auto point =
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1767362587125));
  return DateTime::FromTimePoint(point, 0);
}

std::unique_ptr<Record> MakeRecord(std::wstring_view text) {
  auto record = std::make_unique<Record>();
  auto global = std::make_shared<GlobalContext>();
  global->process_id = 4711;
  record->global_context = global;
  auto context = std::make_shared<ThreadContext>();
  context->thread_id = 4733;
  record->thread_context = context;
  record->wall_time = GoldenTime();
  record->resident_memory = 52428800;
  record->text.assign(text.data(), text.size());
  return record;
}

std::wstring WideLine(const Record* record) {
  std::wstring line;
  StlContainerAllocator<std::wstring> out(line, 0);
  FormatLine(out, record);
  return line;
}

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
    auto record = MakeRecord(text);
    const std::wstring wide = WideLine(record.get());
    EXPECT_EQ(Utf8Line(record.get()), ToUtf8(wide)) << ToUtf8(wide);
    // Appended after what the target already holds.
    EXPECT_EQ(Utf8Line(record.get(), "before|"), "before|" + ToUtf8(wide));
  }
}

TEST(LogLineUtf8Test, EveryColumnIsTheWideColumnEncodedByToUtf8) {
  boost::uuids::string_generator parse;
  const std::pair<RecordType, std::int32_t> types_and_kinds[] = {
      {kInfo, 0}, {kError, 3}, {kWarning, 6}, {kConsole, 15}, {17, 2}, {-4, 64}};
  for (const std::wstring& text : kTexts) {
    for (const auto& [type, kind] : types_and_kinds) {
      auto record = MakeRecord(text);
      record->type = type;
      record->kind = kind;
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
      context->second_label.assign(L"\x85\xD800", 2);
      context->context_text.assign(text.data(), std::min<std::size_t>(text.size(), 40));
      record->thread_context = context;
      const std::wstring wide = WideLine(record.get());
      EXPECT_EQ(Utf8Line(record.get()), ToUtf8(wide)) << ToUtf8(wide);
    }
  }
  // A missing record: the time alone, in both forms.
  EXPECT_EQ(Utf8Line(nullptr), ToUtf8(WideLine(nullptr)));
  EXPECT_EQ(Utf8Line(nullptr).size(), 12u);
}

TEST(LogLineUtf8Test, EscapedTextWithoutAHoldLeavesExactlyWhatWasWritten) {
  std::string target = "ab";
  StlContainerAllocator<std::string> out(target);
  const std::wstring text(L"x\nЖ\xD800\x85 end");
  AppendEscaped(out, text.data(), text.size());
  EXPECT_EQ(target, "abx\\n\xD0\x96?\\u0085 end");
  EXPECT_EQ(out.end, target.size() - 2);
  std::wstring wide;
  StlContainerAllocator<std::wstring> wide_out(wide);
  AppendEscaped(wide_out, text.data(), text.size());
  EXPECT_EQ(ToUtf8(wide), "x\\n\xD0\x96?\\u0085 end");
}

TEST(LogLineUtf8Test, ConsecutiveLinesOfAThreadFollowEveryChangeOfTheirColumns) {
  // Each thread keeps the columns and the second of its line before; every change must show.
  auto record = MakeRecord(L"x");
  const auto expect = [&](const char* line) {
    EXPECT_EQ(Utf8Line(record.get()), line);
    EXPECT_EQ(ToUtf8(WideLine(record.get())), line);
  };
  expect("14:03:07.125\t[4711][4733]\t52428800\tINFO\tx");
  record->resident_memory = 7;
  expect("14:03:07.125\t[4711][4733]\t7\tINFO\tx");
  record->type = kWarning;
  expect("14:03:07.125\t[4711][4733]\t7\tWARNING\tx");
  record->thread_context->thread_id = 12;
  expect("14:03:07.125\t[4711][12]\t7\tWARNING\tx");
  auto global = std::make_shared<GlobalContext>();
  global->process_id = 99;
  record->global_context = global;
  expect("14:03:07.125\t[99][12]\t7\tWARNING\tx");
  record->global_context = nullptr;
  record->thread_context = nullptr;
  expect("14:03:07.125\t[0][0]\t7\tWARNING\tx");
  record->wall_time = DateTime(GoldenTime().Ticks() + 1'000);  // the same second, one millisecond on
  expect("14:03:07.126\t[0][0]\t7\tWARNING\tx");
  record->wall_time = DateTime(GoldenTime().Ticks() + 1'000'000);  // the next second
  expect("14:03:08.125\t[0][0]\t7\tWARNING\tx");
  record->wall_time = DateTime(GoldenTime().Ticks() + 86'400'000'000LL);  // the same time a day later
  expect("14:03:07.125\t[0][0]\t7\tWARNING\tx");
  // Another thread starts from nothing kept and writes the same line.
  std::string elsewhere;
  std::thread([&] { elsewhere = Utf8Line(record.get()); }).join();
  EXPECT_EQ(elsewhere, "14:03:07.125\t[0][0]\t7\tWARNING\tx");
}

}  // namespace
}  // namespace quor::log
