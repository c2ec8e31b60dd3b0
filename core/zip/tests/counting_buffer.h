// A stream buffer that keeps nothing: what passes through it is only counted, so that an entry of
// gigabytes can be read whole without being stored. Used by the ZIP tests and bench/zip_bench.cpp.
//   ziptest::CountingBuffer counted;
//   std::ostream out(&counted);
//   unzip.Extract(out, L"big.bin");  // counted.count == the entry's size
#pragma once

#include <cstdint>
#include <streambuf>

namespace quor::ziptest {

class CountingBuffer : public std::streambuf {
 public:
  std::uint64_t count = 0;

 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override {
    count += static_cast<std::uint64_t>(n);
    return n;
  }
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) ++count;
    return traits_type::not_eof(c);
  }
};

}  // namespace quor::ziptest
