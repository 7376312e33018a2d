// Set-up of a run: parameters from the configuration, data files, the
// problem record and the engine, the parameter echo and the output file.
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <sstream>

#include "app/zentrik_builder.h"
#include "io/matrix_files.h"
#include "numerics/path_node.h"
#include "numerics/vector_kernels.h"

namespace zentrik {
namespace {

// The numeric keys in the order they are read; the integer ones are truncated
// toward zero.
struct NumericKey {
  const char* section;
  const char* key;
  bool integer;
};
constexpr NumericKey kNumericKeys[11] = {
    {"Zentrik_Parameters", "alpha", false}, {"Zentrik_Parameters", "beta", false},
    {"Zentrik_Parameters", "I", true},      {"Zentrik_Parameters", "B", true},
    {"Zentrik_Parameters", "P", true},      {"Zentrik_Parameters", "K", true},
    {"Zentrik_Parameters", "Eps", false},   {"Zentrik_Parameters", "InitPL", true},
    {"Data_Parameters", "M", true},         {"Data_Parameters", "N", true},
    {"Data_Parameters", "NoVectors", true},
};
enum NumericIndex { kAlpha, kBeta, kI, kB, kP, kK, kEps, kInitPL, kM, kN, kNoVectors };

// The text keys, read after the numeric ones; "ReadTargetVectors" comes last.
enum TextIndex { kMode, kDictFile, kMeasFile, kTargetFile, kRecFile, kResultFile, kDictMode, kReadTargets };
constexpr int kTextCount = 8;

// Whether the value truncates toward zero into the 32-bit range (false for NaN).
bool fitsInt32(double value) {
  return value > -2147483649.0 && value < 2147483648.0;
}

std::int32_t truncateToInt32(double value) {
  return fitsInt32(value) ? static_cast<std::int32_t>(std::trunc(value)) : 0;
}

std::string exactByteCount(std::int64_t rows, std::int64_t cols, std::int64_t bytesPerValue) {
  unsigned __int128 bytes = static_cast<unsigned __int128>(rows < 0 ? 0 : rows) *
                            static_cast<unsigned __int128>(cols < 0 ? 0 : cols) *
                            static_cast<unsigned __int128>(bytesPerValue);
  if (bytes == 0) return "0";
  std::string digits;
  while (bytes != 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(bytes % 10)));
    bytes /= 10;
  }
  return digits;
}

}  // namespace

void ZentrikBuilder::readParameters(const ConfigReader& config, std::string texts[], std::string numberTexts[]) {
  for (int k = 0; k < 11; ++k) {
    numberTexts[k] = config.Get(kNumericKeys[k].section, kNumericKeys[k].key);
    const double number = std::atof(numberTexts[k].c_str());
    const std::int32_t truncated = truncateToInt32(number);
    switch (k) {
      case kAlpha: alpha = static_cast<float>(number); break;
      case kBeta: beta = static_cast<float>(number); break;
      case kI: initialBranches = truncated; break;
      case kB: branchesPerExtension = truncated; break;
      case kP: maxPaths = truncated; break;
      case kK: K = truncated; break;
      case kEps: epsilon = static_cast<float>(number); break;
      case kInitPL: initialPathLength = truncated; break;
      case kM: M = truncated; break;
      case kN: N = truncated; break;
      case kNoVectors: vectorCount = truncated; break;
    }
  }
  texts[kMode] = config.Get("Zentrik_Parameters", "myAuxiliaryFunctionMode");
  texts[kDictFile] = config.Get("Data_Parameters", "DictFileName");
  texts[kMeasFile] = config.Get("Data_Parameters", "MeasurementsFileName");
  texts[kTargetFile] = config.Get("Data_Parameters", "TargetFileName");
  texts[kRecFile] = config.Get("OutputFiles", "RecVectorsFileName");
  reconstructionFileName = texts[kRecFile];
  texts[kResultFile] = config.Get("OutputFiles", "ResultFile");
  texts[kDictMode] = config.Get("Data_Parameters", "DictMode");
  texts[kReadTargets] = config.Get("Data_Parameters", "ReadTargetVectors");
  evaluate = truncateToInt32(std::atof(texts[kReadTargets].c_str())) != 0;
}

