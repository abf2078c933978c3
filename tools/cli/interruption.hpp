// Ctrl-C (SIGINT) and SIGTERM during long work: the handler only notes the signal, and the work
// asks between its steps whether one came, so it stops where nothing is half done and leaves
// every file as it was. Some work has no steps to ask between: a read that waits for input from
// a terminal or a pipe, one step of a full batch on a large table, the drawing of a large table.
// Half a second after the signal, work that has not stopped is ended there, with the line it would
// have printed, unless it has begun to replace its files: that writing is short, and it then
// finishes. The handler is taken back at its first signal (SA_RESETHAND): a second Ctrl-C ends
// the program at once, as it would without the handler.
#pragma once

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <string>

namespace cli {

// Thrown by the work that noticed a signal; not a std::exception, so that no frame that turns
// failures into status 1 takes it for one.
struct Interrupted {
    int signal_number;
    // The status of a program ended by the signal, as a shell reports it: 130 for SIGINT, 143 for SIGTERM.
    int exit_status() const { return 128 + signal_number; }
    std::string signal_name() const { return signal_number == SIGINT ? "SIGINT" : "SIGTERM"; }
};

namespace detail {

// 0, or the first signal that arrived. The handlers may run on any thread, the OpenMP team's too.
inline std::atomic<int> signal_received{0};
// Set once the work has stopped at a signal, or begun to replace its files: the end after the
// grace then has nothing to do.
inline std::atomic<bool> settled{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "a signal handler may only touch a lock-free atomic");

// The line of a stop at SIGINT and at SIGTERM, and the timer of the grace (SIGALRM at its end),
// made before the handlers are installed.
inline std::string stop_lines[2];
inline timer_t grace_timer;
inline bool grace_timer_made = false;

extern "C" inline void note_signal(int signal_number) {
    int none = 0;
    if (!signal_received.compare_exchange_strong(none, signal_number)) return;
    const itimerspec grace{{0, 0}, {0, 500'000'000}};
    if (grace_timer_made) timer_settime(grace_timer, 0, &grace, nullptr);
}

// What the stop would have done, done from the handler: only async-signal-safe calls.
extern "C" inline void end_after_grace(int) {
    if (settled.load()) return;
    const int signal_number = signal_received.load();
    const std::string& line = stop_lines[signal_number == SIGINT ? 0 : 1];
    if (write(STDERR_FILENO, line.data(), line.size()) < 0) {
        // standard error is gone: the status still tells
    }
    _exit(Interrupted{signal_number}.exit_status());
}

}  // namespace detail

// From here on SIGINT and SIGTERM are noted instead of ending the program; `stop_line` is the
// line on standard error of a work stopped by one, which the grace's end prints too.
inline void note_interruptions(const std::function<std::string(const Interrupted&)>& stop_line) {
    detail::stop_lines[0] = stop_line(Interrupted{SIGINT});
    detail::stop_lines[1] = stop_line(Interrupted{SIGTERM});
    if (!detail::grace_timer_made) {
        // The signal goes to this thread, the one that does the work: sent to the process, it may
        // reach a thread asleep outside every call (ThreadSanitizer's own), where that tool holds
        // it until the thread calls something.
        sigevent at_end{};
        at_end.sigev_notify = SIGEV_THREAD_ID;
        at_end._sigev_un._tid = gettid();
        at_end.sigev_signo = SIGALRM;
        // Without a timer (none left to the process) the work still stops at its next step.
        detail::grace_timer_made = timer_create(CLOCK_MONOTONIC, &at_end, &detail::grace_timer) == 0;
    }
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = detail::end_after_grace;
    sigaction(SIGALRM, &action, nullptr);
    action.sa_handler = detail::note_signal;
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_RESTART);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Throws Interrupted when a signal was noted.
inline void stop_if_interrupted() {
    const int signal_number = detail::signal_received.load();
    if (signal_number == 0) return;
    detail::settled.store(true);
    throw Interrupted{signal_number};
}

// The last moment to stop with every file as it was: throws Interrupted when a signal was noted;
// from here on, a signal lets the writing of the files finish.
inline void begin_replacing_files() {
    detail::settled.store(true);
    const int signal_number = detail::signal_received.load();
    if (signal_number != 0) throw Interrupted{signal_number};
}

}  // namespace cli
