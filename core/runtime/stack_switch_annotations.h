// Tells AddressSanitizer about a switch between stacks (coroutines and fibers on Boost.Context),
// so it does not report the other stack's frames as overflows; nothing in other builds.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define QUOR_ANNOTATE_FIBERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUOR_ANNOTATE_FIBERS 1
#endif
#endif

#if defined(QUOR_ANNOTATE_FIBERS)
#include <sanitizer/common_interface_defs.h>
#endif

namespace quor::stack_switch {

inline void StartSwitch([[maybe_unused]] void** fake_stack, [[maybe_unused]] const void* bottom,
                        [[maybe_unused]] std::size_t size) noexcept {
#if defined(QUOR_ANNOTATE_FIBERS)
  __sanitizer_start_switch_fiber(fake_stack, bottom, size);
#endif
}

inline void FinishSwitch([[maybe_unused]] void* fake_stack, [[maybe_unused]] const void** from_bottom,
                         [[maybe_unused]] std::size_t* from_size) noexcept {
#if defined(QUOR_ANNOTATE_FIBERS)
  __sanitizer_finish_switch_fiber(fake_stack, from_bottom, from_size);
#endif
}

}  // namespace quor::stack_switch
