#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds an Arduino sketch folder for the Arduino Uno with the Arduino AVR
# core and arduino-mk (Debian's arduino-core-avr and arduino-mk), with the
# device codec (device/korvane_device.c and .h) beside the sketch.
#
#   scripts/build-sketch.sh SKETCH_FOLDER OUTPUT.elf [LINE_BAUD [LINE_CONFIG]]
#   scripts/build-sketch.sh --check     only checks that all it needs is there
#
# The sketch's own files and the codec are compiled with warnings as errors;
# the core is compiled as the Arduino IDE compiles it. LINE_BAUD, when given,
# is defined for the sketch (the examples take their line speed from it),
# and LINE_CONFIG too (the Arduino core's SERIAL_8E1 and the like: the
# examples' data bits, parity and stop bits).
# Fails, saying what is missing, when a tool or the core is not installed
# (scripts/setup.sh installs them).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
# make and arduino-mk run programs by name: they need a PATH even when
# started with an empty environment.
export PATH="${PATH:-/usr/local/bin:/usr/bin:/bin}"

check_only=0
if [ $# -eq 1 ] && [ "$1" = "--check" ]; then
  check_only=1
elif [ $# -lt 2 ] || [ $# -gt 4 ]; then
  echo "usage: build-sketch.sh SKETCH_FOLDER OUTPUT.elf [LINE_BAUD [LINE_CONFIG]]" >&2
  exit 2
fi

missing() {
  echo "build-sketch: $1 not found (scripts/setup.sh installs $2)" >&2
  exit 1
}
command -v make >/dev/null 2>&1 || missing "make" "make"
command -v avr-gcc >/dev/null 2>&1 || missing "avr-gcc" "gcc-avr and avr-libc"
# The Arduino folder and arduino-mk's makefile: where Debian puts them, or
# where ARDUINO_DIR and ARDMK_DIR say.
arduino_dir=${ARDUINO_DIR:-}
if [ -z "$arduino_dir" ]; then
  for d in /usr/share/arduino /usr/local/share/arduino; do
    if [ -f "$d/hardware/arduino/avr/cores/arduino/Arduino.h" ]; then arduino_dir=$d; break; fi
  done
fi
[ -n "$arduino_dir" ] && [ -f "$arduino_dir/hardware/arduino/avr/cores/arduino/Arduino.h" ] ||
  missing "the Arduino AVR core (hardware/arduino/avr/cores/arduino)" "arduino-core-avr"
ardmk_dir=${ARDMK_DIR:-}
if [ -z "$ardmk_dir" ]; then
  for d in /usr/share/arduino /usr/share/arduino-mk /usr/local/share/arduino-mk; do
    if [ -f "$d/Arduino.mk" ]; then ardmk_dir=$d; break; fi
  done
fi
[ -n "$ardmk_dir" ] && [ -f "$ardmk_dir/Arduino.mk" ] || missing "arduino-mk's Arduino.mk" "arduino-mk"
[ $check_only -eq 1 ] && exit 0

sketch=$(cd "$1" && pwd)
output=$2
baud=${3:-}
config=${4:-}
if [ -n "$config" ] && ! [[ $config =~ ^SERIAL_[5-8][NEO][12]$ ]]; then
  echo "build-sketch: LINE_CONFIG is one of the Arduino core's SERIAL_8N1 ... SERIAL_5O2, not $config" >&2
  exit 2
fi
name=$(basename "$sketch")

out_dir=$(mkdir -p "$(dirname "$output")" && cd "$(dirname "$output")" && pwd)
stem=$(basename "$output" .elf)
work="$out_dir/$stem.build"
rm -rf "$work"
mkdir -p "$work/$name"
cp "$sketch"/* "$work/$name/"
cp "$repo/device/korvane_device.c" "$repo/device/korvane_device.h" "$work/$name/"

strict="-Wall -Wextra -Werror"
defines=""
[ -n "$baud" ] && defines="-DLINE_BAUD=$baud"
[ -n "$config" ] && defines="$defines -DLINE_CONFIG=$config"
# The core's WString.cpp needs DECIMAL_DIG, which older avr-gcc's <float.h>
# (Debian 12's) leaves out in C++.
if ! printf '#include <float.h>\nint d = DECIMAL_DIG;\n' |
     avr-g++ -mmcu=atmega328p -std=gnu++11 -x c++ -fsyntax-only - >/dev/null 2>&1; then
  defines="$defines -DDECIMAL_DIG=__DECIMAL_DIG__"
fi
cat > "$work/$name/Makefile" <<MAKE
ARDUINO_DIR = $arduino_dir
ARDMK_DIR = $ardmk_dir
AVR_TOOLS_DIR = /usr
BOARD_TAG = uno
ARCHITECTURE = avr
TARGET = $name
# Debian 13's avr-size knows --format=avr but no longer -C.
SIZEFLAGS = --mcu=\$(MCU)
OBJDIR = $work/obj
CPPFLAGS += $defines
include \$(ARDMK_DIR)/Arduino.mk
# The sketch's own files, not the core's.
\$(OBJDIR)/$name.ino.o \$(OBJDIR)/korvane_device.c.o: CPPFLAGS += $strict
MAKE
if ! make -C "$work/$name" >"$work/build.log" 2>&1; then
  grep -E 'error|warning|\*\*\*' "$work/build.log" >&2 || tail -n 30 "$work/build.log" >&2
  echo "build-sketch: building $name failed (whole log: $work/build.log)" >&2
  exit 1
fi
cp "$work/obj/$name.elf" "$output"
