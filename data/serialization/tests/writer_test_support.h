// Test support for the object writers: sinks that count or fail their writes, and the text a
// UTF-8 JSON writer makes of a sequence of calls.
#pragma once

#include <cstddef>
#include <functional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "data/serialization/json_object_writer.h"

namespace quor::testing_support {

// A wide stream buffer that keeps every write it receives as one piece.
class CountingWideBuffer : public std::wstreambuf {
 public:
  std::vector<std::wstring> writes;
  std::wstring Text() const {
    std::wstring all;
    for (const std::wstring& piece : writes) all += piece;
    return all;
  }

 protected:
  std::streamsize xsputn(const wchar_t* text, std::streamsize count) override {
    writes.emplace_back(text, static_cast<std::size_t>(count));
    return count;
  }
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      writes.emplace_back(1, traits_type::to_char_type(c));
    }
    return traits_type::not_eof(c);
  }
};

// A narrow stream buffer that takes `limit` bytes and refuses every byte after them.
class FailingBuffer : public std::streambuf {
 public:
  explicit FailingBuffer(std::size_t limit) : limit_(limit) {}
  std::string taken;

 protected:
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    const std::size_t room = limit_ - taken.size();
    const std::size_t n = std::min(room, static_cast<std::size_t>(count));
    taken.append(text, n);
    return static_cast<std::streamsize>(n);
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (taken.size() >= limit_) return traits_type::eof();
    taken.push_back(traits_type::to_char_type(c));
    return c;
  }

 private:
  std::size_t limit_;
};

// An input buffer that gives `good` bytes and then fails (its read throws, so the stream
// goes bad without reaching its end).
class BreakingInputBuffer : public std::streambuf {
 public:
  explicit BreakingInputBuffer(std::string good) : data_(std::move(good)) {
    setg(data_.data(), data_.data(), data_.data() + data_.size());
  }

 protected:
  int_type underflow() override { throw std::ios_base::failure("device gone"); }
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    if (dir != std::ios_base::beg) return pos_type(off_type(-1));
    setg(data_.data(), data_.data() + off, data_.data() + data_.size());
    return pos_type(off);
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode mode) override {
    return seekoff(off_type(pos), std::ios_base::beg, mode);
  }

 private:
  std::string data_;
};

// The UTF-8 JSON text the calls make at a protocol version.
inline std::string JsonOf(const std::function<void(rpc::JsonObjectWriter&)>& calls,
                          int protocol_version = 1) {
  std::ostringstream out;
  {
    rpc::JsonObjectWriter writer(out, Encoding::Utf8);
    writer.SetProtocolVersion(protocol_version);
    calls(writer);
  }
  return out.str();
}

// Writes the member `name` whose value the call writes.
inline void WriteMember(IObjectWriter& w, const wchar_t* name, const std::function<void()>& value) {
  w.BeginMember(name);
  value();
  w.EndMember(name);
}

// The UTF-8 text of wide text, for comparisons with what a writer produced.
std::string Utf8(const std::wstring& text);

}  // namespace quor::testing_support
