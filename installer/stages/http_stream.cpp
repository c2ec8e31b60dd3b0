// The bounded TLS stream under the update client: every wait has its limit, every byte read is
// counted for the speed limit and for the bounds on what is not body.
#include "installer/stages/http_stream.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "core/text/failure_text.h"

namespace quor::shared::setup::web::http {

// "1,024"
std::wstring Thousands(std::uint64_t value) {
  std::wstring digits = std::to_wstring(value);
  for (std::ptrdiff_t at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), L",");
  }
  return digits;
}

// "30 s", "0.5 s"
std::wstring Seconds(std::chrono::microseconds value) {
  const auto tenths = value.count() / 100000;
  return std::to_wstring(tenths / 10) +
         (tenths % 10 != 0 ? L"." + std::to_wstring(tenths % 10) : std::wstring()) + L" s";
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::wstring BoundsText(HttpAnswerFault fault, const HttpAnswerSpeaker& speaker) {
  const std::string text = HttpAnswerFaultText(fault, speaker);
  return std::wstring(text.begin(), text.end());
}

BoundedReader::BoundedReader(int fd, SSL* ssl, const Timeouts& timeouts, bool headRequest,
                             std::optional<Clock::time_point> deadline, StreamFailure& failure,
                             const BodyTally& tally)
    : fd_(fd),
      ssl_(ssl),
      timeouts_(timeouts),
      failure_(failure),
      deadline_(deadline),
      speed_(timeouts),
      answer_(ClientAnswerRules(headRequest)),
      tally_(tally) {
  // Partial TLS records must not block a read past its limits.
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

bool BoundedReader::IsReadable() const {
  return answer_.Ready() || ::SSL_pending(ssl_) > 0 || Wait(POLLIN);
}
bool BoundedReader::IsWritable() const { return Wait(POLLOUT); }

long BoundedReader::Read(char* ptr, std::size_t size) {
  const long n = answer_.Read(
      ptr, size, [this](char* block, std::size_t capacity) { return ReadSocket(block, capacity); });
  if (n >= 0) return n;
  if (answer_.Bounds().Fault() != HttpAnswerFault::kNone) {
    failure_.error = static_cast<int>(ErrorCode::kInvalidHeaders);
    failure_.detail = answer_.Bounds().FaultWords({});
    errno = 0;
  } else if (answer_.EndedEarly()) {
    // An end before the answer's own: nothing of what came is taken for a whole answer.
    failure_.error = static_cast<int>(ErrorCode::kConnectionClosed);
    failure_.without_close_notify = answer_.EndedWithoutCloseNotify();
    failure_.detail = failure_.without_close_notify ? FailureText(kWithoutCloseNotifyText)
                                                    : FailureText(kClosedBeforeEndText);
    errno = 0;
  }
  return -1;
}

long BoundedReader::ReadSocket(char* ptr, std::size_t size) {
  // Every byte read before this call that the caller did not keep as body counts here.
  if (total_ - std::min(total_, tally_.kept) >
      kNotBodyBudget + kMaxHttpChunkFramingBytes * answer_.Bounds().Chunks()) {
    failure_.error = static_cast<int>(ErrorCode::kInvalidHeaders);
    failure_.detail = FailureText(L"The answer has more than %1% bytes besides its body (heads, "
                                  L"chunk framing, trailers, a body nobody keeps)",
                                  Thousands(kNotBodyBudget));
    errno = 0;
    return -1;
  }
  for (;;) {
    if (::SSL_pending(ssl_) == 0 && !Wait(POLLIN)) return -1;
    errno = 0;
    const int n = ::SSL_read(ssl_, ptr, static_cast<int>(std::min<size_t>(size, 1 << 20)));
    if (n > 0) {
      speed_.Received(static_cast<std::size_t>(n));
      total_ += static_cast<std::uint64_t>(n);
      return n;
    }
    const int error = ::SSL_get_error(ssl_, n);
    if (error == SSL_ERROR_WANT_READ) continue;
    if (error == SSL_ERROR_WANT_WRITE) {
      if (!Wait(POLLOUT)) return -1;
      continue;
    }
    // Only the peer's closure alert proves an end; a close without it (OpenSSL 3 queues
    // "unexpected eof while reading") may be a cut, and the answer's framing decides whether it
    // came too soon.
    if (error == SSL_ERROR_ZERO_RETURN) return 0;
    if (n == 0 || ERR_GET_REASON(::ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
      ERR_clear_error();
      return JudgedAnswer::kUnprovenEnd;
    }
    return -1;
  }
}

long BoundedReader::Write(const char* ptr, std::size_t size) {
  for (;;) {
    if (!Wait(POLLOUT)) return -1;
    const int n = ::SSL_write(ssl_, ptr, static_cast<int>(std::min<size_t>(size, 1 << 16)));
    if (n > 0) return n;
    const int error = ::SSL_get_error(ssl_, n);
    if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ) return -1;
  }
}

// The library sees the final answer only, in the reader's plain form, and its body to the end.
HttpAnswerBounds::Rules ClientAnswerRules(bool headRequest) {
  HttpAnswerBounds::Rules rules;
  rules.follow_body = true;
  rules.head_request = headRequest;
  rules.handed_line_bytes = kLibraryHeaderLineBytes;
  return rules;
}

// Waits for the socket within every limit that runs; false, with the cause kept, when one ends.
bool BoundedReader::Wait(short events) const {
  const auto start = Clock::now();
  const auto silence = events == POLLIN ? timeouts_.read : timeouts_.write;
  for (;;) {
    if (failure_.error != 0) return false;
    const auto now = Clock::now();
    auto limit = std::chrono::duration_cast<std::chrono::microseconds>(start + silence - now);
    int cause = events == POLLIN ? static_cast<int>(ErrorCode::kReadTimeout)
                                 : static_cast<int>(ErrorCode::kWrite);
    if (events == POLLIN && speed_.Slice() < limit) {
      limit = speed_.Slice();
      cause = kSlice;
    }
    if (deadline_) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(*deadline_ - now);
      if (left <= limit) {
        limit = left;
        cause = kDeadline;
      }
    }
    int ready = 0;
    if (limit.count() > 0) {
      pollfd wait{fd_, events, 0};
      ready = ::poll(&wait, 1, static_cast<int>((limit.count() + 999) / 1000));
      if (events == POLLIN) {
        speed_.Waited(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - now));
      }
    }
    if (events == POLLIN && speed_.TooSlow()) {
      Fail(kSpeed);
      return false;
    }
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
    if (ready < 0 || Clock::now() - now < limit || cause == kSlice) continue;
    Fail(cause);
    return false;
  }
}

void BoundedReader::Fail(int cause) const {
  if (cause == kSpeed) {
    failure_.error = static_cast<int>(ErrorCode::kReadTimeout);
    failure_.detail = L"Read timeout: fewer than " + Thousands(timeouts_.speed_limit) +
                      L" bytes a second for " + Seconds(timeouts_.speed_time);
  } else if (cause == kDeadline) {
    failure_.error = static_cast<int>(ErrorCode::kReadTimeout);
    failure_.detail = L"Read timeout: the answer took longer than " + Seconds(timeouts_.document);
  } else if (cause == static_cast<int>(ErrorCode::kReadTimeout)) {
    failure_.error = cause;
  }
  errno = 0;
}

}  // namespace quor::shared::setup::web::http
