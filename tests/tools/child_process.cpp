// SPDX-License-Identifier: BSD-3-Clause
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "line/serial/port.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs programs for the tests, gathers what they print up to a deadline and reports how they
// ended. child_start, child_read_line and child_stop handle a program that stays up, while
// run_program does a whole run with input. Both ways share collect, which empties the pipes, and
// wait_end, which reaps the process or kills it. The last part checks that a port can be opened
// again after a process holding it was ended by a signal. The argument pointers borrow the
// caller's strings, which must outlive them.
std::vector<char *> argv_of(const std::string &program, const std::vector<std::string> &args) {
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Reads what is there on fd into `text`; false at end of file.
bool drain(int fd, std::string *text) {
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
        text->append(buf, static_cast<size_t>(n));
        return true;
    }
    // Nothing to read yet, or an interrupted read, leaves the stream open; other errors count as
    // its end.
    return n < 0 && (errno == EAGAIN || errno == EINTR);
}

// Waits for the end of pid, killing it at the deadline; how it ended goes
// into *r.
void wait_end(pid_t pid, Clock::time_point deadline, RunResult *r) {
    int status = 0;
    for (;;) {
        // Polled without blocking, because waitpid takes no time limit. The check comes before the
        // deadline test, so a process that has already ended is not killed even when collect used
        // up the time.
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) break;
        if (Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            // Unless it ended on its own just before.
            r->killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    r->status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r->signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// Collects both streams until both are at end of file or the deadline.
void collect(int out, int err, std::string *o, std::string *e, Clock::time_point deadline) {
    bool out_open = out >= 0, err_open = err >= 0;
    while ((out_open || err_open) && Clock::now() < deadline) {
        // poll skips an entry whose descriptor is -1, so a finished stream does not wake the loop
        // again and again.
        pollfd p[2] = {{out_open ? out : -1, POLLIN, 0}, {err_open ? err : -1, POLLIN, 0}};
        if (poll(p, 2, 20) <= 0) continue;
        // A hangup can come without POLLIN, and the read is still needed to see the end of the
        // file.
        if (out_open && (p[0].revents & (POLLIN | POLLHUP))) out_open = drain(out, o);
        if (err_open && (p[1].revents & (POLLIN | POLLHUP))) err_open = drain(err, e);
    }
}

}  // namespace

int child_start(Child *child, const std::string &program, const std::vector<std::string> &args) {
    int out[2], err[2];
    if (pipe(out) != 0) return -1;
    if (pipe(err) != 0) return -1;
    auto argv = argv_of(program, args);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        execv(program.c_str(), argv.data());
        // Reached when exec fails. _exit skips the exit handlers and buffered output copied from
        // the test process.
        _exit(127);
    }
    // While the parent held these write ends, its reads would not reach the end of the file.
    close(out[1]);
    close(err[1]);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    child->pid = pid;
    child->out = out[0];
    child->err = err[0];
    return 0;
}

std::string child_read_line(Child *child, std::chrono::milliseconds timeout) {
    std::string line;
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        char c;
        // One byte at a time, so that what follows the newline stays in the pipe for child_stop.
        const ssize_t n = read(child->out, &c, 1);
        if (n == 1) {
            if (c == '\n') return line;
            line += c;
            continue;
        }
        // At the end of the file or the deadline, the caller gets the part of the line read so
        // far.
        if (n == 0) break;
        pollfd p{child->out, POLLIN, 0};
        poll(&p, 1, 20);
    }
    return line;
}

RunResult child_stop(Child *child, int signal, std::chrono::milliseconds timeout) {
    RunResult r;
    const auto deadline = Clock::now() + timeout;
    // Signal 0 sends nothing and waits for the program to end by itself.
    if (signal != 0) kill(child->pid, signal);
    // Read before waiting for the end: a program blocked on a full pipe could not exit.
    collect(child->out, child->err, &r.out, &r.err, deadline);
    wait_end(child->pid, deadline, &r);
    close(child->out);
    close(child->err);
    child->pid = -1;
    return r;
}

RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                      const std::string &input, std::chrono::milliseconds timeout) {
    RunResult r;
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return r;
    auto argv = argv_of(program, args);
    const pid_t pid = fork();
    if (pid < 0) return r;
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(in[1]);
        close(out[0]);
        close(err[0]);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    // Input from a thread, so that a large input and a large output cannot
    // wait on each other.
    signal(SIGPIPE, SIG_IGN);
    // With SIGPIPE ignored, a program that exits without reading its input makes the write fail
    // and ends this loop, instead of killing the test process.
    std::thread feeder([fd = in[1], &input] {
        size_t done = 0;
        while (done < input.size()) {
            const ssize_t n = write(fd, input.data() + done, input.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        // Gives the program the end of its input.
        close(fd);
    });
    const auto deadline = Clock::now() + timeout;
    collect(out[0], err[0], &r.out, &r.err, deadline);
    wait_end(pid, deadline, &r);
    // Joined after the program has ended: its read end is then gone, so a blocked write fails and
    // the thread can finish.
    feeder.join();
    close(out[0]);
    close(err[0]);
    return r;
}

namespace {

// The holder: its pid once the port is open, or -1 with the reason in *why.
pid_t child_holding_port(const std::string &path, std::string *why) {
    // The child reports over this pipe with a zero-terminated text: empty when the port is open,
    // otherwise the reason it is not.
    int ready[2];
    if (pipe(ready) != 0) {
        *why = "pipe failed";
        return -1;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        *why = "fork failed";
        return -1;
    }
    if (pid == 0) {
        close(ready[0]);
        // A crash leaves no core file behind.
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        ComPort port;
        ComPortReset(&port);
        const bool opened = ComPortOpen(&port, path.c_str(), 115200) == 0;
        const char *said = opened ? "" : port.fault.reason;
        // The closing zero is sent too, so success is one byte and differs from a child that died
        // silently, which sends none.
        if (write(ready[1], said, std::strlen(said) + 1) < 0) _exit(2);
        if (!opened) _exit(1);
        // Holds the port open until a signal ends the process.
        for (;;) pause();
    }
    close(ready[1]);
    char said[kComPortReasonSize + 1] = {};
    ssize_t got = 0, n;
    // The text may come in pieces, so reading goes on to its zero. The last byte of the buffer is
    // not read into and stays 0.
    while (got < static_cast<ssize_t>(sizeof said - 1) &&
           (n = read(ready[0], said + got, sizeof said - 1 - static_cast<size_t>(got))) > 0) {
        got += n;
        if (said[got - 1] == '\0') break;
    }
    close(ready[0]);
    if (got == 0 || said[0] != '\0') {
        *why = got == 0 ? "the holder ended before it said anything" : std::string("the holder: ") + said;
        kill(pid, SIGKILL);
        // Reaps the holder, which would otherwise stay as a zombie.
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

}  // namespace

std::string open_after_a_holder_ended(const std::string &path, int signal, std::chrono::milliseconds timeout) {
    std::string why;
    const pid_t holder = child_holding_port(path, &why);
    if (holder < 0) return why;
    int status = 0;
    kill(holder, signal);
    // The holder must have died by this very signal, so the port was given up by the process
    // ending and not by a ComPortClose call.
    if (waitpid(holder, &status, 0) != holder || !WIFSIGNALED(status) || WTERMSIG(status) != signal)
        return "the holder did not end by the signal";
    const auto deadline = Clock::now() + timeout;
    // Tries again every 20 ms, since the port may not be free at once. Even a zero timeout gets
    // one attempt, and an empty result means the port opened.
    for (;;) {
        ComPort port;
        ComPortReset(&port);
        if (ComPortOpen(&port, path.c_str(), 115200) == 0) {
            ComPortClose(&port, nullptr, 0);
            return "";
        }
        if (Clock::now() >= deadline) return std::string("still refused: ") + port.fault.reason;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
