// The one percent-encoder of the platform (narrow and wide output), the decoder and the two
// name checks.
#include "core/text/url_encoding.h"

#include <array>

#include "core/text/char_class.h"

namespace quor {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

constexpr bool IsUnreserved(unsigned char b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
         b == '.' || b == '_' || b == '~';
}

// The three-character escape of every byte value, one table per width, so that encoding a byte
// is a plain copy.
template <class C>
struct EscapeTable {
  std::array<std::array<C, 3>, 256> forms;
  std::array<bool, 256> unreserved;
  constexpr EscapeTable() : forms(), unreserved() {
    for (int b = 0; b < 256; ++b) {
      forms[b] = {C('%'), C(kHex[b >> 4]), C(kHex[b & 0xF])};
      unreserved[b] = IsUnreserved(static_cast<unsigned char>(b));
    }
  }
};

template <class C>
constexpr EscapeTable<C> kEscapes{};

// Writes the encoding at position at of the window and returns the number of characters written.
// One reservation for the worst case, then plain copies.
template <class C>
std::size_t EncodeAt(BinaryStringView bytes, Allocator<C>& out, std::size_t at) {
  if (bytes.empty()) {
    out.Ensure(at);
    return 0;
  }
  C* p = out.Ensure(at + 3 * bytes.size()) + at;
  C* const first = p;
  const auto& table = kEscapes<C>;
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (table.unreserved[b]) {
      *p++ = static_cast<C>(b);
    } else {
      const auto& form = table.forms[b];
      p[0] = form[0];
      p[1] = form[1];
      p[2] = form[2];
      p += 3;
    }
  }
  return static_cast<std::size_t>(p - first);
}

int HexDigit(std::uint32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return -1;
}

// Characters the decoder copies: letters, digits and the reserved and unreserved marks of
// RFC 3986 except '+' (a space) and '%' (an escape).
bool IsCopied(std::uint32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case ',':
    case '-':
    case '.':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
    case '[':
    case ']':
    case '_':
    case '~':
      return true;
    default:
      return false;
  }
}

template <class C>
std::uint32_t Code(C c) {
  if constexpr (sizeof(C) == 1) {
    return static_cast<unsigned char>(c);
  } else {
    return static_cast<std::uint32_t>(c);
  }
}

template <class C>
bool DecodeInto(BasicStringView<C> text, Allocator<char>& out) {
  AllocatorHold hold(&out);
  const std::size_t at = out.start;
  char* p = out.Ensure(at + text.size() + 1) + at;
  char* const first = p;
  const C* s = text.data();
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t c = Code(s[i]);
    if (c == '+') {
      *p++ = ' ';
    } else if (c == '%') {
      if (i + 2 >= n) return false;
      const int high = HexDigit(Code(s[i + 1]));
      const int low = HexDigit(Code(s[i + 2]));
      if (high < 0 || low < 0) return false;
      *p++ = static_cast<char>(high * 16 + low);
      i += 2;
    } else if (IsCopied(c)) {
      *p++ = static_cast<char>(c);
    } else {
      return false;
    }
  }
  out.end = at + static_cast<std::size_t>(p - first);
  return true;
}

// Lower-case letters and digits.
bool IsAlnum(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9'); }

// One host-name label starting at i: letters, digits and hyphens, neither first nor last a
// hyphen. Returns the position after it, or 0 when there is no valid label at i.
std::size_t ReadLabel(const std::wstring& t, std::size_t i) {
  std::size_t j = i;
  while (j < t.size() && (IsAlnum(t[j]) || t[j] == L'-')) ++j;
  if (j == i || t[i] == L'-' || t[j - 1] == L'-') return 0;
  return j;
}

// One dotted-name part at i: a letter or digit, then letters, digits, '_' and '-'. Returns the
// position after it, or 0 when no part starts at i.
std::size_t ReadPart(const std::wstring& t, std::size_t i) {
  if (i >= t.size() || !IsAlnum(t[i])) return 0;
  std::size_t j = i + 1;
  while (j < t.size() && (IsAlnum(t[j]) || t[j] == L'_' || t[j] == L'-')) ++j;
  return j;
}

}  // namespace

void UrlEncodeTo(BinaryStringView bytes, Allocator<char>& out) {
  AllocatorHold hold(&out);
  out.end += EncodeAt(bytes, out, out.end);
}

void UrlEncode(BinaryStringView bytes, Allocator<char>& out) {
  AllocatorHold hold(&out);
  out.end = out.start + EncodeAt(bytes, out, out.start);
}

void UrlEncode(BinaryStringView bytes, Allocator<wchar_t>& out) {
  AllocatorHold hold(&out);
  out.end = out.start + EncodeAt(bytes, out, out.start);
}

void UrlEncodeToString(BinaryStringView bytes, std::string& out) {
  out.clear();
  StlContainerAllocator<std::string> window(out, 0);
  UrlEncode(bytes, window);
}

std::wstring UrlEncodeToWString(BinaryStringView bytes) {
  std::wstring result;
  StlContainerAllocator<std::wstring> window(result, 0);
  UrlEncode(bytes, window);
  return result;
}

bool UrlDecode(BinaryStringView text, Allocator<char>& out) { return DecodeInto(text, out); }

bool UrlDecode(StringView text, Allocator<char>& out) { return DecodeInto(text, out); }

bool UrlDecodeToString(StringView text, std::string& out) {
  out.clear();
  StlContainerAllocator<std::string> window(out, 0);
  return UrlDecode(text, window);
}

bool IsValidHostName(std::wstring& text) {
  ToLower(text);
  std::size_t i = ReadLabel(text, 0);
  if (i == 0) return false;
  while (i < text.size() && text[i] == L'.') {
    i = ReadLabel(text, i + 1);
    if (i == 0) return false;
  }
  if (i < text.size() && text[i] == L':') {
    const std::size_t digits = ++i;
    while (i < text.size() && text[i] >= L'0' && text[i] <= L'9') ++i;
    if (i == digits) return false;
  }
  while (i < text.size() && text[i] == L'/') {
    i = ReadLabel(text, i + 1);
    if (i == 0) return false;
  }
  return i == text.size();
}

bool IsValidDottedName(std::wstring& text) {
  ToLower(text);
  std::size_t i = ReadPart(text, 0);
  if (i < 2) return false;  // the first part has at least two characters
  std::size_t parts = 0;
  while (i < text.size() && text[i] == L'.') {
    i = ReadPart(text, i + 1);
    if (i == 0) return false;
    ++parts;
  }
  if (parts == 0) return false;
  if (i < text.size() && text[i] == L':') {
    const std::size_t suffix = ++i;
    while (i < text.size() && (IsAlnum(text[i]) || text[i] == L'$' || text[i] == L'_' ||
                               text[i] == L'.' || text[i] == L'-')) {
      ++i;
    }
    if (i == suffix) return false;
  }
  return i == text.size();
}

}  // namespace quor
