// Readers of the small texts the update server sends beside its packages: a hash side file, a
// directory index, and a download's length headers. Each takes the bytes as they arrived.
//   SideFileDigest("e3b0c442...  app.deb\n") == "e3b0c442..."
//   ParseContentLength("1024") == 1024;  ContentRangeStart("bytes 100-199/200") == 100
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quor::shared::setup::web {

// The digest of a ".sha256" or ".md5" side file: its first token, that is the text with trailing
// C white space removed, then cut at the first space. A tab does not end it, and leading white
// space stays.
std::string SideFileDigest(std::string text);

// One item of a directory index: its "type", its "name" and the item's own JSON text.
struct IndexItem {
  std::wstring type;
  std::wstring name;
  std::wstring json;
};

// The items of a directory index (a JSON array of objects). Throws std::runtime_error, naming
// `where`, for a body that is not UTF-8, not a JSON array, or has an item without text "type" and
// "name".
std::vector<IndexItem> ReadDirectoryIndex(const std::string& body, const std::wstring& where);

// The first byte's offset N of a "bytes N-..." Content-Range header; -1 for no header or another
// form.
long long ContentRangeStart(const std::string* header);
// The total T of a "bytes N-M/T" Content-Range header; UINT64_MAX for no header, "*" or another
// form.
std::uint64_t ContentRangeTotal(const std::string* header);

// A Content-Length value: decimal digits only, at most 18 of them; empty for anything else.
std::optional<std::int64_t> ParseContentLength(const std::string& text);

}  // namespace quor::shared::setup::web
