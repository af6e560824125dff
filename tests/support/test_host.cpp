// SPDX-License-Identifier: BSD-3-Clause
#include "test_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>


namespace {
// Plays the engine's side for the block: it hands out memory, records errors and printed lines,
// and lays out the block records that the tests pass in. One mutex guards the counters and the
// malloc switch, so calls from several threads are counted correctly. A test resets the host,
// builds a TestBlock from a korvane_ipar vector, calls it by flag and then reads a copy of the
// counters.
std::mutex host_mutex;
HostCounters counters{};
bool fail_malloc = false;
}  // namespace

extern "C" {

void *scicos_malloc(size_t size) {
    std::lock_guard<std::mutex> lock(host_mutex);
    // A refused request is not counted, so live still matches the blocks handed out.
    if (fail_malloc) return nullptr;
    void *p = std::malloc(size);
    if (p) {
        // The engine does not clear what it hands out; neither do we.
        unsigned char *bytes = static_cast<unsigned char *>(p);
        for (size_t i = 0; i < size; ++i) bytes[i] = 0xA5;
        ++counters.mallocs;
        ++counters.live;
    }
    return p;
}

void scicos_free(void *p) {
    std::lock_guard<std::mutex> lock(host_mutex);
    if (!p) return;
    ++counters.frees;
    --counters.live;
    std::free(p);
}

void Coserror(const char *fmt, ...) {
    char text[1024];
    va_list args;
    va_start(args, fmt);
    // Formatted before the lock is taken, and cut to 1023 characters if longer.
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(host_mutex);
    counters.error = text;
}

void set_block_error(int err) {
    std::lock_guard<std::mutex> lock(host_mutex);
    counters.block_error = err;
}

int get_block_error(void) {
    std::lock_guard<std::mutex> lock(host_mutex);
    return counters.block_error;
}

void scicos_print(const char *fmt, ...) {
    char text[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(host_mutex);
    counters.printed.push_back(text);
}

}  // extern "C"

void host_reset() {
    std::lock_guard<std::mutex> lock(host_mutex);
    // Reset while no block is live: a block freed afterwards would take live to -1.
    counters = HostCounters{};
    fail_malloc = false;
}

HostCounters host_counters() {
    std::lock_guard<std::mutex> lock(host_mutex);
    return counters;
}

void host_fail_malloc(bool fail) {
    std::lock_guard<std::mutex> lock(host_mutex);
    fail_malloc = fail;
}

std::vector<int> korvane_ipar(const std::string &port, int baud, int threaded,
                              const std::string &in_format, const std::string &out_format, int options) {
    // Port "ab" at 9600, not threaded, formats "b" and "w", no options gives 9600, 0, 0, 2, 97,
    // 98, 0, 1, 98, 0, 1, 119, 0. The lengths leave out the closing 0.
    std::vector<int> v{baud, threaded, 0, static_cast<int>(port.size())};
    auto put = [&v](const std::string &s) {
        for (unsigned char c : s) v.push_back(c);
        v.push_back(0);
    };
    put(port);
    v.push_back(static_cast<int>(in_format.size()));
    put(in_format);
    v.push_back(static_cast<int>(out_format.size()));
    put(out_format);
    if (options >= 0) v.push_back(options);
    return v;
}

void TestBlock::with_status_port(int rows, int columns, int type, int at) {
    // The size array holds the rows of all n ports, then their columns, then their types. With
    // three outputs and at = 2, the defaults put 5, 1 and 10 into entries 2, 5 and 8.
    const int n = block.nout;
    if (at < 0) at = n - 1;
    if (at >= n) return;
    const size_t k = static_cast<size_t>(at);
    // The -1 fill shows which values the block has written. An empty port still gets one element,
    // so its pointer is valid.
    status.assign(static_cast<size_t>(rows > 0 && columns > 0 ? rows * columns : 1), -1.0);
    outptr[k] = status.data();
    outsz[k] = rows;
    outsz[static_cast<size_t>(n) + k] = columns;
    outsz[2 * static_cast<size_t>(n) + k] = type;
}

void TestBlock::with_port_rows(const std::vector<int> &in_rows, const std::vector<int> &out_rows) {
    // Rows of 3, 0 and 2 take 3 + 1 + 2 = 6 values, and the ports start at 0, 3 and 4. Assigning
    // may move the storage, so rows needs an entry for each port to renew its pointer. Columns and
    // types stay as they were.
    const auto lay_out = [](const std::vector<int> &rows, int ports, std::vector<double> &values,
                            std::vector<void *> &ptr, std::vector<int> &sz) {
        size_t total = 0;
        for (int r : rows) total += static_cast<size_t>(r > 0 ? r : 1);
        values.assign(total, 0.0);
        size_t at = 0;
        for (size_t k = 0; k < rows.size() && k < static_cast<size_t>(ports); ++k) {
            ptr[k] = &values[at];
            sz[k] = rows[k];
            at += static_cast<size_t>(rows[k] > 0 ? rows[k] : 1);
        }
    };
    lay_out(in_rows, block.nin, inputs, inptr, insz);
    lay_out(out_rows, block.nout, outputs, outptr, outsz);
}

int port_count(const std::string &format) {
    int n = 0;
    for (char c : format) {
        switch (c) {
            case 'b': case 'c': case 'w': case 'W': case 's': case 'S':
            case 'd': case 'D': case 'i': case 'I': case 'f': case 'F': ++n; break;
            default: break;
        }
    }
    return n;
}

TestBlock::TestBlock(std::vector<int> parameters, int nin, int nout)
    : ipar(std::move(parameters)),
      inputs(static_cast<size_t>(nin), 0.0),
      outputs(static_cast<size_t>(nout), 0.0),
      inptr(static_cast<size_t>(nin)),
      outptr(static_cast<size_t>(nout)),
      insz(static_cast<size_t>(3 * nin), 1),
      outsz(static_cast<size_t>(3 * nout), 1) {
    // With two inputs insz becomes 1, 1, 1, 1, 10, 10: rows, columns, types.
    for (int i = 0; i < nin; ++i) {
        inptr[static_cast<size_t>(i)] = &inputs[static_cast<size_t>(i)];
        insz[static_cast<size_t>(2 * nin + i)] = 10;  // SCSREAL_N
    }
    for (int i = 0; i < nout; ++i) {
        outptr[static_cast<size_t>(i)] = &outputs[static_cast<size_t>(i)];
        outsz[static_cast<size_t>(2 * nout + i)] = 10;
    }
    block.type = 4;
    block.nin = nin;
    // The record points into this object's own vectors, so the size and pointer vectors must not
    // be resized after this.
    block.insz = insz.data();
    block.inptr = inptr.data();
    block.nout = nout;
    block.outsz = outsz.data();
    block.outptr = outptr.data();
    block.nipar = static_cast<int>(ipar.size());
    block.ipar = ipar.data();
    block.work = &work_slot;
}
