// Content-Disposition header values: how a body or a part is to be taken (inline, as an
// attachment, as a form field), with the field name and the file name.
//   ParseContentDisposition(L"attachment; filename=\"a.txt\"").file_name == L"a.txt"
//   Format(L"%1%", disposition)  // "attachment; filename=\"a.txt\""
#pragma once

#include <optional>
#include <string>

#include "core/text/allocator.h"
#include "core/text/from_string.h"
#include "core/text/string_view.h"

namespace quor {

struct ContentDisposition {
  // An int, so that any value may be held; ToString writes no type word for other values.
  enum Type : int { kInline = 0, kAttachment = 1, kFormData = 2 };

  Type type = kInline;
  std::optional<std::wstring> name;       // the "name" parameter
  std::optional<std::wstring> file_name;  // from "filename" or "filename*"
  bool file_name_extended = false;        // came as filename*=UTF-8''<percent-encoded UTF-8>

  friend bool operator==(const ContentDisposition&, const ContentDisposition&) = default;
};

// The value after trimming: one of the three types (ASCII case ignored, nothing between it and the
// ';'), then "name", "filename" and "filename*" parameters. A value that starts with '"' and whose
// closing quote ends the parameter is a quoted string (";" inside it is text, "\x" stands for x);
// any other value is taken raw up to the next ';', losing only a pair of enclosing quotes.
// Failures are internal errors (logged, quor::Exception with code -1) with Russian details.
ContentDisposition ParseContentDisposition(StringView text);

// The header value: the type, then "; name=\"...\"" and "; filename=\"...\"" with '\' and '"'
// escaped, or "; filename*=UTF-8''" and the percent-encoded UTF-8 of an extended file name.
// ParseContentDisposition reads it back to an equal record.
void ToString(const ContentDisposition& value, Allocator<wchar_t>& out);

// FromString<ContentDisposition>: the parse with its failures as DeStringifyError (same code,
// details and message), as a value read from a header is reported.
template <>
struct DeStringify<ContentDisposition> {
  static ContentDisposition FromString(const StringView& text) {
    return ParseContentDisposition(text);
  }
};

}  // namespace quor
