// Switches the calling thread (only it) to a named C library locale for the lifetime of a scope.
#pragma once

#include <locale.h>

namespace quor {

// Makes the named locale the calling thread's locale; the destructor restores the previous one.
// Throws quor::Exception "newlocale failed: <reason>" when the locale cannot be created.
//   { ScopedCLocale c_locale("C");  iconv_open(...); }  // the thread's locale is back here
class ScopedCLocale {
 public:
  explicit ScopedCLocale(const char* name);
  ScopedCLocale(const ScopedCLocale&) = delete;
  ScopedCLocale& operator=(const ScopedCLocale&) = delete;
  ~ScopedCLocale();

 private:
  locale_t created_;
  locale_t previous_;
};

}  // namespace quor
