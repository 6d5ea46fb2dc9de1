/*
 * Performs one scenario with the cache off, then on, and compares what the two children left
 * behind. run_both drives run_once, which prepares a folder, runs the child and reads the files
 * back; when a preparation fails, the empty result passes up and there is no pair to compare.
 */
#include "both_ways.h"

#include <gtest/gtest.h>

#include <utility>

#include "morv/file_table.h"

namespace morv::test {

std::optional<run_result> run_once(bool cache, const preparation& prepare, const std::function<void()>& scenario,
                                   const std::string& folder, bool as_nobody) {
  scratch_dir dir;
  if (prepare && !prepare(dir)) return std::nullopt;
  run_result r;
  r.child = run_child([&] {
    // Set inside the child, so the test's own process keeps its setting.
    morv::set_binary_cache(cache);
    scenario();
  }, as_nobody);
  r.files = files_in(folder.empty() ? dir.path() : dir / folder);
  return r;
}

std::optional<both_runs> run_both(const preparation& prepare, const std::function<void()>& scenario,
                                  const std::string& folder, bool as_nobody) {
  auto off = run_once(false, prepare, scenario, folder, as_nobody);
  if (!off) return std::nullopt;
  auto on = run_once(true, prepare, scenario, folder, as_nobody);
  if (!on) return std::nullopt;
  return both_runs{std::move(*off), std::move(*on)};
}

void expect_same_runs(const both_runs& r) {
  EXPECT_EQ(r.unbuffered.child.signal, r.cached.child.signal);
  EXPECT_EQ(r.unbuffered.child.exit_code, r.cached.child.exit_code);
  expect_same_bytes(r.unbuffered.child.out, r.cached.child.out, "standard output (unbuffered, cached)");
  expect_same_files(r.unbuffered.files, r.cached.files, "files (unbuffered, cached)");
}

preparation small_disk_with(std::size_t size, std::size_t spare, folder_files files,
                            const std::string& more_options) {
  // Captures by copy: the function is called after these arguments are gone, once for each run.
  return [=](const scratch_dir& dir) {
    if (!mount_small_disk(dir / "disk", size, more_options)) return false;
    for (const auto& [name, bytes] : files) write_file(dir / ("disk/" + name), bytes);
    // Filled last, so that `spare` is the room left beside the files.
    fill_disk(dir / "disk", spare);
    return true;
  };
}

}  // namespace morv::test
