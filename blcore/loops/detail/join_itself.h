// The error of a worker that would join itself, in Boost.Thread's own words, which callers know
// it by: std::system_error "boost thread: trying joining itself" with the resource-deadlock code.
#pragma once

namespace quor::blcore::detail {

[[noreturn]] void ThrowJoinItself();

}  // namespace quor::blcore::detail
