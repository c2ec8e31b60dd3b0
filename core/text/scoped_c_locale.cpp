// The thread-locale switch used around C library calls that depend on the locale.
#include "core/text/scoped_c_locale.h"

#include <string>

#include "core/text/exception.h"

namespace quor {

ScopedCLocale::ScopedCLocale(const char* name) {
  created_ = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
  if (created_ == static_cast<locale_t>(nullptr)) {
    throw Exception(L"newlocale failed: " + LastErrorText());
  }
  previous_ = uselocale(created_);
}

ScopedCLocale::~ScopedCLocale() {
  uselocale(previous_);
  freelocale(created_);
}

}  // namespace quor
