// The self-join error.
#include "blcore/loops/detail/join_itself.h"

#include <system_error>

namespace quor::blcore::detail {

namespace {
// Builds and throws the std::system_error that a stop reports when it runs on the very worker it
// would join.
constexpr char kJoinItselfText[] = "boost thread: trying joining itself";
}  // namespace

void ThrowJoinItself() {
  throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                          kJoinItselfText);
}

}  // namespace quor::blcore::detail
