// The host's errors as run-time errors.
#pragma once

namespace morv {

enum class open_kind { binary, output };

// errno of a failed open or create, or of a binary-mode open whose fallbacks were all refused, as
// its run-time error.
int open_error(int err, open_kind kind);

// errno of a failed read, write, reservation, truncation or close, as its run-time error.
int transfer_error(int err, bool device);

// A write that moved fewer bytes than it was given, as its run-time error.
int short_write_error(bool device);

}  // namespace morv
