// Set-up of a run: parameters from the configuration, data files, the
// problem record and the engine, the parameter echo and the output file.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <sstream>

#include "app/search_memory.h"
#include "app/zentrik_builder.h"
#include "io/matrix_files.h"
#include "io/same_file.h"
#include "io/shown_text.h"
#include "numerics/path_node.h"
#include "numerics/vector_kernels.h"
#include "search/recovery_internal.h"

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

std::string lowerCase(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Edits (insert, delete, replace) that turn one text into the other.
std::size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0u : 1u)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

const ConfigKey kConfigKeys[19] = {
    {"Zentrik_Parameters", "alpha"},        {"Zentrik_Parameters", "beta"},
    {"Zentrik_Parameters", "I"},            {"Zentrik_Parameters", "B"},
    {"Zentrik_Parameters", "P"},            {"Zentrik_Parameters", "K"},
    {"Zentrik_Parameters", "Eps"},          {"Zentrik_Parameters", "InitPL"},
    {"Data_Parameters", "M"},               {"Data_Parameters", "N"},
    {"Data_Parameters", "NoVectors"},       {"Zentrik_Parameters", "myAuxiliaryFunctionMode"},
    {"Data_Parameters", "DictFileName"},    {"Data_Parameters", "MeasurementsFileName"},
    {"Data_Parameters", "TargetFileName"},  {"OutputFiles", "RecVectorsFileName"},
    {"OutputFiles", "ResultFile"},          {"Data_Parameters", "DictMode"},
    {"Data_Parameters", "ReadTargetVectors"},
};

const ConfigKey* findConfigKey(const std::string& name) {
  for (const ConfigKey& k : kConfigKeys)
    if (name == k.key || name == std::string(k.section) + "/" + k.key) return &k;
  return nullptr;
}

std::string closestConfigKey(const ConfigReader& config, const std::string& wanted) {
  const std::size_t slash = wanted.find('/');
  const std::string wantedSection = lowerCase(wanted.substr(0, slash));
  const std::string wantedKey = lowerCase(wanted.substr(slash + 1));
  std::string best;
  std::size_t bestScore = static_cast<std::size_t>(-1);
  for (const auto& entry : config.entries()) {
    const std::string& name = entry.first;
    if (findConfigKey(name) != nullptr) continue;  // one of the nineteen, present
    const std::size_t at = name.find('/');
    const std::string section = lowerCase(name.substr(0, at));
    const std::string key = lowerCase(name.substr(at + 1));
    // The same key under another section or in other letter case, or a key
    // a few letters off in the right section.
    std::size_t score;
    if (key == wantedKey) {
      score = section == wantedSection ? 0 : 1;
    } else {
      const std::size_t distance = editDistance(key, wantedKey);
      const std::size_t allowed = std::max<std::size_t>(1, wantedKey.size() / 3);
      if (distance > allowed || editDistance(section, wantedSection) > 2) continue;
      score = 1 + distance;
    }
    if (score < bestScore) {
      bestScore = score;
      best = name;
    }
  }
  return best;
}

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

// One line per offending key: which key, the value as written, what is
// accepted. The search's own rules come from the library; the configuration
// adds the 32-bit range of its whole numbers and NoVectors.
bool ZentrikBuilder::checkParameters(const std::string numberTexts[], const std::string& readTargetsText) {
  double numbers[11];
  for (int k = 0; k < 11; ++k) numbers[k] = std::atof(numberTexts[k].c_str());
  const std::vector<SettingViolation> violations = validateSettings(searchSettings(), N, M);
  std::vector<std::string> problems;
  auto reject = [&](const char* key, const std::string& value, const std::string& accepted) {
    problems.push_back(std::string("Invalid ") + key + " in config file: " + shownToken(value) + " (accepted: " +
                       accepted + ")");
  };
  static const std::string kInt32Range = "an integer from -2147483648 to 2147483647";
  constexpr NumericIndex kOrder[] = {kK, kN, kM, kNoVectors, kI, kB, kP, kInitPL, kAlpha, kBeta, kEps};
  for (const NumericIndex k : kOrder) {
    const char* key = kNumericKeys[k].key;
    if (kNumericKeys[k].integer && !fitsInt32(numbers[k])) {
      reject(key, numberTexts[k], kInt32Range);
    } else if (k == kNoVectors) {
      if (vectorCount < 0) reject(key, numberTexts[k], "at least 0");
    } else {
      for (const SettingViolation& v : violations)
        if (v.key == key) reject(key, numberTexts[k], v.accepted);
    }
  }
  if (!fitsInt32(std::atof(readTargetsText.c_str()))) reject("ReadTargetVectors", readTargetsText, kInt32Range);
  if (problems.empty()) return true;
  for (const std::string& line : problems) {
    std::cout << line << std::endl;
    resultFile.writeLine(line);
  }
  return false;
}

