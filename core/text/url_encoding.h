// Percent-encoding of bytes for URLs and form fields (RFC 3986), its inverse, and the name checks
// the event publisher applies to site and event names.
#pragma once

#include <string>

#include "core/text/allocator.h"
#include "core/text/string_view.h"

namespace quor {

// Appends the percent-encoded bytes after the window's end and advances it. The unreserved
// characters A-Z a-z 0-9 - . _ ~ are copied, every other byte becomes %XX (upper-case hex).
//   UrlEncodeTo("a b/c", w);  // appends a%20b%2Fc
void UrlEncodeTo(BinaryStringView bytes, Allocator<char>& out);

// The same encoder written at the window's start (end = start + written), narrow or wide.
void UrlEncode(BinaryStringView bytes, Allocator<char>& out);
void UrlEncode(BinaryStringView bytes, Allocator<wchar_t>& out);

// Replaces the string's content with the encoded bytes.
void UrlEncodeToString(BinaryStringView bytes, std::string& out);
std::wstring UrlEncodeToWString(BinaryStringView bytes);

// Decodes %XX escapes and '+' (a space) into bytes at the window's start. Characters outside the
// reserved and unreserved sets of RFC 3986 (a space, '"', '<', non-ASCII, ...) and broken escapes
// make it return false; the window's end is then left where it was.
//   UrlDecode("a+b%2Fc", w) == true, the bytes "a b/c"
bool UrlDecode(BinaryStringView text, Allocator<char>& out);
bool UrlDecode(StringView text, Allocator<char>& out);
// Replaces the string's content; on false the content is not defined.
bool UrlDecodeToString(StringView text, std::string& out);

// Lower-cases the text in place, then checks it is a host name: dot-separated labels of letters,
// digits and inner hyphens, an optional ":port", then optional "/label" segments.
//   IsValidHostName(s = L"Node-1.Local:80/Path") == true
bool IsValidHostName(std::wstring& text);

// Lower-cases the text in place, then checks it is a dotted name: a first part of two or more
// characters, one or more ".part" (letters, digits, '_', '-'), an optional ":suffix" of letters,
// digits, '$', '_', '.', '-'.
//   IsValidDottedName(s = L"ab_c.d-e:x$1") == true
bool IsValidDottedName(std::wstring& text);

}  // namespace quor
