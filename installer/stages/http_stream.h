// The update client's reading side of one connection, apart from the HTTP library: the bounded
// TLS stream (waits, speed, the bounds on what is not body) and the texts its failures carry.
// http_client.cpp wraps it in the library's stream interface.
#pragma once

#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime/http_answer_bounds.h"
#include "installer/stages/http_client.h"

namespace quor::shared::setup::web::http {

using Clock = std::chrono::steady_clock;

// Why the stream ended a request on its own, for the result's code and text.
struct StreamFailure {
  int error = 0;
  std::wstring detail;
  // A body only the close delimits came to a close without TLS's close_notify.
  bool without_close_notify = false;
};

// What the request's caller took of an answer's bytes: the body it kept. The client counts it as
// it passes.
struct BodyTally {
  std::uint64_t kept = 0;
};

// What a request may read from its connection besides the body its caller keeps: the heads
// (interim answers included, 64 KiB), the trailers (64 KiB), a body nobody keeps (a redirect's,
// 64 KiB) and the chunk extensions (64 KiB); then the framing of every chunk with data, at most
// kMaxHttpChunkFramingBytes each. Counted at the socket, whatever the framing.
inline constexpr std::uint64_t kNotBodyBudget = 3 * 64 * 1024 + kMaxHttpChunkExtensionBytes;
// The most of a body nobody keeps that is read before the connection is closed.
inline constexpr std::uint64_t kDiscardedBodyLimit = 64 * 1024;

// "1,024"
std::wstring Thousands(std::uint64_t value);
// "30 s", "0.5 s"
std::wstring Seconds(std::chrono::microseconds value);
// ASCII letters in lower case.
std::string Lower(std::string_view text);
// The refusal of an answer past one of the bounds on what is not body.
std::wstring BoundsText(HttpAnswerFault fault, const HttpAnswerSpeaker& speaker);

// The low-speed limit as curl keeps it (--speed-limit, --speed-time): fewer bytes than the limit
// a second on average over the last `speed_time` ends the transfer. Only time spent waiting for
// the socket is counted, so a slow disk on our side is never taken for a slow server.
class SpeedWindow {
 public:
  explicit SpeedWindow(const Timeouts& timeouts)
      : time_(timeouts.speed_time),
        least_(static_cast<long double>(timeouts.speed_limit) *
               static_cast<long double>(timeouts.speed_time.count()) / 1e6L),
        step_(std::max<std::chrono::microseconds>(timeouts.speed_time / 64,
                                                  std::chrono::microseconds(1))) {
    samples_.push_back({});
  }

  void Waited(std::chrono::microseconds time) { waited_ += time; }
  void Received(std::size_t bytes) {
    received_ += bytes;
    // Sparse samples count a little more into the window, never less.
    if (waited_ - samples_.back().waited >= step_) samples_.push_back({waited_, received_});
  }
  // Whether the last `speed_time` of waiting brought fewer bytes than the limit asks.
  bool TooSlow() {
    if (waited_ < time_) return false;
    while (samples_.size() > 1 && samples_[1].waited <= waited_ - time_) samples_.pop_front();
    return static_cast<long double>(received_ - samples_.front().received) < least_;
  }
  // Waiting this much longer may end the window; the waits are cut into such slices.
  std::chrono::microseconds Slice() const { return std::max(step_, time_ / 32); }

 private:
  struct Sample {
    std::chrono::microseconds waited{0};
    std::uint64_t received = 0;
  };
  std::chrono::microseconds time_;
  long double least_;
  std::chrono::microseconds step_;
  std::chrono::microseconds waited_{0};
  std::uint64_t received_ = 0;
  std::deque<Sample> samples_;
};

// The longest header line cpp-httplib 0.11.4 reads, its CR LF included (its
// CPPHTTPLIB_HEADER_MAX_LENGTH): a longer one, within our 8 KiB, is not handed to it.
inline constexpr std::size_t kLibraryHeaderLineBytes = 8192;

// The rules of the client's answers: the final answer and its body followed, none after a HEAD,
// no header line longer than the library reads.
HttpAnswerBounds::Rules ClientAnswerRules(bool headRequest);

// An answer as the HTTP library reads it: taken from its source in blocks, as much as the source
// has, judged by the one reader of answers, and served from what that reader handed on. The
// library never reads past the answer's end, nor sees an answer that ended early as whole.
class JudgedAnswer {
 public:
  explicit JudgedAnswer(const HttpAnswerBounds::Rules& rules) : bounds_(rules) {}

  // What `fill` returns for an end that does not prove the answer whole: a TLS connection closed
  // without its closure alert (close_notify), which a cut in the middle also looks like.
  static constexpr long kUnprovenEnd = -2;

