/*
 * Wraps FromString, so that an int parsed through long reports overflow as DeStringifyError too.
 */
#include "data/records/strict_conversions.h"

namespace quor {

long DeStringifyInt64(const std::wstring& text) { return FromString<long>(text); }

unsigned long DeStringifyUInt64(const std::wstring& text) {
  return FromString<unsigned long>(text);
}

double DeStringifyDouble(const std::wstring& text) { return FromString<double>(text); }

int DeStringifyInt32(const std::wstring& text) {
  try {
    return CheckedIntCast(FromString<long>(text));
  } catch (const DeStringifyError&) {
    // Caught first so that the parse's own error passes on unchanged, not rewrapped.
    throw;
  } catch (const Exception& error) {
    detail::RethrowAsDeStringifyError(error);
  }
}

}  // namespace quor
