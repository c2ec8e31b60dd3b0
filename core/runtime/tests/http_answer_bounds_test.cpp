// The bounds on an answer's non-body bytes: one table of answers fed whole and byte by byte, each
// with the fault it must end in and where the head ends.
#include "core/runtime/http_answer_bounds.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

using quor::HttpAnswerBounds;
using quor::HttpAnswerFault;

std::string Lines(std::size_t count, const std::string& line) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += line;
  return out;
}

struct BoundsCase {
  std::string name;
  std::string answer;
  HttpAnswerBounds::Rules rules;
  HttpAnswerFault fault;
  bool head_ended;
  bool done;
  int status;
};

void PrintTo(const BoundsCase& c, std::ostream* out) { *out << c.name; }

HttpAnswerBounds::Rules Library() {
  HttpAnswerBounds::Rules rules;
  rules.follow_body = true;
  return rules;
}
// The update client's stream: interim answers are passed over before the library reads.
HttpAnswerBounds::Rules Client() {
  HttpAnswerBounds::Rules rules = Library();
  rules.skip_interim = true;
  return rules;
}
HttpAnswerBounds::Rules Handshake() {
  HttpAnswerBounds::Rules rules;
  rules.crlf_lines = true;
  rules.skip_continue = false;
  rules.highest_status = 511;
  return rules;
}
HttpAnswerBounds::Rules HeadRequest() {
  HttpAnswerBounds::Rules rules = Library();
  rules.head_request = true;
  return rules;
}

const std::string kLongLine(8200, 'a');
const std::string kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

