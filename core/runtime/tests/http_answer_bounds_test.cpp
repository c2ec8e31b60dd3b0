// The one reader of an answer's framing: one table of answers, each fed whole, byte by byte and in
// odd pieces, with the fault it must end in, what it hands the parser above, and where it ends.
#include "core/runtime/http_answer_bounds.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

using quor::HttpAnswerBounds;
using quor::HttpAnswerFault;

// Repeats one line, so that a case can break a limit by count or by bytes. Twenty header lines of
// 4,005 bytes make 80,100 bytes and exceed the 64 KiB of the head although 20 is far below 256
// lines; 257 lines of "X: y" with CR LF make only 1,542 bytes and break the line count instead.
std::string Lines(std::size_t count, const std::string& line) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += line;
  return out;
}

// Not checked: the case is about its fault or its end alone.
const std::string kAny = "\x01any";

// One row of the table. The reader must give the same result however the answer is cut, so a row
// holds one expectation for all piece sizes. After a fault the field left is not compared, and
// such a row gives kAny for the handed bytes.
struct BoundsCase {
  std::string name;
  // An answer with a NUL inside is built with an explicit length, because a string made from the
  // bare literal would stop at the NUL.
  std::string answer;
  HttpAnswerBounds::Rules rules;
  HttpAnswerFault fault;
  std::string handed;  // what the parser above is handed, or kAny
  // True where the answer itself tells its end: by a length, by the last chunk with its trailers,
  // or by a head that has no body to follow. An answer with neither length nor chunks runs to the
  // close of the connection, so this stays false there without a fault.
  bool done;
  // 0 while no final status line has been accepted. A refused status line such as 600 leaves 0,
  // and so do 3,000 interim answers in a row, while a fault in a later header line keeps the
  // status already read.
  int status;
  std::size_t left = 0;  // bytes after the answer's end, not taken
};

// gtest finds this by argument-dependent lookup and prints the row's name on a failure; without it
// the struct would be dumped as raw bytes.
void PrintTo(const BoundsCase& c, std::ostream* out) { *out << c.name; }

// The update client: the body is followed.
HttpAnswerBounds::Rules Client() {
  HttpAnswerBounds::Rules rules;
  rules.follow_body = true;
  return rules;
}
// With an upgrade asked for, a 101 is a final answer instead of kUnaskedUpgrade. follow_body stays
// unset, so a refusal such as 403 ends at its blank line and the bytes after it are left to the
// caller. The status range is narrower than the client's, which runs to 599: a 512 is refused
// here.
HttpAnswerBounds::Rules Handshake() {
  HttpAnswerBounds::Rules rules;
  rules.upgrade_asked = true;
  rules.highest_status = 511;
  return rules;
}
// A length or a coding in the answer to HEAD describes a body that is not sent, so the reader ends
// at the blank line. A Content-Length of 3000 is still handed on, while a Transfer-Encoding is
// dropped from the head.
HttpAnswerBounds::Rules HeadRequest() {
  HttpAnswerBounds::Rules rules = Client();
  rules.head_request = true;
  return rules;
}
// A parser above that reads header lines of at most 8,192 bytes with their CR LF.
HttpAnswerBounds::Rules Library() {
  HttpAnswerBounds::Rules rules = Client();
  // Counts the CR LF, unlike the reader's own bound of 8,192. A field of 8,190 bytes makes 8,192
  // with its line end and is handed on; one of 8,191 makes 8,193, so it is left out of the head
  // without a fault, although the reader itself accepts it.
  rules.handed_line_bytes = 8192;
  return rules;
}
// A 2xx to CONNECT opens a tunnel, so the answer ends at its blank line and both framing fields
// are dropped, even a length that is no number. A refusal is framed like an ordinary answer: a 407
// with a length of 3 hands on 3 bytes of its page and leaves the rest.
HttpAnswerBounds::Rules Connect() {
  HttpAnswerBounds::Rules rules = Client();
  rules.connect_request = true;
  return rules;
}

