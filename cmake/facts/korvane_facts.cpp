// SPDX-License-Identifier: BSD-3-Clause
// Build step: writes the facts the Scilab toolbox's macros use, from the
// library's own tables, into a macro file (korvane_facts_.sci), after
// holding the device codec, the help pages and the README's table of
// letters to the same tables.
// Any disagreement fails the build with what differs.
//
//   korvane_facts OUT.sci HELP_FOLDER README.md
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "block/link.h"
#include "block/params.h"
#include "block/status.h"
#include "korvane.h"
#include "korvane_device.h"
#include "line/line.h"
#include "line/serial/line_settings.h"
#include "line/serial/port.h"
#include "protocol/fields.h"
#include "protocol/format.h"

namespace {

// Every number and list of words the toolbox's macros and help read. To
// give them another fact, keep its constant or table where it is and add
// one row here: the build then writes it into korvane_facts_() as a field
// of that name (a list of words as a column of strings). The letters come
// from their own table, whole.
struct NumberFact {
    const char *name;
    long long value;
    const char *what;
};

struct WordsFact {
    const char *name;
    const char *const *words;
    std::size_t count;
    const char *what;
};

constexpr NumberFact kNumberFacts[] = {
    {"payload_max", kPayloadMax, "payload bytes a frame carries"},
    {"string_max", kStringMax, "letters of a format"},
    {"count_max", kCountMax, "largest count before a letter"},
    {"port_name_max", kComPortNameMax, "characters of a port name"},
    {"host_max", kLineHostMax, "characters of a network line's host"},
    {"usb_serial_max", kUsbSerialMax, "characters of the serial number in a usb: port name"},
    {"reopen_ms", kLinkReopenMs, "time between tries to open a vanished port again"},
    {"status_rows", kStatusValues, "rows of the status output"},
    {"status_rows_kept", kStatusValuesFive, "rows of the status output of older diagrams, still filled"},
    {"status_rows_six", kStatusValuesSix, "rows of the status output of diagrams from before the late answers"},
    {"wait_ms_min", kParamWaitMsMin, "shortest wait for the answer, in ms"},
    {"wait_ms_max", kParamWaitMsMax, "longest wait for the answer, in ms"},
    {"line_data_bits_min", kLineDataBitsMin, "fewest data bits of a line setting"},
    {"line_data_bits_max", kLineDataBitsMax, "most data bits of a line setting"},
    {"line_stop_bits_max", kLineStopBitsMax, "most stop bits of a line setting"},
    {"line_plain_entry", line_settings_entry(kLine8N1), "the parameter vector's entry of 8N1 without handshake"},
};

constexpr WordsFact kWordsFacts[] = {
    {"status_names", kStatusRowNames, std::size(kStatusRowNames), "names of the status output's rows, in order"},
    {"line_parity_letters", kLineParityLetters, std::size(kLineParityLetters),
     "a line setting's parity letters, by the entry's parity digit"},
    {"line_flow_words", kLineFlowWords, std::size(kLineFlowWords),
     "a line setting's handshake words, by the entry's flow digit from 1 on"},
};

// Phrases of the help pages and the README that name a fact: a fact that
// changes with its pages left as they were fails the build here.
struct HelpPhrase {
    const char *page;     // in the help folder, or README.md
    const char *format;   // one %lld, the fact's value
    long long value;
};

constexpr HelpPhrase kHelpPhrases[] = {
    {"KORVANE.xml", "A payload holds at most %lld bytes", kPayloadMax},
    {"KORVANE.xml", "a payload over %lld bytes", kPayloadMax},
    {"KORVANE.xml", "a format over %lld letters", kStringMax},
    {"KORVANE.xml", "At most %lld characters", kComPortNameMax},
    {"KORVANE.xml", "empty or over %lld characters", kComPortNameMax},
    {"KORVANE.xml", "at most every %lld ms", kLinkReopenMs},
    {"KORVANE.xml", "a column of %lld doubles", kStatusValues},
    {"KORVANE.xml", "column of %lld or", kStatusValuesFive},
    {"KORVANE.xml", "or %lld gets", kStatusValuesSix},
    {"KORVANE.xml", "1 to %lld, every output update", kParamWaitMsMax},
    {"korvane_block.xml", "1 to %lld, every output update", kParamWaitMsMax},
    {"korvane_ipar.xml", "1 to %lld, every output update", kParamWaitMsMax},
    {"korvane_check.xml", "1 to %lld, every output update", kParamWaitMsMax},
    {"korvane_block.xml", "at most %lld characters", kComPortNameMax},
    {"korvane_block.xml", "a column of %lld)", kStatusValues},
    {"korvane_ipar.xml", "at most %lld characters", kComPortNameMax},
    {"korvane_ipar.xml", "a column of %lld)", kStatusValues},
    {"korvane_check.xml", "at most %lld characters", kComPortNameMax},
    {"korvane_check.xml", "a column of %lld)", kStatusValues},
    {"korvane_check.xml", "at most %lld letters", kStringMax},
    {"korvane_check.xml", "%lld payload bytes per format", kPayloadMax},
    {"korvane_check.xml", "a port name of 1 to %lld characters", kComPortNameMax},
    {"README.md", "A payload holds at most %lld bytes", kPayloadMax},
    {"KORVANE.xml", "A count from 1 to %lld right before a letter", kCountMax},
    {"korvane_check.xml", "each with a count 1 to %lld or none", kCountMax},
    {"README.md", "A decimal count from 1 to %lld right before a letter", kCountMax},
};

// The help page whose table lists the letters (the README has the same
// table).
constexpr const char kLetterPage[] = "KORVANE.xml";
constexpr const char kReadme[] = "README.md";

int failures = 0;

void fail(const std::string &what) {
    std::fprintf(stderr, "korvane_facts: %s\n", what.c_str());
    ++failures;
}

// A Scilab string literal: both quote characters doubled.
std::string scilab_string(const std::string &s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\'') out += c;
        out += c;
    }
    return out + "\"";
}

