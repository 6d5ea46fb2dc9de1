// The other end of a FIFO that a run uses, kept by a thread of the test: it feeds the program a
// record file a little at a time, or takes a listing and holds back, for as long as the test needs.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace morv::test {

class fifo_peer {
 public:
  enum class end { writes, reads };

  // `body` runs in the thread: it opens the FIFO at `path` its way (and so waits for the program to
  // open the other end), uses it, and stops when released().
  fifo_peer(std::string path, end e, std::function<void(fifo_peer&)> body)
      : path_(std::move(path)), end_(e), thread_([this, body = std::move(body)] { body(*this); }) {}

  // Released, and the FIFO opened once more from the program's side without waiting, so that a
  // body still waiting in its open (the program never opened the FIFO) goes on and ends. A writing
  // body finds that reader there until it has ended (no SIGPIPE); a reading body finds the end of
  // the input once that writer is closed again.
  ~fifo_peer() {
    const int other = ::open(path_.c_str(), (end_ == end::writes ? O_RDONLY : O_WRONLY) | O_NONBLOCK);
    release();
    if (end_ == end::reads && other >= 0) ::close(other);
    thread_.join();
    if (end_ == end::writes && other >= 0) ::close(other);
  }
  fifo_peer(const fifo_peer&) = delete;
  fifo_peer& operator=(const fifo_peer&) = delete;

  const std::string& path() const { return path_; }
  void release() { released_ = true; }
  bool released() const { return released_; }

 private:
  std::string path_;
  end end_;
  std::atomic<bool> released_{false};
  std::thread thread_;  // last: the body uses the members above
};

}  // namespace morv::test
