/*
 * Spreads numbered tasks over the ranks of an MPI job. On rank 0, farmOut runs the caller's work
 * on a second thread and keeps the MPI calls on its own: a call to `remote` queues a request and
 * sleeps while the message loop sends the number to a rank with a free thread and later stores the
 * answer. On the other ranks, serveTasks receives numbers, passes them to Workers and sends back
 * what its threads finish. A cancelled task is answered too, so every task handed out is matched
 * by one result message.
 */
#include "mpi/task_farm.h"

#include <mpi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace zentrik {
namespace distributed {
namespace {

// kTask and kCancel carry one int, the task number; kDone carries a result to rank 0; kStop is
// empty.
enum Tag : int { kTask = 11, kDone = 12, kStop = 13, kCancel = 14 };

// What a rank's threads have finished: task number, whether it failed, and
// the result or the error text.
struct Finished {
  int task;
  bool failed;
  TaskResult bytes;
};

// A rank's threads: tasks in, finished tasks out. A task may be cancelled
// while it waits or runs; it still comes out, with whatever it returned.
class Workers {
 public:
  Workers(int threads, const TaskRunner& run) : run_(run) {
    for (int t = 0; t < std::max(1, threads); ++t) threads_.emplace_back([this] { work(); });
  }
  ~Workers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      shutdown_ = true;
      // Lets running tasks that poll their flag end early; queued ones are dropped, because work
      // tests shutdown_ before it takes another.
      for (auto& entry : flags_) *entry.second = true;
    }
    ready_.notify_all();
    for (auto& thread : threads_) thread.join();
  }
  void add(int task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(task);
      // Made under the same lock as the queue entry, so work finds the flag when it pops the task.
      flags_[task] = std::make_shared<std::atomic<bool>>(false);
    }
    ready_.notify_one();
  }
  void cancel(int task) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto flag = flags_.find(task);
    // No flag means the task has already finished here: the cancel crossed its result on the way,
    // and there is nothing to do.
    if (flag != flags_.end()) *flag->second = true;
  }
  void take(std::vector<Finished>& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& f : finished_) out.push_back(std::move(f));
    finished_.clear();
  }

 private:
  void work() {
    for (;;) {
      int task;
      std::shared_ptr<std::atomic<bool>> flag;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return shutdown_ || !tasks_.empty(); });
        if (shutdown_) return;
        task = tasks_.front();
        tasks_.pop_front();
        // The shared pointer lets the task poll its flag without the lock while cancel sets it
        // through the map.
        flag = flags_[task];
      }
      const std::function<bool()> cancelled = [&flag] { return flag->load(std::memory_order_relaxed); };
      Finished f{task, false, {}};
      try {
        f.bytes = run_(task, cancelled);
      } catch (const std::exception& error) {
        f.failed = true;
        const std::string what = error.what();
        f.bytes.assign(what.begin(), what.end());
      } catch (...) {
        f.failed = true;
        const std::string what = "unknown error";
        f.bytes.assign(what.begin(), what.end());
      }
      std::lock_guard<std::mutex> lock(mutex_);
      flags_.erase(task);
      finished_.push_back(std::move(f));
    }
  }

  // Held by reference: the function must outlive the Workers.
  const TaskRunner& run_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<int> tasks_;
  std::map<int, std::shared_ptr<std::atomic<bool>>> flags_;  // tasks queued or running
  std::vector<Finished> finished_;
  bool shutdown_ = false;
  std::vector<std::thread> threads_;
};

// Idle wait that doubles at each call: from 10 it sleeps 10, 20, 40 and so on to 1280, then stays
// at 2000 microseconds. The loops go back to 10 after any message.
void pause(int& micros) {
  std::this_thread::sleep_for(std::chrono::microseconds(micros));
  micros = std::min(micros * 2, 2000);
}

}  // namespace

namespace {

// A task handed to farmOut's `remote`, shared by the thread that waits for it
// and the thread that carries the messages.
struct Request {
  explicit Request(int t) : task(t) {}
  int task;
  bool given = false;  // the waiter no longer wants it
  // Keeps the loop from sending kCancel again on each pass while the task is still out.
  bool cancelSent = false;
  bool done = false;
  bool failed = false;
  TaskResult bytes;
};

}  // namespace

