#include "tool_common.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int tool_format_parse(const char *text, ToolFormat *format, std::string *why) {
    const size_t n = std::strlen(text);
    if (n > static_cast<size_t>(kStringMax)) {
        *why = "format of " + std::to_string(n) + " letters is over the limit of " +
               std::to_string(kStringMax);
        return -1;
    }
    int size = 0;
    int values = 0;
    for (size_t i = 0; i < n; ++i) {
        const char letter = text[i];
        // The block gives other letters no byte and no port; here they are
        // almost always a typing mistake, so they are refused.
        if (field_size(letter) == 0) {
            *why = std::string("unknown type letter '") + letter + "' at position " +
                   std::to_string(i + 1) + " of format \"" + text + "\" (letters: " + kToolLetters + ")";
            return -1;
        }
        size += field_size(letter);
        if (field_takes_port(letter)) ++values;
    }
    if (size > kPayloadMax) {
        *why = "format \"" + std::string(text) + "\" makes a payload of " + std::to_string(size) +
               " bytes, over the limit of " + std::to_string(kPayloadMax);
        return -1;
    }
    std::memcpy(format->letters, text, n + 1);
    format->frame.letters = format->letters;
    format->frame.count = static_cast<uint8_t>(n);
    format->frame.size = static_cast<uint16_t>(size);
    format->values = values;
    return 0;
}

int tool_parse_double(const char *text, double *value) {
    if (*text == '\0') return -1;
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0') return -1;
    // Overflow gives an infinity, which is a value the block sends as well;
    // underflow gives a tiny or zero value. Both are accepted as they are.
    *value = v;
    return 0;
}

std::string tool_letter_lines(const char *indent) {
    std::string lines;
    for (const FieldLetter &l : kFieldLetters) {
        char line[120];
        std::snprintf(line, sizeof line, "%s%c  %d byte%s  %s\n", indent, l.letter, l.size, l.size == 1 ? " " : "s",
                      l.what);
        lines += line;
    }
    return lines;
}

int tool_make_raw(int fd, speed_t speed) {
    termios t;
    if (tcgetattr(fd, &t) != 0) return -1;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (speed != B0 && (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0)) return -1;
    return tcsetattr(fd, TCSANOW, &t);
}

namespace {

int make_link(const char *program, const std::string &target, const std::string &link) {
    struct stat st;
    if (lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            std::fprintf(stderr, "%s: %s exists and is not a symbolic link; not replaced\n", program, link.c_str());
            return -1;
        }
        if (unlink(link.c_str()) != 0) {
            std::fprintf(stderr, "%s: cannot replace %s: %s\n", program, link.c_str(), std::strerror(errno));
            return -1;
        }
    }
    if (symlink(target.c_str(), link.c_str()) != 0) {
        std::fprintf(stderr, "%s: cannot create %s: %s\n", program, link.c_str(), std::strerror(errno));
        return -1;
    }
    return 0;
}

}  // namespace

int tool_pty_open(const char *program, const std::string &link, ToolPty *pty) {
    char name[256];
    if (openpty(&pty->master, &pty->slave, name, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "%s: cannot create a pseudo-terminal: %s\n", program, std::strerror(errno));
        return -1;
    }
    pty->slave_path = name;
    const int flags = fcntl(pty->master, F_GETFL);
    if (tool_make_raw(pty->slave, B0) != 0 || flags < 0 || fcntl(pty->master, F_SETFL, flags | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "%s: cannot configure %s: %s\n", program, name, std::strerror(errno));
        return -1;
    }
    if (!link.empty()) {
        if (make_link(program, pty->slave_path, link) != 0) return -1;
        pty->link = link;
    }
    return 0;
}

void tool_pty_close(ToolPty *pty) {
    if (!pty->link.empty()) {
        char target[4096];
        const ssize_t n = readlink(pty->link.c_str(), target, sizeof target - 1);
        if (n >= 0) {
            target[n] = '\0';
            if (pty->slave_path == target) unlink(pty->link.c_str());
        }
        pty->link.clear();
    }
    if (pty->slave >= 0) close(pty->slave);
    if (pty->master >= 0) close(pty->master);
    pty->master = pty->slave = -1;
}
