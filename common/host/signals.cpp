// The signals that end a run (host/signals.h): every one whose default action ends the process, so
// that none of them leaves the terminal raw or held writes unwritten. Host layer, the ground floor:
// run.cpp gives it the handler.
#include "morv/host/signals.h"

#include <signal.h>
#include <unistd.h>

namespace morv::host {

namespace {

// Those of signal(7) whose default action is to end the process (Term or Core) and that can be
// caught; the real-time signals are added to them. SIGPIPE and SIGXFSZ are ignored instead.
constexpr int ending_signals[] = {
    SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
    SIGPWR, SIGSYS, SIGTRAP, SIGSTKFLT, SIGIO,
    SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,  // the crash signals
};

sigset_t ending_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : ending_signals) sigaddset(&set, s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&set, s);
  return set;
}

}  // namespace

void on_fatal_signals(void (*handler)(int)) {
  struct sigaction ending{};
  ending.sa_handler = handler;
  ending.sa_mask = ending_signal_set();  // while one ending is under way, no other starts
  for (int s = 1; s < NSIG; ++s) {
    if (sigismember(&ending.sa_mask, s) != 1) continue;
    // A signal ignored when the run starts (nohup, a background job) stays ignored: it ends nothing.
    struct sigaction was{};
    if (::sigaction(s, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    ::sigaction(s, &ending, nullptr);
  }
  // Writes to a closed pipe or past the file-size limit fail with an error instead.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

void die_of(int signal_number) {
  ::signal(signal_number, SIG_DFL);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);  // the handler runs with it blocked
  ::raise(signal_number);
  ::_exit(128 + signal_number);
}

}  // namespace morv::host
