#pragma once
// The application object: run parameters, the loaded data, the output files,
// the problem record and the search engine, and the evaluation of one run.
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/result_file.h"
#include "config/config_reader.h"
#include "io/npy_file.h"
#include "numerics/float_matrix.h"
#include "search/base_astar.h"
#include "zentrik/recovery.h"

namespace zentrik {

// The nineteen configuration keys, in the order set-up reads them.
struct ConfigKey {
  const char* section;
  const char* key;
};
extern const ConfigKey kConfigKeys[19];
// The key of the nineteen named `name`, either bare ("K") or with its section
// ("Zentrik_Parameters/K"); null when there is none.
const ConfigKey* findConfigKey(const std::string& name);
// 16 hexadecimal digits naming the nineteen values of `config` (see resume.cpp).
std::string configFingerprint(const ConfigReader& config);
// Of the keys in `config` that are none of the nineteen, the one that looks
// like a misspelling of `wanted` (section + "/" + key), or empty.
std::string closestConfigKey(const ConfigReader& config, const std::string& wanted);
// "SOURCE: 3 non-finite values, the first in atom 1 at entry 4; atoms holding
// one score 0".
std::string describeNonFinite(const std::string& source, const Dictionary& dictionary);
// The same line for any table: "SOURCE: COUNT non-finite values, the first in
// UNIT FIRST at entry ENTRY; CONSEQUENCE".
std::string describeNonFiniteValues(const std::string& source, std::int64_t count, const char* unit,
                                    std::int64_t first, std::int64_t entry, const std::string& consequence);

class ZentrikBuilder {
 public:
  ZentrikBuilder();
  ~ZentrikBuilder();
  ZentrikBuilder(const ZentrikBuilder&) = delete;
  ZentrikBuilder& operator=(const ZentrikBuilder&) = delete;

  // Reads the parameters, loads the data, echoes the parameters and opens the
  // reconstructed-vectors file. True when the run loop may start.
  bool InitFromConfig(const ConfigReader& config, const std::string& configFileName);
  bool LoadData(const std::string& dictionaryFileName, const std::string& measurementsFileName,
                const std::string& targetFileName);
  // `npyShape` is the shape a .npy file must have (see io/npy_file.h).
  bool InitMatrixFromFile(const std::string& fileName, FloatMatrix* matrix, int L, int R,
                          const NpyExpectation* npyShape = nullptr);
  // Reconstructs every vector; false when the loop stopped before the last one
  // (failed search set-up, short per-vector dictionary, failed write).
  bool RunReconstruction();
  // The signal (SIGINT, SIGTERM, SIGHUP) that stopped the run loop, or 0.
  int interruptedBy() const { return interruptSignal; }
  // Every vector written had something to search from.
  bool allVectorsSearched() const { return unsearchableCount == 0; }
  void EvaluateVector(int i, const float* reconstruction, const VectorOutcome& outcome);
  void PrintResults();
  // Flushes and closes the output files; false when the reconstructed vectors
  // could not all be written, or the result file could not be opened or
  // written.
  bool CloseOutputs();

  // Worker threads for the run loop; 0 or 1 runs on the calling thread.
  void setWorkerCount(int workers) { workerCount = workers; }
  // The memory the search's worst case may take, in bytes (--max-memory); 0:
  // the machine's physical memory or the process's address-space limit.
  void setMemoryLimit(std::int64_t bytes) { memoryLimit = bytes; }
  // What searches the run loop's vectors: recoverBatch unless replaced (a
  // runner that hands them to other processes).
  void setBatchRunner(BatchRunner runner) { batchRunner = std::move(runner); }
  // Writes one CSV row per vector into `fileName` (opened with the other
  // outputs); empty: no such file.
  void setStatsFileName(const std::string& fileName) { statsFileName = fileName; }
  // Continue the interrupted run whose files are there (needs a stats file).
  void setResume(bool resume) { resuming = resume; }
  // The search's settings as read from the configuration.
  SearchSettings searchSettings() const;
  bool evaluationEnabled() const { return evaluate; }

  // Run parameters.
  std::int32_t K = 0;
  std::int32_t N = 0;
  std::int32_t M = 0;
  std::int32_t initialPathLength = 0;
  float epsilon = 0.0f;
  std::int32_t vectorCount = 0;
  float alpha = 0.0f;
  float beta = 0.0f;
  std::int32_t auxiliaryFunctionMode = -1;
  std::int32_t initialBranches = 0;
  std::int32_t branchesPerExtension = 0;
  std::int32_t maxPaths = 0;