void farmOut(int threads, const std::function<void(const RemoteTask& remote)>& work) {
  int ranks = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  threads = std::max(1, threads);
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<std::shared_ptr<Request>> waiting;  // not handed out yet
  std::map<int, std::shared_ptr<Request>> out;   // handed out, by task
  std::map<int, int> rankOf;                     // where each task of `out` went
  std::vector<int> busy(static_cast<std::size_t>(ranks), 0);
  std::atomic<bool> workDone{false};

  const RemoteTask remote = [&](int task, const std::function<bool()>& cancelled, TaskResult& result) {
    // With no other rank the request would never be handed out, and its waiter would sleep until
    // cancelled.
    if (ranks < 2) throw std::logic_error("no other rank to hand a task to");
    auto request = std::make_shared<Request>(task);
    std::unique_lock<std::mutex> lock(mutex);
    waiting.push_back(request);
    while (!request->done) {
      // Called with the mutex held, so it must not call `remote` itself. A request that is already
      // done leaves the loop first, so its result wins over a late cancel.
      if (cancelled && cancelled()) {
        request->given = true;
        return false;
      }
      // Nothing signals a change of `cancelled`, so the wait ends every 20 ms to ask again.
      arrived.wait_for(lock, std::chrono::milliseconds(20));
    }
    if (request->failed) throw std::runtime_error(std::string(request->bytes.begin(), request->bytes.end()));
    result = std::move(request->bytes);
    return true;
  };

  std::exception_ptr failure;
  // `work` blocks inside `remote`, so it needs a thread of its own while this one moves the
  // messages.
  std::thread worker([&] {
    try {
      work(remote);
    } catch (...) { failure = std::current_exception(); }
    workDone = true;
  });

  std::vector<std::pair<int, int>> sends;  // (rank, task)
  std::vector<std::pair<int, int>> cancels;
  std::vector<unsigned char> in;
  int micros = 10;
  int nextRank = 1;
  for (;;) {
    sends.clear();
    cancels.clear();
    const bool finishing = workDone;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Hand waiting tasks to free threads, the ranks taken in turn.
      while (!waiting.empty()) {
        // Given up before it was sent: no rank knows of it, so it needs no cancel.
        if (waiting.front()->given) {
          waiting.pop_front();
          continue;
        }
        int free = -1;
        for (int k = 0; k < ranks - 1 && free < 0; ++k) {
          // Tries ranks 1 to ranks - 1 once each, starting at nextRank. With 4 ranks and nextRank
          // 3 the order is 3, 1, 2; if 3 is full and 1 is free, 1 gets the task and nextRank
          // becomes 2.
          const int r = 1 + (nextRank - 1 + k) % (ranks - 1);
          // A rank holds at most `threads` tasks, so further ones wait here, where any rank that
          // frees up can take them.
          if (busy[static_cast<std::size_t>(r)] < threads) free = r;
        }
        if (free < 0) break;
        nextRank = free % (ranks - 1) + 1;
        const std::shared_ptr<Request> request = waiting.front();
        waiting.pop_front();
        ++busy[static_cast<std::size_t>(free)];
        // Keyed by task number: a number must not be requested again while it is out, or the new
        // entry would replace the old one and leave its waiter unanswered.
        out[request->task] = request;
        rankOf[request->task] = free;
        sends.emplace_back(free, request->task);
      }
      for (auto& [task, request] : out) {
        if (finishing) request->given = true;
        if (request->given && !request->cancelSent) {
          request->cancelSent = true;
          cancels.emplace_back(rankOf[task], task);
        }
      }
      // Ends only when every task handed out has come back, so no kDone is left unreceived.
      if (finishing && out.empty()) break;
    }
    // Sent after the mutex is released, so a slow send does not hold up the waiters. Tasks go
    // before cancels, since a rank ignores a cancel for a task it does not know.
    for (const auto& [r, task] : sends) MPI_Send(&task, 1, MPI_INT, r, kTask, MPI_COMM_WORLD);
    for (const auto& [r, task] : cancels) MPI_Send(&task, 1, MPI_INT, r, kCancel, MPI_COMM_WORLD);
    bool any = !sends.empty() || !cancels.empty();
    int flag = 0;
    MPI_Status status;
    MPI_Iprobe(MPI_ANY_SOURCE, kDone, MPI_COMM_WORLD, &flag, &status);
    if (flag) {
      int size = 0;
      MPI_Get_count(&status, MPI_BYTE, &size);
      in.resize(static_cast<std::size_t>(std::max(size, 1)));
      MPI_Recv(in.data(), size, MPI_BYTE, status.MPI_SOURCE, kDone, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      int task = 0, failed = 0;
      // Two ints, task number and failure mark, precede the result: with 4-byte ints, a 100-byte
      // result arrives as 108 bytes.
      const std::size_t head = sizeof task + sizeof failed;
      if (static_cast<std::size_t>(size) < head) {
        std::fprintf(stderr, "a malformed task result came from rank %d\n", status.MPI_SOURCE);
        MPI_Abort(MPI_COMM_WORLD, 1);
      }
      std::memcpy(&task, in.data(), sizeof task);
      std::memcpy(&failed, in.data() + sizeof task, sizeof failed);
      std::lock_guard<std::mutex> lock(mutex);
      const auto found = out.find(task);
      if (found != out.end()) {
        Request& request = *found->second;
        request.bytes.assign(in.begin() + static_cast<std::ptrdiff_t>(head), in.begin() + size);
        request.failed = failed != 0;
        request.done = true;
        out.erase(found);
        rankOf.erase(task);
      }
      // A cancelled task frees its slot only here, when its answer arrives, because its thread is
      // occupied until then.
      --busy[static_cast<std::size_t>(status.MPI_SOURCE)];
      // All waiters share one condition variable, so all wake and each checks its own request.
      arrived.notify_all();
      any = true;
    }
    if (any)
      micros = 10;
    else
      pause(micros);
  }
  worker.join();
  // Sent even when `work` failed; otherwise the other ranks would stay in serveTasks.
  for (int r = 1; r < ranks; ++r) MPI_Send(nullptr, 0, MPI_BYTE, r, kStop, MPI_COMM_WORLD);
  if (failure) std::rethrow_exception(failure);
}