// "b c (8-bit), w W s S (16-bit), ...": the letters in table order, grouped
// by what they carry, for the dialog's messages.
std::string letter_groups() {
    auto group_of = [](const FieldLetter &l) {
        switch (l.kind) {
            case kFieldPad: return std::string("zero byte");
            case kFieldFloat: return std::string("float");
            default: return std::to_string(8 * l.size) + "-bit";
        }
    };
    std::vector<std::string> groups;
    std::string letters;
    std::string current;
    for (const FieldLetter &l : kFieldLetters) {
        const std::string g = group_of(l);
        if (!letters.empty() && g != current) {
            groups.push_back(letters + " (" + current + ")");
            letters.clear();
        }
        current = g;
        if (!letters.empty()) letters += ' ';
        letters += l.letter;
    }
    groups.push_back(letters + " (" + current + ")");
    std::string text;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i > 0) text += i + 1 == groups.size() ? " and " : ", ";
        text += groups[i];
    }
    return text;
}

// The device codec (device/korvane_device.c, compiled into this program)
// against the table: for every character, its size and port (a digit, a
// count with no letter after it, is refused as the block refuses it); for every
// value letter, the bytes of a frame it builds and the value it decodes
// from them, which show the byte order and the sign.
void check_device_codec() {
    static_assert(KORVANE_PAYLOAD_LIMIT == kPayloadMax, "the device codec's payload limit is the block's");
    static_assert(KORVANE_CRC_START == KORVANE_CRC_INIT, "the device codec starts its CRC where the block does");
    static_assert(KORVANE_FRAME_LENGTH(kPayloadMax) == kFrameMax, "the device codec's longest frame is the block's");
    for (int code = 1; code < 256; ++code) {
        const char format[2] = {static_cast<char>(code), '\0'};
        char letters[kStringMax + 1];
        FieldPlace places[kStringMax];
        const bool refused = format_expand(format, 1, letters, places).fault != kFormatOk;
        const int size = refused ? -1 : field_size(format[0]);
        const int ports = refused ? 0 : field_takes_port(format[0]) ? 1 : 0;
        if (korvane_format_size(format) != size || korvane_format_values(format) != ports) {
            fail("the device codec gives letter code " + std::to_string(code) + " " +
                 std::to_string(korvane_format_size(format)) + " bytes and " +
                 std::to_string(korvane_format_values(format)) + " values; the table: " + std::to_string(size) +
                 " and " + std::to_string(ports) + " (device/korvane_device.c, field_size)");
            continue;
        }
        if (ports == 0) continue;
        // Every byte different and with its top bit set, so that a swapped
        // order or a lost sign shows.
        const uint8_t payload[4] = {0x81, 0x92, 0xA3, 0xB4};
        const double v = field_unpack(format[0], payload);
        uint32_t sent;
        const auto t = field_type(format[0]);
        if (t.kind == kFieldFloat)
            sent = std::bit_cast<uint32_t>(static_cast<float>(v));
        else if (t.kind == kFieldSigned)
            sent = korvane_signed_value(static_cast<int32_t>(v));
        else
            sent = static_cast<uint32_t>(v);
        char frame[32];
        korvane_decoder decoder;
        uint32_t got = 0;
        bool good = korvane_frame_build(format, &sent, frame, sizeof frame) > 0 &&
                    korvane_decoder_init(&decoder, format) == 0;
        uint8_t result = KORVANE_NOTHING;
        for (const char *c = frame; good && *c; ++c) result = korvane_decoder_put(&decoder, static_cast<uint8_t>(*c));
        good = good && result == KORVANE_FRAME_GOOD && korvane_decoder_values(&decoder, &got) == 1;
        for (int i = 0; good && i < size; ++i) good = korvane_decoder_bytes(&decoder)[i] == payload[i];
        if (!good || got != sent)
            fail(std::string("the device codec lays out letter '") + format[0] +
                 "' otherwise than the table (byte order or sign; device/korvane_device.c)");
    }
}

