// The signals whose handlers end the process and read, on their way out, what the program hands
// them (signals.cpp): the file a whole-file write is filling, the settings to save, the child
// `call` waits for. For the platform layer only: it holds a POSIX header.
//
// What those handlers read is changed with every one of these signals held back, so that a
// handler sees it whole; a file a handler is to remove is made, renamed and removed under the
// same hold, so that none is ever left unnamed to them.
#pragma once
#include <signal.h>

namespace kov::os {

// Ctrl+C (a second one ends kov), a closed terminal and SIGTERM; then the signals that end the
// process by default without a word to it (Ctrl+\, a CPU-time limit, an alarm, the user
// signals), which save nothing but leave no half-written file either.
inline constexpr int ending_signals[] = {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2};

// Holds the ending signals back while it lives.
class EndingSignalsHeld {
public:
    EndingSignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : ending_signals) sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~EndingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

private:
    sigset_t old_;
};

}  // namespace kov::os
