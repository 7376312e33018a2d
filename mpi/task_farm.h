#pragma once
// Independent tasks spread over the ranks of an MPI job: rank 0 hands task
// numbers out one at a time to whichever rank has a free thread, may cancel
// them, and gathers what each task returns. The tasks of a sweep are its
// (configuration, point) pairs; each rank computes a task from its number
// alone, so only numbers and results travel.
#include <functional>
#include <vector>

namespace zentrik {
namespace distributed {

using TaskResult = std::vector<unsigned char>;
// Computes task `task` and returns its result as bytes; may throw. Once
// `cancelled` returns true (rank 0 no longer wants the result) it may return
// early with anything.
using TaskRunner = std::function<TaskResult(int task, const std::function<bool()>& cancelled)>;

// Computes `task` on a free thread of ranks 1 .. R-1, from any thread of rank
// 0, and waits for it: true with the result in `result`, false as soon as
// `cancelled` turns true (the rank is then told to stop the task). A task
// that threw there throws std::runtime_error with its message here.
using RemoteTask = std::function<bool(int task, const std::function<bool()>& cancelled, TaskResult& result)>;

// Rank 0: runs `work` on a thread of its own and hands it `remote`, through
// which it may start up to `threads` tasks at once on each of ranks 1 .. R-1
// (none with one rank); this thread, the one that called MPI_Init, carries
// the messages meanwhile. When `work` returns, tasks still out are cancelled
// and waited for, the other ranks are told to stop, and what `work` threw is
// rethrown.
void farmOut(int threads, const std::function<void(const RemoteTask& remote)>& work);

// Ranks 1 .. R-1: runs what rank 0 hands out until told to stop.
void serveTasks(int threads, const TaskRunner& run);

}  // namespace distributed
}  // namespace zentrik
