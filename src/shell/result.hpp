// Errors as values for the shell's operations, on the project's Expected:
//
//   Result<int> r = 3;            Result<int> e = Error{"no such window"};
//   if (!r) use(r.error());       else use(*r);
//   Status s = ok();              Status f = Error{"text"};
#pragma once
#include "util/expected.hpp"

namespace quendaro {

using Error = Unexpected;
template <class T>
using Result = Expected<T>;
using Status = Expected<void>;

inline Status ok() { return {}; }

}  // namespace quendaro