std::string read_file(const char *path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail(std::string("cannot read ") + path);
        return {};
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Cells of a help page's table rows "<tr><td>...</td>...</tr>".
std::vector<std::vector<std::string>> xml_rows(const std::string &page) {
    std::vector<std::vector<std::string>> rows;
    for (std::size_t at = page.find("<tr><td>"); at != std::string::npos; at = page.find("<tr><td>", at + 1)) {
        const std::size_t end = page.find("</tr>", at);
        std::vector<std::string> cells;
        for (std::size_t c = page.find("<td>", at); c != std::string::npos && c < end; c = page.find("<td>", c + 1)) {
            const std::size_t close = page.find("</td>", c);
            cells.push_back(page.substr(c + 4, close - c - 4));
        }
        rows.push_back(cells);
    }
    return rows;
}

// Cells of the README's table rows of letters, "| `w` / `W` | 2 | ... |",
// without their backticks and blanks at either end.
std::vector<std::vector<std::string>> markdown_rows(const std::string &page) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(page);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("| `", 0) != 0) continue;
        std::vector<std::string> cells;
        std::istringstream parts(line.substr(1));
        std::string cell;
        while (std::getline(parts, cell, '|')) {
            std::string text;
            for (char c : cell)
                if (c != '`') text += c;
            const std::size_t first = text.find_first_not_of(' ');
            cells.push_back(first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1));
        }
        rows.push_back(cells);
    }
    return rows;
}

