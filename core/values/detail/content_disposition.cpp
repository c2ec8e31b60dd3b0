// Content-Disposition values: the parameters the file value uses.
#include "core/values/detail/content_disposition.h"

#include "core/text/compare.h"
#include "core/text/encoding.h"
#include "core/text/from_string.h"
#include "core/text/split_enumerator.h"
#include "core/text/trim.h"
#include "core/text/url_encoding.h"

namespace quor::detail {

namespace {

// Row order must match the values of ContentDisposition::Type: the parser casts the row index to
// the enum and the writer indexes by it. The row width of 11 just fits "attachment" and its
// terminator.
constexpr wchar_t kTypeNames[3][11] = {L"inline", L"attachment", L"form-data"};
constexpr std::wstring_view kUtf8Prefix = L"UTF-8''";

// Failures raised here quote the whole header text, not just the offending part.
[[noreturn]] void Fail(StringView text, const wchar_t* reason) {
  throw DeStringifyError(L"Некорректное значение Content-Disposition \"" + text.str() + L"\": " +
                         reason);
}

// A parameter value without its quotes.
std::wstring Unquote(StringView value) {
  // The size check keeps a lone quote from counting as both ends, which would make size() - 2 wrap
  // around.
  if (value.size() >= 2 && value.data()[0] == L'"' && value.data()[value.size() - 1] == L'"')
    return std::wstring(value.data() + 1, value.size() - 2);
  return value.str();
}

}  // namespace

// The first part must be a known type; the rest are key=value parameters in any order. A repeated
// parameter overwrites the earlier one.
ContentDisposition ParseContentDisposition(StringView text) {
  ContentDisposition result;
  SplitEnumerator<wchar_t> parts(text, L";", kSplitTrim);
  if (!parts.MoveNext()) Fail(text, L"нет типа");
  bool known_type = false;
  for (int type = 0; type < 3; ++type) {
    if (EqualsNoCase(parts.Current(), kTypeNames[type],
                     std::char_traits<wchar_t>::length(kTypeNames[type]))) {
      result.type = static_cast<ContentDisposition::Type>(type);
      known_type = true;
    }
  }
  if (!known_type) Fail(text, L"неизвестный тип");
  while (parts.MoveNext()) {
    const std::wstring_view part = parts.Current().sv();
    // Empty parts are skipped, so "inline;" is accepted as a type without parameters.
    if (part.empty()) continue;
    // Only the first "=" separates, so a value may itself contain "=".
    const std::size_t equals = part.find(L'=');
    if (equals == std::wstring_view::npos) Fail(text, L"параметр без \"=\"");
    const StringView key = Trim(StringView(part.substr(0, equals)));
    const StringView value = Trim(StringView(part.substr(equals + 1)));
    if (EqualsNoCase(key, L"name", 4)) {
      result.name = Unquote(value);
      if (result.name->empty()) Fail(text, L"пустое имя");
    } else if (EqualsNoCase(key, L"filename", 8)) {
      result.file_name = Unquote(value);
      // Both filename forms fill the same field, so the later one wins and the flag must follow
      // it.
      result.file_name_extended = false;
    } else if (EqualsNoCase(key, L"filename*", 9)) {
      const std::wstring raw = Unquote(value);
      // The length is tested first so that the prefix view stays inside raw. For UTF-8''%D0%94 the
      // 7 prefix characters are dropped and %D0%94 becomes two bytes, decoded to one letter.
      if (raw.size() < kUtf8Prefix.size() ||
          !EqualsNoCase(StringView(raw.data(), kUtf8Prefix.size()), kUtf8Prefix.data(),
                        kUtf8Prefix.size()))
        Fail(text, L"имя файла не в UTF-8");
      std::string bytes;
      if (!UrlDecodeToString(StringView(raw).substr(kUtf8Prefix.size()), bytes))
        Fail(text, L"некорректное имя файла");
      // Invalid UTF-8 is reported as the same DeStringifyError as other bad input.
      try {
        result.file_name = DecodeToString<Encoding::Utf8>(bytes, ExceptionThrowPolicy{});
      } catch (const Exception&) {
        Fail(text, L"некорректное имя файла");
      }
      result.file_name_extended = true;
    } else {
      Fail(text, L"неизвестный параметр");
    }
  }
  return result;
}

std::wstring WriteContentDisposition(const ContentDisposition& value) {
  std::wstring text = kTypeNames[value.type];
  if (value.name) text += L"; name=\"" + *value.name + L"\"";
  if (value.file_name) {
    // The flag recorded by the parser selects the form, so an extended name is written extended
    // again.
    if (value.file_name_extended)
      text += L"; filename*=UTF-8''" + UrlEncodeToWString(ToUtf8(*value.file_name));
    else
      text += L"; filename=\"" + *value.file_name + L"\"";
  }
  return text;
}

}  // namespace quor::detail
