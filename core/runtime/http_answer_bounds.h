// The one rule for every byte of an HTTP answer that is not body, for whatever reads an answer from
// a peer (the update client under cpp-httplib, its CONNECT reader, the WebSocket handshake under
// websocketpp): fed the bytes as they arrive, before the parser above sees them, it follows the
// answer's framing as that parser does and says which bound a byte passed.
//   HttpAnswerBounds bounds(HttpAnswerBounds::Rules{});
//   bounds.Take(data, size);
//   if (bounds.Fault() != HttpAnswerFault::kNone) Refuse(HttpAnswerFaultText(bounds.Fault(), {}));
// Compiles as C++17: the WebSocket library includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quor {

// The most a head from outside may hold: bytes from its first byte and header lines. Whatever
// reads an HTTP head from a peer (a server's answer, a proxy's, a request to the local bridge)
// refuses a larger one rather than buffering without end.
inline constexpr std::size_t kMaxHttpHeadBytes = 64 * 1024;
inline constexpr std::size_t kMaxHttpHeadLines = 256;

// Any one line of a head, a chunk-size line or a trailer line, its line end included.
inline constexpr std::size_t kMaxHttpLineBytes = 8 * 1024;

enum class HttpAnswerFault {
  kNone = 0,
  kStatusLineTooLong,  // a status line over kMaxHttpLineBytes
  kBadStatusLine,      // not "HTTP/<version> <three digits>" with a code in the allowed range
  kHeaderLineTooLong,  // a header line over kMaxHttpLineBytes
  kHeadTooLarge,       // over kMaxHttpHeadBytes from the first byte, or kMaxHttpHeadLines lines
  kChunkLineTooLong,   // a chunk-size line (or the line end after a chunk) over kMaxHttpLineBytes
  kTrailersTooLarge,   // trailers over kMaxHttpHeadBytes or kMaxHttpHeadLines, or a line of them
                       // over kMaxHttpLineBytes
};

// Who spoke, for the fault's text.
struct HttpAnswerSpeaker {
  std::string_view who = "server";        // "the server's status line ..."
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
    // Lines end at LF, as cpp-httplib reads them, or only at CR LF, as websocketpp does. Either
    // way a head ends at a line that is exactly CR LF, so no odd line (CR CR LF, a bare LF) ends
    // the count while the parser above reads on.
    bool crlf_lines = false;
    // A "100" status line is followed by one more line and the next status line, all counted
    // into the one head (cpp-httplib skips such an answer that way).
    bool skip_continue = true;
    // Every interim answer (1xx but 101) is passed over whole, its head to the blank line, and
    // counted into the one head; the reader above hands its parser only the final answer (see
    // Interims() and FinalStatusTaken()). Takes the place of skip_continue.
    bool skip_interim = false;
    // After the final head, a chunked body's size lines and its trailers are bounded too, as
    // cpp-httplib reads them. Off: nothing after the head is looked at.
    bool follow_body = false;
    // The answer to a HEAD request: no body follows its head.
    bool head_request = false;
    // The highest status code accepted (websocketpp's codes end at 511).
    int highest_status = 599;
  };

  explicit HttpAnswerBounds(const Rules& rules) : rules_(rules) {}

  // Takes the next bytes of the answer. Returns how many were taken: all of them, or fewer when
  // a bound was passed (Fault() says which) or when the head ended and the body is not followed
  // (the bytes after it are the caller's).
  std::size_t Take(const char* data, std::size_t size);

  HttpAnswerFault Fault() const { return fault_; }
  // The final head has ended (its blank line taken).
  bool HeadEnded() const { return state_ > State::kHeaders; }
  // Nothing further of the answer is looked at: after the head or the body's framing.
  bool Done() const { return state_ == State::kDone; }
  // The final answer's status, once its status line is taken; 0 before.
  int Status() const { return status_; }
  // The interim answers passed over so far (skip_interim).
  std::size_t Interims() const { return interims_; }
  // The final answer's status line is taken: what follows is the final answer's.
  bool FinalStatusTaken() const { return status_ != 0 && !interim_; }
  // The final head says the body is chunked, read as cpp-httplib reads it.
  bool Chunked() const { return chunked_; }
  // The next byte taken is a chunk's data.
  bool InChunkData() const { return state_ == State::kChunkData; }
  // The final head's bytes so far, from the first byte of the answer.
  std::size_t HeadBytes() const { return head_bytes_; }

 private:
  enum class State {
    kStatus,
    kAfterContinue,  // the one line cpp-httplib skips after a "100" status line
    kHeaders,
    kChunkSize,
    kChunkData,
    kChunkEnd,
    kTrailers,
    kDone,
  };

  // Takes one whole line (its end included) in the current state.
  void EndLine();
  void Refuse(HttpAnswerFault fault) { fault_ = fault; }
  bool LineIsBlank() const;
  HttpAnswerFault LineFault() const;

  Rules rules_;
  State state_ = State::kStatus;
  HttpAnswerFault fault_ = HttpAnswerFault::kNone;
  std::string line_;  // the current line so far, at most kMaxHttpLineBytes
  std::size_t head_bytes_ = 0;
  std::size_t head_lines_ = 0;  // header lines and the line after a "100"; no status line
  std::size_t trailer_bytes_ = 0;
  std::size_t trailer_lines_ = 0;
  std::uint64_t chunk_left_ = 0;
  int status_ = 0;
  bool chunked_ = false;
  bool encoding_seen_ = false;  // cpp-httplib looks at the first Transfer-Encoding only
  bool interim_ = false;        // within an interim answer that is passed over
  std::size_t interims_ = 0;
};

}  // namespace quor
