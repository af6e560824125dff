// SPDX-License-Identifier: BSD-3-Clause
// Runs a program of the project as a child process, the way a user's shell
// would, with pipes on its standard streams.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

struct RunResult {
    int status = -1;      // exit status, or -1 when it did not exit normally
    int signal = 0;       // the signal that ended it, or 0
    bool killed = false;  // it outlasted the time limit and was killed for it (signal SIGKILL)
    std::string out;
    std::string err;
};

// Runs `program` with `args`, feeds it `input` on standard input, and waits
// for it to end (killed after `timeout`).
RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                      const std::string &input = "",
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A program left running: its standard output and error are pipes.
struct Child {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
};

int child_start(Child *child, const std::string &program, const std::vector<std::string> &args);
// Reads standard output up to the first line end, for at most `timeout`.
std::string child_read_line(Child *child, std::chrono::milliseconds timeout);
// Sends `signal`, waits for the end, and collects what is left of the
// streams. Returns like run_program.
RunResult child_stop(Child *child, int signal, std::chrono::milliseconds timeout);

// Opens `path` as a block does (ComPortOpen: for exclusive use) in a
// process that `signal` then ends while it holds the port, so that the port
// is never closed by its own close; then tries to open it as a block does,
// for at most `timeout`. "" once it opened, or what went wrong.
std::string open_after_a_holder_ended(const std::string &path, int signal, std::chrono::milliseconds timeout);
