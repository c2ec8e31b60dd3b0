/*
 * Decodes raw bytes into wide text for log lines; an address is decoded the same way first, and
 * the masking then works on the wide text.
 */
#include "installer/stages/log_text.h"

#include "core/config/mask_secrets.h"
#include "core/text/encoding.h"

namespace quor::shared::setup::web {

std::wstring DecodeLossy(std::string_view bytes) {
  return DecodeToString<Encoding::Utf8>(BinaryStringView(bytes.data(), bytes.size()),
                                        detail::BaseReplacePolicy<wchar_t>(L'?'));
}

std::wstring ShownAddress(std::string_view address) {
  return MaskSecretText({}, DecodeLossy(address));
}

}  // namespace quor::shared::setup::web
