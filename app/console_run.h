#pragma once
// One run of the console: it reads the configuration, loads the data, opens
// the vector source and sink and the stats file, and wires them to the
// library's batch search and to the report.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "app/console_config.h"
#include "app/run_report.h"
#include "app/stats_file.h"
#include "app/vector_sink.h"
#include "app/vector_source.h"
#include "config/config_reader.h"
#include "io/npy_file.h"
#include "zentrik/float_matrix.h"
#include "zentrik/recovery.h"

namespace zentrik {

// "SOURCE: 3 non-finite values, the first in atom 1 at entry 4; atoms holding
// one score 0".
std::string describeNonFinite(const std::string& source, const Dictionary& dictionary);
// The same line for any table: "SOURCE: COUNT non-finite values, the first in
// UNIT FIRST at entry ENTRY; CONSEQUENCE".
std::string describeNonFiniteValues(const std::string& source, std::int64_t count, const char* unit, std::int64_t first,
                                    std::int64_t entry, const std::string& consequence);

class ConsoleRun {
 public:
  ConsoleRun();
  ~ConsoleRun();
  ConsoleRun(const ConsoleRun&) = delete;
  ConsoleRun& operator=(const ConsoleRun&) = delete;

  // Worker threads for the run loop; 0 or 1 runs on the calling thread.
  void setWorkerCount(int workers) { workerCount_ = workers; }
  // The memory the search's worst case may take, in bytes (--max-memory); 0:
  // the machine's physical memory or the process's address-space limit.
  void setMemoryLimit(std::int64_t bytes) { memoryLimit_ = bytes; }
  // What searches the run loop's vectors: this process's threads unless
  // replaced (a runner that hands them to other processes); the runner must
  // outlive the run loop.
  void setBatchRunner(BatchRunner* runner) { batchRunner_ = runner; }
  // Writes one CSV row per vector into `fileName` (opened with the other
  // outputs); empty: no such file.
  void setStatsFileName(const std::string& fileName) { stats_.setFileName(fileName); }
  // Continue the interrupted run whose files are there (needs a stats file).
  void setResume(bool resume) { resuming_ = resume; }

  // Reads the parameters, loads the data, echoes the parameters and opens the
  // outputs. True when the run loop may start.
  bool setUp(const ConfigReader& config, const std::string& configFileName);
  // Reconstructs every vector; false when the loop stopped before the last one
  // (failed search set-up, short per-vector dictionary, failed write).
  bool run();
  // The reconstruction results, when the run evaluates against targets.
  void printResults();
  // Flushes and closes the output files; false when the reconstructed vectors
  // could not all be written, or the result file or the stats file could not
  // be opened or written.
  bool closeOutputs();

  // The signal (SIGINT, SIGTERM, SIGHUP) that stopped the run loop, or 0.
  int interruptedBy() const { return interruptSignal_; }
  // Every vector written had something to search from.
  bool allVectorsSearched() const { return report_.unsearchableCount() == 0; }
  bool evaluationEnabled() const { return config_.evaluate; }

  const ConsoleConfig& config() const { return config_; }
  const Dictionary& dictionary() const { return dictionary_; }       // the single dictionary
  const FloatMatrix& measurements() const { return measurements_; }  // vectorCount x M
  const FloatMatrix& targets() const { return targets_; }            // vectorCount x N, empty when not evaluating
  const VectorSink* sink() const { return sink_.get(); }

 private:
  // Set-up (console_setup.cpp).
  bool loadData();
  bool loadMatrix(const char* key, const std::string& fileName, FloatMatrix& matrix, int R, int L,
                  const NpyExpectation& npyShape);
  bool checkOutputsSpareInputs(const std::string& configFileName);
  bool lockOutputs();
  bool lockOutput(const std::string& refusal);
  bool checkSearchMemory();
  bool openOutputs();
  // Run loop (console_run.cpp).
  bool readDictionary(std::int32_t i, Dictionary& destination);
  bool commitVector(const CommittedVector& vector);
  void writeStatsRow(const CommittedVector& vector);

  ConsoleConfig config_;
  std::string fingerprint_;  // of the configuration, for the stats file's first line
  FloatMatrix measurements_;
  FloatMatrix targets_;
  Dictionary dictionary_;
  std::unique_ptr<VectorSource> dictionaries_;  // per-vector dictionaries (DictMode multi)
  std::string dictionaryReadError_;             // why the per-vector dictionaries ended
  std::map<int, std::string> dictionaryNotes_;  // per-vector dictionary lines, said at the vector's commit
  std::unique_ptr<VectorSink> sink_;
  StatsFile stats_;
  RunReport report_;

  int workerCount_ = 0;
  std::int64_t memoryLimit_ = 0;
  double batchMemoryLimit_ = 0;         // what the batch's worst case may take (0: no limit)
  BatchRunner* batchRunner_ = nullptr;  // null: recoverBatch
  bool resuming_ = false;
  std::int32_t firstVector_ = 0;  // vectors already done when the run loop starts
  int interruptSignal_ = 0;
  // For the stalled-search note: vectors searched, and those that ended at
  // K atoms far above Eps, over the whole run (a resumed run counts the
  // interrupted run's vectors from their stats rows).
  std::int64_t searchedVectors_ = 0;
  std::int64_t stalledVectors_ = 0;
  // Whether evaluating stats rows carry support and relative_error (false:
  // resuming a file of the layout before them).
  bool statsScaleFreeColumns_ = true;
};

}  // namespace zentrik
