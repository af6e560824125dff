// SPDX-License-Identifier: BSD-3-Clause
// The block's integer parameters: the parse into a BlockState, and the checks
// that refuse a configuration the state cannot hold.
#pragma once

#include <cstddef>

#include "block/state.h"

// The bits of the entry after the output format's ending 0. A vector that
// ends there (every vector made before the entry existed) has none set.
enum ParamOption : int32_t {
    kParamStatusOutput = 1,   // one more output port: the link's status column
    kParamReopen = 2,         // a missing or vanished device is opened again when it comes back
    kParamWaitEntry = 4,      // an entry follows the options: the wait for the answer
    kParamLineSettings = 8,   // an entry follows (after the wait's): the line settings (line_settings.h)
    kParamKeepLatency = 16,   // the driver's latency is left as it is (without it, it is lowered at open)
    kParamOptionsKnown = kParamStatusOutput | kParamReopen | kParamWaitEntry | kParamLineSettings | kParamKeepLatency,
};

// The wait entry: how long each output update may wait for the answer to
// the frame sent before it, in ms. Without the entry the block never waits.
inline constexpr int32_t kParamWaitMsMin = 1;
inline constexpr int32_t kParamWaitMsMax = 10000;

// Full lengths of the three strings of a vector, counted to their ending 0
// (or the end of the vector), even past what the state can hold; and what
// the expansion of each format's counts made of it.
struct ParamLengths {
    int port_name;
    int in_format;
    int out_format;
    FormatExpansion in_expansion;
    FormatExpansion out_expansion;
    char in_written[kStringMax + 1];    // the formats as the vector holds them
    char out_written[kStringMax + 1];
};

// Fills the configuration fields of `state` from ipar[0..nipar): speed,
// worker flag, port name, both formats with their counts expanded (their
// letters, places and sizes), and the line the name leads to, the options,
// the wait for the answer, the line settings and the status port. Entries
// missing from a short vector count as 0; without a line-settings entry the
// line is 8N1 without flow control.
ParamLengths params_parse(BlockState *state, const int *ipar, int nipar);

// 0 when the block can run this configuration with `nin` input and `nout`
// output ports; otherwise -1 with the reason, naming the limit and the
// value, written to `why`. Besides what the state cannot hold, a block that
// opens a port is refused a speed below 1 and a name the port layer would
// not try, option bits it does not know, a wait entry outside
// kParamWaitMsMin..kParamWaitMsMax, a line-settings entry that is missing
// or means no setting, and settings other than 8N1 on a line that is no
// serial port; letters outside the table and
// any non-zero worker entry are accepted, as stored diagrams may hold them.
// A format's limits hold for it with its counts expanded. With the status
// output the block needs one output port more than the output format's
// value ports.
int params_check(const BlockState *state, const ParamLengths &lengths, int nin, int nout,
                 char *why, std::size_t why_size);