// A table of letters: each letter of the table once, with its bytes and,
// for a pair "w / W", the little-endian letter first.
void check_letter_table(const std::string &path, const std::vector<std::vector<std::string>> &rows) {
    std::string seen;
    for (const std::vector<std::string> &row : rows) {
        if (row.size() < 3) continue;
        std::vector<char> letters;
        for (std::size_t i = 0; i < row[0].size(); i += 4) letters.push_back(row[0][i]);
        for (std::size_t k = 0; k < letters.size(); ++k) {
            const char l = letters[k];
            const auto t = field_type(l);
            seen += l;
            if (t.size == 0) {
                fail("the table of letters in " + path + " has '" + l + "', which the library's table has not");
                continue;
            }
            const bool order_right =
                letters.size() == 1 ? row[2].empty() : t.big_endian == (k == 1) && row[2] == "little / big endian";
            if (row[1] != std::to_string(t.size) || !order_right)
                fail("the table of letters in " + path + " gives '" + l + "' " + row[1] + " bytes, order \"" +
                     row[2] + "\"; the library's table: " + std::to_string(t.size) + " bytes, " +
                     (t.big_endian ? "big" : "little") + " endian");
        }
    }
    for (const FieldLetter &l : kFieldLetters)
        if (seen.find(l.letter) == std::string::npos)
            fail("the table of letters in " + path + " has no row for '" + l.letter + "'");
}

void check_docs(const std::string &folder, const std::string &readme) {
    const std::string page = folder + "/" + kLetterPage;
    check_letter_table(page, xml_rows(read_file(page.c_str())));
    check_letter_table(readme, markdown_rows(read_file(readme.c_str())));

    for (const HelpPhrase &p : kHelpPhrases) {
        const std::string path = std::string(p.page) == kReadme ? readme : folder + "/" + p.page;
        char phrase[128];
        std::snprintf(phrase, sizeof phrase, p.format, p.value);
        if (read_file(path.c_str()).find(phrase) == std::string::npos)
            fail("the help page " + path + " does not say \"" + phrase + "\"");
    }
}

std::string scilab_facts() {
    std::ostringstream s;
    s << "// SPDX-License-Identifier: BSD-3-Clause\n"
         "// Made by the build from the library's tables (cmake/facts); do not edit.\n"
         "// The facts the toolbox's checks and dialog read, as one struct (the\n"
         "// build holds the block's help page to them too).\n"
         "function facts = korvane_facts_()\n"
         "    facts = struct();\n";
    std::string letters;
    std::string sizes;
    std::string ports;
    std::string list;
    for (const FieldLetter &l : kFieldLetters) {
        letters += l.letter;
        if (!list.empty()) list += ' ';
        list += l.letter;
        if (!sizes.empty()) {
            sizes += ' ';
            ports += ' ';
        }
        sizes += std::to_string(l.size);
        ports += l.kind > kFieldPad ? '1' : '0';
    }
    s << "    // the type letters in table order, each one's payload bytes, and 1 where it has a port\n"
      << "    facts.letters = " << scilab_string(letters) << ";\n"
      << "    facts.letter_sizes = [" << sizes << "];\n"
      << "    facts.letter_ports = [" << ports << "];\n"
      << "    facts.letter_list = " << scilab_string(list) << ";\n"
      << "    facts.letter_groups = " << scilab_string(letter_groups()) << ";\n";
    for (const NumberFact &f : kNumberFacts)
        s << "    // " << f.what << "\n    facts." << f.name << " = " << f.value << ";\n";
    for (const WordsFact &f : kWordsFacts) {
        s << "    // " << f.what << "\n    facts." << f.name << " = [";
        for (std::size_t i = 0; i < f.count; ++i) {
            if (f.words[i] == nullptr) fail(std::string("the fact ") + f.name + " has a word missing");
            s << (i ? "; " : "") << scilab_string(f.words[i] ? f.words[i] : "");
        }
        s << "];\n";
    }
    s << "endfunction\n";
    return s.str();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: korvane_facts OUT.sci HELP_FOLDER README.md\n");
        return 2;
    }
    check_device_codec();
    check_docs(argv[2], argv[3]);
    const std::string text = scilab_facts();
    if (failures > 0) return 1;
    // Written whole or not at all: a build stopped half-way leaves no
    // half a file for the toolbox to load.
    const std::string part = std::string(argv[1]) + ".part";
    std::ofstream out(part, std::ios::binary);
    out << text;
    out.close();
    bool written = static_cast<bool>(out);
    // Windows renames onto no existing file.
    if (written) std::remove(argv[1]);
    written = written && std::rename(part.c_str(), argv[1]) == 0;
    if (!written) {
        std::fprintf(stderr, "korvane_facts: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
