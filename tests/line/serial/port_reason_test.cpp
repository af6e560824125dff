// SPDX-License-Identifier: BSD-3-Clause
// Every failing port operation says its own reason, whatever an earlier
// fault left in the record. Plain C++: built on Linux and, cross-built, run
// under Wine against the Windows backend.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "port_record.h"
#include "line/serial/port.h"

namespace {

struct Call {
    const char *what;
    int32_t (*run)(ComPort *);
};

uint8_t g_bytes[8] = {'<', 'x', '>'};

const Call kCalls[] = {
    {"a write", [](ComPort *p) { return ComPortWrite(p, g_bytes, 3); }},
    {"a write of nothing", [](ComPort *p) { return ComPortWrite(p, g_bytes, 0); }},
    {"a read", [](ComPort *p) { return ComPortRead(p, g_bytes, sizeof g_bytes); }},
    {"the question whether it is writable", [](ComPort *p) { return ComPortWritable(p); }},
};

// What an earlier open or write left behind.
ComPortFault earlier_fault(ComPortStep step, const char *reason) {
    ComPortFault f{};
    f.step = step;
    f.code = 16;
    std::snprintf(f.reason, sizeof f.reason, "%s", reason);
    return f;
}

}  // namespace

TEST(ComPortWithoutDevice, EveryFailureSaysItsOwnReason) {
    const ComPortFault earlier[] = {
        earlier_fault(kComPortHeld, "the device is in exclusive use by another program"),
        earlier_fault(kComPortStalled, "it has taken nothing for 2000 ms"),
        earlier_fault(kComPortFine, ""),
    };
    for (const ComPortFault &before : earlier) {
        for (const Call &call : kCalls) {
            SCOPED_TRACE(std::string(call.what) + " after \"" + before.reason + "\"");
            ComPort port = closed_port();
            port.fault = before;
            EXPECT_EQ(call.run(&port), -1);
            EXPECT_EQ(port.fault.step, kComPortLost);
            EXPECT_EQ(port.fault.code, 0);
            EXPECT_STREQ(port.fault.reason, kComPortNoDeviceReason);
            EXPECT_EQ(port.handle, kComPortInvalid);
        }
    }
}
