// The text of one log line: time of day, process and thread ids, memory use, record type,
// context columns, the kind's tag and the message.
//   14:03:07.125\t[4711][4733]\t52428800\tINFO\tthe text
#pragma once

#include <string>
#include <string_view>

#include "core/text/allocator.h"
#include "core/values/date_time.h"

namespace quor::log {

class Record;

// Writes "hh:mm:ss.mmm" (12 characters) at the window's start and sets its end after it.
void WriteTimeOfDay(Allocator<wchar_t>& out, DateTime time);

// Writes the tag of the record's kind and its ending ("[w][start][17] ", "[sql]", ...) at the
// window's start; nothing for a null record or an untagged kind.
void WriteRecordKindTag(Allocator<wchar_t>& out, const Record* record);

// Appends the record's line, without a line end, after the window's end; the target is trimmed
// once when the line is complete. A null record gives the current time and nothing else.
void FormatLine(Allocator<wchar_t>& out, const Record* record);
// The same line as UTF-8, byte for byte what ToUtf8 makes of FormatLine's (a character UTF-8
// cannot carry is written as '?'); the file and stream sinks write it without a wide copy.
void FormatLineUtf8(Allocator<char>& out, const Record* record);

// Appends the text with its control characters (C0, DEL and C1) escaped as "\n", "\r", "\t",
// "\x1b" or "\u0085", so that a value can neither end its line nor steer a terminal.
//   L"a\nERROR b"  ->  a\nERROR b  (one line, the backslash and 'n' written as they stand)
void AppendEscaped(Allocator<wchar_t>& out, const wchar_t* text, std::size_t count);
// The same, appended as UTF-8.
void AppendEscaped(Allocator<char>& out, const wchar_t* text, std::size_t count);
// The same for UTF-8 bytes: those below 0x20 and 0x7F are escaped.
std::string EscapeControls(std::string_view text);

// The formatter the sinks use unless they are given their own.
using LineFormatter = void (*)(Allocator<wchar_t>& out, const Record* record);
LineFormatter DefaultLineFormatter() noexcept;

}  // namespace quor::log
