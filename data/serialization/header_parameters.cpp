/*
 * Picks parameters out of header values and turns names chosen by peers into bare file names.
 * FindHeaderParameter returns a view into the caller's text, which must outlive it. An extended
 * value then goes through DecodeExtendedParameter, which strips prefix and quotes, undoes the
 * percent-encoding and only then decodes UTF-8. BaseFileName is meant for the decoded result.
 */
#include "data/serialization/header_parameters.h"

#include "core/text/encoding.h"
#include "core/text/url_encoding.h"

namespace quor::rpc {

namespace {

template <class C>
bool IsBlank(C c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

template <class C>
std::basic_string_view<C> TrimBlanks(std::basic_string_view<C> text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

template <class C>
std::optional<std::wstring> DecodeExtended(std::basic_string_view<C> value) {
  value = WithoutUtf8Prefix(value);
  std::string bytes;
  StlContainerAllocator<std::string> window(bytes, 0);
  bool decoded;
  if constexpr (sizeof(C) == 1) {
    decoded = UrlDecode(BinaryStringView(value.data(), value.size()), window);
  } else {
    decoded = UrlDecode(StringView(value.data(), value.size()), window);
  }
  if (!decoded) return std::nullopt;
  // Bytes that are not valid UTF-8 become an empty result instead of an exception, so a caller can
  // fall back to another parameter.
  try {
    return DecodeToString<Encoding::Utf8>(BinaryStringView(bytes), ExceptionThrowPolicy{});
  } catch (const EncodeException&) {
    return std::nullopt;
  }
}

}  // namespace

template <class C>
std::basic_string_view<C> WithoutUtf8Prefix(std::basic_string_view<C> value) {
  // Spelled as single characters so that one initializer serves both char and wchar_t; the final 0
  // ends the string for the view's constructor.
  constexpr C kPrefix[] = {'U', 'T', 'F', '-', '8', '\'', '\'', 0};
  const std::basic_string_view<C> prefix(kPrefix);
  if (value.size() >= prefix.size() && EqualsAsciiNoCase(value.substr(0, prefix.size()), prefix)) {
    value.remove_prefix(prefix.size());
  }
  // The prefix goes first, then the quotes. The length check keeps a lone quote from counting as
  // both ends.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

template std::string_view WithoutUtf8Prefix<char>(std::string_view);
template std::wstring_view WithoutUtf8Prefix<wchar_t>(std::wstring_view);

template <class C>
std::optional<std::basic_string_view<C>> FindHeaderParameter(std::basic_string_view<C> text,
                                                             std::basic_string_view<C> name) {
  std::size_t start = 0;
  bool quoted = false;
  // Runs one step past the end so that the last piece, which no ';' closes, is handled too. In
  // form-data; name="a;b" the cut falls at index 9, the ';' inside the quotes is skipped, and the
  // end of the text closes the second piece, giving a;b.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size()) {
      if (text[i] == '"') quoted = !quoted;
      if (text[i] != ';' || quoted) continue;
    }
    const std::basic_string_view<C> piece = text.substr(start, i - start);
    start = i + 1;
    const std::size_t equals = piece.find('=');
    // Without an '=' the substr takes the whole piece as the name.
    if (!EqualsAsciiNoCase(TrimBlanks(piece.substr(0, equals)), name)) continue;
    // An empty view, unlike nullopt, tells the caller that the parameter is present.
    if (equals == std::basic_string_view<C>::npos) return std::basic_string_view<C>();
    std::basic_string_view<C> value = TrimBlanks(piece.substr(equals + 1));
    if (value.size() > 1 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return std::nullopt;
}

template std::optional<std::string_view> FindHeaderParameter<char>(std::string_view,
                                                                   std::string_view);
template std::optional<std::wstring_view> FindHeaderParameter<wchar_t>(std::wstring_view,
                                                                       std::wstring_view);

std::optional<std::wstring> DecodeExtendedParameter(std::wstring_view value) {
  return DecodeExtended(value);
}

std::optional<std::wstring> DecodeExtendedParameter(std::string_view value) {
  return DecodeExtended(value);
}

std::wstring BaseFileName(std::wstring_view name) {
  const std::size_t slash = name.find_last_of(L"/\\");
  if (slash != std::wstring_view::npos) name.remove_prefix(slash + 1);
  std::wstring base;
  base.reserve(name.size());
  for (const wchar_t c : name) {
    // Drops the control ranges 0x00-0x1F and 0x80-0x9F, and 0x7F.
    if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0)) base.push_back(c);
  }
  // Checked after the filter, since two dots with a control character between them become ".."
  // only once it is removed.
  if (base == L"." || base == L"..") base.clear();
  return base;
}

}  // namespace quor::rpc
