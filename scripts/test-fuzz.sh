#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The fuzz part of the test command: each fuzz target briefly on its seed
# corpus (scripts/fuzz.sh --short, which says more).
#
#   scripts/test-fuzz.sh [seconds per target, default 20]
exec "$(dirname "$0")/fuzz.sh" --short "$@"
