#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds the device codec and its examples for an 8-bit AVR (ATmega328P, the
# Arduino Uno's chip) with warnings as errors, and prints their flash and RAM
# sizes: the plain avr-libc example, and the Arduino sketches built against
# the real Arduino core. int is 16 bits there, so this is also the codec's
# 16-bit build. Fails, saying what is missing, when a tool is not installed
# (scripts/setup.sh installs them all).
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"
# avr-gcc finds its own parts through PATH: it needs one even when started
# with an empty environment.
export PATH="${PATH:-/usr/local/bin:/usr/bin:/bin}"

for tool in avr-gcc avr-g++ avr-size avr-nm simavr make cc; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "test-avr: FAILED: $tool not installed (scripts/setup.sh installs gcc-avr, avr-libc, binutils-avr, simavr)"
    exit 1
  fi
done

out=build/avr
rm -rf "$out"
mkdir -p "$out"
mcu=atmega328p
cflags=(-mmcu=$mcu -DF_CPU=16000000UL -Os -std=c99 -Wall -Wextra -Werror -Wpedantic
        -Wconversion -Wsign-conversion -Wshadow -ffunction-sections -fdata-sections
        -Idevice)
ldflags=(-Wl,--gc-sections)

size_of() {
  # text + data in flash, data + bss in RAM (static use only: no stack).
  avr-size --format=berkeley "$1" | awk -v name="$2" 'NR == 2 {
    printf "test-avr: %-48s flash %5d bytes, RAM %4d bytes\n", name, $1 + $2, $2 + $3 }'
}

echo "test-avr: $(avr-gcc --version | head -n 1)"

# The codec alone, both with and without the float helpers.
avr-gcc "${cflags[@]}" -c device/korvane_device.c -o "$out/korvane_device.o"
size_of "$out/korvane_device.o" "korvane_device.o"
avr-gcc "${cflags[@]}" -DKORVANE_DEVICE_NO_FLOAT -c device/korvane_device.c -o "$out/korvane_device_nofloat.o"
size_of "$out/korvane_device_nofloat.o" "korvane_device.o (KORVANE_DEVICE_NO_FLOAT)"
if avr-nm "$out/korvane_device_nofloat.o" | grep -q float; then
  echo "test-avr: FAILED: float helpers left in a KORVANE_DEVICE_NO_FLOAT build"
  exit 1
fi

# The plain-C example, linked for the chip.
avr-gcc "${cflags[@]}" device/examples/avr_uart/avr_uart.c device/korvane_device.c \
  "${ldflags[@]}" -o "$out/avr_uart.elf"
size_of "$out/avr_uart.elf" "examples/avr_uart (linked)"
# An integer-only device must not pull in the floating-point library.
if avr-nm "$out/avr_uart.elf" | grep -Eq '__(add|sub|mul|div)sf3|__fix|__float'; then
  echo "test-avr: FAILED: the integer-only example links floating-point routines"
  exit 1
fi

# The smallest decoder a firmware short of RAM would build.
avr-gcc "${cflags[@]}" -DKORVANE_PAYLOAD_LIMIT=8 device/examples/avr_uart/avr_uart.c \
  device/korvane_device.c "${ldflags[@]}" -o "$out/avr_uart_small.elf"
size_of "$out/avr_uart_small.elf" "examples/avr_uart, KORVANE_PAYLOAD_LIMIT=8"

# The Arduino sketches, built for the Uno against the real Arduino core with
# arduino-mk, the sketch's own files with warnings as errors.
for sketch in arduino_transform arduino_echo; do
  if ! scripts/build-sketch.sh "device/examples/$sketch" "$out/$sketch.elf"; then
    echo "test-avr: FAILED: examples/$sketch does not build for the Arduino Uno"
    exit 1
  fi
  size_of "$out/$sketch.elf" "examples/$sketch (Arduino core, Uno)"
done
# With another framing from LINE_CONFIG: even parity.
if ! scripts/build-sketch.sh device/examples/arduino_transform "$out/arduino_transform_8E1.elf" 115200 SERIAL_8E1; then
  echo "test-avr: FAILED: examples/arduino_transform does not build for SERIAL_8E1"
  exit 1
fi
size_of "$out/arduino_transform_8E1.elf" "examples/arduino_transform (SERIAL_8E1)"

# The codec's transcript (tests/device/selftest.c) from the host build and
# from the AVR build run in a simulated ATmega328P must be the same: the
# host build is checked against the library by the GoogleTest suites, so the
# AVR build is too, with its 16-bit int.
selftest=(tests/device/selftest.c device/korvane_device.c -Idevice -Itests/device)
cc -std=c99 -Wall -Wextra -Werror -Wpedantic -Wconversion -Wsign-conversion \
  "${selftest[@]}" tests/device/selftest_host.c -o "$out/selftest_host"
"$out/selftest_host" > "$out/selftest_host.txt"
avr-gcc "${cflags[@]}" "${selftest[@]}" tests/device/selftest_avr.c "${ldflags[@]}" \
  -o "$out/selftest_avr.elf"
size_of "$out/selftest_avr.elf" "selftest (linked)"
# The simulator prints each line the UART sends on standard error, coloured
# and with the line end shown as ".".
if ! timeout 300 simavr -m $mcu -f 16000000 "$out/selftest_avr.elf" 2>"$out/selftest_avr.raw" >/dev/null; then
  echo "test-avr: FAILED: the simulator did not finish the selftest"
  exit 1
fi
sed -e 's/\x1b\[[0-9;]*m//g' -e 's/\.$//' -e '/^$/d' "$out/selftest_avr.raw" > "$out/selftest_avr.txt"
if ! diff -u "$out/selftest_host.txt" "$out/selftest_avr.txt"; then
  echo "test-avr: FAILED: the AVR build of the codec differs from the host build"
  exit 1
fi
echo "test-avr: selftest on a simulated $mcu: $(tail -n 1 "$out/selftest_avr.txt"), same transcript as the host ($(wc -l < "$out/selftest_avr.txt") lines)"
echo "test-avr: passed"
