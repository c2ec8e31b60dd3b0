// Whether the process acts with administrator rights: the choice between re-launching through
// pkexec, running programs as the desktop user and acting directly.
#pragma once

namespace quor::appcore {

// True when the effective user id is 0.
bool IsRoot() noexcept;

}  // namespace quor::appcore
