// Retrying a system call that a signal interrupted.
#pragma once

#include <cerrno>

namespace morv::host {

// Calls f(a...) again for as long as it returns `fail` with errno EINTR, and returns what the last
// call gave; errno is then that call's. errno is cleared before each call, so a stale EINTR left by
// an earlier call never makes a failure look interrupted.
template <class R, class F, class... A>
auto retry_after_signal(const R& fail, F&& f, A&&... a) -> decltype(f(a...)) {
  decltype(f(a...)) result;
  do {
    errno = 0;
    result = f(a...);
  } while (result == fail && errno == EINTR);
  return result;
}

}  // namespace morv::host
