#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Every source file of the project says its licence in its first lines, so
# that a file copied on its own (the device codec into a firmware, most of
# all) still carries it. Prints "licence: N passed, N failed".
set -euo pipefail
cd "$(dirname "$0")/.."

if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "licence: FAILED: not a git checkout, so the project's files cannot be listed"
  exit 1
fi
tag="SPDX-License-Identifier: BSD-3-Clause"
passed=0
failed=0
while IFS= read -r -d '' file; do
  case "$file" in
    *.c | *.h | *.cpp | *.ino | *.sci | *.sce | *.tst | *.start | *.quit | *.sh | *.py | *.cmake | \
      */CMakeLists.txt | CMakeLists.txt | *.def | *.xml | *.svg | .ci/run) ;;
    *) continue ;;
  esac
  if head -n 3 "$file" | grep -qF "$tag"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "licence: FAILED: $file has no \"$tag\" line at its top"
  fi
done < <(git ls-files -z)
echo "licence: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