// One line per offending key: which key, the value as written, what is accepted.
bool ZentrikBuilder::checkParameters(const std::string numberTexts[], const std::string& readTargetsText) {
  double numbers[11];
  for (int k = 0; k < 11; ++k) numbers[k] = std::atof(numberTexts[k].c_str());
  std::vector<std::string> problems;
  auto reject = [&](const char* key, const std::string& value, const std::string& accepted) {
    problems.push_back(std::string("Invalid ") + key + " in config file: " + value + " (accepted: " + accepted + ")");
  };
  static const std::string kInt32Range = "an integer from -2147483648 to 2147483647";
  auto check = [&](int k, bool ok, const std::string& accepted) {
    if (kNumericKeys[k].integer && !fitsInt32(numbers[k]))
      reject(kNumericKeys[k].key, numberTexts[k], kInt32Range);
    else if (!ok)
      reject(kNumericKeys[k].key, numberTexts[k], accepted);
  };
  check(kK, K >= 1 && K <= M && K <= N,
        std::min(M, N) >= 1 ? "1 to " + std::to_string(std::min(M, N)) + ", not above M or N"
                            : std::string("at least 1, not above M or N"));
  check(kN, N >= 1, "at least 1");
  check(kM, M >= 1, "at least 1");
  check(kNoVectors, vectorCount >= 0, "at least 0");
  const std::string upToN = "1 to N (" + std::to_string(N) + ")";
  check(kI, initialBranches >= 1 && initialBranches <= N, upToN);
  check(kB, branchesPerExtension >= 1 && branchesPerExtension <= N, upToN);
  check(kP, maxPaths >= 1, "at least 1");
  check(kInitPL, (initialPathLength == 1 || initialPathLength == 2) && initialPathLength <= K,
        "1 or 2, not above K");
  if (!fitsInt32(std::atof(readTargetsText.c_str()))) reject("ReadTargetVectors", readTargetsText, kInt32Range);
  if (problems.empty()) return true;
  for (const std::string& line : problems) {
    std::cout << line << std::endl;
    resultFile.writeLine(line);
  }
  return false;
}

bool ZentrikBuilder::InitFromConfig(const ConfigReader& config, const std::string& configFileName) {
  std::cout << "Reading parameters from " << configFileName << "..." << std::endl;

  std::string texts[kTextCount];
  std::string numberTexts[11];
  try {
    readParameters(config, texts, numberTexts);
  } catch (...) {
    std::cout << "Initialization Failed - Config file cannot be read!" << std::endl;
    return false;
  }
  const std::string& dictMode = texts[kDictMode];
  dictionaryFileName = texts[kDictFile];

  if (!resultFile.open(texts[kResultFile]))
    std::cout << texts[kResultFile] << "Cannot open result file..." << std::endl;

  if (dictMode == "single") {
    multiDictionary = false;
  } else if (dictMode == "multi") {
    multiDictionary = true;
  } else {
    std::cout << "Invalid DictMode in config file.should be single or multi." << std::endl << "Terminating...";
    if (std::ostream* out = resultFile.stream()) *out << "Invalid DictMode in config file... should be single or multi.";
    resultFile.check();
    return false;
  }

  const std::string& modeText = texts[kMode];
  if (modeText == "ADAP") auxiliaryFunctionMode = AdaptiveAdditive;
  if (modeText == "ADAPMUL") auxiliaryFunctionMode = AdaptiveMultiplicative;
  if (modeText == "MUL") auxiliaryFunctionMode = Multiplicative;
  if (auxiliaryFunctionMode < AdaptiveAdditive || auxiliaryFunctionMode > AdaptiveMultiplicative) {
    const std::string line = "Invalid myAuxiliaryFunctionMode in config file: " + modeText +
                             " (should be ADAP, MUL or ADAPMUL)";
    std::cout << line << std::endl;
    resultFile.writeLine(line);
    return false;
  }

  if (!checkParameters(numberTexts, texts[kReadTargets])) return false;

  if (!LoadData(texts[kDictFile], texts[kMeasFile], texts[kTargetFile])) return false;

  if (std::ostream* out = resultFile.stream()) echoParameters(*out, true);
  resultFile.check();
  echoParameters(std::cout, false);

  // Room for a whole vector, text form included, so that each vector reaches
  // the file in one write and a run killed part-way leaves whole vectors.
  reconstructionBuffer.reset(new char[kReconstructionBufferBytes]);
  reconstructionFile.rdbuf()->pubsetbuf(reconstructionBuffer.get(), kReconstructionBufferBytes);
  reconstructionFile.open(reconstructionFileName, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!reconstructionFile.is_open()) {
    std::cerr << "Failed to open " << reconstructionFileName << ", terminating..." << std::endl;
    resultFile.writeLine("Failed to open " + reconstructionFileName);
    std::cerr << "Initialization Failed!..." << std::endl << "Terminating..." << std::endl << std::endl;
    return false;
  }
  binaryOutput = fileFormOf(reconstructionFileName) != FileForm::Text;

  if (!evaluate) {
    if (std::ostream* out = resultFile.stream())
      *out << "No target vectors are provided. Evaluation cannot be performed...\r" << std::endl << std::endl;
    resultFile.check();
  }
  for (auto& total : statisticsTotals) total = 0;
  return true;
}

