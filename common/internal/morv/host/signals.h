// The signals that end a run, so that none of them leaves the terminal or the files behind.
#pragma once

namespace morv::host {

// Every signal whose default action ends the process (SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1,
// SIGUSR2, SIGALRM, SIGXCPU, ..., the real-time signals and the crash signals) goes to `handler`,
// unless it was ignored when the run started; the handler runs with all of them blocked. SIGPIPE
// and SIGXFSZ are ignored, so that such writes fail with an error instead.
void on_fatal_signals(void (*handler)(int));

// From the handler, when all is put back: death by that signal, as if there had been no handler.
[[noreturn]] void die_of(int signal_number);

}  // namespace morv::host
