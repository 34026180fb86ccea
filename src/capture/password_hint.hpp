#pragma once
#include <chrono>

namespace quendaro {

inline constexpr std::chrono::milliseconds kPasswordHintDeadline{200};

// True when the current owner of CLIPBOARD lists x-kde-passwordManagerHint
// among its targets. Uses a connection of its own; an owner that does not
// answer within the deadline counts as offering no hint.
bool offers_password_hint();

}  // namespace quendaro
