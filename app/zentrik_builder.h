#pragma once
// The application object: run parameters, the loaded data, the output files,
// the problem record and the search engine, and the evaluation of one run.
#include <cstdint>
#include <fstream>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/result_file.h"
#include "config/config_reader.h"
#include "io/npy_file.h"
#include "io/output_lock.h"
#include "zentrik/float_matrix.h"
#include "zentrik/recovery.h"

namespace zentrik {

class ZentrikBuilder;

// The nineteen configuration keys, in the order set-up reads them: the one
// description that set-up, --set, the parameter echo and the resume
// fingerprint all read.
struct ConfigKey {
  const char* section;
  const char* key;
  // A whole number: truncated toward zero, refused outside the 32-bit range.
  bool wholeNumber;
  // Takes the value as written into the run (numbers as atof reads them);
  // false when the value names nothing the key accepts. Null: the text is the
  // value (a file name or a mode word checked at its own step).
  bool (*store)(ZentrikBuilder& run, const std::string& value);
  // The key's place in the parameter echo (1 first; 0: not echoed on its
  // own) and its line or lines, ended by `lineEnd` ("\r" in the result file).
  int echoPosition;
  void (*echo)(std::ostream& out, const ZentrikBuilder& run, const char* lineEnd);
};
extern const ConfigKey kConfigKeys[19];
// The keys by their place in kConfigKeys.
enum ConfigKeyIndex {
  kAlphaKey, kBetaKey, kIKey, kBKey, kPKey, kKKey, kEpsKey, kInitPLKey, kMKey, kNKey, kNoVectorsKey,
  kModeKey, kDictFileKey, kMeasFileKey, kTargetFileKey, kRecFileKey, kResultFileKey, kDictModeKey,
  kReadTargetsKey, kConfigKeyCount
};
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
  // What searches the run loop's vectors: this process's threads unless
  // replaced (a runner that hands them to other processes); the runner must
  // outlive the run loop.
  void setBatchRunner(BatchRunner* runner) { batchRunner = runner; }
  // Writes one CSV row per vector into `fileName` (opened with the other
  // outputs); empty: no such file.
  void setStatsFileName(const std::string& fileName) { statsFileName = fileName; }
  // Continue the interrupted run whose files are there (needs a stats file).
  void setResume(bool resume) { resuming = resume; }
  bool evaluationEnabled() const { return evaluate; }

  // Run parameters: the search's settings as read from the configuration
  // (K, I, B, P, InitPL, Eps, alpha, beta and the cost mode) and the sizes.
  SearchSettings settings;
  std::int32_t N = 0;
  std::int32_t M = 0;
  std::int32_t vectorCount = 0;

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
  // Reads the nineteen keys in their order into the run, keeping each value
  // as written in texts[] and whether its key understood it in understood[];
  // throws ConfigKeyMissing.
  void readParameters(const ConfigReader& config, std::string texts[], bool understood[]);
  // Rejects values the search cannot work with, one line per offending key.
  bool checkParameters(const std::string texts[]);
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
  // What is wrong with the stats row of `vector` as split into fields, or
  // empty.
  std::string checkStatsRow(const std::vector<std::string>& fields, std::int32_t vector) const;
  void writeStatsRow(const CommittedVector& vector);
  void printRunSummary(double wallSeconds);

  // Takes the locks of the outputs that exist, before any is truncated; false
  // (after saying which file and which process) when another run holds one.
  bool lockOutputs(const std::string& resultFileName);
  // Locks `path` (creating it) just before it is opened for writing.
  bool lockOutput(const std::string& path);

  OutputLocks outputLocks;  // every output's, for the life of the run
  int workerCount = 0;
  std::int64_t memoryLimit = 0;
  double batchMemoryLimit = 0;  // what the batch's worst case may take (0: no limit)
  BatchRunner* batchRunner = nullptr;  // null: recoverBatch
  bool reconstructionWriteFailed = false;
  // Bytes of the reconstructed-vectors and stats files that hold whole
  // vectors and whole rows; -1 where the file cannot be cut (a device).
  std::int64_t reconstructionWholeBytes = -1;
  std::int64_t statsWholeBytes = -1;
  // After a failed write: closes the file and cuts it back to its whole
  // vectors (a .npy file's header then counts them), so it loads as it stands.
  void cutBackReconstructions();
  void cutBackStats();
  // Called after a vector or a row reached its file whole.
  void noteWholeVector();
  void noteWholeRow();
  static std::int64_t regularFileSize(const std::string& path);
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
