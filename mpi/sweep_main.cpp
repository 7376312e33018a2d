// zentrik-sweep-mpi: zentrik-sweep's K sweep with its (configuration, K)
// points spread over the ranks of an MPI job (mpirun -np R zentrik-sweep-mpi
// ...). Same options; --jobs gives the threads of each rank. Rank 0 writes
// the same results.csv (time column aside), exact.svg and nmse.svg.
#include <mpi.h>

#include <cstdio>
#include <algorithm>
#include <iostream>
#include <sstream>

#include "mpi/task_farm.h"
#include "mpi/wire.h"
#include "tools/command_line.h"
#include "tools/sweep.h"
#include "tools/sweep_output.h"
#include "tools/sweep_runner.h"
#include "tools/tool_error.h"

namespace {

using namespace zentrik;
using namespace zentrik::tools;

distributed::TaskResult packPoint(const PointResult& r) {
  wire::Writer out;
  out.i32(static_cast<std::int32_t>(r.label.size()));
  out.bytes(r.label.data(), r.label.size());
  for (int v : {r.N, r.M, r.K, r.vectors, r.exact, r.skipped ? 1 : 0, r.finished ? 1 : 0}) out.i32(v);
  out.f32(r.averageNmse);
  out.f32(r.medianNmse);
  out.f64(r.averageSeconds);
  for (double c : r.averageCounters) out.f64(c);
  out.bytes(&r.problemSeed, sizeof r.problemSeed);
  return out.buffer();
}

PointResult unpackPoint(const distributed::TaskResult& bytes, int task) {
  PointResult r;
  wire::Reader in(bytes.data(), bytes.size());
  std::int32_t length = 0;
  bool ok = in.i32(length) && length >= 0;
  if (ok) {
    r.label.assign(static_cast<std::size_t>(length), '\0');
    ok = length == 0 || in.bytes(&r.label[0], r.label.size());
  }
  std::int32_t skipped = 0, finished = 0;
  for (std::int32_t* v : {&r.N, &r.M, &r.K, &r.vectors, &r.exact, &skipped, &finished}) in.i32(*v);
  r.skipped = skipped != 0;
  r.finished = finished != 0;
  in.f32(r.averageNmse);
  in.f32(r.medianNmse);
  in.f64(r.averageSeconds);
  for (double& c : r.averageCounters) in.f64(c);
  in.bytes(&r.problemSeed, sizeof r.problemSeed);
  if (!ok || !in.atEnd()) throw ToolError("malformed result of sweep task " + std::to_string(task));
  return r;
}

// Rank 0 tells the others whether the sweep goes ahead (its checks of the
// output folder may fail where theirs cannot be made).
bool agree(bool go) {
  int flag = go ? 1 : 0;
  MPI_Bcast(&flag, 1, MPI_INT, 0, MPI_COMM_WORLD);
  return flag != 0;
}

int sweep(SweepRequest& request, int rank, const std::string& command) {
  if (!request.replot.empty()) {
    if (rank == 0) replotFolder(request.replot);
    return 0;
  }
  if (request.phase) throw ToolError("--phase is not distributed yet: run zentrik-sweep --phase");
  if (!request.dictionaryFile.empty())
    throw ToolError("--dictionary is not distributed yet: run zentrik-sweep --dictionary");
  for (const char* phaseOnly : {"--delta", "--rho", "--skip-after-zero"})
    if (request.given.count(phaseOnly) > 0) throw ToolError(std::string(phaseOnly) + " needs --phase");
  SweepOptions& options = request.options;
  std::vector<tools::SearchSettings> requested;
  if (request.searchTexts.empty()) request.searchTexts.push_back("mode=MUL");
  for (const std::string& text : request.searchTexts) requested.push_back(parseSearchSettings(text));
  options.ks = parseKRange(request.range);
  options.searches = sweepConfigurations(requested);
  checkSweepOptions(options);

  // Every rank computes a task from its number alone: the point's problem
  // from its seed, the configuration from the options.
  const distributed::TaskRunner run = [&options](int task) { return packPoint(sweepTaskResult(options, task)); };
  if (rank != 0) {
    if (agree(false)) distributed::serveTasks(options.jobs, run);
    return 0;
  }
  try {
    checkSweepOutputFiles(request.out);
  } catch (...) {
    agree(false);
    throw;
  }
  agree(true);
  const SweepSchedule schedule = sweepSchedule(options);
  std::vector<int> order = schedule.startOrder;
  if (order.empty())
    for (int t = 0; t < schedule.tasks; ++t) order.push_back(t);
  const std::vector<distributed::TaskResult> bytes = distributed::farmTasks(schedule.tasks, order, options.jobs, run);
  writeSweepSettings(request.out, sweepSettingsFile(options, command));
  ResultsFile file(request.out, sweepCsvHeader());
  for (int t = 0; t < schedule.tasks; ++t)
    file.append(sweepCsvRow(options, unpackPoint(bytes[static_cast<std::size_t>(t)], t)));
  replotFolder(request.out);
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
  std::string command = "zentrik-sweep-mpi";
  for (int i = 1; i < argc; ++i) command += std::string(" ") + argv[i];
  int status = parseSweepCommandLine(argc, argv, request);
  if (status < 0) status = runTool("zentrik-sweep-mpi", [&] { return sweep(request, rank, command); });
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
