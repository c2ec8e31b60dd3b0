// Opening of iconv conversion descriptors, shared by the per-thread descriptor cache and its tests.
#pragma once

#include <iconv.h>

#include "core/text/encoding.h"

namespace quor::detail {

// Opens the descriptor converting `from` into `to`, with the calling thread switched to the "C"
// locale meanwhile. Names iconv does not know throw UnsupportedEncodingException naming `type`;
// any other failure throws quor::Exception with the system's reason. The thread's locale is
// restored either way.
iconv_t OpenIconvDescriptor(const char* to, const char* from, Encoding::Type type);

// Descriptors the calling thread has opened so far (they close when the thread ends).
int OpenIconvDescriptorCount() noexcept;

}  // namespace quor::detail