// Longer than the 8,192 bytes a line may have and without a line end, so the fault must come from
// counting, before an LF is seen.
const std::string kLongLine(8200, 'a');
// `start` padded to `size` bytes.
std::string Sized(const std::string& start, std::size_t size) {
  // The size must not be smaller than the start: the difference is unsigned and would wrap to a
  // huge count. For "X: " and 8192 it adds 8,189 letters, which gives exactly 8,192 bytes without
  // a line end.
  return start + std::string(size - start.size(), 'a');
}
// Holds the status line alone. A case adds its own fields and the blank line; followed directly by
// a CR LF it is a head without fields.
const std::string kOk = "HTTP/1.1 200 OK\r\n";
const std::string kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
// Must stay below kLongLine: objects of one source file are initialized in the order they are
// defined. Where no body is followed, these 8,202 bytes have to be left untaken, which shows that
// the reader does not judge them as a chunk.
const std::string kEndless = "3;" + kLongLine;  // a chunk-size line past its bound

// The line bounds are tried on both of their sides: 8,192 bytes pass and 8,193 fail for status,
// header, chunk-size and trailer lines, counted without the line end. For a header line a bare LF
// and a CR LF therefore give the same verdict. Likewise 256 header lines pass and 257 fail, and a
// chunk size may have 16 hexadecimal digits but not 17, even when the extra ones are leading
// zeros. When a bound changes, both rows of its pair change with it.
std::vector<BoundsCase> Cases() {
  using F = HttpAnswerFault;
  // What the parser above gets for a chunked answer: the Transfer-Encoding field is taken out,
  // because the body is handed on as bare data. In the row chunked_body the sizes 3 and 10 are
  // hexadecimal, so 3 and 16 bytes are handed on, the extension x=y is dropped, and 4 bytes remain
  // after the end. Size 3000 likewise means 12,288 bytes; they hold no line end, yet the line
  // bound does not apply to data.
  const std::string head = kOk + "\r\n";
  // Columns follow the fields of BoundsCase; the last one, the bytes left, is 0 where a row omits
  // it. The head handed on is not a plain copy of the one read: line ends become CR LF, a folded
  // line is joined with one space, equal lengths become one field, and interim answers vanish. In
  // bare_lf_lines the order differs as well: the length is read before X and handed on after it.
  return {
      {"plain_answer", kOk + "Content-Length: 2\r\n\r\nab", Client(), F::kNone,
       kOk + "Content-Length: 2\r\n\r\nab", true, 200},
      {"bytes_after_the_length_are_not_taken", kOk + "Content-Length: 2\r\n\r\nabcd", Client(),
       F::kNone, kOk + "Content-Length: 2\r\n\r\nab", true, 200, 2},
      {"body_to_the_close", kOk + "\r\nabc", Client(), F::kNone, head + "abc", false, 200},
      // The status line.
      {"status_line_of_8_KiB_passes", "HTTP/1.1 200 " + std::string(8192 - 15, 'a') + "\r\n",
       Client(), F::kNone, kAny, false, 200},
      {"status_line_over_8_KiB", "HTTP/1.1 200 " + kLongLine, Client(), F::kStatusLineTooLong, kAny,
       false, 0},
      {"status_600", "HTTP/1.1 600 X\r\n\r\n", Client(), F::kBadStatusLine, kAny, false, 0},
      {"status_99", "HTTP/1.1 099 X\r\n\r\n", Client(), F::kBadStatusLine, kAny, false, 0},
      {"status_of_four_digits", "HTTP/1.1 2000 X\r\n\r\n", Client(), F::kBadStatusLine, kAny, false,
       0},
      {"status_without_http", "ICY 200 OK\r\n\r\n", Client(), F::kBadStatusLine, kAny, false, 0},
      {"version_2", "HTTP/2 200 OK\r\n\r\n", Client(), F::kBadStatusLine, kAny, false, 0},
      {"nul_in_the_reason", std::string("HTTP/1.1 200 O\0K\r\n\r\n", 19), Client(),
       F::kBadStatusLine, kAny, false, 0},
      {"status_without_reason", "HTTP/1.0 200\r\n\r\nab", Client(), F::kNone,
       "HTTP/1.0 200\r\n\r\nab", false, 200},
      // A higher minor version of HTTP/1 is read as 1.1.
      {"version_1_2", "HTTP/1.2 200 OK\r\nContent-Length: 2\r\n\r\nab", Client(), F::kNone,
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nab", true, 200},
      {"version_1_9_chunked", "HTTP/1.9 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nz\r\n0\r\n\r\n",
       Client(), F::kNone, "HTTP/1.1 200 OK\r\n\r\nz", true, 200},
      {"version_2_0", "HTTP/2.0 200 OK\r\n\r\n", Client(), F::kBadStatusLine, kAny, false, 0},
      {"lowercase_version", "http/1.1 200 OK\r\n\r\n", Client(), F::kBadStatusLine, kAny, false,
       0},
      {"two_spaces", "HTTP/1.1  200 OK\r\n\r\n", Client(), F::kBadStatusLine, kAny, false, 0},
      // HTTP/1.0 knows no transfer coding: its framing is faulty, whatever else it says.
      {"http_1_0_chunked",
       "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nz\r\n0\r\n\r\n", Client(),
       F::kCodingInHttp10, kAny, false, 200},
      {"http_1_0_chunked_with_a_length",
       "HTTP/1.0 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\nz", Client(),
       F::kCodingInHttp10, kAny, false, 200},
      {"http_1_0_chunked_to_head", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
       HeadRequest(), F::kNone, "HTTP/1.0 200 OK\r\n\r\n", true, 200},
      {"status_512_in_a_handshake", "HTTP/1.1 512 X\r\n\r\n", Handshake(), F::kBadStatusLine, kAny,
       false, 0},
      // Head lines and their bounds.
      {"header_line_over_8_KiB", kOk + "X: " + kLongLine, Client(), F::kHeaderLineTooLong, kAny,
       false, 200},
      // 8 KiB of a line is 8,192 bytes without its line end, however it ends.
      {"header_line_of_8191", kOk + Sized("X: ", 8191) + "\r\n\r\n", Client(), F::kNone,
       kOk + Sized("X: ", 8191) + "\r\n\r\n", false, 200},
      {"header_line_of_8192", kOk + Sized("X: ", 8192) + "\r\n\r\n", Client(), F::kNone,
       kOk + Sized("X: ", 8192) + "\r\n\r\n", false, 200},
      {"header_line_of_8192_bare_lf", kOk + Sized("X: ", 8192) + "\n\r\n", Client(), F::kNone,
       kOk + Sized("X: ", 8192) + "\r\n\r\n", false, 200},
      {"header_line_of_8193", kOk + Sized("X: ", 8193) + "\r\n\r\n", Client(),
       F::kHeaderLineTooLong, kAny, false, 200},
      {"header_line_of_8193_bare_lf", kOk + Sized("X: ", 8193) + "\n\r\n", Client(),
       F::kHeaderLineTooLong, kAny, false, 200},
      // A line the parser above could not read is passed over, never handed on.
      {"field_longer_than_the_parser_takes", kOk + Sized("X: ", 8191) + "\r\nA: b\r\n\r\n",
       Library(), F::kNone, kOk + "A: b\r\n\r\n", false, 200},
      {"field_the_parser_takes", kOk + Sized("X: ", 8190) + "\r\n\r\n", Library(), F::kNone,
       kOk + Sized("X: ", 8190) + "\r\n\r\n", false, 200},
      {"status_line_of_8192", Sized("HTTP/1.1 200 ", 8192) + "\r\n\r\n", Client(), F::kNone,
       kAny, false, 200},
      {"status_line_of_8193", Sized("HTTP/1.1 200 ", 8193) + "\r\n\r\n", Client(),
       F::kStatusLineTooLong, kAny, false, 0},
      {"chunk_line_of_8192", kChunked + Sized("1;", 8192) + "\r\nz\r\n0\r\n\r\n", Client(),
       F::kNone, head + "z", true, 200},
      {"chunk_line_of_8193", kChunked + Sized("1;", 8193) + "\r\nz\r\n0\r\n\r\n", Client(),
       F::kChunkLineTooLong, kAny, false, 200},
      {"trailer_line_of_8192", kChunked + "0\r\n" + Sized("X: ", 8192) + "\r\n\r\n", Client(),
       F::kNone, head, true, 200},
      {"trailer_line_of_8193", kChunked + "0\r\n" + Sized("X: ", 8193) + "\r\n\r\n", Client(),
       F::kTrailersTooLarge, kAny, false, 200},
      {"256_header_lines_pass", kOk + Lines(256, "X: y\r\n") + "\r\n", Client(), F::kNone,
       kOk + Lines(256, "X: y\r\n") + "\r\n", false, 200},
      {"257_header_lines", kOk + Lines(257, "X: y\r\n") + "\r\n", Client(), F::kHeadTooLarge, kAny,
       false, 200},
      {"head_over_64_KiB", kOk + Lines(20, "X: " + std::string(4000, 'y') + "\r\n"), Client(),
       F::kHeadTooLarge, kAny, false, 200},
      {"cr_cr_lf", kOk + "\r\r\n" + Lines(300, "X: y\r\n"), Client(), F::kBareCarriageReturn, kAny,
       false, 200},
      {"cr_inside_a_line", kOk + "X: a\rb\r\n\r\n", Client(), F::kBareCarriageReturn, kAny, false,
       200},
      // A bare LF ends a line as CR LF does; the parser above gets CR LF.
      {"bare_lf_lines", "HTTP/1.1 200 OK\nContent-Length: 2\nX: y\n\nab", Client(), F::kNone,
       kOk + "X: y\r\nContent-Length: 2\r\n\r\nab", true, 200},
      {"bare_lf_length_is_the_length", kOk + "Content-Length: 3\n\r\nabcdef", Client(), F::kNone,
       kOk + "Content-Length: 3\r\n\r\nabc", true, 200, 3},
      {"folded_line_is_joined", kOk + "X: a\r\n \t b\r\nContent-Length: 0\r\n\r\n", Client(),
       F::kNone, kOk + "X: a b\r\nContent-Length: 0\r\n\r\n", true, 200},
      {"fold_before_any_field", kOk + " X: a\r\n\r\n", Client(), F::kBadHeaderLine, kAny, false,
       200},
      {"line_without_colon", kOk + "X a\r\n\r\n", Client(), F::kBadHeaderLine, kAny, false, 200},
      {"space_before_the_colon", kOk + "Transfer-Encoding : chunked\r\n\r\n", Client(),
       F::kBadHeaderLine, kAny, false, 200},
      {"nul_in_a_value", std::string("HTTP/1.1 200 OK\r\nX: a\0b\r\n\r\n", 27), Client(),
       F::kBadHeaderLine, kAny, false, 200},
      // Content-Length: digits only, one value.
      {"length_with_sign", kOk + "Content-Length: +2\r\n\r\nab", Client(), F::kBadContentLength,
       kAny, false, 200},
      {"length_with_junk", kOk + "Content-Length: 2abc\r\n\r\nab", Client(), F::kBadContentLength,
       kAny, false, 200},
      {"length_in_hex", kOk + "Content-Length: 0x3000\r\n\r\nab", Client(), F::kBadContentLength,
       kAny, false, 200},
      {"length_as_a_list", kOk + "Content-Length: 2, 2\r\n\r\nab", Client(), F::kBadContentLength,
       kAny, false, 200},
      {"length_empty", kOk + "Content-Length:\r\n\r\nab", Client(), F::kBadContentLength, kAny,
       false, 200},
      {"length_past_64_bits", kOk + "Content-Length: 18446744073709551616\r\n\r\n", Client(),
       F::kBadContentLength, kAny, false, 200},
      {"two_different_lengths", kOk + "Content-Length: 3\r\nContent-Length: 5\r\n\r\nabc", Client(),
       F::kContentLengthsDiffer, kAny, false, 200},
      {"two_equal_lengths", kOk + "Content-Length: 3\r\nContent-Length: 003\r\n\r\nabc", Client(),
       F::kNone, kOk + "Content-Length: 3\r\n\r\nabc", true, 200},
      // Transfer-Encoding: a lone "chunked", however it is spread over lines.
      {"gzip_then_chunked", kOk + "Transfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       Client(), F::kUnsupportedCoding, kAny, false, 200},
      {"identity", kOk + "Transfer-Encoding: identity\r\n\r\nabc", Client(), F::kUnsupportedCoding,
       kAny, false, 200},
      {"chunked_twice", kOk + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
       Client(), F::kUnsupportedCoding, kAny, false, 200},
      {"percent_encoded_chunked", kOk + "Transfer-Encoding: %63hunked\r\n\r\n", Client(),
       F::kUnsupportedCoding, kAny, false, 200},
      // A Transfer-Encoding field that names no coding is faulty framing, wherever it stands
      // among the others; where nothing is framed (no body, an interim answer) it is passed over.
      {"empty_encoding_then_chunked",
       kOk + "Transfer-Encoding:\r\nTransfer-Encoding: Chunked \t\r\n\r\n1\r\nz\r\n0\r\n\r\n",
       Client(), F::kEmptyCoding, kAny, false, 200},
      {"chunked_then_empty_encoding",
       kOk + "Transfer-Encoding: chunked\r\nTransfer-Encoding: \t\r\n\r\n1\r\nz\r\n0\r\n\r\n",
       Client(), F::kEmptyCoding, kAny, false, 200},
      {"empty_encoding_alone", kOk + "Transfer-Encoding:\r\n\r\n1\r\nz\r\n0\r\n\r\n", Client(),
       F::kEmptyCoding, kAny, false, 200},
      {"empty_encoding_with_a_length", kOk + "Content-Length: 3\r\nTransfer-Encoding:\r\n\r\nabc",
       Client(), F::kEmptyCoding, kAny, false, 200},
      {"encoding_of_commas_only", kOk + "Transfer-Encoding: , ,\r\n\r\nabc", Client(),
       F::kEmptyCoding, kAny, false, 200},
      {"empty_encoding_folded", kOk + "Transfer-Encoding:\r\n \r\n\r\nabc", Client(),
       F::kEmptyCoding, kAny, false, 200},
      {"empty_encoding_in_http_1_0", "HTTP/1.0 200 OK\r\nTransfer-Encoding:\r\n\r\nabc", Client(),
       F::kCodingInHttp10, kAny, false, 200},
      {"empty_encoding_to_a_handshake", "HTTP/1.1 101 Switching\r\nTransfer-Encoding:\r\n\r\n",
       Handshake(), F::kNone, "HTTP/1.1 101 Switching\r\n\r\n", true, 101},
      {"empty_encoding_without_content", "HTTP/1.1 204 No Content\r\nTransfer-Encoding:\r\n\r\n",
       Client(), F::kNone, "HTTP/1.1 204 No Content\r\n\r\n", true, 204},
      {"empty_encoding_in_an_interim_answer",
       "HTTP/1.1 103 Early Hints\r\nTransfer-Encoding:\r\n\r\n" + kOk +
           "Content-Length: 2\r\n\r\nab",
       Client(), F::kNone, kOk + "Content-Length: 2\r\n\r\nab", true, 200},
      {"empty_encoding_in_a_tunnel",
       "HTTP/1.1 200 Connection established\r\nTransfer-Encoding:\r\n\r\ntunnel", Connect(),
       F::kNone, "HTTP/1.1 200 Connection established\r\n\r\n", true, 200, 6},
      {"chunked_wins_over_a_length",
       kOk + "Content-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       Client(), F::kNone, head + "abc", true, 200},
      // Chunks: handed on as their bare data, so the parser above reads to the stream's end.
      {"chunked_body", kChunked + "3\r\nabc\r\n10;x=y\r\n0123456789abcdef\r\n0\r\n\r\nnext",
       Client(), F::kNone, head + "abc0123456789abcdef", true, 200, 4},
      {"bare_lf_after_chunk_data", kChunked + "5\r\nhello\n5\nworld\r\n0\n\n", Client(), F::kNone,
       head + "helloworld", true, 200},
      {"junk_after_chunk_data", kChunked + "5\r\nhelloXX\r\n0\r\n\r\n", Client(),
       F::kChunkDataNotEnded, kAny, false, 200},
      {"size_smaller_than_its_data", kChunked + "3\r\nhello\r\n0\r\n\r\n", Client(),
       F::kChunkDataNotEnded, kAny, false, 200},
      {"cr_then_junk_after_chunk_data", kChunked + "5\r\nhello\rX\n0\r\n\r\n", Client(),
       F::kChunkDataNotEnded, kAny, false, 200},
      {"negative_chunk_size", kChunked + "-1\r\n", Client(), F::kBadChunkSize, kAny, false, 200},
      {"chunk_size_past_64_bits", kChunked + "1ffffffffffffffffffff\r\n", Client(),
       F::kBadChunkSize, kAny, false, 200},
      {"seventeen_digits", kChunked + "00000000000000001\r\nz\r\n", Client(), F::kBadChunkSize,
       kAny, false, 200},
      {"sixteen_digits", kChunked + "0000000000000001\r\nz\r\n0\r\n\r\n", Client(), F::kNone,
       head + "z", true, 200},
      {"hex_prefix", kChunked + "0x3\r\nabc\r\n", Client(), F::kBadChunkSize, kAny, false, 200},
      {"empty_chunk_size", kChunked + "\r\n", Client(), F::kBadChunkSize, kAny, false, 200},
      {"size_then_space_and_extension", kChunked + "3 \t;a=\"b\"\r\nabc\r\n0\r\n\r\n", Client(),
       F::kNone, head + "abc", true, 200},
      {"size_then_junk", kChunked + "3 x\r\nabc\r\n", Client(), F::kBadChunkSize, kAny, false, 200},
      {"chunk_data_with_long_lines_passes",
       kChunked + "3000\r\n" + std::string(0x3000, 'z') + "\r\n0\r\n\r\n", Client(), F::kNone,
       head + std::string(0x3000, 'z'), true, 200},
      {"chunk_size_line_over_8_KiB", kChunked + kEndless, Client(), F::kChunkLineTooLong, kAny,
       false, 200},
      {"extensions_over_64_KiB", kChunked + Lines(10, "1;" + std::string(7000, 'e') + "\r\nz\r\n"),
       Client(), F::kChunkExtensionsTooLarge, kAny, false, 200},
      // Trailers are bounded and passed over.
      {"trailer_field", kChunked + "3\r\nabc\r\n0\r\nX-Checksum: none\r\n\r\n", Client(), F::kNone,
       head + "abc", true, 200},
      {"trailer_line_over_8_KiB", kChunked + "0\r\nX: " + kLongLine, Client(), F::kTrailersTooLarge,
       kAny, false, 200},
      {"257_trailer_lines", kChunked + "0\r\n" + Lines(257, "X: y\r\n") + "\r\n", Client(),
       F::kTrailersTooLarge, kAny, false, 200},
      // Interim answers are passed over whole, each counted into the one head.
      {"continue_then_answer", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No\r\n\r\n", Client(),
       F::kNone, "HTTP/1.1 204 No\r\n\r\n", true, 204},
      {"early_hints_then_answer",
       "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + kOk + "Content-Length: 2\r\n\r\nab",
       Client(), F::kNone, kOk + "Content-Length: 2\r\n\r\nab", true, 200},
      {"processing_with_chunked_then_plain_answer",
       "HTTP/1.1 102 Processing\r\nTransfer-Encoding: chunked\r\n\r\n" + head + "abc", Client(),
       F::kNone, head + "abc", false, 200},
      {"continue_then_endless_headers",
       "HTTP/1.1 100 Continue\r\n\r\n" + kOk + Lines(300, "X: y\r\n"), Client(), F::kHeadTooLarge,
       kAny, false, 200},
      {"continue_counts_into_the_head",
       "HTTP/1.1 100 Continue\r\nA: b\r\n\r\n" + kOk + Lines(256, "X: y\r\n") + "\r\n", Client(),
       F::kHeadTooLarge, kAny, false, 200},
      {"3000_processing_answers", Lines(3000, "HTTP/1.1 102 Processing\r\n\r\n"), Client(),
       F::kHeadTooLarge, kAny, false, 0},
      // Answers without a body end at their head.
      {"no_content", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello", Client(),
       F::kNone, "HTTP/1.1 204 No Content\r\n\r\n", true, 204, 5},
      {"not_modified", "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n",
       Client(), F::kNone, "HTTP/1.1 304 Not Modified\r\n\r\n", true, 304, 3},
      {"head_request_keeps_its_length", kOk + "Content-Length: 3000\r\n\r\n" + kEndless,
       HeadRequest(), F::kNone, kOk + "Content-Length: 3000\r\n\r\n", true, 200, kEndless.size()},
      {"unasked_switching_protocols", "HTTP/1.1 101 Switching\r\n\r\n" + head, Client(),
       F::kUnaskedUpgrade, kAny, false, 101},
      {"switching_protocols_to_a_handshake",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 101 Switching\nUpgrade: websocket\n\nframes",
       Handshake(), F::kNone, "HTTP/1.1 101 Switching\r\nUpgrade: websocket\r\n\r\n", true, 101, 6},
      {"handshake_refusal_body_is_not_followed", "HTTP/1.1 403 No\r\n\r\n" + kEndless, Handshake(),
       F::kNone, "HTTP/1.1 403 No\r\n\r\n", true, 403, kEndless.size()},
      // The answer to CONNECT: a 2xx is followed by the tunnel, a refusal by its page.
      {"tunnel_bytes_are_the_callers",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 Connection established\r\n"
       "Content-Length: 9\r\n\r\ntunnel",
       Connect(), F::kNone, "HTTP/1.1 200 Connection established\r\n\r\n", true, 200, 6},
      // A 2xx to CONNECT frames nothing: its length and codings are not judged.
      {"tunnel_with_a_length_that_is_no_number",
       "HTTP/1.1 200 Connection established\r\nContent-Length: lots\r\n\r\ntunnel", Connect(),
       F::kNone, "HTTP/1.1 200 Connection established\r\n\r\n", true, 200, 6},
      {"tunnel_with_codings",
       "HTTP/1.0 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 1\r\nContent-Length: 2"
       "\r\n\r\ntunnel",
       Connect(), F::kNone, "HTTP/1.0 200 OK\r\n\r\n", true, 200, 6},
      {"connect_refusal_length_is_judged", "HTTP/1.1 407 Auth\r\nContent-Length: lots\r\n\r\n",
       Connect(), F::kBadContentLength, kAny, false, 407},
      {"connect_refusal_page", "HTTP/1.1 407 Auth\r\nContent-Length: 3\r\n\r\nabcdef", Connect(),
       F::kNone, "HTTP/1.1 407 Auth\r\nContent-Length: 3\r\n\r\nabc", true, 407, 3},
  };
}

class HttpAnswerBoundsTest : public ::testing::TestWithParam<BoundsCase> {};

// Runs the same answer through a fresh reader for each way of cutting it. A line end split between
// two pieces, or a chunk size cut within its digits, must not change the result.
TEST_P(HttpAnswerBoundsTest, EndsInItsFaultAndHandsOnTheSameHoweverFed) {
  const BoundsCase& c = GetParam();
  // The whole answer at once, then single bytes, which put a cut at every possible place, then 7,
  // which gives pieces that can hold the end of one line and the start of the next.
  for (const std::size_t piece : {c.answer.size(), std::size_t{1}, std::size_t{7}}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    HttpAnswerBounds bounds(c.rules);
    std::string handed;
    std::size_t taken = 0;
    while (taken < c.answer.size()) {
      const std::size_t size = std::min(piece, c.answer.size() - taken);
      // Appends to handed and returns how many bytes were taken; the loop advances by that number,
      // not by the size offered.
      const std::size_t n = bounds.Take(c.answer.data() + taken, size, &handed);
      taken += n;
      // Fewer bytes taken than offered means that the answer ended or a fault stopped it. When the
      // end falls exactly on a cut, as it does with single bytes, the loop calls once more if
      // bytes remain, and that call has to take 0 bytes or the count left below would be wrong.
      if (n < size) break;
    }
    EXPECT_EQ(bounds.Fault(), c.fault) << bounds.FaultText({});
    EXPECT_EQ(bounds.Done(), c.done);
    EXPECT_EQ(bounds.Status(), c.status);
    if (c.handed != kAny) {
      EXPECT_EQ(handed, c.handed);
    }
    if (c.fault == HttpAnswerFault::kNone) {
      EXPECT_EQ(c.answer.size() - taken, c.left);
    } else {
      // A refused answer must be cut off early even if its sender goes on and on. One head limit
      // is too tight a bound: in extensions_over_64_KiB a complete head is already accepted, and
      // it takes ten extension lines of about 7,000 bytes to reach the fault.
      EXPECT_LE(taken, quor::kMaxHttpHeadBytes * 2);
      // What a fault ends is never handed on whole: no chunked body past its cut, no length read.
      EXPECT_FALSE(bounds.Done());
    }
  }
}

// gtest calls Cases() while it registers the tests, and the lambda names each test after its row.
// A duplicate name, or one with a space or hyphen, makes gtest abort the run.
INSTANTIATE_TEST_SUITE_P(Answers, HttpAnswerBoundsTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

TEST(HttpAnswerBoundsInterimTest, CountsThePassedOverAnswersAndWhenTheFinalOneStarts) {
  HttpAnswerBounds bounds(Client());
  const std::string interim = "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n";
  // All 40 bytes are taken: after an interim answer the reader waits for another head instead of
  // reporting an end.
  EXPECT_EQ(bounds.Take(interim.data(), interim.size()), interim.size());
  EXPECT_EQ(bounds.Interims(), 1u);
  EXPECT_FALSE(bounds.FinalStatusTaken());
  const std::string status = "HTTP/1.1 200 OK\r\n";
  // Stops before the LF: 16 of 17 bytes are in, and a status line counts as taken only when its
  // line is complete.
  bounds.Take(status.data(), status.size() - 1);
  EXPECT_FALSE(bounds.FinalStatusTaken());
  bounds.Take("\n", 1);
  EXPECT_TRUE(bounds.FinalStatusTaken());
  EXPECT_EQ(bounds.Status(), 200);
  // The one head covers 40 bytes of the interim answer and 17 of the final status line, 57 in all,
  // which is why a run of interim answers cannot escape the limit.
  EXPECT_EQ(bounds.HeadBytes(), interim.size() + status.size());
}

TEST(HttpAnswerBoundsChunksTest, CountsTheChunksWithData) {
  HttpAnswerBounds bounds(Client());
  const std::string answer = kChunked + "1\r\na\r\n2;x\r\nbc\r\n0\r\n\r\n";
  EXPECT_EQ(bounds.Take(answer.data(), answer.size()), answer.size());
  // The chunks of 1 and 2 bytes count, the closing chunk of size 0 does not.
  EXPECT_EQ(bounds.Chunks(), 2u);
  EXPECT_TRUE(bounds.Chunked());
}

TEST(HttpAnswerBoundsTextTest, SaysWhatWasWrongAndWhose) {
  using quor::HttpAnswerFaultText;
  const quor::HttpAnswerSpeaker server;
  // The first name is put before the status line, the second stands for the whole answer, so the
  // same fault can be blamed on the proxy.
  const quor::HttpAnswerSpeaker proxy{"proxy", "the proxy's answer"};
  EXPECT_EQ(HttpAnswerFaultText(HttpAnswerFault::kStatusLineTooLong, server),
            "the server's status line is longer than 8 KiB");
  EXPECT_EQ(HttpAnswerFaultText(HttpAnswerFault::kHeaderLineTooLong, server),
            "a header line of the answer is longer than 8 KiB");
  EXPECT_EQ(HttpAnswerFaultText(HttpAnswerFault::kHeadTooLarge, proxy),
            "The proxy's answer has more than 256 header lines or 65536 bytes of headers");
  // The third argument is the highest status accepted, here the one of the handshake, so that the
  // text names the range that was in force.
  EXPECT_EQ(HttpAnswerFaultText(HttpAnswerFault::kBadStatusLine, proxy, 511),
            "the proxy's status line has no status code from 100 to 511");
  EXPECT_EQ(HttpAnswerFaultText(HttpAnswerFault::kNone, server), "");

  // Here the text comes from a reader that has read an answer, because it quotes values the bare
  // fault code does not hold, such as both lengths or the chunk size in question.
  struct Said {
    std::string answer;
    std::string text;
  };
  // Two Transfer-Encoding fields are quoted as one list, in the order they came. The six status
  // line rows all end in kBadStatusLine, yet each gets its own text, so the reader has to remember
  // what was wrong besides the fault code.
  const Said said[] = {
      {kOk + "Content-Length: 3\r\nContent-Length: 5\r\n\r\n",
       "the answer has two different Content-Length values (3 and 5)"},
      {kOk + "Content-Length: +5\r\n\r\n",
       "the answer's Content-Length is not a plain number of bytes (\"+5\")"},
      {kOk + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n",
       "the answer has an unsupported transfer coding (\"gzip, chunked\")"},
      {kChunked + "-1\r\n",
       "a chunk size of the answer is not 1 to 16 hexadecimal digits (\"-1\")"},
      {kChunked + "2\r\nabXX", "the answer's chunk data is not followed by a line end"},
      {"HTTP/1.1 101 Switching\r\n\r\n",
       "the server answered 101 (Switching Protocols) to a request that asked for no upgrade"},
      // A status line's refusal names what is wrong: the version, the spacing, the code, a byte.
      {"HTTP/2.0 200 OK\r\n", "the server's status line has the version HTTP/2.0, not HTTP/1.x"},
      {"http/1.1 200 OK\r\n",
       "the server's status line does not start with an HTTP version (\"http/1.1\")"},
      {"HTTP/1.1  200 OK\r\n", "the server's status line has no single space after its version"},
      {"HTTP/1.1 2000 OK\r\n", "the server's status line has no three-digit status code (\"2000 OK\")"},
      {std::string("HTTP/1.1 200 O\x01K\r\n"), "the server's status line has a control byte in its reason"},
      {"HTTP/1.1 600 X\r\n", "the server's status line has no status code from 100 to 599"},
      {"HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
       "the answer is HTTP/1.0 with a Transfer-Encoding: its framing is faulty"},
      {kOk + "Transfer-Encoding:\r\n\r\n",
       "the answer has an empty Transfer-Encoding: its framing is faulty"},
  };
  for (const Said& s : said) {
    HttpAnswerBounds bounds(Client());
    bounds.Take(s.answer.data(), s.answer.size());
    EXPECT_EQ(bounds.FaultText(server), s.text);
  }
}

}  // namespace
