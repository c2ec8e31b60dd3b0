// HTTP status values: the conversion from HTTP codes and the table of status lines.
#include "rpc/http/http_status.h"

#include "core/text/writers.h"

namespace quor {

namespace {

// Maps HTTP codes to the compact HttpStatus values and maps those values back to a code and a
// status line. Incoming codes go through HttpStatusFromCode, which renumbers the common ones,
// folds most success codes into kOk and turns the unlisted rest into kUnknownCode. The way back is
// a lookup in a map built once from kLines, so it does not always return the code that came in:
// 250 becomes kOk and then 200. A new status needs its enumerator, its row in kLines and a branch
// in the conversion.
struct LineEntry {
  HttpStatus status;
  int code;
  StringLiteral line;
};

// In the order the table is built; 506's line carries no code.
constexpr LineEntry kLines[] = {
    {HttpStatus::kNotModified, 304, L"304 Not Modified"},
    {HttpStatus::kBadRequest, 400, L"400 Bad Request"},
    {HttpStatus::kUnauthorized, 401, L"401 Unauthorized"},
    {HttpStatus::kForbidden, 403, L"403 Forbidden"},
    {HttpStatus::kNotFound, 404, L"404 Not Found"},
    {HttpStatus::kMethodNotAllowed, 405, L"405 Method Not Allowed"},
    {HttpStatus::kNotAcceptable, 406, L"406 Not Acceptable"},
    {HttpStatus::kProxyAuthenticationRequired, 407, L"407 Proxy Authentication Required"},
    {HttpStatus::kRequestTimeout, 408, L"408 Request Timeout"},
    {HttpStatus::kConflict, 409, L"409 Conflict"},
    {HttpStatus::kGone, 410, L"410 Gone"},
    {HttpStatus::kLengthRequired, 411, L"411 Length Required"},
    {HttpStatus::kPreconditionFailed, 412, L"412 Precondition Failed"},
    {HttpStatus::kPayloadTooLarge, 413, L"413 Payload Too Large"},
    {HttpStatus::kUriTooLong, 414, L"414 URI Too Long"},
    {HttpStatus::kUnsupportedMediaType, 415, L"415 Unsupported Media Type"},
    {HttpStatus::kRetryWith, 449, L"449 Retry With"},
    {HttpStatus::kInternalServerError, 500, L"500 Internal Server Error"},
    {HttpStatus::kNotImplemented, 501, L"501 Not Implemented"},
    {HttpStatus::kBadGateway, 502, L"502 Bad Gateway"},
    {HttpStatus::kServiceUnavailable, 503, L"503 Service Unavailable"},
    {HttpStatus::kGatewayTimeout, 504, L"504 Gateway Timeout"},
    {HttpStatus::kHttpVersionNotSupported, 505, L"505 HTTP Version Not Supported"},
    {HttpStatus::kOk, 200, L"200 OK"},
    {HttpStatus::kCreated, 201, L"201 Created"},
    {HttpStatus::kAccepted, 202, L"202 Accepted"},
    {HttpStatus::kNonAuthoritativeInformation, 203, L"203 Non-Authoritative Information"},
    {HttpStatus::kNoContent, 204, L"204 No Content"},
    {HttpStatus::kResetContent, 205, L"205 Reset Content"},
    {HttpStatus::kPartialContent, 206, L"206 Partial Content"},
    {HttpStatus::kMultiStatus, 207, L"207 Multi-Status"},
    {HttpStatus::kAlreadyReported, 208, L"208 Already Reported"},
    {HttpStatus::kImUsed, 226, L"226 IM Used"},
    {HttpStatus::kMultipleChoices, 300, L"300 Multiple Choices"},
    {HttpStatus::kMovedPermanently, 301, L"301 Moved Permanently"},
    {HttpStatus::kFound, 302, L"302 Found"},
    {HttpStatus::kSeeOther, 303, L"303 See Other"},
    {HttpStatus::kUseProxy, 305, L"305 Use Proxy"},
    {HttpStatus::kTemporaryRedirect, 307, L"307 Temporary Redirect"},
    {HttpStatus::kPermanentRedirect, 308, L"308 Permanent Redirect"},
    {HttpStatus::kPaymentRequired, 402, L"402 Payment Required"},
    {HttpStatus::kRangeNotSatisfiable, 416, L"416 Range Not Satisfiable"},
    {HttpStatus::kExpectationFailed, 417, L"417 Expectation Failed"},
    {HttpStatus::kImATeapot, 418, L"418 I'm a teapot"},
    {HttpStatus::kMisdirectedRequest, 421, L"421 Misdirected Request"},
    {HttpStatus::kUnprocessableEntity, 422, L"422 Unprocessable Entity"},
    {HttpStatus::kLocked, 423, L"423 Locked"},
    {HttpStatus::kFailedDependency, 424, L"424 Failed Dependency"},
    {HttpStatus::kUnorderedCollection, 425, L"425 Unordered Collection"},
    {HttpStatus::kUpgradeRequired, 426, L"426 Upgrade Required"},
    {HttpStatus::kPreconditionRequired, 428, L"428 Precondition Required"},
    {HttpStatus::kTooManyRequests, 429, L"429 Too Many Requests"},
    {HttpStatus::kRequestHeaderFieldsTooLarge, 431, L"431 Request Header Fields Too Large"},
    {HttpStatus::kVariantAlsoNegotiates, 506, L"Variant Also Negotiates"},
    {HttpStatus::kInsufficientStorage, 507, L"507 Insufficient Storage"},
    {HttpStatus::kLoopDetected, 508, L"508 Loop Detected"},
    {HttpStatus::kNotExtended, 510, L"510 Not Extended"},
    {HttpStatus::kNetworkAuthenticationRequired, 511, L"511 Network Authentication Required"},
    {HttpStatus::kNoResponse, 444, L"444 No Response"},
    {HttpStatus::kSslCertificateError, 495, L"495 SSL Certificate Error"},
    {HttpStatus::kSslCertificateRequired, 496, L"496 SSL Certificate Required"},
    {HttpStatus::kHttpRequestSentToHttpsPort, 497, L"497 HTTP Request Sent to HTTPS Port"},
    {HttpStatus::kClientClosedRequest, 499, L"499 Client Closed Request"},
    {HttpStatus::kLoginTimeOut, 440, L"440 Login Time-out"},
    {HttpStatus::kRedirect, 451, L"451 Redirect"},
    {HttpStatus::kBlockedByParentalControls, 450, L"450 Blocked by Windows Parental Controls"},
    {HttpStatus::kInvalidToken, 498, L"498 Invalid Token"},
    {HttpStatus::kBandwidthLimitExceeded, 509, L"509 Bandwidth Limit Exceeded"},
    {HttpStatus::kSiteIsFrozen, 530, L"530 Site is frozen"},
    {HttpStatus::kNetworkReadTimeoutError, 598, L"598 Network read timeout error"},
    {HttpStatus::kNetworkConnectTimeoutError, 599, L"599 Network connect timeout error"},
};

// Tells which codes have an enumerator equal to their HTTP number. The caller casts an accepted
// code straight to HttpStatus, so a code may be added here only together with its enumerator.
bool KeepsItsNumber(int code) noexcept {
  // Each range is unbroken in the enum. The gaps between them are deliberate limits: 419, 420 and
  // 427 have no enumerator, so they end up as kUnknownCode.
  if ((code >= 201 && code <= 208) || (code >= 300 && code <= 303) ||
      (code >= 416 && code <= 418) || (code >= 421 && code <= 426) ||
      (code >= 495 && code <= 499) || (code >= 506 && code <= 511))
    return true;
  // The single codes whose neighbours are not all known; 306, for instance, lies between 305 and
  // 307 and is refused.
  switch (code) {
    case 226:
    case 305:
    case 307:
    case 308:
    case 402:
    case 428:
    case 429:
    case 431:
    case 440:
    case 444:
    case 450:
    case 451:
    case 530:
    case 598:
    case 599:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The tests cover separate sets of codes, and whatever none of them claims, such as 100 or 306,
// becomes kUnknownCode. Negative and very large numbers end there too, so any int may be passed.
HttpStatus HttpStatusFromCode(int code) noexcept {
  // The two ranges leave out 201 to 208 and 226, which have values of their own and are picked up
  // by KeepsItsNumber further down. So 204 stays kNoContent, while 210 becomes kOk.
  if (code == 200 || (code >= 209 && code <= 225) || (code >= 227 && code <= 299))
    return HttpStatus::kOk;
  if (code == 304) return HttpStatus::kNotModified;
  if (code == 400) return HttpStatus::kBadRequest;
  if (code == 401) return HttpStatus::kUnauthorized;
  // Relies on the enumerators from kForbidden to kUnsupportedMediaType running without a gap in
  // code order: 404 gives 12 + 404 - 403 = 13, kNotFound, and 415 gives 24. Inserting a value
  // among them would shift every later code. 402 is outside the run and keeps its number.
  if (code >= 403 && code <= 415)
    return static_cast<HttpStatus>(static_cast<int>(HttpStatus::kForbidden) + code - 403);
  if (code == 449) return HttpStatus::kRetryWith;
  // The same arithmetic over a second unbroken run: 503 gives 26 + 503 - 500 = 29,
  // kServiceUnavailable.
  if (code >= 500 && code <= 505)
    return static_cast<HttpStatus>(static_cast<int>(HttpStatus::kInternalServerError) + code - 500);
  if (KeepsItsNumber(code)) return static_cast<HttpStatus>(code);
  return HttpStatus::kUnknownCode;
}

// Works on the value, not on the HTTP code. A raw 200 cast to HttpStatus is not a success here,
// since 200 is represented by 0; codes must pass through HttpStatusFromCode first.
bool IsSuccessStatus(HttpStatus status) noexcept {
  const int value = static_cast<int>(status);
  // The small error values, 6 and 9 to 31, lie outside both conditions. Redirects fail as well,
  // because the upper bound is 299.
  return value == 0 || (value >= 201 && value <= 299);
}

namespace detail {

const std::map<HttpStatus, HttpStatusLine>& HttpStatusLines() {
  // Initialization of a local static is thread-safe, and the map is const afterwards, so
  // concurrent lookups need no lock.
  static const std::map<HttpStatus, HttpStatusLine> lines = [] {
    std::map<HttpStatus, HttpStatusLine> table;
    // The map sorts by status value, so the order of the rows does not affect a lookup. emplace
    // keeps the first entry for a key, which means a second row for the same status would be
    // ignored.
    for (const LineEntry& entry : kLines)
      table.emplace(entry.status, HttpStatusLine(entry.code, entry.line));
    return table;
  }();
  return lines;
}

}  // namespace detail

// Gives the HTTP code back along with the text: kRetryWith, whose value is 25, yields 449. It is
// not noexcept, because the first call builds the map and may allocate.
HttpStatusLine GetHttpStatusLine(HttpStatus status) {
  const auto& lines = detail::HttpStatusLines();
  const auto found = lines.find(status);
  // kUnknownCode is the one enumerator without a row, so an unrecognized code such as 306 is
  // reported as 500. Values cast from numbers outside the enum end here as well.
  if (found == lines.end()) return {500, StringView(L"500 Internal Server Error")};
  return found->second;
}

// Prints the enum's value rather than the HTTP code, so kNotFound comes out as 13 and not 404; use
// GetHttpStatusLine where the code is wanted. The cast to int also selects the integer overload,
// which keeps this function from calling itself.
void ToString(HttpStatus status, Allocator<wchar_t>& out) {
  ToString(static_cast<int>(status), out);
}

}  // namespace quor