std::vector<BoundsCase> Cases() {
  using F = HttpAnswerFault;
  return {
      {"plain_answer", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nab", Library(), F::kNone, true,
       true, 200},
      {"status_line_of_8_KiB_passes", "HTTP/1.1 200 " + std::string(8192 - 15, 'a') + "\r\n",
       Library(), F::kNone, false, false, 200},
      {"status_line_over_8_KiB", "HTTP/1.1 200 " + kLongLine, Library(), F::kStatusLineTooLong,
       false, false, 0},
      {"status_600", "HTTP/1.1 600 X\r\n\r\n", Library(), F::kBadStatusLine, false, false, 0},
      {"status_99", "HTTP/1.1 099 X\r\n\r\n", Library(), F::kBadStatusLine, false, false, 0},
      {"status_of_four_digits", "HTTP/1.1 2000 X\r\n\r\n", Library(), F::kBadStatusLine, false,
       false, 0},
      {"status_without_http", "ICY 200 OK\r\n\r\n", Library(), F::kBadStatusLine, false, false, 0},
      {"status_512_in_a_handshake", "HTTP/1.1 512 X\r\n\r\n", Handshake(), F::kBadStatusLine,
       false, false, 0},
      {"header_line_over_8_KiB", "HTTP/1.1 200 OK\r\nX: " + kLongLine, Library(),
       F::kHeaderLineTooLong, false, false, 200},
      {"256_header_lines_pass", "HTTP/1.1 200 OK\r\n" + Lines(256, "X: y\r\n") + "\r\n", Library(),
       F::kNone, true, true, 200},
      {"257_header_lines", "HTTP/1.1 200 OK\r\n" + Lines(257, "X: y\r\n") + "\r\n", Library(),
       F::kHeadTooLarge, false, false, 200},
      {"head_over_64_KiB", "HTTP/1.1 200 OK\r\n" + Lines(20, "X: " + std::string(4000, 'y') + "\r\n"),
       Library(), F::kHeadTooLarge, false, false, 200},
      // cpp-httplib reads on after these lines: so does the count.
      {"cr_cr_lf_ends_nothing", "HTTP/1.1 200 OK\r\n\r\r\n" + Lines(300, "X: y\r\n"), Library(),
       F::kHeadTooLarge, false, false, 200},
      {"bare_lf_ends_nothing", "HTTP/1.1 200 OK\r\n\n" + Lines(300, "X: y\r\n"), Library(),
       F::kHeadTooLarge, false, false, 200},
      {"continue_then_endless_headers",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n" + Lines(300, "X: y\r\n"), Library(),
       F::kHeadTooLarge, false, false, 200},
      {"continue_counts_into_the_head",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n" + Lines(256, "X: y\r\n") + "\r\n",
       Library(), F::kHeadTooLarge, false, false, 200},
      {"endless_continue_answers", Lines(3000, "HTTP/1.1 100 Continue\r\n\r\n"), Library(),
       F::kHeadTooLarge, false, false, 100},
      {"continue_then_answer", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No\r\n\r\n", Library(),
       F::kNone, true, true, 204},
      {"chunked_body_passes", kChunked + "3\r\nabc\r\n0\r\n\r\n", Library(), F::kNone, true, true,
       200},
      {"chunk_size_line_over_8_KiB", kChunked + "3;" + kLongLine, Library(),
       F::kChunkLineTooLong, true, false, 200},
      {"line_after_a_chunk_over_8_KiB", kChunked + "3\r\nabc" + kLongLine, Library(),
       F::kChunkLineTooLong, true, false, 200},
      {"chunk_data_with_long_lines_passes",
       kChunked + "3000\r\n" + std::string(0x3000, 'z') + "\r\n0\r\n\r\n", Library(), F::kNone,
       true, true, 200},
      {"trailer_line_over_8_KiB", kChunked + "0\r\nX: " + kLongLine, Library(),
       F::kTrailersTooLarge, true, false, 200},
      {"257_trailer_lines", kChunked + "0\r\n" + Lines(257, "X: y\r\n") + "\r\n", Library(),
       F::kTrailersTooLarge, true, false, 200},
      {"chunked_not_followed_when_not_asked", kChunked + "3;" + kLongLine, Handshake(), F::kNone,
       true, true, 200},
      {"head_request_has_no_body", kChunked + kLongLine, HeadRequest(), F::kNone, true, true, 200},
      {"second_encoding_is_not_read",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n\r\n" +
           kLongLine,
       Library(), F::kNone, true, true, 200},
      // Transfer-Encoding as cpp-httplib 0.11.4 reads it: an empty one skipped, the value
      // %-decoded and compared as a C string, spaces at the line's end cut.
      {"empty_encoding_then_chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\nTransfer-Encoding: chunked\r\n\r\n3;" +
           kLongLine,
       Client(), F::kChunkLineTooLong, true, false, 200},
      {"percent_encoded_chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: %63hunked\r\n\r\n3;" + kLongLine, Client(),
       F::kChunkLineTooLong, true, false, 200},
      {"unicode_escaped_chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: %u0043HUNKED\r\n\r\n3;" + kLongLine, Client(),
       F::kChunkLineTooLong, true, false, 200},
      {"chunked_then_nul",
       std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\0x\r\n\r\n3;", 51) + kLongLine,
       Client(), F::kChunkLineTooLong, true, false, 200},
      {"chunked_with_spaces_at_the_end",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked \t \r\n\r\n3;" + kLongLine, Client(),
       F::kChunkLineTooLong, true, false, 200},
      {"a_space_before_the_colon_is_another_name",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding : chunked\r\n\r\n3;" + kLongLine, Client(),
       F::kNone, true, true, 200},
      // Interim answers are passed over whole, each counted into the one head.
      {"early_hints_then_answer",
       "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: "
       "2\r\n\r\nab",
       Client(), F::kNone, true, true, 200},
      {"processing_with_chunked_then_plain_answer",
       "HTTP/1.1 102 Processing\r\nTransfer-Encoding: chunked\r\n\r\nHTTP/1.1 200 OK\r\n\r\n" +
           kLongLine,
       Client(), F::kNone, true, true, 200},
      {"3000_processing_answers", Lines(3000, "HTTP/1.1 102 Processing\r\n\r\n"), Client(),
       F::kHeadTooLarge, false, false, 0},
      {"switching_protocols_is_final", "HTTP/1.1 101 Switching\r\n\r\n", Client(), F::kNone,
       true, true, 101},
      // websocketpp's lines end only at CR LF: a bare LF is inside a line.
      {"handshake_bare_lf_is_inside_a_line",
       "HTTP/1.1 101 Switching\r\n" + Lines(10, "X: " + std::string(1000, 'y') + "\n") + "\r\n",
       Handshake(), F::kHeaderLineTooLong, false, false, 101},
  };
}

