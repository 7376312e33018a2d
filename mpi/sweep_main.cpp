// zentrik-sweep-mpi: zentrik-sweep's K sweep and phase sweep with their
// (configuration, point) tasks spread over the ranks of an MPI job (mpirun
// -np R zentrik-sweep-mpi ...). Same options; --jobs gives the threads of
// each rank. Rank 0 writes the same results.csv (time column aside) and the
// same plots.
#include <mpi.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "mpi/agreement.h"
#include "mpi/launcher_watch.h"
#include "mpi/task_farm.h"
#include "mpi/wire.h"
#include "tools/command_line.h"
#include "tools/dictionary_file.h"
#include "tools/phase_sweep.h"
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
  for (int v :
       {r.N, r.M, r.K, r.vectors, r.exact, r.skipped ? 1 : 0, r.finished ? 1 : 0, r.stop, r.overBudget, r.stalled})
    out.i32(v);
  out.f32(r.averageNmse);
  out.f32(r.medianNmse);
  out.f32(r.lowerQuartileNmse);
  out.f32(r.upperQuartileNmse);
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
  for (std::int32_t* v :
       {&r.N, &r.M, &r.K, &r.vectors, &r.exact, &skipped, &finished, &r.stop, &r.overBudget, &r.stalled})
    in.i32(*v);
  r.skipped = skipped != 0;
  r.finished = finished != 0;
  in.f32(r.averageNmse);
  in.f32(r.medianNmse);
  in.f32(r.lowerQuartileNmse);
  in.f32(r.upperQuartileNmse);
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

// What ranks other than 0 do when rank 0 has said no: end as it does.
int refused() { return kErrorStatus; }

// The user's dictionary, read by rank 0 and sent to every rank. Every rank
// calls it; a file rank 0 cannot read ends every rank.
void shareDictionary(SweepRequest& request, int rank) {
  SweepOptions& options = request.options;
  const auto given = [&request](const char* name) { return request.given.count(name) > 0; };
  DictionaryFile dictionary;
  std::int32_t shape[3] = {0, 0, 0};  // read, M, N
  if (rank == 0) {
    try {
      dictionary = readDictionaryFile(request.dictionaryFile, given("--M") ? options.problem.M : 0,
                                      given("--N") ? options.problem.N : 0);
    } catch (...) {
      MPI_Bcast(shape, 3, MPI_INT32_T, 0, MPI_COMM_WORLD);
      throw;
    }
    shape[0] = 1;
    shape[1] = dictionary.M;
    shape[2] = dictionary.N;
  }
  MPI_Bcast(shape, 3, MPI_INT32_T, 0, MPI_COMM_WORLD);
  if (shape[0] == 0) throw ToolError("rank 0 could not read " + request.dictionaryFile);
  dictionary.M = shape[1];
  dictionary.N = shape[2];
  const std::size_t size = static_cast<std::size_t>(shape[1]) * static_cast<std::size_t>(shape[2]);
  dictionary.atoms.resize(size);
  for (std::size_t from = 0; from < size; from += INT_MAX / 4) {
    const std::size_t count = std::min<std::size_t>(INT_MAX / 4, size - from);
    MPI_Bcast(dictionary.atoms.data() + from, static_cast<int>(count), MPI_FLOAT, 0, MPI_COMM_WORLD);
  }
  options.problem.M = dictionary.M;
  options.problem.N = dictionary.N;
  options.dictionary = std::make_shared<const std::vector<float>>(std::move(dictionary.atoms));
  options.dictionaryFile = request.dictionaryFile;
}

// Rank 0 runs the threaded sweep's own scheduling (skip decisions, points
// started ahead of their decision and cancelled when skipped, rows passed on
// in task order) with a worker for every thread of every rank: `jobs` of them
// compute here with `callbacks.compute`, the others wait for a task computed
// on another rank (by the same function there).
SweepRun runOnEveryRank(const SweepSchedule& schedule, SweepCallbacks callbacks, int jobs) {
  int ranks = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  SweepRun result;
  distributed::farmOut(jobs, [&](const distributed::RemoteTask& remote) {
    std::mutex mutex;
    int localBusy = 0;
    const auto computeHere = callbacks.compute;
    callbacks.compute = [&](int task, const std::function<bool()>& cancelled) {
      bool local = false;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (localBusy < jobs) {
          ++localBusy;
          local = true;
        }
      }
      if (local) {
        struct Release {
          std::mutex& m;
          int& busy;
          ~Release() {
            std::lock_guard<std::mutex> lock(m);
            --busy;
          }
        } release{mutex, localBusy};
        return computeHere(task, cancelled);
      }
      distributed::TaskResult bytes;
      if (!remote(task, cancelled, bytes)) return PointResult{};
      return unpackPoint(bytes, task);
    };
    result = runSweepTasks(schedule, callbacks, jobs * ranks);
  });
  return result;
}

