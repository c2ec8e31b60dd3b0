// The transport outcome of an HTTP exchange as a small value: the common error codes have small
// numbers of their own, 200 and most other success codes are kOk, the remaining known codes keep
// their number, and every code not known here is kUnknownCode.
//   HttpStatusFromCode(404) == HttpStatus::kNotFound  // 13
//   GetHttpStatusLine(HttpStatus::kNotFound)          // {404, "404 Not Found"}
//   Format(L"%1%", HttpStatus::kOk) == L"0"
#pragma once

#include <map>
#include <utility>

#include "core/text/allocator.h"
#include "core/text/string_view.h"

namespace quor {

enum class HttpStatus : int {
  kOk = 0,
  kUnknownCode = 6,
  kNotModified = 9,
  kBadRequest = 10,
  kUnauthorized = 11,
  kForbidden = 12,
  kNotFound = 13,
  kMethodNotAllowed = 14,
  kNotAcceptable = 15,
  kProxyAuthenticationRequired = 16,
  kRequestTimeout = 17,
  kConflict = 18,
  kGone = 19,
  kLengthRequired = 20,
  kPreconditionFailed = 21,
  kPayloadTooLarge = 22,
  kUriTooLong = 23,
  kUnsupportedMediaType = 24,
  kRetryWith = 25,
  kInternalServerError = 26,
  kNotImplemented = 27,
  kBadGateway = 28,
  kServiceUnavailable = 29,
  kGatewayTimeout = 30,
  kHttpVersionNotSupported = 31,
  // The codes below keep their HTTP number.
  kCreated = 201,
  kAccepted = 202,
  kNonAuthoritativeInformation = 203,
  kNoContent = 204,
  kResetContent = 205,
  kPartialContent = 206,
  kMultiStatus = 207,
  kAlreadyReported = 208,
  kImUsed = 226,
  kMultipleChoices = 300,
  kMovedPermanently = 301,
  kFound = 302,
  kSeeOther = 303,
  kUseProxy = 305,
  kTemporaryRedirect = 307,
  kPermanentRedirect = 308,
  kPaymentRequired = 402,
  kRangeNotSatisfiable = 416,
  kExpectationFailed = 417,
  kImATeapot = 418,
  kMisdirectedRequest = 421,
  kUnprocessableEntity = 422,
  kLocked = 423,
  kFailedDependency = 424,
  kUnorderedCollection = 425,
  kUpgradeRequired = 426,
  kPreconditionRequired = 428,
  kTooManyRequests = 429,
  kRequestHeaderFieldsTooLarge = 431,
  kLoginTimeOut = 440,
  kNoResponse = 444,
  kBlockedByParentalControls = 450,
  kRedirect = 451,
  kSslCertificateError = 495,
  kSslCertificateRequired = 496,
  kHttpRequestSentToHttpsPort = 497,
  kInvalidToken = 498,
  kClientClosedRequest = 499,
  kVariantAlsoNegotiates = 506,
  kInsufficientStorage = 507,
  kLoopDetected = 508,
  kBandwidthLimitExceeded = 509,
  kNotExtended = 510,
  kNetworkAuthenticationRequired = 511,
  kSiteIsFrozen = 530,
  kNetworkReadTimeoutError = 598,
  kNetworkConnectTimeoutError = 599,
};

// The HTTP code and the status line ("404 Not Found") of a status value.
using HttpStatusLine = std::pair<int, StringView>;

HttpStatus HttpStatusFromCode(int code) noexcept;

// kOk and every value from 201 to 299.
bool IsSuccessStatus(HttpStatus status) noexcept;

// The value's code and line; a value without one gives {500, "500 Internal Server Error"}.
HttpStatusLine GetHttpStatusLine(HttpStatus status);

// Prints the value's number.
void ToString(HttpStatus status, Allocator<wchar_t>& out);

namespace detail {
// Every value that has a status line, made on first use and only read afterwards.
const std::map<HttpStatus, HttpStatusLine>& HttpStatusLines();
}  // namespace detail

}  // namespace quor
