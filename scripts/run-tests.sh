#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs the whole test suite.
# The tests put themselves into private network namespaces, so they run as root.
# ZEL_SANITIZE=1 builds and tests with AddressSanitizer and UBSan (folder build-asan).
# ZEL_TSAN=1 builds and tests with ThreadSanitizer (folder build-tsan).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  echo "The tests create network namespaces and must run as root (sudo $0)." >&2
  exit 2
fi
scripts/install-deps.sh
scripts/check-layers.sh
scripts/test-check-layers.sh
extra=(-DZEL_BUILD_TESTS=ON)
jobs="$(nproc)"
if [ "${ZEL_SANITIZE:-0}" = "1" ]; then
  export BUILD_DIR="${BUILD_DIR:-build-asan}"
  extra+=(-DZEL_SANITIZE=ON)
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
elif [ "${ZEL_TSAN:-0}" = "1" ]; then
  export BUILD_DIR="${BUILD_DIR:-build-tsan}"
  extra+=(-DZEL_TSAN=ON)
  # The system's Qt is not built for the detector and is ignored (tests/tsan.supp). A report
  # ends its process with code 66, which fails the test; the test programs also fail on a
  # report from a program they started. The peer programs of the discovery tests are forked
  # from a test program that already runs threads.
  export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp die_after_fork=0 ${TSAN_OPTIONS:-}"
  # Everything runs 5 to 15 times slower; half as many tests at once keep the library's
  # one-second reads within their time on a loaded machine.
  jobs=$(((jobs + 1) / 2))
fi
scripts/build.sh "${extra[@]}"
(cd "${BUILD_DIR:-build}" && ctest -j "$jobs" --output-on-failure --timeout 900)
# The window tests once more on a real X server with a window manager, where windows get
# frames, placement and focus as on a desktop. One at a time: they share the one desktop.
# (The sanitizer builds run them offscreen only.)
if [ "${ZEL_SANITIZE:-0}" != "1" ] && [ "${ZEL_TSAN:-0}" != "1" ]; then
  scripts/on-desktop.sh ctest --test-dir "${BUILD_DIR:-build}" -L gui --output-on-failure --timeout 900
fi
# A user's first optimised build of the deliverables must build warning-clean too, and so
# must the fuzz build: everything once more under clang, whose warnings differ from gcc's.
# The rights-file fuzzer then runs briefly over seeds the store writes itself (longer runs
# by hand, see tests/fuzz/CMakeLists.txt).
if [ "${ZEL_SANITIZE:-0}" != "1" ] && [ "${ZEL_TSAN:-0}" != "1" ]; then
  BUILD_DIR=build-release scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DZEL_BUILD_TESTS=OFF
  BUILD_DIR=build-fuzz scripts/build.sh -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DZEL_FUZZ=ON -DZEL_BUILD_TESTS=OFF
  rm -rf build-fuzz/seeds build-fuzz/corpus
  mkdir -p build-fuzz/seeds build-fuzz/corpus
  build-fuzz/bin/acl_seed_corpus build-fuzz/seeds
  if ! build-fuzz/bin/acl_load_fuzzer -runs=30000 -seed=1 -artifact_prefix=build-fuzz/ \
      build-fuzz/corpus build-fuzz/seeds > build-fuzz/fuzz.log 2>&1; then
    cat build-fuzz/fuzz.log
    exit 1
  fi
  tail -n 1 build-fuzz/fuzz.log
fi