  // Data.
  FloatMatrix targetVectors;       // vectorCount x N, empty when not loaded
  FloatMatrix measurementVectors;  // vectorCount x M
  FloatMatrix dictionaryColumns;   // N x M: row a is atom a, until handed to `dictionary`
  Dictionary dictionary;           // the single dictionary, in the search's layout
  std::int32_t exactCount = 0;
  std::vector<float> errorBuffer;
  double totalTime = 0.0;
  std::vector<float> nmse;
  std::int32_t evaluatedCount = 0;
  std::vector<float> evaluatedNmse;     // NMSE of the evaluated vectors, in their order
  std::int32_t unsearchableCount = 0;   // vectors written as zeros: nothing to search from
  std::map<int, std::string> dictionaryNotes;  // per-vector dictionary lines, said at the vector's commit

  static constexpr std::streamsize kReconstructionBufferBytes = 1 << 20;
  std::unique_ptr<char[]> reconstructionBuffer;  // outlives the stream: closed in the destructor
  std::ofstream reconstructionFile;
  bool binaryOutput = true;
  bool npyOutput = false;  // reconstructions go to an (N, NoVectors) .npy array
  NpyVectorWriter npyWriter;
  ResultFile resultFile;
  std::int64_t statisticsTotals[5] = {0, 0, 0, 0, 0};  // iterations, equivalent, added, ignored, replaced
  bool evaluate = false;
  std::string reconstructionFileName;
  bool exactEvaluation = true;
  bool multiDictionary = false;
  std::ifstream dictionaryStream;
  std::string dictionaryFileName;
  bool binaryDictionary = false;
  NpyDictionaryStream npyDictionary;  // per-vector dictionaries from a .npy file
  bool npyDictionaryFile = false;

 private:
  // Reads the nineteen keys in their order; throws ConfigKeyMissing.
  void readParameters(const ConfigReader& config, std::string texts[], std::string numberTexts[]);
  // Rejects values the search cannot work with, one line per offending key.
  bool checkParameters(const std::string numberTexts[], const std::string& readTargetsText);
  void echoParameters(std::ostream& out, bool resultFileForm);
  // False (after saying which) when an output file names an input file or
  // the two outputs name one file.
  bool checkOutputsSpareInputs(const std::string& configFileName, const std::string& dictionaryFile,
                               const std::string& measurementsFile, const std::string& targetFile,
                               const std::string& resultFileName, const std::string& recFileName);
  // Writes and evaluates one searched vector; false when the run must stop.
  bool commitVector(const CommittedVector& vector);
  bool readNextDictionary(int i, Dictionary& destination);
  void reportRunFailure(const std::string& line);
  // One standard-error line when a raw data file's size suggests the wrong
  // data (see LoadData).
  void warnAboutSurplus(const std::string& fileName, std::int64_t needed, const std::string& what);
  void warnAboutPartialVector(const std::string& fileName, int L, const char* lengthKey);
  bool openStatsFile();
  std::string statsHeader() const;
  // Finds where an interrupted run stopped, takes over its totals and cuts its
  // files back to whole vectors; false (after saying why) when it cannot.
  bool prepareResume();
  void writeStatsRow(const CommittedVector& vector);
  void printRunSummary(double wallSeconds);

  int workerCount = 0;
  std::int64_t memoryLimit = 0;
  int sideBySideCap = 0;  // searches side by side per thread at most; 0: as many as pay
  BatchRunner batchRunner = recoverBatch;
  bool reconstructionWriteFailed = false;
  std::string statsFileName;
  bool resuming = false;
  std::string fingerprint;      // of the configuration, for the stats file's first line
  std::int32_t firstVector = 0;  // vectors already done when the run loop starts
  std::ofstream statsFile;
  bool statsWriteFailed = false;
  std::string dictionaryReadError;  // why the per-vector dictionary stream ended
  // Totals of every committed vector, for the summary of a run without targets.
  std::int32_t committedCount = 0;
  int interruptSignal = 0;
  std::int64_t committedIterations = 0;
  double relativeResidualSum = 0.0;
};

}  // namespace zentrik
