// SPDX-License-Identifier: BSD-3-Clause
#include "avr_elf.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// No AVR firmware comes near this, debugging information included.
constexpr uint64_t kLargestFile = 64u << 20;

constexpr unsigned kMachineAvr = 83;
constexpr uint32_t kElfHeaderSize = 52;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kProgramHeaderSize = 32;
constexpr uint32_t kSymbolSize = 16;
// Section counts from here on mean an index kept elsewhere.
constexpr uint32_t kSectionIndexReserved = 0xff00;

constexpr uint32_t kTypeProgbits = 1;
constexpr uint32_t kTypeSymtab = 2;
constexpr uint32_t kTypeStrtab = 3;
constexpr uint32_t kTypeNobits = 8;

// The records of the simulator's own .mmcu section, and the room its
// reader has for them.
constexpr uint8_t kMmcuName = 1;
constexpr uint8_t kMmcuVcdFilename = 12;
constexpr uint8_t kMmcuVcdTrace = 14;
constexpr uint8_t kMmcuVcdIrq = 16;
constexpr uint32_t kMmcuNameRoom = 64;
constexpr uint32_t kMmcuFilenameRoom = 128;
constexpr uint32_t kMmcuTraceHead = 3;   // mask and address before the trace's name
constexpr uint32_t kMmcuTraceNameRoom = 64;
constexpr int kMmcuTracesMost = 32;

// The whole file in memory. The three header fields are set by check_contents, and section() may
// be used only once the section table they describe is known to lie inside bytes.
struct Elf {
    std::vector<uint8_t> bytes;
    uint32_t shoff = 0, shnum = 0, shstrndx = 0;
};

// Little-endian reads without a bounds check: the caller must have shown that the bytes exist.
// Bytes 34 12 (hex) give 0x1234.
uint32_t u16(const Elf &f, uint64_t at) { return f.bytes[at] | (f.bytes[at + 1] << 8); }
uint32_t u32(const Elf &f, uint64_t at) {
    return f.bytes[at] | (f.bytes[at + 1] << 8) | (f.bytes[at + 2] << 16) | (static_cast<uint32_t>(f.bytes[at + 3]) << 24);
}

// Subtracts instead of adding, so a huge offset or size cannot wrap round. In a file of 100 bytes,
// offset 90 with size 20 fails because only 10 remain.
bool within(const Elf &f, uint64_t offset, uint64_t size) { return offset <= f.bytes.size() && size <= f.bytes.size() - offset; }

struct Section {
    uint32_t name, type, offset, size, link, entsize;
};

// The index must be below shnum. The header's flags, address, info and alignment are passed over,
// and the values stand in the order of Section's members.
Section section(const Elf &f, uint32_t index) {
    const uint64_t at = f.shoff + static_cast<uint64_t>(index) * kSectionHeaderSize;
    return {u32(f, at), u32(f, at + 4), u32(f, at + 16), u32(f, at + 20), u32(f, at + 24), u32(f, at + 36)};
}

int damaged(std::string *why, const std::string &what) {
    *why = "is damaged: " + what;
    return -1;
}

// A string table whose every string ends inside it.
bool string_table(const Elf &f, uint32_t index) {
    if (index == 0 || index >= f.shnum) return false;
    const Section s = section(f, index);
    // The order counts: a size of 0 and a range beyond the file are ruled out before the last byte
    // is read. With a NUL there, a string starting at any offset below the size ends inside the
    // table.
    return s.type == kTypeStrtab && s.size > 0 && within(f, s.offset, s.size) && f.bytes[s.offset + s.size - 1] == 0;
}

// The name's offset must already be below the size of the name table, as check_sections makes
// sure; the table's final NUL then ends the string.
std::string name_of(const Elf &f, const Section &s) {
    const Section names = section(f, f.shstrndx);
    return reinterpret_cast<const char *>(&f.bytes[names.offset + s.name]);
}

