// Ctrl-C (SIGINT) and SIGTERM during long work: the handler only notes the signal, and the work
// asks between its steps whether one came, so it stops where nothing is half done and leaves
// every file as it was. The handler is taken back at its first signal (SA_RESETHAND): a second
// Ctrl-C ends the program at once, as it would without the handler.
#pragma once

#include <atomic>
#include <csignal>
#include <string>

namespace cli {

namespace detail {

// 0, or the first signal that arrived. The handler may run on any thread, the OpenMP team's too.
inline std::atomic<int> signal_received{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only touch a lock-free atomic");

extern "C" inline void note_signal(int signal_number) {
    int none = 0;
    signal_received.compare_exchange_strong(none, signal_number);
}

}  // namespace detail

// Thrown by the work that noticed a signal; not a std::exception, so that no frame that turns
// failures into status 1 takes it for one.
struct Interrupted {
    int signal_number;
    // The status of a program ended by the signal, as a shell reports it: 130 for SIGINT, 143 for SIGTERM.
    int exit_status() const { return 128 + signal_number; }
    std::string signal_name() const { return signal_number == SIGINT ? "SIGINT" : "SIGTERM"; }
};

// From here on SIGINT and SIGTERM are noted instead of ending the program.
inline void note_interruptions() {
    struct sigaction action {};
    action.sa_handler = detail::note_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_RESTART);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Throws Interrupted when a signal was noted.
inline void stop_if_interrupted() {
    const int signal_number = detail::signal_received.load();
    if (signal_number != 0) throw Interrupted{signal_number};
}

}  // namespace cli
