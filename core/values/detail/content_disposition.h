// The least Content-Disposition support the file value needs to keep its file name in step:
// parsing a header value and writing it back in canonical form.
#pragma once

#include <optional>
#include <string>

#include "core/text/string_view.h"

namespace quor::detail {

struct ContentDisposition {
  enum Type { kInline = 0, kAttachment = 1, kFormData = 2 };
  Type type = kAttachment;
  std::optional<std::wstring> name;
  std::optional<std::wstring> file_name;
  bool file_name_extended = false;  // came as filename*=UTF-8''<percent-encoded UTF-8>
};

// Throws quor::DeStringifyError for an unknown type or parameter, a parameter without '=', an
// empty name or an extended file name that is not percent-encoded UTF-8.
//   ParseContentDisposition(L"attachment; filename=\"a.txt\"").file_name == L"a.txt"
ContentDisposition ParseContentDisposition(StringView text);

// "attachment; name=\"f\"; filename=\"a.txt\"" or "...; filename*=UTF-8''%D0%94"
std::wstring WriteContentDisposition(const ContentDisposition& value);

}  // namespace quor::detail
