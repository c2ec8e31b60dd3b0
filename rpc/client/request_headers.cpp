// Request header completion of remote calls.
#include "rpc/client/request_headers.h"

#include <optional>

#include "core/config/config.h"
#include "core/log/log_context.h"
#include "core/runtime/locale_providers.h"
#include "core/runtime/session.h"
#include "core/text/encoding.h"
#include "core/text/format.h"
#include "core/text/url_encoding.h"
#include "core/text/uuid.h"
#include "core/values/base64.h"

namespace quor::rpc {

namespace {

// Completes the headers of an outgoing request so that it carries on the identity, tracing and
// client details of the inbound call. FillRequestHeaders makes one pass over inbound headers,
// numbered context values, configuration and fresh UUIDs; the helpers before it work out the
// method name, the call path mark and the guest key. BaseRemoteFuncCaller::WriteRequest calls it
// last, once the body size is known, and the credentials check in Call then sees what was added
// here.
bool NonEmpty(const wchar_t* text) { return text != nullptr && *text != 0; }

// The method name as sent: unchanged when plain ASCII; otherwise (non-ASCII, or a control
// character the headers pack would refuse) Base64 of its UTF-8 form.
std::wstring OriginalMethodName(const std::wstring& method) {
  bool plain = true;
  for (const wchar_t c : method) {
    if (c >= 128 || c < 0x20 || c == 0x7F) {
      plain = false;
      break;
    }
  }
  if (plain) return method;
  // L"Файл.Прочитать" has 13 Cyrillic letters and a dot, so 27 bytes in UTF-8 and 36 characters in
  // Base64.
  const std::string utf8 = ToUtf8(method);
  return Base64::Encode(BinaryStringView(utf8.data(), utf8.size()), false);
}

// "*" marks a call of the service pool, decided by the first of the context values 37, 51, 15
// that exists; nothing when none exists.
std::optional<std::wstring> CallPathMark() {
  // The first value that exists decides alone: if 37 is "0", the result is an empty mark, and 51
  // and 15 are not consulted.
  if (const wchar_t* value = GetContextValue(37)) {
    return std::wstring(value) == L"1" ? L"*" : L"";
  }
  if (const wchar_t* value = GetContextValue(51)) {
    return std::wstring(value) == L"low" ? L"*" : L"";
  }
  if (const wchar_t* value = GetContextValue(15)) {
    const std::wstring text(value);
    return text.size() >= 5 && text.find(L"srv=1") != std::wstring::npos ? L"*" : L"";
  }
  return std::nullopt;
}

std::optional<std::wstring> CustomGuest(const HttpHeadersPack& inbound) {
  // The plain cookie wins over the inbound header, and the cookie of the cloud comes last. A cloud
  // id of "12345678" leads to the cookie "s3InvKey-1234"; an id shorter than four characters is
  // used whole.
  if (std::optional<std::wstring> cookie = Session::GetCookie(L"s3InvKey")) return cookie;
  if (const std::optional<StringView> value = inbound.Find(L"X-CustomGuest")) return value->str();
  const std::wstring cloud = Config::Instance().GetStringOrEmpty(L"__quor__cloud_id");
  if (!cloud.empty()) return Session::GetCookie(L"s3InvKey-" + cloud.substr(0, 4));
  return std::nullopt;
}

}  // namespace

void FillRequestHeaders(HttpHeadersPack& headers, const std::wstring& method,
                        std::int64_t body_size) {
  const HttpHeadersPack& inbound = Session::Headers();
  Config& config = Config::Instance();
  // Absent: not among the headers the request held before filling began.
  const std::size_t held = headers.Count();
  // Only the headers present on entry are searched. With 3 at the start, a fourth added below does
  // not count as present, so the answer for a name stays the same throughout the pass.
  auto absent = [&](const wchar_t* name) { return !headers.Contains(name, held); };
  auto copy_inbound = [&](const wchar_t* name) {
    const std::optional<StringView> value = inbound.Find(name);
    if (value && absent(name)) headers.Add(name, *value);
  };

  // A request that already names X-CloudDst skips this whole block, so no region, subject,
  // application id, access token, call path or guest key is added to it.
  if (absent(L"X-CloudDst")) {
    if (absent(L"X-Region")) headers.Add(L"X-Region", GetAppCountryCode());
    if (absent(L"X-Subject")) {
      const wchar_t* subject = GetContextValue(44);
      if (NonEmpty(subject)) headers.Add(L"X-Subject", subject);
    }
    // On a test stand X-DisableAPICheck takes the place of the application id; the id is not even
    // looked up.
    if (config.GetBoolOr(L"__quor__test_stand", false)) {
      headers.AddIfAbsent(L"X-DisableAPICheck", L"Yes");
    } else if (const std::optional<std::wstring> app =
                   config.TryGet<std::wstring>(L"__quor__app_id", false)) {
      headers.AddIfAbsent(L"X-CloudAppID", *app);
    }
    // X-QUORAccessToken is among these, and CarriesCredentials looks for it: forwarding it makes
    // Call refuse a sender that is not secure.
    for (const wchar_t* name : {L"X-DEMO", L"X-DBG-MODE", L"X-EXCLUSIVE-ID", L"X-EXTID", L"X-SPID",
                                L"X-RED-BTN", L"X-QUORAccessToken"}) {
      copy_inbound(name);
    }
    const std::wstring group = config.GetStringOrEmpty(L"ИдГруппыСерверов");
    if (!group.empty()) {
      // This server adds its group to the end of the inbound path. With group "A", mark "*" and
      // inbound "[B]" the header becomes "[B][A*]"; an empty mark and no mark both give "[A]".
      const std::optional<std::wstring> mark = CallPathMark();
      const std::wstring suffix =
          mark ? Format(L"[%1%%2%]", group, *mark) : Format(L"[%1%]", group);
      const std::optional<StringView> inbound_path = inbound.Find(L"X-CallPath");
      headers.AddIfAbsent(L"X-CallPath",
                          inbound_path ? inbound_path->str() + suffix : suffix);
    }
    const std::optional<StringView> guest = inbound.Find(L"X-Guest");
    if (guest) headers.Add(L"X-Guest", *guest);
    copy_inbound(L"X-CustomCtx");
    // The guest key is looked up only for an inbound call that has X-Guest.
    if (guest) {
      if (const std::optional<std::wstring> key = CustomGuest(inbound)) {
        headers.Add(L"X-CustomGuest", *key);
      }
    }
    copy_inbound(L"X-HISTORY-REF");
  }
  if (absent(L"X-OriginalMethodName")) {
    headers.Add(L"X-OriginalMethodName", OriginalMethodName(method));
  }
  if (absent(L"X-Ip-Orig")) {
    const wchar_t* address = GetContextValue(20);
    if (NonEmpty(address)) headers.Add(L"X-Ip-Orig", address);
  }
  if (absent(L"X-Forwarded-For")) {
    const wchar_t* forwarded = GetContextValue(3);
    if (NonEmpty(forwarded)) headers.Add(L"X-Forwarded-For", forwarded);
  }
  if (absent(L"Accept-Language")) headers.Add(L"Accept-Language", GetAppLanguage());
  // This id is taken over from the context when it has one, while X-RequestUUID below is new for
  // each request unless already set.
  if (absent(L"X-Uniq-ID")) {
    const wchar_t* unique = GetContextValue(68);
    headers.Add(L"X-Uniq-ID", NonEmpty(unique) ? std::wstring(unique) : ToWString(GenerateUuid()));
  }
  if (absent(L"X-RequestUUID")) headers.Add(L"X-RequestUUID", ToWString(GenerateUuid()));
  copy_inbound(L"X-QUORDeviceId");
  copy_inbound(L"X-CloudDevice");
  if (const std::optional<StringView> value = inbound.Find(L"X-LogEntireTask")) {
    headers.Add(L"X-LogEntireTask", *value);
  }
  if (const std::optional<StringView> value = inbound.Find(L"X-Host")) {
    headers.AddIfAbsent(L"X-Host", *value);
  }
  copy_inbound(L"X-Method-Cache-Control");
  // A length the request already holds is kept, even if it differs from body_size.
  headers.AddIfAbsent(L"Content-Length", std::to_wstring(body_size));
  const std::wstring version = config.GetStringOrEmpty(L"ВерсияПродукта.НомерВерсии");
  // Version "1.2" with build "34" gives "1.2-34", without a build "1.2". Without a version the
  // build is not used.
  if (!version.empty()) {
    const std::wstring build = config.GetStringOrEmpty(L"ВерсияПродукта.НомерСборки");
    headers.AddIfAbsent(L"X-Version", build.empty() ? version : version + L"-" + build);
  }
  // X-User-Agent goes first because it holds the agent passed on by an earlier hop; User-Agent
  // describes only the direct caller.
  std::optional<StringView> agent = inbound.Find(L"X-User-Agent");
  if (!agent) agent = inbound.Find(L"User-Agent");
  if (agent) headers.AddIfAbsent(L"X-User-Agent", *agent);
  // A log context made by a log call of its own (no method is being run) names no method.
  const std::shared_ptr<log::ThreadContext>& context = log::CurrentThreadContext();
  if (context && !context->RootMethodName().empty()) {
    // The name may hold non-ASCII letters, so it is sent as URL-encoded UTF-8, unlike the Base64
    // of X-OriginalMethodName.
    const std::string utf8 = ToUtf8(context->RootMethodName());
    headers.AddIfAbsent(L"X-CurrentMethod",
                        UrlEncodeToWString(BinaryStringView(utf8.data(), utf8.size())));
  }
  for (const wchar_t* name : {L"X-Disk", L"X-Disk-Cdn", L"x-zemo-appid", L"x-zemo-appversion",
                              L"x-zemo-cfgid", L"X-S3-Api-Version", L"X-STI"}) {
    copy_inbound(name);
  }
}

}  // namespace quor::rpc
