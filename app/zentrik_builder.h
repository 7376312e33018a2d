#pragma once
// The application object: run parameters, the loaded data, the output files,
// the problem record and the search engine, and the evaluation of one run.
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/result_file.h"
#include "config/config_reader.h"
#include "numerics/float_matrix.h"
#include "numerics/search_problem.h"
#include "search/base_astar.h"

namespace zentrik {

struct SearchSlot;
struct SearchWorker;
struct VectorSearcher;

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
  bool InitMatrixFromFile(const std::string& fileName, FloatMatrix* matrix, int L, int R);
  // Reconstructs every vector; false when the loop stopped before the last one
  // (failed search set-up, short per-vector dictionary, failed write).
  bool RunReconstruction();
  void EvaluateVector(int i, const float* reconstruction, const SearchStatistics& statistics);
  void PrintResults();
  // Flushes and closes the output files; false when the reconstructed vectors
  // could not all be written.
  bool CloseOutputs();

  // Worker threads for the run loop; 0 or 1 runs on the calling thread.
  void setWorkerCount(int workers) { workerCount = workers; }
  bool evaluationEnabled() const { return evaluate; }
  // Searches the run loop's vectors elsewhere (other processes); null: here.
  void setVectorSearcher(VectorSearcher* searcher) { searcher_ = searcher; }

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
  FloatMatrix dictionaryColumns;   // N x M: row a is atom a
  std::vector<unsigned char> exactFlags;
  std::int32_t exactCount = 0;
  std::vector<float> errorBuffer;
  double totalTime = 0.0;
  std::vector<float> nmse;
  std::int32_t evaluatedCount = 0;

  std::unique_ptr<SearchProblem> problem;
  std::unique_ptr<BaseAStar> engine;

  static constexpr std::streamsize kReconstructionBufferBytes = 1 << 20;
  std::unique_ptr<char[]> reconstructionBuffer;  // outlives the stream: closed in the destructor
  std::ofstream reconstructionFile;
  bool binaryOutput = true;
  ResultFile resultFile;
  std::int64_t statisticsTotals[5] = {0, 0, 0, 0, 0};  // iterations, equivalent, added, ignored, replaced
  bool evaluate = false;
  std::string reconstructionFileName;
  bool exactEvaluation = true;
  bool multiDictionary = false;
  std::ifstream dictionaryStream;
  std::string dictionaryFileName;
  bool binaryDictionary = false;

 private:
  // Reads the nineteen keys in their order; throws ConfigKeyMissing.
  void readParameters(const ConfigReader& config, std::string texts[], std::string numberTexts[]);
  // Rejects values the search cannot work with, one line per offending key.
  bool checkParameters(const std::string numberTexts[], const std::string& readTargetsText);
  void echoParameters(std::ostream& out, bool resultFileForm);
  void searchVector(SearchWorker& worker, int i, SearchSlot& slot);
  // Writes and evaluates one searched vector; false when the run must stop.
  bool commitVector(int i, SearchSlot& slot);
  bool runSerial();
  bool runParallel(int workers);
  // Hands vectors out ahead and commits them in order as they come back.
  bool runPipelined(VectorSearcher& searcher);
  bool readNextDictionary(int i, FloatMatrix& destination);
  void reportRunFailure(const std::string& line);

  int workerCount = 0;
  VectorSearcher* searcher_ = nullptr;
  bool reconstructionWriteFailed = false;
};

}  // namespace zentrik
