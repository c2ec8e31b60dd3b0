/*
 * Forwards to ToUtf8 here, so the test header needn't include core/text/encoding.h itself.
 */
#include "data/serialization/tests/writer_test_support.h"

#include "core/text/encoding.h"

namespace quor::testing_support {

std::string Utf8(const std::wstring& text) { return ToUtf8(text); }

}  // namespace quor::testing_support
