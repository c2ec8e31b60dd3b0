// The maker's web addresses that the window opens and that its default links are built on.
#pragma once

namespace quor::shared::setup::web::installer {

// The main site; help pages and the licence live under it. No trailing "/".
inline constexpr wchar_t kMainSite[] = L"https://zemo.example";
// The main web domain: an update prefix is put into the host of addresses on it.
inline constexpr wchar_t kMainDomain[] = L"zemo.example";
inline constexpr wchar_t kCompanySite[] = L"https://company.zemo.example";
// The update server's root, with its "/".
inline constexpr wchar_t kUpdateServer[] = L"https://update.zemo.example/";
// The home page of the product line's regional site, with its "/".
inline constexpr char kRegionalSite[] = "https://kavro.example/";
// The consumer site's home page, without a trailing "/".
inline constexpr char kConsumerSite[] = "https://www.zemo.example";
// Help pages, UTF-8, for the message catalogue.
inline constexpr char kHelpSite[] = "https://zemo.example";

}  // namespace quor::shared::setup::web::installer