void ZentrikBuilder::echoParameters(std::ostream& out, bool resultFileForm) {
  const char* end = resultFileForm ? "\r" : "";
  if (resultFileForm) out << "ALGORITHM PARAMETERS: \r" << std::endl;
  out << "   Max. Non-zero components (K): " << K << end << std::endl;
  out << "   Error Tolerance for termination (Eps): " << epsilon << end << std::endl;
  out << "   Signal length (N):" << N << end << std::endl;
  out << "   No observations (M):" << M << end << std::endl;
  out << "   No Initial Branches (I):" << initialBranches << end << std::endl;
  out << "   No Branches per Extension (B): " << branchesPerExtension << end << std::endl;
  out << "   No Maximum Paths in Stack (P): " << maxPaths << end << std::endl;
  const char* type = nullptr;
  const char* label = "Alpha: ";
  float value = alpha;
  switch (auxiliaryFunctionMode) {
    case AdaptiveAdditive: type = "Adaptive-Additive"; label = "Beta: "; value = beta; break;
    case Multiplicative: type = "Multiplicative"; break;
    case AdaptiveMultiplicative: type = "Adaptive-Multiplicative"; break;
    default: return;
  }
  out << "   Auxiliary Function Type: " << type << end << std::endl;
  out << "   " << label << value << end << std::endl << end << std::endl;
}

bool ZentrikBuilder::InitMatrixFromFile(const std::string& fileName, FloatMatrix* matrix, int L, int R) {
  const bool ok = initMatrixFromFile(fileName, matrix, L, R, resultFile.stream());
  resultFile.check();
  return ok;
}

namespace {
// Allocates a zero-filled table, or says which one could not be had and how
// large it would have been.
bool allocateTable(FloatMatrix& table, const char* what, std::int64_t rows, std::int64_t cols, ResultFile& resultFile) {
  try {
    table = allocFloatMatrix(static_cast<int>(rows), static_cast<int>(cols));
    return true;
  } catch (const AllocationFailure&) {
  } catch (const std::bad_alloc&) {
  }
  const std::string line = std::string("Cannot allocate the ") + what + " (" + std::to_string(rows) + " x " +
                           std::to_string(cols) + " floats): " + exactByteCount(rows, cols, 4) + " bytes needed";
  std::cerr << line << std::endl;
  resultFile.writeLine(line);
  return false;
}
}  // namespace