int check_symbols(const Elf &f, uint32_t index, const Section &s, std::string *why) {
    const std::string which = "its symbol table (section " + std::to_string(index) + ")";
    if (s.entsize != kSymbolSize || s.size % kSymbolSize != 0) return damaged(why, which + " has entries of another size");
    if (!string_table(f, s.link)) return damaged(why, which + " has no string table of its own");
    const uint32_t names = section(f, s.link).size;
    // Only the first word of each 16-byte entry, the name's offset, is checked. The caller has
    // already found the section inside the file, so entries need no range check of their own.
    for (uint32_t k = 0; k < s.size / kSymbolSize; ++k)
        if (u32(f, s.offset + static_cast<uint64_t>(k) * kSymbolSize) >= names)
            return damaged(why, which + " names symbol " + std::to_string(k) + " outside its string table");
    return 0;
}

// Ends inside [at, at + room) of the section, which holds `left` more bytes.
bool ends_within(const Elf &f, uint64_t at, uint32_t left, uint32_t room) {
    const uint32_t span = left < room ? left : room;
    return std::memchr(&f.bytes[at], 0, span) != nullptr;
}

// Walks records of a tag byte, a length byte and that many bytes of body. The caller has made sure
// that the section's bytes are in the file. Tags not named here are stepped over by their length.
int check_mmcu(const Elf &f, const Section &s, std::string *why) {
    int traces = 0;
    uint64_t at = s.offset;
    uint32_t left = s.size;
    while (left > 0) {
        // Padding between the records.
        if (f.bytes[at] == 0) {
            ++at;
            --left;
            continue;
        }
        // The first test keeps the length byte from being read past the section. With 10 bytes
        // left, a record may hold at most 8 after its tag and length.
        if (left < 2 || f.bytes[at + 1] > left - 2) return damaged(why, "a record of its .mmcu section runs past the section");
        const uint8_t tag = f.bytes[at];
        const uint32_t length = f.bytes[at + 1];
        const uint64_t body = at + 2;
        bool fits = true;
        // The room includes the NUL: a name of 63 characters fits into 64, one of 64 does not.
        if (tag == kMmcuName) fits = ends_within(f, body, length, kMmcuNameRoom);
        if (tag == kMmcuVcdFilename) fits = ends_within(f, body, length, kMmcuFilenameRoom);
        // The count goes up before the comparison, so the 33rd trace is refused. A length of 3 is
        // the head alone; 4 is the least, with an empty name's NUL.
        if (tag >= kMmcuVcdTrace && tag <= kMmcuVcdIrq)
            fits = ++traces <= kMmcuTracesMost && length > kMmcuTraceHead &&
                   ends_within(f, body + kMmcuTraceHead, length - kMmcuTraceHead, kMmcuTraceNameRoom);
        if (!fits) return damaged(why, "a record of its .mmcu section does not fit the simulator's");
        at = body + length;
        left -= 2 + length;
    }
    return 0;
}

int check_sections(const Elf &f, const AvrChipSizes &chip, std::string *why) {
    uint64_t program = 0;
    bool text = false;
    for (uint32_t i = 1; i < f.shnum; ++i) {
        const Section s = section(f, i);
        if (s.name >= section(f, f.shstrndx).size)
            return damaged(why, "section " + std::to_string(i) + " has its name outside the table of names");
        const std::string name = name_of(f, s);
        const std::string which = "section " + std::to_string(i) + " (" + name + ")";
        // A NOBITS section takes no room in the file, so its offset and size are not held against
        // the file's length.
        if (s.type != kTypeNobits && !within(f, s.offset, s.size)) return damaged(why, which + " lies beyond the end of the file");
        // What the simulator copies from: bytes of the file.
        const bool copied = name == ".text" || name == ".data" || name == ".eeprom" || name == ".fuse" ||
                            name == ".lock" || name == ".mmcu";
        // Being PROGBITS also means that the range check above applied, which check_mmcu relies
        // on.
        if (copied && s.type != kTypeProgbits) return damaged(why, which + " holds no bytes of the file");
        if (name == ".bss" && s.type != kTypeNobits && s.type != kTypeProgbits)
            return damaged(why, which + " is of type " + std::to_string(s.type));
        if (s.type == kTypeSymtab && check_symbols(f, i, s, why) != 0) return -1;
        if (name == ".mmcu" && check_mmcu(f, s, why) != 0) return -1;
        // The start values of .data are kept in flash beside the code, so both count: .text of
        // 32000 and .data of 800 bytes need 32800, too many for 32768.
        if (name == ".text" || name == ".data") program += s.size;
        if (name == ".text" && s.size > 0) text = true;
        if (name == ".eeprom" && s.size > chip.eeprom) {
            *why = "holds " + std::to_string(s.size) + " bytes of EEPROM data, more than the chip's " +
                   std::to_string(chip.eeprom) + " bytes";
            return -1;
        }
    }
    if (!text) {
        *why = "holds no program (no .text section)";
        return -1;
    }
    if (program > chip.flash) {
        *why = "holds " + std::to_string(program) + " bytes of program, more than the chip's " +
               std::to_string(chip.flash) + " bytes of flash";
        return -1;
    }
    return 0;
}

