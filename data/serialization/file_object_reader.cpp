/*
 * Presents one raw file as a scalar value behind the object reader interface. MakeFileObjectReader
 * takes the name, type, ETag and byte range from the response headers and picks one of two
 * constructors, depending on whether a usable Content-Range was found; both settle the size
 * through ComputeSize. Reading into an RpcFile hands over this metadata with a share of the body
 * stream, while reads of other kinds raise InvalidParams. Clones share the same stream, and with
 * it the read position.
 */
#include "data/serialization/file_object_reader.h"

#include <boost/regex.hpp>

#include "core/runtime/http_headers_pack.h"
#include "core/runtime/rpc_exception.h"
#include "core/text/from_string.h"
#include "core/values/rpc_file.h"
#include "data/serialization/header_parameters.h"

namespace quor::rpc {

namespace {

[[noreturn]] void NotApplicable(const wchar_t* operation) {
  throw InvalidParams(L"FileObjectReader::" + std::wstring(operation) + L" not applicable");
}

// Being noreturn lets DoGetMember, which has a return type, consist of this call alone.
[[noreturn]] void NoMember(std::wstring&& name) {
  throw InvalidParams(L"В объекте нет поля " + name);
}

}  // namespace

FileObjectReader::FileObjectReader(std::wstring&& name,
                                   std::optional<std::uint64_t> content_length,
                                   std::shared_ptr<std::istream>&& stream, std::wstring&& etag,
                                   std::optional<std::wstring>&& content_type,
                                   std::optional<std::wstring>&& content_disposition)
    : stream_(std::move(stream)),
      name_(std::move(name)),
      etag_(std::move(etag)),
      content_type_(std::move(content_type)),
      content_disposition_(std::move(content_disposition)) {
  // ComputeSize reads the members, so it runs in the body, once they are all initialized. Here
  // total_known_ is still false, which leaves only the content length or the stream to give a
  // size.
  ComputeSize(content_length);
}

FileObjectReader::FileObjectReader(std::wstring&& name,
                                   std::optional<std::uint64_t> content_length, Ranges&& ranges,
                                   std::uint64_t total, std::shared_ptr<std::istream>&& stream,
                                   std::wstring&& etag,
                                   std::optional<std::wstring>&& content_type,
                                   std::optional<std::wstring>&& content_disposition)
    : stream_(std::move(stream)),
      name_(std::move(name)),
      ranges_(std::move(ranges)),
      total_known_(true),
      total_(total),
      etag_(std::move(etag)),
      content_type_(std::move(content_type)),
      content_disposition_(std::move(content_disposition)) {
  ComputeSize(content_length);
}

// A total stands for the body's size only when there are no ranges. For bytes 0-99 of 1000 without
// a content length, the total of 1000 would be wrong for a body of 100 bytes, so the stream is
// measured instead. With no stream either, size_ keeps its initial 0.
void FileObjectReader::ComputeSize(std::optional<std::uint64_t> content_length) {
  if (content_length) {
    size_ = static_cast<std::int64_t>(*content_length);
  } else if (total_known_ && ranges_.empty()) {
    size_ = static_cast<std::int64_t>(total_);
  } else if (stream_) {
    // A seek does nothing on a stream whose fail bit is set, so old state is cleared first.
    stream_->clear();
    stream_->seekg(0, std::ios::end);
    const std::streamoff end = stream_->tellg();
    size_ = end < 0 ? -1 : static_cast<std::int64_t>(end);
    // A stream that cannot seek has failed by now; without this second clear the rewind would be
    // skipped and later reads would fail at once.
    stream_->clear();
    stream_->seekg(0, std::ios::beg);
  }
}

void FileObjectReader::Read(std::wstring&) { NotApplicable(L"Read( String )"); }
void FileObjectReader::Read(std::int64_t&) { NotApplicable(L"Read( Int64 )"); }
void FileObjectReader::Read(std::uint64_t&) { NotApplicable(L"Read( UInt64 )"); }
void FileObjectReader::Read(double&) { NotApplicable(L"Read( double )"); }
void FileObjectReader::Read(bool&) { NotApplicable(L"Read( bool )"); }
void FileObjectReader::Read(std::ostream&) { NotApplicable(L"Read( std::ostream )"); }
void FileObjectReader::ReadString(std::wstring&) { NotApplicable(L"ReadString( String )"); }
void FileObjectReader::DoIterateObject(MemberCallback) {
  NotApplicable(L"DoIterateObject()");
}
void FileObjectReader::DoIterateArray(ElementCallback) { NotApplicable(L"DoIterateArray()"); }

void FileObjectReader::DoReadMember(StringView name, ElementCallback) { NoMember(name.str()); }

// The index takes the place of the member name in the error text.
void FileObjectReader::DoReadElement(std::size_t index, ElementCallback) {
  NoMember(std::to_wstring(index));
}

std::unique_ptr<IObjectReader> FileObjectReader::DoGetMember(StringView name) {
  NoMember(name.str());
}

// The copy constructor is private, out of reach of std::make_unique, hence the plain new. The copy
// holds the same stream_ pointer, so reading through one reader moves the position seen by the
// other.
std::unique_ptr<IObjectReader> FileObjectReader::Clone() {
  return std::unique_ptr<IObjectReader>(new FileObjectReader(*this));
}

void FileObjectReader::Read(RpcFile& file) {
  file.SetName(name_);
  file.SetEntityTag(etag_);
  // Type and disposition are set only when their headers were present; otherwise whatever the
  // caller's file already holds is left alone.
  if (content_type_) file.SetContentType(*content_type_);
  if (content_disposition_) file.SetContentDisposition(*content_disposition_);
  // A copy of the pointer is moved into the file, so the reader keeps its own share and can be
  // read again.
  std::shared_ptr<std::istream> share = stream_;
  if (total_known_) {
    file.SetStream(std::move(share), static_cast<std::uint64_t>(size_), total_, ranges_);
  } else {
    file.SetStream(std::move(share), static_cast<std::uint64_t>(size_));
  }
}

// With a total of 1000, "bytes 0-99/1000" gives the range (0, 99), "bytes 0-999/1000" gives no
// ranges, and "bytes 900-1200/1000" gives (900, 999).
std::optional<ContentRange> ParseContentRange(std::wstring_view value) {
  constexpr std::wstring_view kUnit = L"bytes ";
  if (!value.starts_with(kUnit)) return std::nullopt;
  // Static, so the pattern is compiled once. It accepts empty digit groups: "bytes -5/1000"
  // matches with an empty first group, and the loop below rejects it before any number is
  // converted.
  static const boost::wregex kPattern(L"([0-9]*)-([0-9]*)/([0-9]*)$");
  boost::match_results<std::wstring_view::const_iterator> match;
  if (!boost::regex_search(value.begin() + kUnit.size(), value.end(), match, kPattern)) {
    return std::nullopt;
  }
  for (int group = 1; group <= 3; ++group) {
    if (match.length(group) == 0) return std::nullopt;
  }
  auto number = [&match](int group) -> std::uint64_t {
    // The groups point into value and are known not to be empty here, so dereferencing the first
    // character is valid.
    return DeStringify<unsigned long>::FromString(
        StringView(&*match[group].first, static_cast<std::size_t>(match.length(group))));
  };
  const std::uint64_t first = number(1);
  const std::uint64_t last = number(2);
  ContentRange range;
  range.total = number(3);
  // Nothing of an empty resource, or beyond its end, can be in the body.
  if (last < first || range.total == 0 || first >= range.total) return std::nullopt;
  // The subtraction cannot wrap, because a total of 0 has already been refused.
  if (first != 0 || last < range.total - 1) {
    range.ranges.emplace_back(first, std::min(last, range.total - 1));
  }
  return range;
}

std::unique_ptr<FileObjectReader> MakeFileObjectReader(const HttpHeadersPack& headers,
                                                       std::shared_ptr<std::istream> body) {
  std::wstring name;
  std::optional<std::wstring> disposition;
  if (const std::optional<StringView> value = headers.Find(L"Content-Disposition")) {
    disposition = value->str();
    const std::wstring_view text = *value;
    // The sources of the name are tried in order: a decoded "filename*", the plain "filename",
    // then the extended text undecoded. When "filename*" fails to decode and "filename=a.txt" is
    // also present, the name is a.txt.
    const auto extended = FindHeaderParameter(text, std::wstring_view(L"filename*"));
    std::optional<std::wstring> decoded;
    if (extended) decoded = DecodeExtendedParameter(*extended);
    if (decoded) {
      name = std::move(*decoded);
    } else if (const auto plain = FindHeaderParameter(text, std::wstring_view(L"filename"))) {
      name = std::wstring(*plain);
    } else if (extended) {
      name = std::wstring(WithoutUtf8Prefix(*extended));
    }
    // Must follow decoding: a separator sent as %2F becomes a slash only then, and would otherwise
    // stay in the name.
    name = BaseFileName(name);
  }
  std::optional<std::wstring> range_text;
  if (const std::optional<StringView> value = headers.Find(L"Content-Range")) {
    range_text = value->str();
  }
  std::optional<std::uint64_t> content_length;
  const std::optional<StringView> encoding = headers.Find(L"Content-Encoding");
  // Under any other encoding Content-Length counts the encoded bytes, which need not match the
  // decoded body. Leaving it unset makes ComputeSize use the total or the stream.
  if (!encoding || *encoding == StringView(L"identity")) {
    content_length = headers.GetContentLength();
  }
  std::wstring etag;
  if (const std::optional<StringView> value = headers.Find(L"ETag")) etag = value->str();
  std::optional<std::wstring> content_type;
  if (const std::optional<StringView> value = headers.Find(L"Content-Type")) {
    content_type = value->str();
  }
  // A range that does not parse is not an error: control falls through to the constructor without
  // a total. The strings are moved only inside the inner branch, so they are still intact there.
  if (range_text) {
    if (std::optional<ContentRange> range = ParseContentRange(*range_text)) {
      return std::make_unique<FileObjectReader>(
          std::move(name), content_length, std::move(range->ranges), range->total,
          std::move(body), std::move(etag), std::move(content_type), std::move(disposition));
    }
  }
  return std::make_unique<FileObjectReader>(std::move(name), content_length, std::move(body),
                                            std::move(etag), std::move(content_type),
                                            std::move(disposition));
}

}  // namespace quor::rpc
