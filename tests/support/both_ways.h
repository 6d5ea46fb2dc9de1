// Binary mode with its cache and without. A scenario (a function that calls the library) runs
// twice, unbuffered and cached, each time in a child process of its own in a fresh folder; the two
// runs must end the same way, with the same standard output and the same files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "compare.h"
#include "morv/text.h"
#include "support.h"

namespace morv::test {

// The cache's window: tests place writes around its edges.
constexpr std::int64_t cache_window = 32 * 1024;
// What a window takes of memory: room past it for a short text stored whole at its end.
constexpr std::int64_t cache_window_allocation =
    cache_window + static_cast<std::int64_t>(short_text::store_room);

struct run_result {
  child_result child;
  folder_files files;  // what the run left in the folder it was given
};

// Makes the fresh folder ready (false: that cannot be done here, e.g. no mounting allowed).
using preparation = std::function<bool(const scratch_dir&)>;

// One run of `scenario` in a fresh folder, with the cache or without; the files kept are those of
// `folder` inside it (the whole folder when empty). Nothing when `prepare` could not be done.
std::optional<run_result> run_once(bool cache, const preparation& prepare, const std::function<void()>& scenario,
                                   const std::string& folder = "", bool as_nobody = false);

struct both_runs {
  run_result unbuffered, cached;
};
std::optional<both_runs> run_both(const preparation& prepare, const std::function<void()>& scenario,
                                  const std::string& folder = "", bool as_nobody = false);

// The same signal or exit code, the same standard output byte for byte, the same files.
void expect_same_runs(const both_runs& r);

// A small tmpfs on <folder>/disk (with more mount options where given) with `files` on it, filled
// up to its last `spare` bytes of room.
preparation small_disk_with(std::size_t size, std::size_t spare, folder_files files = {},
                            const std::string& more_options = "");

}  // namespace morv::test
