/*
 * Ends the process when a short text is over-long.
 */
#include "morv/text.h"

#include <cstdio>
#include <cstdlib>

namespace morv {

void detail::short_text_overflow(std::size_t length) {
  std::fprintf(stderr, "morv: a short text was given %zu bytes; it holds at most 15\n", length);
  // No destructors or atexit handlers run.
  std::abort();
}

}  // namespace morv