int read_file(const std::string &path, Elf *f, std::string *why) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *why = "cannot open " + path + ": " + std::strerror(errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = path + " is not a file";
        return -1;
    }
    // Tested before the buffer is sized, so an oversized file costs no memory. The limit itself,
    // 67108864 bytes, is still accepted.
    if (static_cast<uint64_t>(st.st_size) > kLargestFile) {
        *why = path + " is larger than any AVR firmware (" + std::to_string(st.st_size) + " bytes)";
        return -1;
    }
    FILE *in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        *why = "cannot open " + path + ": " + std::strerror(errno);
        return -1;
    }
    f->bytes.resize(static_cast<size_t>(st.st_size));
    const size_t n = std::fread(f->bytes.data(), 1, f->bytes.size(), in);
    std::fclose(in);
    // Fewer bytes than stat reported, from a read error or a file cut short meanwhile, is a
    // failure. An empty file passes here and is refused by check_contents.
    if (n != f->bytes.size()) {
        *why = "cannot read " + path + " whole";
        return -1;
    }
    return 0;
}

// What is wrong with the file's contents, in words that follow its name.
int check_contents(Elf &f, const AvrChipSizes &chip, std::string *why) {
    // 20 bytes reach just to the end of the machine field at 18 and 19, enough for the reads made
    // before the full header size is tested.
    if (f.bytes.size() < 20 || std::memcmp(f.bytes.data(), "\177ELF", 4) != 0) {
        *why = "is not an ELF file of AVR firmware";
        return -1;
    }
    // e_machine is at the same place in 32- and 64-bit headers; AVR files
    // are 32-bit little-endian.
    const unsigned machine = f.bytes[5] == 2 ? (f.bytes[18] << 8 | f.bytes[19]) : (f.bytes[19] << 8 | f.bytes[18]);
    if (machine != kMachineAvr || f.bytes[4] != 1 || f.bytes[5] != 1) {
        *why = "is an ELF file for another processor, not AVR firmware";
        return -1;
    }
    if (f.bytes.size() < kElfHeaderSize || f.bytes[6] != 1 || u32(f, 20) != 1 || u16(f, 40) < kElfHeaderSize)
        return damaged(why, "its ELF header is cut short or of another version");
    const uint32_t phoff = u32(f, 28), phnum = u16(f, 44);
    if (phnum > 0 &&
        (u16(f, 42) != kProgramHeaderSize || !within(f, phoff, static_cast<uint64_t>(phnum) * kProgramHeaderSize)))
        return damaged(why, "its table of segments lies outside the file");
    f.shoff = u32(f, 32);
    f.shnum = u16(f, 48);
    f.shstrndx = u16(f, 50);
    if (f.shnum == 0 || f.shnum >= kSectionIndexReserved || u16(f, 46) != kSectionHeaderSize ||
        !within(f, f.shoff, static_cast<uint64_t>(f.shnum) * kSectionHeaderSize))
        return damaged(why, "its table of sections lies outside the file");
    if (!string_table(f, f.shstrndx)) return damaged(why, "it has no table of section names");
    return check_sections(f, chip, why);
}

}  // namespace

// Returns 0 and leaves why alone, or -1 with the reason. The messages of read_file already contain
// the path; those of check_contents do not, so it is put in front of them here.
int avr_elf_check(const std::string &path, const AvrChipSizes &chip, std::string *why) {
    Elf f;
    if (read_file(path, &f, why) != 0) return -1;
    std::string what;
    if (check_contents(f, chip, &what) != 0) {
        *why = path + " " + what;
        return -1;
    }
    return 0;
}
