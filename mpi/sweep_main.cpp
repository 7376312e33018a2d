// zentrik-sweep-mpi: zentrik-sweep's K sweep with its (configuration, K)
// points spread over the ranks of an MPI job (mpirun -np R zentrik-sweep-mpi
// ...). Same options; --jobs gives the threads of each rank. Rank 0 writes
// the same results.csv (time column aside), exact.svg and nmse.svg.
#include <mpi.h>

#include <cstdio>
#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "mpi/task_farm.h"
#include "mpi/wire.h"
#include "tools/command_line.h"
#include "tools/sweep.h"
#include "tools/tool_error.h"

namespace {

using namespace zentrik;
using namespace zentrik::tools;

// The points' problems, each made once per rank, by the first task that
// needs it (every rank makes the same one from the point's seed).
class Problems {
 public:
  explicit Problems(const SweepOptions& options) : options_(options) {}
  std::shared_ptr<const Problem> get(int K) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& problem = made_[K];
    if (!problem) problem = std::make_shared<const Problem>(generateProblem(pointProblemOptions(options_, K)));
    return problem;
  }

 private:
  const SweepOptions& options_;
  std::mutex mutex_;
  std::map<int, std::shared_ptr<const Problem>> made_;
};

distributed::TaskResult packPoint(const PointResult& r) {
  wire::Writer out;
  out.i32(r.vectors);
  out.i32(r.exact);
  out.f32(r.averageNmse);
  out.f64(r.averageSeconds);
  for (double c : r.averageCounters) out.f64(c);
  out.bytes(&r.problemSeed, sizeof r.problemSeed);
  return out.buffer();
}

PointResult unpackPoint(const distributed::TaskResult& bytes, const std::string& label, int K) {
  PointResult r;
  r.label = label;
  r.K = K;
  wire::Reader in(bytes.data(), bytes.size());
  in.i32(r.vectors);
  in.i32(r.exact);
  in.f32(r.averageNmse);
  in.f64(r.averageSeconds);
  for (double& c : r.averageCounters) in.f64(c);
  in.bytes(&r.problemSeed, sizeof r.problemSeed);
  if (!in.atEnd()) throw ToolError("malformed point result for " + label + " at K = " + std::to_string(K));
  return r;
}

int sweep(SweepRequest& request, int rank) {
  SweepOptions& options = request.options;
  options.ks = parseKRange(request.range);
  std::vector<tools::SearchSettings> requested;
  if (request.searchTexts.empty()) request.searchTexts.push_back("mode=MUL");
  for (const std::string& text : request.searchTexts) requested.push_back(parseSearchSettings(text));
  options.searches = sweepConfigurations(requested);
  checkSweepOptions(options);

  const int configurations = static_cast<int>(options.searches.size());
  const int kCount = static_cast<int>(options.ks.size());
  const int total = configurations * kCount;
  Problems problems(options);
  // Task t is configuration t % configurations at K number t / configurations.
  const distributed::TaskRunner run = [&](int task) {
    const int K = options.ks[static_cast<std::size_t>(task / configurations)];
    const tools::SearchSettings& settings = options.searches[static_cast<std::size_t>(task % configurations)];
    PointResult r = searchPoint(*problems.get(K), K, settings);
    r.problemSeed = pointSeed(options.problem.seed, K);
    return packPoint(r);
  };
  if (rank != 0) {
    distributed::serveTasks(options.jobs, run);
    return 0;
  }
  // Largest K first: those points take longest, so the tail of the run is short.
  std::vector<int> order(static_cast<std::size_t>(total));
  for (int t = 0; t < total; ++t) order[static_cast<std::size_t>(t)] = t;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return a / configurations > b / configurations; });
  const std::vector<distributed::TaskResult> bytes = distributed::farmTasks(total, order, options.jobs, run);
  std::vector<PointResult> results(static_cast<std::size_t>(total));
  for (int t = 0; t < total; ++t) {
    const int kIndex = t / configurations;
    const int c = t % configurations;
    results[static_cast<std::size_t>(c * kCount + kIndex)] =
        unpackPoint(bytes[static_cast<std::size_t>(t)], options.searches[static_cast<std::size_t>(c)].label,
                    options.ks[static_cast<std::size_t>(kIndex)]);
  }
  writeSweepOutputs(request.out, options, results);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  // Every rank reads the options and checks the sweep; only rank 0 speaks.
  std::ostringstream quiet;
  std::streambuf* out = std::cout.rdbuf();
  std::streambuf* err = std::cerr.rdbuf();
  if (rank != 0) {
    std::cout.rdbuf(quiet.rdbuf());
    std::cerr.rdbuf(quiet.rdbuf());
  }
  SweepRequest request;
  int status = parseSweepCommandLine(argc, argv, request);
  if (status < 0) status = runTool("zentrik-sweep-mpi", [&] { return sweep(request, rank); });
  std::cout.rdbuf(out);
  std::cerr.rdbuf(err);
  // What is still buffered (a message without a line end) must reach mpirun
  // before MPI_Finalize takes the output forwarding down.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  MPI_Finalize();
  return status;
}