// The result, reconstructed-vectors and --stats files are truncated when they
// are opened: one that names an input (easily done with --set or a copied
// configuration) would destroy it before it is read, and two outputs in one
// file would interleave.
bool ZentrikBuilder::checkOutputsSpareInputs(const std::string& configFileName, const std::string& dictionaryFile,
                                             const std::string& measurementsFile, const std::string& targetFile,
                                             const std::string& resultFileName, const std::string& recFileName) {
  std::vector<NamedFile> inputs = {{"DictFileName", dictionaryFile},
                                   {"MeasurementsFileName", measurementsFile},
                                   {"TargetFileName", targetFile},
                                   {"the configuration file", configFileName}};
  std::vector<NamedFile> outputs = {{"ResultFile", resultFileName}, {"RecVectorsFileName", recFileName}};
  if (!statsFileName.empty()) outputs.push_back({"--stats", statsFileName});
  const FileClash clash = findOutputClash(outputs, inputs);
  if (!clash) return true;
  if (clash.otherIsInput)
    std::cout << "Refusing to overwrite " << clash.other->path << ": " << clash.output->label
              << " names the same file as " << clash.other->label << std::endl;
  else
    std::cout << clash.other->label << " and " << clash.output->label
              << " name the same file: " << clash.output->path << std::endl;
  return false;
}

