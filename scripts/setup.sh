#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Installs what the build, the tests and the demo need on a Debian 12 or 13
# machine, skipping what is already there. Run as root, or as a user with
# sudo; works with nothing in the environment but PATH.
set -euo pipefail

packages=(
  # build
  cmake make g++ pkg-config
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev libboost-dev clang
  # the sanitizer and fuzzer runtimes of the distribution's default clang
  # (clang 14 on Debian 12, 19 on Debian 13), whatever its version
  libclang-rt-dev
  # the host: Scicos headers, the engine, headless graphics for the demo
  scilab-include scilab-cli scilab scilab-full-bin xvfb xauth
  # Scilab's own help pages: without them help() and Xcos's Block Help refuse every page
  scilab-doc
  # Debian 13's scilab launcher finds its libraries with dpkg-architecture
  # but does not depend on it
  dpkg-dev
  # Windows build, run under Wine
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
  # the device codec on an 8-bit microcontroller; Arduino sketches built
  # against the real core and run on a simulated board (same names on
  # Debian 12 and 13)
  gcc-avr avr-libc binutils-avr simavr libsimavr-dev arduino-core-avr arduino-mk
  # USB serial adapters described to a mock sysfs and udev, for the tests
  # of the latency timer and of devices by USB identity
  umockdev libumockdev-dev
  # tools the tests use; ser2net: the serial-to-network bridge of the
  # network line's tests and the demo (4.3 on Debian 12, 4.6 on 13)
  python3 procps util-linux ser2net
  # the toolbox's archives, and the Xcos check's window list and screenshot
  zip unzip x11-utils imagemagick xdotool
  # the soak run under memcheck
  valgrind
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "setup: ${missing[*]} missing; run scripts/setup.sh as root, or install sudo" >&2
    exit 1
  fi
  as_root=(sudo -E)
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! "${as_root[@]}" apt-get update -q </dev/null; then
  echo "setup: apt-get update failed; the packages above are not installed" >&2
  exit 1
fi
if ! "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null; then
  echo "setup: apt-get install failed; the build and tests need ${missing[*]}" >&2
  exit 1
fi