// What differs between the K sweep and the phase sweep when they run over
// the ranks of a job; the rest (serving tasks on the other ranks, opening the
// outputs on rank 0, agreeing on them across ranks, the run, the plots and
// the summary) is runDistributedSweep's.
struct DistributedSweep {
  int jobs = 1;
  std::string out;
  // One point from its task number alone, the same on every rank.
  std::function<PointResult(int task, const std::function<bool()>& cancelled)> compute;
  // Rank 0: checks the outputs, writes the settings file, opens the results.
  std::function<std::unique_ptr<ResultsFile>()> openOutputs;
  std::function<SweepSchedule()> schedule;
  // Rank 0: the skipping rules and the row writer, given the results file.
  std::function<void(SweepCallbacks& callbacks, ResultsFile& file)> completeCallbacks;
  std::function<std::string(const std::vector<PointResult>& results)> summary;
  // Notes for standard error after the summary (the stalled-search notes).
  std::function<std::string(const std::vector<PointResult>& results)> notes;
};

int runDistributedSweep(const DistributedSweep& sweep, int rank) {
  const distributed::TaskRunner run = [&sweep](int task, const std::function<bool()>& cancelled) {
    return packPoint(sweep.compute(task, cancelled));
  };
  if (rank != 0) {
    if (!agree(false)) return refused();
    distributed::serveTasks(sweep.jobs, run);
    return 0;
  }
  std::unique_ptr<ResultsFile> file;
  try {
    file = sweep.openOutputs();
  } catch (...) {
    agree(false);
    throw;
  }
  agree(true);
  SweepCallbacks callbacks;
  callbacks.compute = sweep.compute;
  sweep.completeCallbacks(callbacks, *file);
  const SweepRun result = runOnEveryRank(sweep.schedule(), callbacks, sweep.jobs);
  file.reset();
  replotFolder(sweep.out);
  std::cout << sweep.summary(result.results) << std::flush;
  std::cerr << sweep.notes(result.results) << std::flush;
  return 0;
}

int phaseSweep(SweepRequest& request, int rank, const std::string& command) {
  std::vector<tools::LabelledSettings> requested;
  if (request.searchTexts.empty()) request.searchTexts.push_back("mode=MUL");
  for (const std::string& text : request.searchTexts) requested.push_back(parseSearchSettings(text));
  const PhaseOptions options = phaseOptionsOf(request, requested);
  checkPhaseOptions(options);

  DistributedSweep sweep;
  sweep.jobs = options.jobs;
  sweep.out = request.out;
  sweep.compute = [&options](int task, const std::function<bool()>& cancelled) {
    return phaseTaskResult(options, task, cancelled);
  };
  OutputLocks folderLock;  // held until the plots are drawn
  sweep.openOutputs = [&] {
    checkSweepOutputFiles(request.out, phaseOutputNames(options));
    folderLock = lockSweepFolder(request.out);
    writeSweepSettings(request.out, phaseSettingsFile(options, command));
    return std::make_unique<ResultsFile>(request.out, phaseCsvHeader(options));
  };
  sweep.schedule = [&options] { return phaseSchedule(options); };
  sweep.completeCallbacks = [&options](SweepCallbacks& callbacks, ResultsFile& file) {
    callbacks.skip = [&options](int task, const std::vector<PointResult>& results) {
      return phaseTaskSkipped(options, task, results);
    };
    // From finished points alone: a point computed on another rank reports
    // nothing before it ends.
    callbacks.certain = [&options](int task, const std::vector<PointResult>& results,
                                   const std::function<tools::TaskState(int)>& state) {
      return phaseTaskCertain(options, task, results, state);
    };
    callbacks.skipped = [&options](int task) { return phaseSkippedResult(options, task); };
    callbacks.finished = [&options, &file](int task, const PointResult& r) {
      file.append(phaseCsvRow(options, task, r));
    };
  };
  sweep.summary = [&options](const std::vector<PointResult>& results) { return phaseSummary(options, results); };
  sweep.notes = [&options](const std::vector<PointResult>& results) { return phaseStalledNotes(options, results); };
  return runDistributedSweep(sweep, rank);
}

