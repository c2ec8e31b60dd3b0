// Deflate64 decoding: canonical Huffman tables looked up by the reversed low bits of the input,
// and a 64 KiB circular window that is handed to the output whenever it fills.
#include "core/zip/detail/deflate64.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace quor::detail {
namespace {

constexpr unsigned kMaxCodeBits = 15;
constexpr std::size_t kWindowSize = 65536;
constexpr unsigned kEndOfBlock = 256;
constexpr unsigned kMaxLiteralLengthCodes = 286;
constexpr unsigned kMaxDistanceCodes = 32;

// Length symbols 257..285; Deflate64 turns the last one into "3 plus 16 extra bits".
constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                           15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                           67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Distance symbols 0..31; 30 and 31 reach into the second half of the 64 KiB window.
constexpr std::uint32_t kDistanceBase[32] = {1,    2,    3,    4,     5,     7,     9,     13,
                                             17,   25,   33,   49,    65,    97,    129,   193,
                                             257,  385,  513,  769,   1025,  1537,  2049,  3073,
                                             4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::uint8_t kDistanceExtra[32] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3, 4,
                                             4,  5,  5,  6,  6,  7,  7,  8,  8,  9, 9,
                                             10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which the code-length code lengths of a dynamic block are sent.
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                               11, 4,  12, 3, 13, 2, 14, 1, 15};

struct Failure {
  InflateResult result;
};

// A canonical Huffman code as one table indexed by the next `bits` input bits (first bit lowest):
// each entry holds the symbol shifted left by 4 and the code's length; length 0 marks bit
// patterns no code starts with (incomplete codes are accepted, they fail only when met).
struct HuffmanTable {
  std::vector<std::uint32_t> entries;
  unsigned bits = 0;

  void Build(const std::uint8_t* lengths, unsigned count) {
    unsigned per_length[kMaxCodeBits + 1] = {};
    for (unsigned i = 0; i < count; ++i) ++per_length[lengths[i]];
    per_length[0] = 0;
    int left = 1;
    bits = 0;
    for (unsigned length = 1; length <= kMaxCodeBits; ++length) {
      left = left * 2 - static_cast<int>(per_length[length]);
      if (left < 0) throw Failure{InflateResult::kDataError};  // more codes than bit patterns
      if (per_length[length] != 0) bits = length;
    }
    unsigned next[kMaxCodeBits + 1] = {};
    unsigned code = 0;
    for (unsigned length = 1; length <= kMaxCodeBits; ++length) {
      code = (code + per_length[length - 1]) << 1;
      next[length] = code;
    }
    entries.assign(std::size_t{1} << bits, 0);
    for (unsigned symbol = 0; symbol < count; ++symbol) {
      const unsigned length = lengths[symbol];
      if (length == 0) continue;
      unsigned reversed = 0;
      for (unsigned c = next[length]++, i = 0; i < length; ++i, c >>= 1) {
        reversed = (reversed << 1) | (c & 1);
      }
      for (std::size_t i = reversed; i < entries.size(); i += std::size_t{1} << length) {
        entries[i] = (symbol << 4) | length;
      }
    }
  }
};

class Inflater {
 public:
  Inflater(const InflateInput& input, const InflateOutput& output)
      : input_(input), output_(output), window_(new unsigned char[kWindowSize]) {}

  void Run() {
    bool final_block = false;
    while (!final_block) {
      final_block = Bits(1) != 0;
      switch (Bits(2)) {
        case 0:
          StoredBlock();
          break;
        case 1:
          if (fixed_literals_.entries.empty()) BuildFixedTables();
          CodedBlock(fixed_literals_, fixed_distances_);
          break;
        case 2:
          ReadDynamicTables();
          CodedBlock(literals_, distances_);
          break;
        default:
          throw Failure{InflateResult::kDataError};
      }
    }
    Flush();
  }

 private:
  // Keeps at least 57 bits buffered; past the end of the input zero bytes are fed in and counted,
  // so that taking any of them is noticed as a truncated stream.
  void Refill() {
    while (count_ <= 56) {
      if (available_ == 0 && !input_ended_) {
        available_ = input_(next_);
        if (available_ == 0) input_ended_ = true;
      }
      if (available_ != 0) {
        bits_ |= std::uint64_t{*next_++} << count_;
        --available_;
      } else {
        padding_ += 8;
      }
      count_ += 8;
    }
  }

  void Consume(unsigned n) {
    bits_ >>= n;
    count_ -= n;
    if (count_ < padding_) throw Failure{InflateResult::kTruncated};
  }

  unsigned Bits(unsigned n) {
    if (count_ < n) Refill();
    const unsigned value = static_cast<unsigned>(bits_ & ((std::uint64_t{1} << n) - 1));
    Consume(n);
    return value;
  }

  unsigned Decode(const HuffmanTable& table) {
    if (count_ < table.bits) Refill();
    const std::uint32_t entry = table.entries[bits_ & ((std::uint64_t{1} << table.bits) - 1)];
    const unsigned length = entry & 15;
    if (length == 0) throw Failure{InflateResult::kDataError};
    Consume(length);
    return entry >> 4;
  }

