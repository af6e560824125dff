// SPDX-License-Identifier: BSD-3-Clause
// korvane.dll as the engine uses it: loaded at run time, its computational
// function found by name, its allocations and errors going to the host's
// scicos.dll (here the test host, which counts them).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "com_ports.h"
#include "test_host.h"

namespace {

using BlockFunction = void (*)(scicos_block *, int);

// Loads the DLL once for the whole suite and looks its function up by name, so both pointers are
// static. The host's counters start afresh before each test, because the tests compare absolute
// numbers of live allocations.
class KorvaneDll : public ::testing::Test {
protected:
    static HMODULE dll;
    static BlockFunction fnc;

    static void SetUpTestSuite() {
        dll = LoadLibraryA("korvane.dll");
        // GetProcAddress returns a generic function pointer; going through void * avoids compiler
        // warnings about casting between unrelated function types.
        if (dll) fnc = reinterpret_cast<BlockFunction>(reinterpret_cast<void *>(GetProcAddress(dll, "korvane_fnc")));
    }
    static void TearDownTestSuite() {
        if (dll) FreeLibrary(dll);
    }
    void SetUp() override {
        // A fatal failure in SetUp skips the test body, so no test calls through a null fnc.
        ASSERT_NE(dll, nullptr) << "korvane.dll did not load, error " << GetLastError();
        ASSERT_NE(fnc, nullptr);
        host_reset();
    }
    // One output update, then polls until the outputs hold `want`.
    static bool outputs_become(TestBlock &b, const std::vector<double> &want) {
        // The update is repeated on every poll, since the frame may arrive only after several of
        // them.
        return poll_until([&] {
            fnc(&b.block, 1);
            return b.outputs == want;
        });
    }
};

HMODULE KorvaneDll::dll = nullptr;
BlockFunction KorvaneDll::fnc = nullptr;

}  // namespace

TEST_F(KorvaneDll, MirrorFrameComesBackInBothModes) {
    for (int threaded : {0, 1}) {
        TestBlock b(korvane_ipar("mirror", 9600, threaded, "bW", "bW"), 2, 2);
        // Flag 4 creates the state, 2 takes the inputs, 1 updates the outputs and 5 gives the
        // state back.
        fnc(&b.block, 4);
        ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
        EXPECT_EQ(host_counters().live, 1) << "the state was not taken from scicos.dll";
        // 0xBEEF has two different nonzero bytes, so losing or swapping one would show.
        b.inputs = {65, 0xBEEF};
        fnc(&b.block, 2);
        EXPECT_TRUE(outputs_become(b, {65, 0xBEEF})) << "threaded " << threaded;
        fnc(&b.block, 5);
        EXPECT_EQ(b.work_slot, nullptr);
        EXPECT_EQ(host_counters().live, 0) << "the state was not given back to scicos.dll";
    }
}

TEST_F(KorvaneDll, FramesTravelToTheDeviceAndBack) {
    for (int threaded : {0, 1}) {
        TestBlock b(korvane_ipar(com_port("KORVANE_COM_FRAMES"), 115200, threaded, "b", "b"), 1, 1);
        fnc(&b.block, 4);
        ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
        b.inputs[0] = 41;
        fnc(&b.block, 2);
        EXPECT_TRUE(outputs_become(b, {42})) << "threaded " << threaded;
        fnc(&b.block, 5);
        EXPECT_EQ(host_counters().live, 0);
    }
}

TEST_F(KorvaneDll, RefusedConfigurationIsReportedToTheHost) {
    // Two value letters but one input port.
    TestBlock b(korvane_ipar("mirror", 9600, 0, "bb", "b"), 1, 1);
    fnc(&b.block, 4);
    EXPECT_EQ(b.work_slot, nullptr);
    const HostCounters h = host_counters();
    EXPECT_NE(h.error, "") << "no message reached Coserror";
    EXPECT_EQ(h.live, 0);
    // With no state behind the block, the later calls must neither crash nor free anything: the
    // count of frees stays as it was after the refusal.
    fnc(&b.block, 2);
    fnc(&b.block, 1);
    fnc(&b.block, 5);
    EXPECT_EQ(host_counters().frees, h.frees);
}
