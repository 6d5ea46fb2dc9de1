// The signals that end a run, so that none of them leaves the terminal or the files behind.
#pragma once

namespace morv::host {

// The signals that end a run (SIGTERM, SIGHUP, SIGQUIT, SIGINT and the crash signals) go to
// `handler`; SIGPIPE and SIGXFSZ are ignored, so that such writes fail with an error instead.
void on_fatal_signals(void (*handler)(int));

// From the handler, when all is put back: death by that signal, as if there had been no handler.
[[noreturn]] void die_of(int signal_number);

}  // namespace morv::host
