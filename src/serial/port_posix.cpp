// Placeholder until the termios backend lands: every operation fails as on
// a device that cannot be opened.
#include "serial/port.h"

int32_t ComPortOpen(ComPortHandle *port, const char *, uint32_t) {
    *port = kComPortInvalid;
    return -1;
}
int32_t ComPortWrite(ComPortHandle *, const uint8_t *, int32_t) { return -1; }
int32_t ComPortRead(ComPortHandle *, uint8_t *, int32_t) { return -1; }
int32_t ComPortClose(ComPortHandle *) { return 0; }
