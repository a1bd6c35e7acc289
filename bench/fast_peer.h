// The fast peer: a companion app with one canned answer per bridge action, so
// that the server and not the app is measured. It answers one connection at
// a time, as the server makes them.
#ifndef KELVO_BENCH_FAST_PEER_H
#define KELVO_BENCH_FAST_PEER_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace bench {

class FastPeer {
 public:
  /// Listens at `path`; stops the benchmark when it cannot.
  explicit FastPeer(std::string path);
  ~FastPeer();
  FastPeer(const FastPeer&) = delete;
  FastPeer& operator=(const FastPeer&) = delete;

  /// The list_todos answer from now on: `count` todos over 25 projects. Real
  /// lists share due dates; with `distinct` every todo has a due text of its own.
  void setListTodos(std::size_t count, bool distinct = false);
  /// One todo whose project name is "P" and two long runs of combining marks of
  /// two classes (U+0301 above, U+0316 below), written as \u escapes.
  void setCraftedProject(std::size_t marksPerRun);
  /// The list_todos answer from now on, as it is.
  void setListAnswerLine(std::string line);
  std::size_t listAnswerSize();

 private:
  void serve();

  std::string path_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::shared_ptr<const std::string> listTodos_;
  std::thread thread_;
};

}  // namespace bench

#endif
