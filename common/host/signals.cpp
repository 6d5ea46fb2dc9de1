#include "morv/host/signals.h"

#include <signal.h>
#include <unistd.h>

#include <initializer_list>

namespace morv::host {

void on_fatal_signals(void (*handler)(int)) {
  struct sigaction fatal{};
  fatal.sa_handler = handler;
  sigemptyset(&fatal.sa_mask);
  for (int s : {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
    ::sigaction(s, &fatal, nullptr);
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
