#!/usr/bin/env bash
# Installs what the build, the tests and the demo need on a Debian 12 machine,
# skipping what is already there. Run as root, or as a user with sudo.
set -euo pipefail

packages=(
  # build
  cmake make g++ pkg-config
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev libboost-dev clang libclang-rt-14-dev
  # the host: Scicos headers, the engine, headless graphics for the demo
  scilab-include scilab-cli scilab scilab-full-bin xvfb xauth
  # Scilab's own help pages: without them help() and Xcos's Block Help refuse every page
  scilab-doc
  # Windows build, run under Wine
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
  # the device codec on an 8-bit microcontroller
  gcc-avr avr-libc binutils-avr simavr
  # tools the tests use
  python3 procps util-linux
  # the toolbox's archives, and the Xcos check's window list and screenshot
  zip unzip x11-utils imagemagick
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
  as_root=(sudo -E)
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q </dev/null
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
