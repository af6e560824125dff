# SPDX-License-Identifier: BSD-3-Clause
# Shared by the scripts, which source it first:
#   . "$(dirname "$0")/lib/common.sh"
# It moves to the checkout's root and gives: a UTF-8 locale, the builds of
# the CMake presets, and the count of a suite's checks with the line that
# sums it up, "NAME: N passed, N failed".

korvane_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$korvane_root" || exit 1

# Scilab needs a UTF-8 locale: without one (no LANG, as under cron or
# env -i) it says "Localization issue" and its test_run fails every test.
# C.UTF-8 is in every Debian's C library, and keeps Scilab's words in
# English, as the checks read them.
use_utf8_locale() {
  export LANG=C.UTF-8 LC_ALL=C.UTF-8
}

# Jobs of a build: KORVANE_JOBS, or one per processor.
build_jobs() {
  echo "${KORVANE_JOBS:-$(nproc)}"
}

# The build folder of a preset.
build_dir() {
  echo "$korvane_root/build/$1"
}

# build PRESET [TARGET...]: configures the preset, quietly, and builds it,
# or only the targets named.
build() {
  local preset=$1
  shift
  local targets=()
  [ $# -eq 0 ] || targets=(--target "$@")
  cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$(build_jobs)" "${targets[@]}"
}

# The suite's checks: result NAME STATUS counts NAME as passed when STATUS
# is 0, as failed otherwise.
passed=0
failed=0
passed_names=()
failed_names=()
result() {
  if [ "$2" -eq 0 ]; then
    passed=$((passed + 1))
    passed_names+=("$1")
  else
    failed=$((failed + 1))
    failed_names+=("$1")
  fi
}

# summary [NAME]: prints "NAME: N passed, N failed" ("N passed, N failed"
# with no name) and succeeds only when none failed; a suite's last command.
summary() {
  echo "${1:+$1: }$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
