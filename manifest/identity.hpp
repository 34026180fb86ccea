// The program's identity as plain constants, for the parts that must know it
// without building the whole manifest (the launcher).
#pragma once

namespace quendaro {

inline constexpr const char* kProductName = "Quendaro";
inline constexpr const char* kAppIdentifier = "org.quendaro.Quendaro";

}  // namespace quendaro