bool ZentrikBuilder::InitFromConfig(const ConfigReader& config, const std::string& configFileName) {
  std::cout << "Reading parameters from " << configFileName << "..." << std::endl;

  std::string texts[kTextCount];
  std::string numberTexts[11];
  try {
    readParameters(config, texts, numberTexts);
  } catch (const ConfigKeyMissing& missing) {
    std::cout << "Initialization Failed - Config file cannot be read!" << std::endl;
    std::cout << "Missing key: " << missing.key();
    const std::string closest = closestConfigKey(config, missing.key());
    if (!closest.empty() && closest[0] == '/')
      std::cout << " (the file has " << closest.substr(1) << " before its first section)";
    else if (!closest.empty())
      std::cout << " (the file has " << closest << ")";
    std::cout << std::endl;
    return false;
  } catch (...) {
    std::cout << "Initialization Failed - Config file cannot be read!" << std::endl;
    return false;
  }
  const std::string& dictMode = texts[kDictMode];
  dictionaryFileName = texts[kDictFile];
  fingerprint = configFingerprint(config);

  if (!checkOutputsSpareInputs(configFileName, texts[kDictFile], texts[kMeasFile],
                               evaluate ? texts[kTargetFile] : std::string(), texts[kResultFile], texts[kRecFile]))
    return false;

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
    const std::string line = "Invalid myAuxiliaryFunctionMode in config file: " + shownToken(modeText) +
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

  // A worst case that cannot fit is refused now, before the reconstructions
  // file is touched, rather than killed by the kernel part-way through.
  {
    const int workers = effectiveWorkers(workerCount, vectorCount);
    const MemoryLimit limit = searchMemoryLimit(memoryLimit);
    SearchMemoryEstimate need =
        estimateSearchMemory(N, M, K, initialBranches, branchesPerExtension, maxPaths, workers,
                             searchesPerThread(searchSettings(), N, M, multiDictionary, vectorCount, workers));
    // Searches side by side are only a speed-up: when their worst case does
    // not fit and one search per thread does, the run keeps to one.
    if (limit.bytes > 0 && need.bytes > limit.bytes) {
      need = estimateSearchMemory(N, M, K, initialBranches, branchesPerExtension, maxPaths, workers, 1);
      sideBySideCap = 1;
    }
    if (limit.bytes > 0 && need.bytes > limit.bytes) {
      std::ostringstream line;
      line.precision(15);
      line << "Worst-case search memory " << need.bytes << " bytes (" << need.workers
           << (need.workers == 1 ? " worker x " : " workers x ") << need.paths << " paths of up to K = " << K
           << " rows of M = " << M << " floats, " << need.bytesPerPath << " bytes each) exceeds " << limit.what
           << " of " << limit.bytes << " bytes: lower P, K or -j";
      std::cerr << line.str() << std::endl;
      resultFile.writeLine(line.str());
      return false;
    }
  }

  binaryOutput = fileFormOf(reconstructionFileName) != FileForm::Text;
  if (resuming && !prepareResume()) return false;
  // Room for a whole vector, text form included, so that each vector reaches
  // the file in one write and a run killed part-way leaves whole vectors.
  reconstructionBuffer.reset(new char[kReconstructionBufferBytes]);
  reconstructionFile.rdbuf()->pubsetbuf(reconstructionBuffer.get(), kReconstructionBufferBytes);
  reconstructionFile.open(reconstructionFileName,
                          std::ios::out | std::ios::binary | (resuming ? std::ios::app : std::ios::trunc));
  if (!reconstructionFile.is_open()) {
    std::cerr << "Failed to open " << reconstructionFileName << ", terminating..." << std::endl;
    resultFile.writeLine("Failed to open " + reconstructionFileName);
    std::cerr << "Initialization Failed!..." << std::endl << "Terminating..." << std::endl << std::endl;
    return false;
  }
  binaryOutput = fileFormOf(reconstructionFileName) != FileForm::Text;
  npyOutput = fileFormOf(reconstructionFileName) == FileForm::Npy;
  if (npyOutput) npyWriter.begin(reconstructionFile, N, vectorCount);
  if (!openStatsFile()) {
    std::cerr << "Initialization Failed!..." << std::endl << "Terminating..." << std::endl << std::endl;
    return false;
  }

  if (!evaluate) {
    if (std::ostream* out = resultFile.stream())
      *out << "No target vectors are provided. Evaluation cannot be performed...\r" << std::endl << std::endl;
    resultFile.check();
  }
  if (!resuming)  // a resumed run carries the totals of the vectors already done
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

bool ZentrikBuilder::InitMatrixFromFile(const std::string& fileName, FloatMatrix* matrix, int L, int R,
                                        const NpyExpectation* npyShape) {
  const bool ok = initMatrixFromFile(fileName, matrix, L, R, resultFile.stream(), npyShape);
  resultFile.check();
  return ok;
}

namespace {
std::string countText(const RawFileSize& size) {
  std::string text = std::to_string(size.values) + " values";
  if (size.extraBytes != 0) text += " and " + std::to_string(size.extraBytes) + (size.extraBytes == 1 ? " byte" : " bytes");
  return text;
}
}  // namespace

// Surplus data is allowed and ignored, but it rarely is what was meant.
void ZentrikBuilder::warnAboutSurplus(const std::string& fileName, std::int64_t needed, const std::string& what) {
  const RawFileSize size = rawFileSize(fileName);
  if (!size.known || (size.values <= needed && size.extraBytes == 0)) return;
  std::cerr << "Warning: " << fileName << " holds " << countText(size) << ", more than the " << needed
            << " values of " << what << "; usual causes: float64 data, a wrong M or N, or transposed data"
            << std::endl;
}

void ZentrikBuilder::warnAboutPartialVector(const std::string& fileName, int L, const char* lengthKey) {
  const RawFileSize size = rawFileSize(fileName);
  if (!size.known || L <= 0 || (size.values % L == 0 && size.extraBytes == 0)) return;
  std::cerr << "Warning: " << fileName << " holds " << countText(size) << ", not a whole number of vectors of "
            << lengthKey << " = " << L << " values; usual causes: float64 data, a wrong " << lengthKey
            << ", or transposed data" << std::endl;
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
    // A path state may hold K basis rows of M floats of its own; say so now
    // rather than fail part-way through a run.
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
    const NpyExpectation shape = npyDictionaryShape(M, N);
    if (!InitMatrixFromFile(dictionaryFile, &dictionaryColumns, M, N, &shape)) return failSetUp();
    warnAboutSurplus(dictionaryFile, static_cast<std::int64_t>(N) * M,
                     "N x M = " + std::to_string(N) + " x " + std::to_string(M));
  } else {
    std::cout << "Individual dictionary for each measurement, dictionaries will be read online..." << std::endl;
    // Read one after another, these may come through a FIFO that another
    // program feeds; its open waits for that writer, and a signal ends the
    // wait (the run's handlers are not installed yet).
    switch (fileFormOf(dictionaryFile)) {
      case FileForm::Npy:
        npyDictionaryFile = true;
        if (!npyDictionary.open(dictionaryFile, vectorCount, M, N)) {
          std::cerr << npyDictionary.error() << std::endl;
          resultFile.writeLine(npyDictionary.error());
          return failSetUp();
        }
        break;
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
    if (!npyDictionaryFile && !dictionaryStream.is_open()) {
      std::cout << "cannot open dictionary file, terminating...";
      if (std::ostream* out = resultFile.stream()) *out << "Cannot open dictionary file. Search terminated.";
      resultFile.check();
      return false;
    }
    if (!npyDictionaryFile)
      warnAboutSurplus(dictionaryFile, static_cast<std::int64_t>(vectorCount) * N * M,
                       "NoVectors x N x M = " + std::to_string(vectorCount) + " x " + std::to_string(N) + " x " +
                           std::to_string(M));
  }

  std::cout << "Reading measurement vectors : ";
  {
    const NpyExpectation shape = npyMeasurementShape(M, vectorCount);
    if (!InitMatrixFromFile(measurementsFile, &measurementVectors, M, vectorCount, &shape)) return failSetUp();
  }
  warnAboutPartialVector(measurementsFile, M, "M");

  const bool targetsRequested = evaluate;
  if (evaluate) {
    if (!allocateTable(targetVectors, "target vectors", vectorCount, N, resultFile)) return false;
    std::cout << "Reading sparse target vectors : ";
    const NpyExpectation shape = npyTargetShape(N, vectorCount);
    if (!InitMatrixFromFile(targetFile, &targetVectors, N, vectorCount, &shape)) {
      freeFloatMatrix(targetVectors);
      evaluate = false;
      std::cout << "Continuing without sparse target vectors..." << std::endl;
    } else {
      warnAboutPartialVector(targetFile, N, "N");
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

  errorBuffer.assign(static_cast<std::size_t>(N), 0.0f);
  nmse.assign(static_cast<std::size_t>(vectorCount), 0.0f);
  totalTime = 0.0;
  exactCount = 0;
  evaluatedCount = 0;
  evaluatedNmse.clear();
  evaluatedNmse.reserve(static_cast<std::size_t>(vectorCount));
  unsearchableCount = 0;

  std::cout << std::endl << "Initializing Zentrik..." << std::endl;
  if (!multiDictionary) {
    try {
      dictionary = makeDictionary(std::move(dictionaryColumns));
    } catch (const AllocationFailure& failure) {
      const std::string line = "Cannot allocate the dictionary's score panels: " + std::to_string(failure.bytes) +
                               " bytes needed";
      std::cerr << line << std::endl;
      resultFile.writeLine(line);
      return false;
    }
    if (dictionary.nonFiniteCount() > 0) {
      const std::string line = describeNonFinite(shownToken(dictionaryFileName), dictionary);
      std::cout << line << std::endl;
      resultFile.writeLine(line);
    }
  }
  return true;
}

}  // namespace zentrik
