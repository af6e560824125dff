// SPDX-License-Identifier: BSD-3-Clause
// What korvane-avr checks of a firmware file before the simulator reads it.
// The simulator's reader trusts the file: a section or symbol name outside
// its string table, a symbol table of entries of no size, a section that
// lies beyond the end of the file, make it crash. So every header, section,
// string and symbol it reads is looked at first.
#pragma once

#include <cstdint>
#include <string>

struct AvrChipSizes {
    uint32_t flash;    // bytes of program memory
    uint32_t eeprom;   // bytes of EEPROM
};

// 0 when `path` is an ELF file of AVR firmware that the simulator can read
// safely and that fits `chip`; otherwise -1 with the reason in *why, a
// sentence naming the file ("cannot open PATH: ...", "PATH is damaged: ...").
int avr_elf_check(const std::string &path, const AvrChipSizes &chip, std::string *why);
