// SPDX-License-Identifier: BSD-3-Clause
// korvane-frame: prints the frame the block sends for given port values, and
// explains what the block's receive path makes of a capture of the line.
// Both directions run the library's own transmit and receive code.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "korvane.h"
#include "protocol/fields.h"
#include "protocol/frame.h"
#include "tool_common.h"

namespace {

// Turns port values into the frame text for them, or runs a character stream through the library's
// receive path and reports on each ">". main checks the command and the format, then passes the
// remaining arguments to encode or decode. encode parses the values into one flat array, lets
// frame_send write the frame into a FIFO and empties that FIFO into the printed line. decode feeds
// a Decoder one character at a time. Both directions give the library pointers into their value
// array, so that array must keep its size once the pointers are taken.
constexpr int kExitUsage = kToolExitUsage;

const char kIntro[] =
    "Usage: korvane-frame encode FORMAT VALUE...\n"
    "       korvane-frame decode FORMAT [TEXT]\n"
    "       korvane-frame --help | --version\n"
    "\n"
    "encode  prints the frame the block sends when its input ports hold the\n"
    "        VALUEs (one per port of FORMAT, in order), then a newline.\n"
    "        Example: korvane-frame encode bwd 1.4 1.5 2.5  ->  <AQIAAwAAALEB>\n"
    "        A port of a count takes its values as one list: for FORMAT w3f,\n"
    "        VALUEs 7 1,2.5,-3\n"
    "decode  reads TEXT, or standard input when TEXT is absent (a capture of the\n"
    "        line: any amount, noise included), through the block's receive\n"
    "        rules for output format FORMAT, and prints one line for every \">\":\n"
    "          OFFSET: accepted: VALUE...        a good frame, the port values\n"
    "                                            (a port of a count as a list)\n"
    "          OFFSET: CRC mismatch: ...         right length, wrong CRC\n"
    "          OFFSET: wrong length: ...         the body decoded to the wrong\n"
    "                                            number of bytes; as on the\n"
    "                                            block, this \">\" ends nothing\n"
    "                                            and is decoded as a body character\n"
    "        OFFSET counts characters from 0. A last line sums up. Only \"<\"\n"
    "        starts a frame; text before the first \"<\" is decoded as the\n"
    "        block decodes it from its start.\n"
    "\n"
    "FORMAT  type letters, one payload field and one port each, packed in order:\n";

// After the table of letters.
const char kHelpEnd[] =
    "        An empty format is written \"\".\n"
    "VALUE   a number as the port holds it: 65, -1.5, 1e3, 0x41, inf, nan.\n"
    "        Integer letters send floor(v + 0.5) and keep its low bits, as the\n"
    "        block does; signed letters are sent as the unsigned ones and\n"
    "        received sign-extended.\n"
    "\n"
    "Exit status: 0 on success (decode: whatever the frames were), 1 when\n"
    "input cannot be read, 2 on bad arguments.\n";

// With no option rows, tool_help leaves out its "Options" section and tool_parse_arguments has no
// row to match, so it never calls a handler. That is why main can pass a null one.
const ToolProgram kProgram = {"korvane-frame", KORVANE_VERSION, kIntro, nullptr, 0, "", "          ", kHelpEnd};

int usage_error(const std::string &message) { return tool_usage_error(kProgram, message); }

// Port values print as the port holds them: integers exactly, floats with
// the digits that tell single-precision values apart.
std::string format_value(char letter, double v) {
    // The longest %.17g result, such as -1.2345678901234567e-308, takes 24 characters, so 48 bytes
    // hold it with its terminator.
    char text[48];
    // Nine digits show what single precision made of a value: 0.1 stored as a float prints as
    // 0.100000001. Seventeen digits print a 32-bit integer in full, without an exponent.
    if (letter == 'f' || letter == 'F')
        std::snprintf(text, sizeof text, "%.9g", v);
    else
        std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// Reads the values of port `port` from `text`: a number, or for a port of a
// count that many numbers separated by commas.
bool port_values(const ToolFormat &format, int port, const char *text, double *out, std::string *why) {
    // Splits the text at commas and treats the terminating NUL as the end of the last item.
    // "1,2.5,-3" gives three items; an empty text gives one empty item, which tool_parse_double
    // refuses.
    const int want = format.port_elements[port];
    std::string item;
    int got = 0;
    for (const char *p = text;; ++p) {
        if (*p != ',' && *p != '\0') {
            item += *p;
            continue;
        }
        // Items past the expected number are counted but neither parsed nor stored. This keeps
        // writes inside the port's part of the array and lets the message below give the full
        // number: five items for a port of three report "got 5".
        if (got < want && tool_parse_double(item.c_str(), &out[got]) != 0) {
            *why = "value " + std::to_string(port + 1) + " \"" + text + "\"" +
                   (item == text ? std::string() : ": \"" + item + "\"") + " is not a number";
            return false;
        }
        ++got;
        item.clear();
        if (*p == '\0') break;
    }
    if (got != want) {
        *why = "value " + std::to_string(port + 1) + " \"" + text + "\" is for a port of " + std::to_string(want) +
               " value" + (want == 1 ? "" : "s") + " (" + std::to_string(want) + format.port_letters[port] +
               "), got " + std::to_string(got) + (want == 1 ? "" : "; separate them with commas");
        return false;
    }
    return true;
}

int encode(const ToolFormat &format, int argc, char **argv) {
    // argc counts only the arguments after FORMAT, and each stands for one port, not one value.
    // w3f has 2 ports and 4 values, so it takes 2 arguments, and the message then adds "one per
    // port".
    if (argc != format.ports)
        return usage_error("format \"" + std::string(format.written) + "\" takes " +
                           std::to_string(format.ports) + " value" + (format.ports == 1 ? "" : "s") +
                           (format.ports == format.values ? "," : ", one per port,") + " got " + std::to_string(argc));
    std::vector<double> values(static_cast<size_t>(format.values));
    std::vector<void *> ports(values.size());
    // Index of the current port's first value in the flat array. For w3f, port 0 fills index 0 and
    // port 1 fills indexes 1 to 3.
    int at = 0;
    for (int i = 0; i < argc; ++i) {
        std::string why;
        if (!port_values(format, i, argv[i], values.data() + at, &why)) return usage_error(why);
        at += format.port_elements[i];
    }
    // The library gets one pointer per value, not per port, because tool_format_parse made the
    // format's places index the flat array.
    for (size_t i = 0; i < values.size(); ++i) ports[i] = &values[i];
    static SerialFIFO tx;
    SerialFIFOInit(&tx);
    uint8_t payload[kPayloadBuffer];
    binarysource encoder;
    // The whole frame has to be in the FIFO when this returns, as the loop below stops at the
    // first read that yields nothing.
    frame_send(format.frame, ports.data(), payload, &encoder, &tx);
    std::string frame;
    uint8_t ch;
    while (SerialFIFORead(&tx, &ch) == 0) frame += static_cast<char>(ch);
    std::printf("%s\n", frame.c_str());
    return 0;
}

// Each ">" adds one to exactly one of these, so their sum is the number of ">" characters in the
// input.
struct DecodeCounts {
    long accepted = 0;
    long crc_mismatch = 0;
    long wrong_length = 0;
};

// Runs one character through the library's receive path, with a note for
// every ">" saying what the path made of it.
class Decoder {
public:
    // Keeps a reference to the format, so the ToolFormat must outlive the Decoder.
    explicit Decoder(const ToolFormat &format) : format_(format) {
        SerialFIFOInit(&rx_);
        // As the block starts its receiver: decoding before any "<".
        binarysource_init(&decoder_, payload_, kPayloadBuffer);
        values_.resize(static_cast<size_t>(format.values));
        // The pointers are taken after the resize above. Resizing values_ later could move its
        // elements and leave ports_ dangling, and a copied Decoder would still point into the
        // values of the first one.
        for (auto &v : values_) ports_.push_back(&v);
    }

    // Length and both CRCs are read before frame_receive runs, because that call moves the decoder
    // on and the state the ">" met would be gone.
    void put(uint8_t ch, long offset) {
        const int wanted = format_.frame.size + 2;
        const int length = binarysource_getlength(&decoder_);
        // True when the body has exactly the payload and its 2 CRC bytes. If such a ">" is not
        // accepted, the CRC is what failed; otherwise the length was wrong.
        const bool tested = ch == '>' && length == wanted;
        uint16_t computed = 0;
        uint16_t carried = 0;
        if (tested) {
            computed = payload_crc(payload_, format_.frame.size);
            // The CRC follows the payload, low byte first: bytes 0x34 0x12 are read as 0x1234.
            carried = static_cast<uint16_t>(payload_[format_.frame.size] |
                                            (payload_[format_.frame.size + 1] << 8));
        }
        SerialFIFOWrite(&rx_, &ch);
        // Called after every single character, so a positive result belongs to the character just
        // written.
        const int accepted = frame_receive(format_.frame, &rx_, &decoder_, payload_, ports_.data());
        if (ch != '>') return;
        if (accepted > 0) {
            ++counts_.accepted;
            std::printf("%ld: accepted:", offset);
            size_t k = 0;
            // k runs on across the ports while e restarts for each, which regroups the flat
            // values: 7, 1, 2.5, -3 under w3f print as "7 1,2.5,-3".
            for (int port = 0; port < format_.ports; ++port) {
                std::string text;
                for (int e = 0; e < format_.port_elements[port]; ++e) {
                    if (e > 0) text += ',';
                    text += format_value(format_.port_letters[port], values_[k++]);
                }
                std::printf(" %s", text.c_str());
            }
            std::printf("\n");
        } else if (tested) {
            ++counts_.crc_mismatch;
            std::printf("%ld: CRC mismatch: payload gives 0x%04X, frame carries 0x%04X\n", offset,
                        computed, carried);
        } else {
            ++counts_.wrong_length;
            std::printf("%ld: wrong length: body decoded to %d byte%s, format \"%s\" needs %d "
                        "(%d payload + 2 CRC); not a frame end\n",
                        offset, length, length == 1 ? "" : "s", format_.written, wanted, format_.frame.size);
        }
    }

    const DecodeCounts &counts() const { return counts_; }

private:
    const ToolFormat &format_;
    SerialFIFO rx_;
    binarysource decoder_;
    // decoder_ puts the decoded body here, payload first and then the CRC, which is where put
    // looks for both.
    uint8_t payload_[kPayloadBuffer];
    // frame_receive stores through ports_ into these values, and put prints them after an accepted
    // frame.
    std::vector<double> values_;
    std::vector<void *> ports_;
    DecodeCounts counts_;
};

int decode(const ToolFormat &format, int argc, char **argv) {
    if (argc > 1) return usage_error("decode takes one TEXT at most (quote it), got " + std::to_string(argc));
    Decoder decoder(format);
    long offset = 0;
    if (argc == 1) {
        // TEXT ends at its NUL, so a zero byte can reach the decoder only through standard input.
        // The cast keeps bytes above 0x7F from becoming negative.
        for (const char *p = argv[0]; *p; ++p) decoder.put(static_cast<uint8_t>(*p), offset++);
    } else {
        char chunk[4096];
        size_t n;
        // A frame may be split between two chunks: the Decoder keeps its state between calls, and
        // offset counts through the whole input.
        while ((n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0)
            for (size_t i = 0; i < n; ++i) decoder.put(static_cast<uint8_t>(chunk[i]), offset++);
        // fread returns 0 at the end of input and on an error alike, and ferror tells them apart.
        // Lines already printed stay, but the summary is left out.
        if (std::ferror(stdin)) {
            std::fprintf(stderr, "korvane-frame: cannot read standard input\n");
            return 1;
        }
    }
    const DecodeCounts &c = decoder.counts();
    std::printf("%ld characters: %ld accepted, %ld CRC mismatch, %ld wrong length\n", offset, c.accepted,
                c.crc_mismatch, c.wrong_length);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return usage_error("missing command: encode or decode");
    const std::string command = argv[1];
    // The bare word needs its own test, since tool_parse_arguments would take it as a positional
    // argument.
    if (command == "help") {
        std::fputs(tool_help(kProgram).c_str(), stdout);
        return 0;
    }
    // Only the command may be an option (--help, --version): the values
    // after it may start with '-'.
    std::vector<std::string> words;
    // An argc of 2 limits the parser to argv[1]. words is not read afterwards, but the parser
    // needs somewhere to put a command that is not an option.
    const int parsed = tool_parse_arguments(kProgram, 2, argv, nullptr, nullptr, &words);
    // kToolExitDone is -1, so it has to be turned into 0 before the next line returns other
    // non-zero results as the exit status.
    if (parsed == kToolExitDone) return 0;
    if (parsed != 0) return parsed;
    if (command != "encode" && command != "decode") return usage_error("unknown command \"" + command + "\"");
    if (argc < 3) return usage_error(command + ": missing FORMAT");
    ToolFormat format;
    std::string why;
    if (tool_format_parse(argv[2], &format, &why) != 0) return usage_error(why);
    if (command == "encode") return encode(format, argc - 3, argv + 3);
    return decode(format, argc - 3, argv + 3);
}
