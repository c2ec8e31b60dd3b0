// The proxy menu: the error text's "proxy" link asks for it, and it opens beside the link with
// the three modes (system settings, no proxy, a proxy server) and, for a proxy server, its
// address, port, HTTP or SOCKS5 and optional credentials. It only reads the model and posts the
// user's choices; the window controller applies and stores them. The four texts live in the
// view's proxy buffers, taken over from the stored choice at the first opening of a run; the
// password is shown as bullets and never copied out. Drawn after the other popups, every frame.
//   pages::DrawProxyMenu(context);
#pragma once

#include <string_view>

#include "installer/pages/page_context.h"

namespace quor::shared::setup::web::installer::pages {

void DrawProxyMenu(const PageContext& context);

// The menu's top-left corner for the model's anchor (the link's cursor): (160, 46) from it,
// clamped into the window by the popup frame.
ImVec2 ProxyMenuPosition(std::pair<float, float> anchor);

// The server field's characters: ASCII letters, digits, "-" and ".", and "[", ":" and "]" for an
// IPv6 address in brackets; the port's: digits.
bool IsServerCharacter(ImWchar c);
bool IsPortCharacter(ImWchar c);

// Copies the stored text into the proxy buffer of that field, cut at the buffer's capacity on a
// whole UTF-8 character (with a WARNING naming the field, never the text). Nothing is copied or
// logged when the buffer already holds what the copy would write.
void TakeProxyText(PageFields& fields, int index, std::string_view text);

}  // namespace quor::shared::setup::web::installer::pages
