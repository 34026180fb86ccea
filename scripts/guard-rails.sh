#!/usr/bin/env bash
# The checks CI runs after `make test` (which CI builds with warnings as
# errors): the C++ formatting, a clang build with warnings as errors, the unit
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, the X11 and
# capture integration tests and the history and enrich unit tests (the store's
# concurrent writers, the recognition threads) under ThreadSanitizer, and the
# web interface's lint, format and type checks. Each extra build has its own
# folder, so the ordinary build is left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}

echo "== C++ formatting (.clang-format)"
find src tests bench manifest -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.c' -o -name '*.h' \) -print0 |
  xargs -0 clang-format --dry-run --Werror

# The other builds use g++; clang warns about other things (mismatched tags).
echo "== the whole tree built with clang, warnings as errors"
CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja -DQUENDARO_WERROR=ON >/dev/null
cmake --build build-clang -j "$jobs"

echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUENDARO_SANITIZE=address,undefined >/dev/null
cmake --build build-asan -j "$jobs" --target unit_tests
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   LSAN_OPTIONS="suppressions=$PWD/../tests/support/lsan.supp" \
   ctest -L unit -j "$jobs" --output-on-failure)

echo "== X11 and capture integration tests, history and enrich unit tests under ThreadSanitizer"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUENDARO_SANITIZE=thread >/dev/null
cmake --build build-tsan -j "$jobs" --target integration_x11_tests integration_capture_tests \
  unit_history_tests unit_enrich_tests
# Left out: a count of threads (the sanitizer runs one of its own) and the
# 200 MB text, which takes minutes under the sanitizer and has no threads of
# interest beyond those of the other cases.
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
   ctest -L desktop -R '^integration\.(x11|capture)\.' \
     -E '\.(ChangeCounter\.FirstCallsStartExactlyOneWatcherAndSkipTheCurrentOwner|CaptureLoopTest\.HugeTextIsStoredWhole)$' \
     -j "$jobs" --output-on-failure)
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
   ctest -L unit -R '^unit\.(history|enrich)\.' -j "$jobs" --output-on-failure)

echo "== web interface: lint, format, types"
(cd ui && npm run --silent lint && npm run --silent format:check && npm run --silent typecheck)
