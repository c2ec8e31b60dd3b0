// Parameters of MIME header values ("multipart/related; boundary=x", "form-data; name=a;
// filename*=UTF-8''%D1%84.txt"), and the names peers give parts and files through them.
//   FindHeaderParameter<char>("form-data; name=\"a;b\"", "NAME")   // "a;b"
//   BaseFileName(L"../../etc/passwd")                              // L"passwd"
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quor::rpc {

// The value of the first parameter whose name equals `name` without regard to ASCII case. The
// text is cut at every ';' outside double quotes; in each piece the name is the trimmed text
// before the first '=' and the value the trimmed text after it, without one pair of enclosing
// quotes. The first piece (the header's main value) never matches, having no '='. A piece
// without '=' is a name with an empty value.
template <class C>
std::optional<std::basic_string_view<C>> FindHeaderParameter(std::basic_string_view<C> text,
                                                             std::basic_string_view<C> name);

// The value of an extended parameter ("name*", "filename*"): an optional "UTF-8''" prefix (any
// case), then percent-encoded UTF-8. None when the text does not decode.
std::optional<std::wstring> DecodeExtendedParameter(std::wstring_view value);
std::optional<std::wstring> DecodeExtendedParameter(std::string_view value);

// An extended value as it stands before decoding: without its "UTF-8''" prefix (any case) and
// one pair of enclosing quotes.
template <class C>
std::basic_string_view<C> WithoutUtf8Prefix(std::basic_string_view<C> value);

// The last component of a name a peer chose: the text after the last '/' or '\', without control
// characters; "." and ".." become empty. No path a peer sends reaches the file system.
std::wstring BaseFileName(std::wstring_view name);

// True when the texts are equal without regard to ASCII letter case.
template <class C>
bool EqualsAsciiNoCase(std::basic_string_view<C> a, std::basic_string_view<C> b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    C x = a[i];
    C y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<C>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<C>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace quor::rpc