  // Up to `size` bytes of what was judged (> 0), the answer's end (0), or -1: `fill` failed, the
  // reader refused the answer (Bounds().Fault()) or the source ended before the answer
  // (EndedEarly()). `fill(block, capacity)` gives the source's next bytes (> 0), its proven end
  // (0), an end without that proof (kUnprovenEnd) or a failure (< 0). A 2xx body that only the
  // connection's close delimits is whole at a proven end only; a redirect's or an error's body is
  // nobody's file, and any close ends it.
  template <class Fill>
  long Read(char* ptr, std::size_t size, Fill&& fill) {
    while (served_ == ready_.size()) {
      ready_.clear();
      served_ = 0;
      const bool kept = bounds_.Status() >= 200 && bounds_.Status() < 300;
      if (bounds_.Done() || (closed_ && (!unproven_ || !kept) && bounds_.EndsAtClose())) return 0;
      if (closed_) {
        ended_early_ = true;
        return -1;
      }
      const long n = fill(block_, sizeof block_);
      if (n == 0 || n == kUnprovenEnd) {
        closed_ = true;
        unproven_ = n == kUnprovenEnd;
        continue;
      }
      if (n < 0) return -1;
      bounds_.Take(block_, static_cast<std::size_t>(n), &ready_);
      if (bounds_.Fault() != HttpAnswerFault::kNone) return -1;
      KeepHead();
    }
    const std::size_t n = std::min(size, ready_.size() - served_);
    std::copy_n(ready_.data() + served_, n, ptr);
    served_ += n;
    return static_cast<long>(n);
  }

  // A read returns at once: bytes are ready, or the answer or its source has ended.
  bool Ready() const { return served_ < ready_.size() || closed_ || bounds_.Done(); }
  const HttpAnswerBounds& Bounds() const { return bounds_; }
  bool EndedEarly() const { return ended_early_; }
  // The final answer's head as it was handed on, from its status line to its blank line: the
  // bytes the server sent (no escape decoded), one line end each; empty until it is whole.
  std::string_view Head() const {
    return head_whole_ ? std::string_view(head_) : std::string_view();
  }
  // It ended early at a close without the closure alert, where only the close delimits the body:
  // whole or cut, nobody can tell.
  bool EndedWithoutCloseNotify() const {
    return ended_early_ && unproven_ && bounds_.EndsAtClose();
  }

 private:
  // The reader hands on only the final head, each line ending in CR LF: it ends at the first
  // blank line.
  void KeepHead() {
    if (head_whole_) return;
    head_.append(ready_);
    if (const std::size_t end = head_.find("\r\n\r\n"); end != std::string::npos) {
      head_.resize(end + 4);
      head_whole_ = true;
    }
  }

  HttpAnswerBounds bounds_;
  std::string ready_;  // handed on by the reader, not read yet
  std::string head_;   // the final head handed on so far
  bool head_whole_ = false;
  std::size_t served_ = 0;
  bool closed_ = false;
  bool unproven_ = false;  // closed without the proof of its end
  bool ended_early_ = false;
  char block_[16 * 1024];
};

// The request's TLS stream: reads bounded in what is not body, in speed and in time, writes that
// fail on a gone peer. What the socket has is read ahead into a block and judged by the answer's
// reader (HttpAnswerBounds); the library's reads are served from what it handed on. The library's
// stream in http_client.cpp hands its calls here.
class BoundedReader {
 public:
  BoundedReader(int fd, SSL* ssl, const Timeouts& timeouts, bool headRequest,
                std::optional<Clock::time_point> deadline, StreamFailure& failure,
                const BodyTally& tally);

  bool IsReadable() const;
  bool IsWritable() const;
  long Read(char* ptr, std::size_t size);
  long Write(const char* ptr, std::size_t size);
  int Socket() const { return fd_; }
  // The final answer's head as the server sent it (JudgedAnswer::Head).
  std::string_view Head() const { return answer_.Head(); }

 private:
  bool Wait(short events) const;
  void Fail(int cause) const;
  // Reads from the connection within the budget on what is not body.
  long ReadSocket(char* ptr, std::size_t size);

  static constexpr int kSpeed = -1;
  static constexpr int kDeadline = -2;
  static constexpr int kSlice = -3;

  int fd_;
  SSL* ssl_;
  const Timeouts& timeouts_;
  StreamFailure& failure_;
  const std::optional<Clock::time_point> deadline_;
  mutable SpeedWindow speed_;
  JudgedAnswer answer_;
  const BodyTally& tally_;
  std::uint64_t total_ = 0;  // every byte read from the connection
};

}  // namespace quor::shared::setup::web::http
