// Content-Disposition values: a scanner over three types and three parameters, and the writer
// whose output the scanner reads back unchanged.
#include "core/runtime/content_disposition.h"

#include <string_view>

#include "core/text/compare.h"
#include "core/text/encoding.h"
#include "core/text/internal_error.h"
#include "core/text/trim.h"
#include "core/text/url_encoding.h"
#include "core/text/writers.h"

namespace quor {

namespace {

constexpr std::wstring_view kTypeNames[] = {L"inline", L"attachment", L"form-data"};
constexpr std::wstring_view kUtf8Prefix = L"UTF-8''";

constexpr wchar_t kUnknownType[] = L"Первый параметр (disposition type) имеет неизвестное имя";
constexpr wchar_t kNoEquals[] = L"Не найден символ \"=\" после имени параметра";
constexpr wchar_t kEmptyName[] = L"Параметр \"name\" имеет пустое значение";
constexpr wchar_t kNoUtf8Prefix[] =
    L"Параметр \"filename*\": значение не содержит префикс \"UTF-8\"";
constexpr wchar_t kUndecodable[] = L"Параметр \"filename*\": неудалось декодировать значение";

// The words of this header are ASCII; a locale's case rules must not widen them.
bool EqualsAsciiNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    wchar_t x = a[i];
    wchar_t y = b[i];
    if (x >= L'A' && x <= L'Z') x = static_cast<wchar_t>(x - L'A' + L'a');
    if (y >= L'A' && y <= L'Z') y = static_cast<wchar_t>(y - L'A' + L'a');
    if (x != y) return false;
  }
  return true;
}

// A value that opens with '"' and whose closing quote ends the parameter (a ';' or the end
// follows it): the text between the quotes with "\x" read as x. Its end (just after the closing
// quote) goes to *end. Any other value is not a quoted string and is read raw.
std::optional<std::wstring> ReadQuoted(std::wstring_view text, std::size_t start,
                                       std::size_t* end) {
  if (start >= text.size() || text[start] != L'"') return std::nullopt;
  std::wstring value;
  for (std::size_t i = start + 1; i < text.size(); ++i) {
    if (text[i] == L'\\' && i + 1 < text.size()) {
      value.push_back(text[++i]);
    } else if (text[i] == L'"') {
      if (i + 1 < text.size() && text[i + 1] != L';') return std::nullopt;
      *end = i + 1;
      return value;
    } else {
      value.push_back(text[i]);
    }
  }
  return std::nullopt;
}

// The raw rule: up to the next ';' or the end, enclosing quotes removed and nothing else.
std::wstring ReadRaw(std::wstring_view text, std::size_t start, std::size_t* end) {
  const std::size_t semicolon = text.find(L';', start);
  *end = semicolon == std::wstring_view::npos ? text.size() : semicolon;
  std::wstring_view value = text.substr(start, *end - start);
  if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"')
    value = value.substr(1, value.size() - 2);
  return std::wstring(value);
}

std::wstring DecodeExtendedFileName(std::wstring_view value) {
  if (value.size() < kUtf8Prefix.size() ||
      !StartsWithNoCase(StringView(value), kUtf8Prefix.data(), kUtf8Prefix.size()))
    ThrowInternalError(kNoUtf8Prefix);
  std::string bytes;
  if (!UrlDecodeToString(StringView(value.substr(kUtf8Prefix.size())), bytes))
    ThrowInternalError(kUndecodable);
  return DecodeToString<Encoding::Utf8>(bytes, ExceptionThrowPolicy{});
}

void AppendQuoted(std::wstring& out, std::wstring_view text) {
  out.push_back(L'"');
  for (const wchar_t c : text) {
    if (c == L'\\' || c == L'"') out.push_back(L'\\');
    out.push_back(c);
  }
  out.push_back(L'"');
}

}  // namespace

ContentDisposition ParseContentDisposition(StringView source) {
  const std::wstring_view text = Trim(source).sv();
  const std::size_t semicolon = text.find(L';');
  const std::wstring_view type_name = text.substr(0, semicolon);
  ContentDisposition result;
  bool known_type = false;
  for (int type = 0; type < 3 && !known_type; ++type) {
    if (EqualsAsciiNoCase(type_name, kTypeNames[type])) {
      result.type = static_cast<ContentDisposition::Type>(type);
      known_type = true;
    }
  }
  if (!known_type) ThrowInternalError(kUnknownType);
  if (semicolon == std::wstring_view::npos) return result;

  for (std::size_t at = semicolon + 1; at < text.size();) {
    const std::size_t equals = text.find(L'=', at);
    if (equals == std::wstring_view::npos) ThrowInternalError(kNoEquals);
    const std::wstring_view name = Trim(StringView(text.substr(at, equals - at))).sv();
    const std::size_t value_start = equals + 1;
    std::size_t value_end = 0;
    std::optional<std::wstring> value = ReadQuoted(text, value_start, &value_end);
    if (!value) value = ReadRaw(text, value_start, &value_end);
    at = value_end + 1;  // past the ';', or beyond the end

    if (EqualsAsciiNoCase(name, L"name")) {
      if (value->empty()) ThrowInternalError(kEmptyName);
      result.name = std::move(*value);
    } else if (EqualsAsciiNoCase(name, L"filename") && !result.file_name_extended) {
      result.file_name = std::move(*value);
    } else if (EqualsAsciiNoCase(name, L"filename*")) {
      result.file_name = DecodeExtendedFileName(*value);
      result.file_name_extended = true;
    } else {
      ThrowInternalError(L"Неизвестное имя параметра (" + std::to_wstring(value_start) +
                         L" символ)");
    }
  }
  return result;
}

void ToString(const ContentDisposition& value, Allocator<wchar_t>& out) {
  std::wstring text;
  if (value.type >= ContentDisposition::kInline && value.type <= ContentDisposition::kFormData)
    text = kTypeNames[value.type];
  if (value.name) {
    text += L"; name=";
    AppendQuoted(text, *value.name);
  }
  if (value.file_name) {
    if (value.file_name_extended) {
      text += L"; filename*=UTF-8''";
      text += UrlEncodeToWString(ToUtf8(*value.file_name));
    } else {
      text += L"; filename=";
      AppendQuoted(text, *value.file_name);
    }
  }
  out.Write(text.data(), text.size());
}

}  // namespace quor
