// Serialisation errors: raised in the caller's action context, without a log record.
#include "data/serialization/serialization_error.h"

#include "core/text/error_context.h"
#include "core/text/exception.h"
#include "core/text/format.h"
#include "core/text/internal_error_core.h"
#include "core/text/translate.h"
#include "core/values/date_time.h"

namespace quor::rpc::detail {

// Renders the date-time as ISO text, fills the template with it, the type and the field name, and
// throws the result, passed through DescribeActions, as the exception's details. Format gets a
// copy of the ISO text, not a view of the local buffer.
void ThrowSerializationError(int code, StringView message_template, const DateTime& value,
                             FieldType type, const std::wstring& field_name) {
  wchar_t iso[100];
  const StringView iso_text = value.ToIsoString(iso, 100);
  std::wstring details = DescribeActions(
      Format(message_template, std::wstring(iso_text.data(), iso_text.size()), type, field_name));
  throw Exception(code, std::move(details), lang::Translate(kInternalErrorMessage));
}

}  // namespace quor::rpc::detail