void serveTasks(int threads, const TaskRunner& run) {
  Workers workers(threads, run);
  std::vector<Finished> finished;
  std::vector<unsigned char> out;
  int micros = 10;
  for (;;) {
    bool any = false;
    finished.clear();
    workers.take(finished);
    for (const Finished& f : finished) {
      const int failed = f.failed ? 1 : 0;
      out.resize(sizeof f.task + sizeof failed + f.bytes.size());
      std::memcpy(out.data(), &f.task, sizeof f.task);
      std::memcpy(out.data() + sizeof f.task, &failed, sizeof failed);
      // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
      if (!f.bytes.empty()) std::memcpy(out.data() + sizeof f.task + sizeof failed, f.bytes.data(), f.bytes.size());
      MPI_Send(out.data(), static_cast<int>(out.size()), MPI_BYTE, 0, kDone, MPI_COMM_WORLD);
      any = true;
    }
    int arrived = 0;
    MPI_Status status;
    MPI_Iprobe(0, MPI_ANY_TAG, MPI_COMM_WORLD, &arrived, &status);
    if (arrived) {
      if (status.MPI_TAG == kStop) {
        MPI_Recv(nullptr, 0, MPI_BYTE, 0, kStop, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        // Leaving destroys `workers`, which cancels and joins its threads.
        return;
      }
      int task = 0;
      MPI_Recv(&task, 1, MPI_INT, 0, status.MPI_TAG, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      if (status.MPI_TAG == kCancel)
        workers.cancel(task);
      else
        workers.add(task);
      any = true;
    }
    if (any)
      micros = 10;
    else
      pause(micros);
  }
}

}  // namespace distributed
}  // namespace zentrik
