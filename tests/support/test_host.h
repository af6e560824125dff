// SPDX-License-Identifier: BSD-3-Clause
// A small Scicos host for the tests: it supplies the functions the library
// leaves for the engine (allocator, error reporting), counts allocations,
// records reported errors, and builds scicos_block records the way the
// engine lays them out (ports of one double each, a work slot holding NULL).
#pragma once

#include <string>
#include <vector>

extern "C" {
#include <scicos_block4.h>
}
#include "korvane.h"

struct HostCounters {
    int mallocs;
    int frees;
    int live;              // blocks handed out and not yet given back
    int block_error;       // last value passed to set_block_error, 0 if none
    std::string error;     // last message passed to Coserror
    std::vector<std::string> printed;   // every line passed to scicos_print, in order
};

// Resets the counters and recorded errors.
void host_reset();
HostCounters host_counters();

// Console lines since the last host_reset that contain `part`.
inline int host_said(const std::string &part) {
    int n = 0;
    for (const std::string &line : host_counters().printed) n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
}
// Every console line since the last host_reset, joined.
inline std::string host_all_said() {
    std::string text;
    for (const std::string &line : host_counters().printed) text += line;
    return text;
}
// When set, the next scicos_malloc calls return NULL.
void host_fail_malloc(bool fail);

// The parameter vector of the block: speed, worker flag, then each string
// behind an entry holding its length, ended by 0; then, when `options` is
// not negative, the options entry (bit 0 status output, bit 1 reopen).
std::vector<int> korvane_ipar(const std::string &port, int baud, int threaded,
                              const std::string &in_format, const std::string &out_format,
                              int options = -1);

// One block instance as the engine holds it.
struct TestBlock {
    scicos_block block{};
    std::vector<int> ipar;
    std::vector<double> inputs;
    std::vector<double> outputs;
    std::vector<void *> inptr;
    std::vector<void *> outptr;
    std::vector<int> insz;
    std::vector<int> outsz;
    void *work_slot = nullptr;

    std::vector<double> status;   // the last output port's values, after with_status_port

    TestBlock(std::vector<int> parameters, int nin, int nout);
    TestBlock(const TestBlock &) = delete;
    // Makes output port `at` (the last one when negative) a `rows` by
    // `columns` port of `type` over `status`, as the block's interface
    // function makes its status output (5 by 1, real double).
    void with_status_port(int rows = 5, int columns = 1, int type = 10, int at = -1);
    // Gives the input and output ports these numbers of rows (one column
    // each), their values one after the other in `inputs` and `outputs`.
    // Before with_status_port, which gives the status its own values.
    void with_port_rows(const std::vector<int> &in_rows, const std::vector<int> &out_rows);
    TestBlock &operator=(const TestBlock &) = delete;

    // Calls korvane_fnc with this record and `flag`. Inline, so that it
    // binds to the block linked into the test program.
    void call(int flag) { korvane_fnc(&block, flag); }
    // One activation as the engine makes it: output update, then state update.
    void step() {
        call(1);
        call(2);
    }
};

// Number of value letters (ports) of a format.
int port_count(const std::string &format);
