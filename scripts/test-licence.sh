#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Every source file of the project says its licence in its first lines, so
# that a file copied on its own (the device codec into a firmware, most of
# all) still carries it. Prints "licence: N passed, N failed".
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

# The project's files: git's list where git can give it, else every file
# but the builds' and git's own (a machine that has the checkout but not git).
project_files() {
  if command -v git >/dev/null 2>&1 && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z
  else
    find . \( -path ./build -o -path ./.git \) -prune -o -type f -printf '%P\0'
  fi
}
tag="SPDX-License-Identifier: BSD-3-Clause"
while IFS= read -r -d '' file; do
  case "$file" in
    *.c | *.h | *.cpp | *.ino | *.sci | *.sce | *.tst | *.start | *.quit | *.sh | *.py | *.cmake | \
      */CMakeLists.txt | CMakeLists.txt | *.def | *.xml | *.svg | .ci/run) ;;
    *) continue ;;
  esac
  if head -n 3 "$file" | grep -qF "$tag"; then
    result "$file" 0
  else
    result "$file" 1
    echo "licence: FAILED: $file has no \"$tag\" line at its top"
  fi
done < <(project_files)
summary licence