  void Put(unsigned char byte) {
    window_[position_++] = byte;
    ++total_;
    if (position_ == kWindowSize) {
      Flush();
      position_ = 0;
      flushed_ = 0;
    }
  }

  void Flush() {
    if (position_ > flushed_ && !output_(window_.get() + flushed_, position_ - flushed_)) {
      throw Failure{InflateResult::kStopped};
    }
    flushed_ = position_;
  }

  void StoredBlock() {
    Consume(count_ % 8);  // to the next byte boundary: whole bytes were loaded
    const unsigned length = Bits(16);
    if ((Bits(16) ^ 0xFFFF) != length) throw Failure{InflateResult::kDataError};
    for (unsigned i = 0; i < length; ++i) Put(static_cast<unsigned char>(Bits(8)));
  }

  void BuildFixedTables() {
    std::uint8_t lengths[288];
    for (unsigned i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    fixed_literals_.Build(lengths, 288);
    for (unsigned i = 0; i < kMaxDistanceCodes; ++i) lengths[i] = 5;
    fixed_distances_.Build(lengths, kMaxDistanceCodes);
  }

  void ReadDynamicTables() {
    const unsigned literal_count = Bits(5) + 257;
    const unsigned distance_count = Bits(5) + 1;
    const unsigned code_length_count = Bits(4) + 4;
    if (literal_count > kMaxLiteralLengthCodes) throw Failure{InflateResult::kDataError};
    std::uint8_t code_lengths[19] = {};
    for (unsigned i = 0; i < code_length_count; ++i) {
      code_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(Bits(3));
    }
    HuffmanTable code_length_table;
    code_length_table.Build(code_lengths, 19);

    std::uint8_t lengths[kMaxLiteralLengthCodes + kMaxDistanceCodes] = {};
    const unsigned total = literal_count + distance_count;
    for (unsigned i = 0; i < total;) {
      const unsigned symbol = Decode(code_length_table);
      if (symbol < 16) {
        lengths[i++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      std::uint8_t value = 0;
      unsigned repeat = 0;
      if (symbol == 16) {
        if (i == 0) throw Failure{InflateResult::kDataError};
        value = lengths[i - 1];
        repeat = 3 + Bits(2);
      } else if (symbol == 17) {
        repeat = 3 + Bits(3);
      } else {
        repeat = 11 + Bits(7);
      }
      if (i + repeat > total) throw Failure{InflateResult::kDataError};
      while (repeat-- > 0) lengths[i++] = value;
    }
    if (lengths[kEndOfBlock] == 0) throw Failure{InflateResult::kDataError};
    literals_.Build(lengths, literal_count);
    distances_.Build(lengths + literal_count, distance_count);
  }

  void CodedBlock(const HuffmanTable& literals, const HuffmanTable& distances) {
    for (;;) {
      const unsigned symbol = Decode(literals);
      if (symbol < kEndOfBlock) {
        Put(static_cast<unsigned char>(symbol));
        continue;
      }
      if (symbol == kEndOfBlock) return;
      const unsigned length_code = symbol - 257;
      if (length_code >= 29) throw Failure{InflateResult::kDataError};
      const unsigned length = kLengthBase[length_code] + Bits(kLengthExtra[length_code]);
      if (distances.entries.empty()) throw Failure{InflateResult::kDataError};
      const unsigned distance_code = Decode(distances);
      if (distance_code >= kMaxDistanceCodes) throw Failure{InflateResult::kDataError};
      const std::uint32_t distance =
          kDistanceBase[distance_code] + Bits(kDistanceExtra[distance_code]);
      if (distance > total_) throw Failure{InflateResult::kDataError};
      // The window is exactly as large as the longest distance, so the source byte is always
      // read before the copy overwrites it.
      std::size_t from = (position_ + kWindowSize - distance) % kWindowSize;
      for (unsigned i = 0; i < length; ++i) {
        Put(window_[from]);
        from = (from + 1) % kWindowSize;
      }
    }
  }

  const InflateInput& input_;
  const InflateOutput& output_;
  const unsigned char* next_ = nullptr;
  std::size_t available_ = 0;
  bool input_ended_ = false;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
  unsigned padding_ = 0;

  std::unique_ptr<unsigned char[]> window_;
  std::size_t position_ = 0;
  std::size_t flushed_ = 0;
  std::uint64_t total_ = 0;

  HuffmanTable fixed_literals_;
  HuffmanTable fixed_distances_;
  HuffmanTable literals_;
  HuffmanTable distances_;
};

}  // namespace

InflateResult InflateDeflate64(const InflateInput& input, const InflateOutput& output) {
  Inflater inflater(input, output);
  try {
    inflater.Run();
  } catch (const Failure& failure) {
    return failure.result;
  }
  return InflateResult::kDone;
}

}  // namespace quor::detail
