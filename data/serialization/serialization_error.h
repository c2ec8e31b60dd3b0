// The error of a value that its field's format cannot take in the serialised text.
#pragma once

#include <string>

#include "core/text/string_view.h"
#include "data/records/field_type.h"

namespace quor {
class DateTime;
}

namespace quor::rpc::detail {

// Fills the "%1%".."%3%" template with the date-time's ISO text, the field type's number and the
// field's name, and throws quor::Exception with the code, that text behind the thread's action
// context as details and the translated internal-error text as message. Logs nothing: the
// caller decides whether the failure is worth a record.
[[noreturn]] void ThrowSerializationError(int code, StringView message_template,
                                          const DateTime& value, FieldType type,
                                          const std::wstring& field_name);

}  // namespace quor::rpc::detail