bool ZentrikBuilder::LoadData(const std::string& dictionaryFile, const std::string& measurementsFile,
                              const std::string& targetFile) {
  auto failSetUp = [this]() {
    std::cerr << "Initialization Failed!..." << std::endl << "Terminating..." << std::endl << std::endl;
    if (std::ostream* out = resultFile.stream()) *out << "Search terminated...";
    resultFile.check();
    return false;
  };

  if (!allocateTable(dictionaryColumns, "dictionary", N, M, resultFile)) return false;
  if (!allocateTable(measurementVectors, "measurement vectors", vectorCount, M, resultFile)) return false;
  {
    // A path state holds K basis rows of M floats; say so now rather than fail
    // part-way through a run.
    const std::int64_t perPath = pathNodeBytes(K, M);
    if (perPath < 0) {
      FloatMatrix none;
      if (!allocateTable(none, "path state", static_cast<std::int64_t>(K), static_cast<std::int64_t>(M) * 2,
                         resultFile))
        return false;
    }
  }

  if (!multiDictionary) {
    std::cout << "Reading a single dictionary : ";
    if (!InitMatrixFromFile(dictionaryFile, &dictionaryColumns, M, N)) return failSetUp();
  } else {
    std::cout << "Individual dictionary for each measurement, dictionaries will be read online..." << std::endl;
    switch (fileFormOf(dictionaryFile)) {
      case FileForm::Binary:
        dictionaryStream.open(dictionaryFile, std::ios::in | std::ios::binary);
        binaryDictionary = true;
        break;
      case FileForm::Text:
        dictionaryStream.open(dictionaryFile, std::ios::in);
        binaryDictionary = false;
        break;
      case FileForm::Unknown:
        break;
    }
    if (!dictionaryStream.is_open()) {
      std::cout << "cannot open dictionary file, terminating...";
      if (std::ostream* out = resultFile.stream()) *out << "Cannot open dictionary file. Search terminated.";
      resultFile.check();
      return false;
    }
  }

  std::cout << "Reading measurement vectors : ";
  if (!InitMatrixFromFile(measurementsFile, &measurementVectors, M, vectorCount)) return failSetUp();

  const bool targetsRequested = evaluate;
  if (evaluate) {
    if (!allocateTable(targetVectors, "target vectors", vectorCount, N, resultFile)) return false;
    std::cout << "Reading sparse target vectors : ";
    if (!InitMatrixFromFile(targetFile, &targetVectors, N, vectorCount)) {
      freeFloatMatrix(targetVectors);
      evaluate = false;
      std::cout << "Continuing without sparse target vectors..." << std::endl;
    } else {
      const int stride = vectorCount / 20 > 1 ? vectorCount / 20 : 1;
      for (int j = 0; j < vectorCount; j += stride) {
        if (countNonZeros(N, targetVectors[j]) > K) {
          exactEvaluation = false;
          std::cout << "Target vectors have higher sparsity than K. Exact reconstruction rate will not be computed."
                    << std::endl;
          break;
        }
      }
    }
  }
  if (!targetsRequested) std::cout << "No target vectors provided..." << std::endl;

  exactFlags.assign(static_cast<std::size_t>(vectorCount), 0);
  errorBuffer.assign(static_cast<std::size_t>(N), 0.0f);
  nmse.assign(static_cast<std::size_t>(vectorCount), 0.0f);
  totalTime = 0.0;
  exactCount = 0;
  evaluatedCount = 0;

  std::cout << std::endl << "Initializing Zentrik..." << std::endl;
  problem = std::make_unique<SearchProblem>(K, N, M, epsilon, initialPathLength);
  setDictionary(*problem, dictionaryColumns);
  engine = std::make_unique<BaseAStar>(branchesPerExtension, maxPaths, initialBranches, K, N, alpha, beta,
                                       static_cast<AuxiliaryFunctionMode>(auxiliaryFunctionMode));
  engine->setProblem(problem.get());
  return true;
}

}  // namespace zentrik