int sweep(SweepRequest& request, int rank, const std::string& command) {
  if (!request.replot.empty()) {
    if (rank == 0) {
      const OutputLocks folderLock = lockSweepFolder(request.replot);
      replotFolder(request.replot);
    }
    return 0;
  }
  if (request.phase) return phaseSweep(request, rank, command);
  for (const char* phaseOnly : kPhaseOnlyOptions)
    if (request.given.count(phaseOnly) > 0) throw ToolError(std::string(phaseOnly) + " needs --phase");
  SweepOptions& options = request.options;
  if (!request.dictionaryFile.empty()) {
    const auto given = [&request](const char* name) { return request.given.count(name) > 0; };
    if (!isNpyName(request.dictionaryFile) && (!given("--M") || !given("--N")))
      throw ToolError("--dictionary " + request.dictionaryFile + " needs --M and --N (the file has no shape)");
    for (const char* generatedOnly : {"--dict", "--unit-norm", "--multi"})
      if (given(generatedOnly))
        throw ToolError(std::string(generatedOnly) +
                        " describes a generated dictionary; it cannot go with --dictionary");
    shareDictionary(request, rank);
  }
  std::vector<tools::LabelledSettings> requested;
  if (request.searchTexts.empty()) request.searchTexts.push_back("mode=MUL");
  for (const std::string& text : request.searchTexts) requested.push_back(parseSearchSettings(text));
  options.ks = parseKRange(request.range);
  options.success = successTestOf(request.success);
  options.searches = sweepConfigurations(requested);
  tools::stopAtNoiseLevel(options.searches, options.problem);
  checkSweepOptions(options);

  // Every rank computes a task from its number alone: the point's problem
  // from its seed, the configuration from the options.
  DistributedSweep sweep;
  sweep.jobs = options.jobs;
  sweep.out = request.out;
  sweep.compute = [&options](int task, const std::function<bool()>& cancelled) {
    return sweepTaskResult(options, task, cancelled);
  };
  OutputLocks folderLock;  // held until the plots are drawn
  sweep.openOutputs = [&] {
    checkSweepOutputFiles(request.out);
    folderLock = lockSweepFolder(request.out);
    writeSweepSettings(request.out, sweepSettingsFile(options, command));
    return std::make_unique<ResultsFile>(request.out, sweepCsvHeader());
  };
  sweep.schedule = [&options] { return sweepSchedule(options); };
  sweep.completeCallbacks = [&options](SweepCallbacks& callbacks, ResultsFile& file) {
    callbacks.finished = [&options, &file](int, const PointResult& r) { file.append(sweepCsvRow(options, r)); };
  };
  sweep.summary = [&options](const std::vector<PointResult>& results) { return sweepSummary(options, results); };
  sweep.notes = [&options](const std::vector<PointResult>& results) { return stalledSearchNotes(options, results); };
  return runDistributedSweep(sweep, rank);
}

}  // namespace

int main(int argc, char** argv) {
  // Before MPI_Init: whether a launcher started this process.
  auto watch = std::make_unique<zentrik::distributed::LauncherWatch>();
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  // Rank 0 keeps no signal handlers here: a launcher gone ends it as a
  // hang-up, with the rows written so far.
  watch->start(rank);
  // Every rank reads the options and checks the sweep; only rank 0 speaks.
  std::ostringstream quiet;
  std::streambuf* out = std::cout.rdbuf();
  std::streambuf* err = std::cerr.rdbuf();
  if (rank != 0) {
    std::cout.rdbuf(quiet.rdbuf());
    std::cerr.rdbuf(quiet.rdbuf());
  }
  SweepRequest request;
  const std::string command = commandText("zentrik-sweep-mpi", argc, argv);
  int status = parseSweepCommandLine(argc, argv, request);
  // Every rank computes its tasks from its own options, so they must all be
  // given the same (an MPMD launch could give them others); the ranks settle
  // that, and whether the options are good, together before the sweep does
  // anything collective.
  std::string rankZeroCommand = command;
  int length = static_cast<int>(command.size());
  MPI_Bcast(&length, 1, MPI_INT, 0, MPI_COMM_WORLD);
  rankZeroCommand.resize(static_cast<std::size_t>(length));
  if (length > 0) MPI_Bcast(&rankZeroCommand[0], length, MPI_CHAR, 0, MPI_COMM_WORLD);
  using distributed::ArgumentVerdict;
  ArgumentVerdict verdict = status < 0    ? ArgumentVerdict::Run
                            : status == 0 ? ArgumentVerdict::Done
                                          : ArgumentVerdict::Refused;
  std::string said = quiet.str();
  if (verdict != ArgumentVerdict::Refused && command != rankZeroCommand) {
    verdict = ArgumentVerdict::Refused;
    said =
        "zentrik-sweep-mpi: every rank must be given the same options as rank 0; this one was given: " + command + "\n";
  }
  const distributed::ArgumentAgreement agreed = distributed::agreeOnArguments(verdict, said);
  if (rank == 0 && agreed.speaker > 0)
    std::cerr << "zentrik-sweep-mpi: rank " << agreed.speaker << " was given other options; it says:" << std::endl
              << agreed.said << std::flush;
  if (agreed.worst == ArgumentVerdict::Run)
    status = runTool("zentrik-sweep-mpi", [&] { return sweep(request, rank, command); });
  else
    status = agreed.worst == ArgumentVerdict::Done ? 0 : kUsageStatus;
  std::cout.rdbuf(out);
  std::cerr.rdbuf(err);
  // What is still buffered (a message without a line end) must reach mpirun
  // before MPI_Finalize takes the output forwarding down.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  watch.reset();
  if (distributed::LauncherWatch::gone()) std::_Exit(status);
  MPI_Finalize();
  return status;
}
