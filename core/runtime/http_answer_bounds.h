// The one reader of an HTTP/1.1 answer's framing, for whatever reads an answer from a peer (the
// update client under cpp-httplib, its CONNECT exchange, the WebSocket handshake under
// websocketpp). Fed the bytes as they arrive, before the parser above sees them, it judges them
// strictly and hands on only what it judged well-framed, in a plain form: interim answers (1xx but
// 101) passed over, every head line ending in CR LF, the framing headers replaced by the one it
// decided on, and a followed body as its bare bytes (a chunked body without its framing, so the
// parser above reads it to the end of the stream). Every byte that is not body is bounded.
//   HttpAnswerBounds bounds(HttpAnswerBounds::Rules{});
//   std::string forParser;
//   bounds.Take(data, size, &forParser);
//   if (bounds.Fault() != HttpAnswerFault::kNone) Refuse(bounds.FaultText({}));
// Compiles as C++17: the WebSocket library includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor {

// The most a head from outside may hold: bytes from its first byte and header lines. Whatever
// reads an HTTP head from a peer (a server's answer, a proxy's, a request to the local bridge)
// refuses a larger one rather than buffering without end.
inline constexpr std::size_t kMaxHttpHeadBytes = 64 * 1024;
inline constexpr std::size_t kMaxHttpHeadLines = 256;

// Any one line of a head, a chunk-size line or a trailer line, without its line end (CR LF, or a
// bare LF): 8,192 bytes pass, 8,193 do not.
inline constexpr std::size_t kMaxHttpLineBytes = 8 * 1024;

// The chunk extensions of one answer, all together.
inline constexpr std::size_t kMaxHttpChunkExtensionBytes = 64 * 1024;
// The framing of one chunk besides its extensions: at most 16 hexadecimal digits, the size line's
// CR LF and the CR LF after the data.
inline constexpr std::size_t kMaxHttpChunkFramingBytes = 16 + 2 + 2;

// A field value with its optional white space (spaces and tabs) taken off both ends.
inline std::string_view HttpTrimmed(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}

// Calls `each` with every element of a comma-separated field value ("a, b,,c"), trimmed, empty
// elements left out: every reader of a listed field walks it here, so all of them read it alike.
template <class Each>
void ForEachHttpListElement(std::string_view value, Each&& each) {
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    const std::string_view element = HttpTrimmed(value.substr(0, comma));
    if (!element.empty()) each(element);
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
  }
}

enum class HttpAnswerFault {
  kNone = 0,
  kStatusLineTooLong,     // a status line over kMaxHttpLineBytes
  kBadStatusLine,         // not "HTTP/1.x", a space and an allowed code (the text says which)
  kHeaderLineTooLong,     // a header line over kMaxHttpLineBytes
  kHeadTooLarge,          // over kMaxHttpHeadBytes from the first byte, or kMaxHttpHeadLines lines
  kChunkLineTooLong,      // a chunk-size line over kMaxHttpLineBytes
  kTrailersTooLarge,      // trailers over kMaxHttpHeadBytes or kMaxHttpHeadLines, or a line of them
                          // over kMaxHttpLineBytes
  kBareCarriageReturn,    // a CR inside a line, not just before its LF
  kBadHeaderLine,         // a header line that is no "name: value", or a fold before any
  kBadContentLength,      // a Content-Length that is not 1*DIGIT within 64 bits
  kContentLengthsDiffer,  // Content-Length lines with different values
  kUnsupportedCoding,     // a Transfer-Encoding other than a lone "chunked"
  kBadChunkSize,          // a chunk size that is not 1 to 16 hexadecimal digits
  kChunkDataNotEnded,     // chunk data followed by anything but a line end
  kChunkExtensionsTooLarge,  // chunk extensions over kMaxHttpChunkExtensionBytes in all
  kUnaskedUpgrade,           // a 101 to a request that asked for no upgrade
  kCodingInHttp10,           // an HTTP/1.0 answer with a Transfer-Encoding: its framing is faulty
  kEmptyCoding,              // a Transfer-Encoding field that names no coding
};

// Who spoke, for the fault's text.
struct HttpAnswerSpeaker {
  std::string_view who = "server";         // "the server's status line ..."
  std::string_view answer = "the answer";  // "a header line of the answer ..."
};

// The refusal's one line: "the server's status line is longer than 8 KiB", "a header line of the
// answer is longer than 8 KiB", "The answer has more than 256 header lines or 65536 bytes of
// headers", ...; the empty text for kNone. `highest_status` is named by kBadStatusLine's text.
std::string HttpAnswerFaultText(HttpAnswerFault fault, const HttpAnswerSpeaker& speaker,
                                int highest_status = 599);

