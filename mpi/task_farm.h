#pragma once
// Independent tasks spread over the ranks of an MPI job: rank 0 hands task
// numbers out one at a time, in the order given, to whichever rank (its own
// threads among them) is free, and gathers what each task returns. The tasks
// of a sweep are its (configuration, grid point) pairs; each rank computes a
// task from its number alone, so only numbers and results travel.
#include <functional>
#include <vector>

namespace zentrik {
namespace distributed {

using TaskResult = std::vector<unsigned char>;
// Computes task `task` and returns its result as bytes; may throw.
using TaskRunner = std::function<TaskResult(int task)>;

// Rank 0: runs tasks 0 .. count-1 (handed out in `order`, a permutation) on
// every rank, `threads` at a time on each, and returns the results by task
// number. A task that threw anywhere is re-raised here (as std::runtime_error
// with its message) after the other ranks have been stopped.
std::vector<TaskResult> farmTasks(int count, const std::vector<int>& order, int threads, const TaskRunner& run);

// Ranks 1 .. R-1: runs what rank 0 hands out until told to stop.
void serveTasks(int threads, const TaskRunner& run);

}  // namespace distributed
}  // namespace zentrik
