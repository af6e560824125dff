// SPDX-License-Identifier: BSD-3-Clause
// Calls that no caller means, on a port that holds a device: each fails
// with its own reason, whatever an earlier fault said. Shared by the port
// tests of every platform, which give it a port open on a device of theirs.
#pragma once

#include <gtest/gtest.h>

#include "serial/port.h"

inline void expect_misuse_said(ComPort *port) {
    const struct {
        const char *what;
        int32_t (*run)(ComPort *, uint8_t *);
    } cases[] = {
        {"a negative count to write", [](ComPort *p, uint8_t *b) { return ComPortWrite(p, b, -1); }},
        {"bytes to write from no buffer", [](ComPort *p, uint8_t *) { return ComPortWrite(p, nullptr, 2); }},
        {"a read of nothing", [](ComPort *p, uint8_t *b) { return ComPortRead(p, b, 0); }},
        {"a read into no buffer", [](ComPort *p, uint8_t *) { return ComPortRead(p, nullptr, 4); }},
    };
    uint8_t bytes[4] = {};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        port->fault = ComPortFault{kComPortStalled, 0, "it has taken nothing for 2000 ms"};
        EXPECT_EQ(c.run(port, bytes), -1);
        EXPECT_EQ(port->fault.step, kComPortMisused);
        EXPECT_STREQ(port->fault.reason, kComPortMisusedReason);
    }
}
