// One answer to EINTR: a call that a signal interrupted is made again.
#pragma once

#include <cerrno>

namespace morv::host {

// Calls f(args...) until it returns something other than `fail`, or fails with another error than
// EINTR. Returns the last result; errno then holds that call's error.
template <class R, class F, class... A>
auto retry_after_signal(const R& fail, F&& f, A&&... args) -> decltype(f(args...)) {
  decltype(f(args...)) result;
  do {
    errno = 0;
    result = f(args...);
  } while (result == fail && errno == EINTR);
  return result;
}

}  // namespace morv::host