class HttpAnswerBounds {
 public:
  struct Rules {
    // The request asked for an upgrade: a 101 is a final answer, with nothing after its head.
    // Otherwise a 101 is refused.
    bool upgrade_asked = false;
    // The answer to CONNECT: a 2xx has no body, what follows its head is the tunnel's, and its
    // Content-Length and Transfer-Encoding frame nothing (they are passed over unjudged).
    bool connect_request = false;
    // The final answer's body is read too (its framing judged, its bytes handed on). Off: nothing
    // after the final head is taken.
    bool follow_body = false;
    // The answer to a HEAD request: no body follows its head.
    bool head_request = false;
    // The highest status code accepted (websocketpp's codes end at 511).
    int highest_status = 599;
    // The longest header line, its CR LF included, the parser above takes (0: any within the
    // bounds). A longer field, allowed here, is passed over unseen by it: no caller reads such a
    // field, and one it needs (a Location, a Content-Range) missing refuses the answer above.
    std::size_t handed_line_bytes = 0;
  };

  explicit HttpAnswerBounds(const Rules& rules) : rules_(rules) {}

  // Takes the next bytes of the answer and appends to `out` (when given) what the parser above is
  // handed. Returns how many were taken: all of them, or fewer when a fault was found (Fault()
  // says which) or when the answer ended (the bytes after it are the caller's).
  std::size_t Take(const char* data, std::size_t size, std::string* out = nullptr);

  HttpAnswerFault Fault() const { return fault_; }
  // The fault's line with what the answer said where that helps ("two different Content-Length
  // values (3 and 5)"); the empty text for kNone.
  std::string FaultText(const HttpAnswerSpeaker& speaker) const;
  // The same refusal in the run's language (a FailureText), what the answer said put in as values.
  std::wstring FaultWords(const HttpAnswerSpeaker& speaker) const;
  // The final head has ended (its blank line taken).
  bool HeadEnded() const { return state_ > State::kHeaders; }
  // The answer has ended: nothing further of it is taken.
  bool Done() const { return state_ == State::kDone; }
  // The body runs to the connection's end: an early end cannot be told from the body's.
  bool EndsAtClose() const { return state_ == State::kToClose; }
  // The final answer's status, once its status line is taken; 0 before.
  int Status() const { return status_; }
  // The interim answers passed over so far.
  std::size_t Interims() const { return interims_; }
  // The final answer's status line is taken: what follows is the final answer's.
  bool FinalStatusTaken() const { return status_ != 0 && !interim_; }
  // The final head says the body is chunked.
  bool Chunked() const { return chunked_; }
  // The chunks with data taken so far.
  std::uint64_t Chunks() const { return chunks_; }
  // The next byte taken is body.
  bool InBody() const {
    return state_ == State::kChunkData || state_ == State::kLengthBody || state_ == State::kToClose;
  }
  // The final head's bytes so far, from the first byte of the answer.
  std::size_t HeadBytes() const { return head_bytes_; }

 private:
  enum class State {
    kStatus,
    kHeaders,
    kLengthBody,
    kToClose,
    kChunkSize,
    kChunkData,
    kChunkDataEnd,    // the line end after a chunk's data
    kChunkDataEndLf,  // its LF after a CR
    kTrailers,
    kDone,
  };

  void EndLine(std::string_view content, std::string* out);
  void StatusLine(std::string_view content, std::string* out);
  void HeadLine(std::string_view content, std::string* out);
  void Field(std::string_view field, std::string* out);
  void HeadEnd(std::string* out);
  void ChunkSizeLine(std::string_view content);
  // `detail` is the refusal's own words after its fault's, "%1%" and "%2%" standing for the values.
  void Refuse(HttpAnswerFault fault, std::string detail = {}, std::string value1 = {},
              std::string value2 = {}) {
    fault_ = fault;
    detail_ = std::move(detail);
    value1_ = std::move(value1);
    value2_ = std::move(value2);
  }
  // The refusal's English pattern, its values as "%1%" and "%2%".
  std::string FaultPattern(const HttpAnswerSpeaker& speaker) const;
  HttpAnswerFault LineFault() const;
  // A 2xx to CONNECT: its head's framing fields are nobody's.
  bool Tunnel() const {
    return rules_.connect_request && !interim_ && status_ >= 200 && status_ < 300;
  }

  Rules rules_;
  State state_ = State::kStatus;
  HttpAnswerFault fault_ = HttpAnswerFault::kNone;
  std::string detail_;  // the words after the fault's, with "%1%" and "%2%" for what it said
  std::string value1_;  // what the answer said, shown
  std::string value2_;
  std::string line_;    // the current line so far, at most kMaxHttpLineBytes
  std::string field_;   // the last header field, held until the next line shows it is not folded
  bool has_field_ = false;
  std::size_t head_bytes_ = 0;
  std::size_t head_lines_ = 0;  // header lines of every head; no status line
  std::size_t trailer_bytes_ = 0;
  std::size_t trailer_lines_ = 0;
  std::size_t extension_bytes_ = 0;
  std::uint64_t left_ = 0;  // of the chunk's data or of the body's length
  std::uint64_t chunks_ = 0;
  std::optional<std::uint64_t> length_;
  std::vector<std::string> codings_;
  bool empty_coding_ = false;  // a Transfer-Encoding field named no coding
  int status_ = 0;
  bool http10_ = false;  // the final answer's version is HTTP/1.0
  bool chunked_ = false;
  bool interim_ = false;  // within an interim answer that is passed over
  std::size_t interims_ = 0;
};

}  // namespace quor
