// The file value's use of Content-Disposition: its disposition text parsed with failures as
// DeStringifyError, and a record written back as a whole header value.
#pragma once

#include <string>

#include "core/runtime/content_disposition.h"
#include "core/text/format.h"

namespace quor::detail {

using ContentDisposition = quor::ContentDisposition;

//   ParseContentDisposition(L"attachment; filename=\"a.txt\"").file_name == L"a.txt"
inline ContentDisposition ParseContentDisposition(StringView text) {
  return FromString<ContentDisposition>(text);
}

// "attachment; name=\"f\"; filename=\"a.txt\"" or "...; filename*=UTF-8''%D0%94"
inline std::wstring WriteContentDisposition(const ContentDisposition& value) {
  return Format(L"%1%", value);
}

}  // namespace quor::detail
