// SPDX-License-Identifier: BSD-3-Clause
// Runs a piece of a test in a child process in which no thread can be made:
// the default thread stack is made larger than the address space may grow.
#pragma once

#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

// Forks; in the child, limits thread creation and returns `body()` as the
// child's exit status. Returns that status in the parent, or -1.
template <class Body>
int run_without_threads(Body body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // The process's own mapped size, in pages.
        long pages = 0;
        if (FILE *f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        if (pages <= 0) _exit(100);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        // Larger than any stack in the library's cache, and than the limit.
        if (pthread_attr_setstacksize(&attr, size_t{1} << 30) != 0) _exit(101);
        if (pthread_setattr_default_np(&attr) != 0) _exit(102);
        pthread_attr_destroy(&attr);
        const rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
        rlimit lim{now + (rlim_t{64} << 20), now + (rlim_t{64} << 20)};
        if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(103);
        _exit(body());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