class HttpAnswerBoundsTest : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(HttpAnswerBoundsTest, EndsInItsFaultWhetherFedWholeOrByteByByte) {
  const BoundsCase& c = GetParam();
  for (const bool bytewise : {false, true}) {
    SCOPED_TRACE(bytewise ? "byte by byte" : "whole");
    HttpAnswerBounds bounds(c.rules);
    std::size_t taken = 0;
    if (bytewise) {
      while (taken < c.answer.size() && bounds.Take(c.answer.data() + taken, 1) == 1) ++taken;
    } else {
      taken = bounds.Take(c.answer.data(), c.answer.size());
    }
    EXPECT_EQ(bounds.Fault(), c.fault);
    EXPECT_EQ(bounds.HeadEnded(), c.head_ended);
    EXPECT_EQ(bounds.Done(), c.done);
    EXPECT_EQ(bounds.Status(), c.status);
    if (c.fault != HttpAnswerFault::kNone) {
      EXPECT_LT(taken, c.answer.size()) << "nothing past the bound is taken";
      EXPECT_LE(taken, quor::kMaxHttpHeadBytes * 2);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, HttpAnswerBoundsTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

TEST(HttpAnswerBoundsInterimTest, CountsThePassedOverAnswersAndWhenTheFinalOneStarts) {
  HttpAnswerBounds bounds(Client());
  const std::string interim = "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n";
  EXPECT_EQ(bounds.Take(interim.data(), interim.size()), interim.size());
  EXPECT_EQ(bounds.Interims(), 1u);
  EXPECT_FALSE(bounds.FinalStatusTaken());
  const std::string status = "HTTP/1.1 200 OK\r\n";
  bounds.Take(status.data(), status.size() - 1);
  EXPECT_FALSE(bounds.FinalStatusTaken());
  bounds.Take("\n", 1);
  EXPECT_TRUE(bounds.FinalStatusTaken());
  EXPECT_EQ(bounds.Status(), 200);
  EXPECT_EQ(bounds.HeadBytes(), interim.size() + status.size());
}

TEST(HttpAnswerBoundsHeadTest, WithoutTheBodyFollowedTheBytesAfterTheHeadAreTheCallers) {
  HttpAnswerBounds::Rules rules;
  HttpAnswerBounds bounds(rules);
  const std::string answer = "HTTP/1.1 200 Connection established\r\nX: y\r\n\r\ntunnel bytes";
  EXPECT_EQ(bounds.Take(answer.data(), answer.size()), answer.find("tunnel"));
  EXPECT_TRUE(bounds.Done());
}

TEST(HttpAnswerBoundsTextTest, SaysWhatWasTooLongAndWhose) {
  using quor::HttpAnswerFaultText;
  const quor::HttpAnswerSpeaker server;
  const quor::HttpAnswerSpeaker proxy{"proxy", "the proxy's answer"};
  EXPECT_EQ(HttpAnswerFaultText(HttpAnswerFault::kStatusLineTooLong, server),
            "the server's status line is longer than 8 KiB");
  EXPECT_EQ(HttpAnswerFaultText(HttpAnswerFault::kHeaderLineTooLong, server),
            "a header line of the answer is longer than 8 KiB");
  EXPECT_EQ(HttpAnswerFaultText(HttpAnswerFault::kHeadTooLarge, proxy),
            "The proxy's answer has more than 256 header lines or 65536 bytes of headers");
  EXPECT_EQ(HttpAnswerFaultText(HttpAnswerFault::kBadStatusLine, proxy, 511),
            "the proxy's status line has no status code from 100 to 511");
  EXPECT_EQ(HttpAnswerFaultText(HttpAnswerFault::kNone, server), "");
}

}  // namespace
