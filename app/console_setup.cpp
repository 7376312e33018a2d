// Set-up of a console run: the configuration, the data files, the parameter
// echo, the memory check and the output files.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <sstream>

#include "app/console_run.h"
#include "app/resume.h"
#include "app/search_memory.h"
#include "io/matrix_files.h"
#include "io/same_file.h"
#include "io/shown_text.h"
#include "zentrik/evaluation.h"

namespace zentrik {
namespace {

// The cause of a failed open, on a line of its own after the fixed text that
// says which file.
std::string reasonLine(const std::string& reason) { return "Reason: " + reason; }

// What a data file's read has to say: each line on its console stream, and
// the result file's text.
void showFileRead(const MatrixFileRead& read, ResultFile& resultFile) {
  for (const ShownLine& line : read.lines)
    (line.stream == ConsoleStream::Out ? std::cout : std::cerr) << line.text << std::endl;
  if (std::ostream* out = resultFile.stream(); out != nullptr && !read.resultFileText.empty())
    *out << read.resultFileText << std::flush;
  resultFile.check();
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

// The result, reconstructed-vectors and --stats files are truncated when they
// are opened: one that names an input (easily done with --set or a copied
// configuration) would destroy it before it is read, and two outputs in one
// file would interleave.
bool ConsoleRun::checkOutputsSpareInputs(const std::string& configFileName) {
  std::vector<NamedFile> inputs = {{"DictFileName", config_.dictionaryFileName},
                                   {"MeasurementsFileName", config_.measurementsFileName},
                                   {"TargetFileName", config_.evaluate ? config_.targetFileName : std::string()},
                                   {"the configuration file", configFileName}};
  std::vector<NamedFile> outputs = {{"ResultFile", config_.resultFileName},
                                    {"RecVectorsFileName", config_.reconstructionFileName}};
  if (stats_.wanted()) outputs.push_back({"--stats", stats_.fileName()});
  const FileClash clash = findOutputClash(outputs, inputs);
  if (!clash) return true;
  if (clash.otherIsInput)
    std::cout << "Refusing to overwrite " << clash.other->path << ": " << clash.output->label
              << " names the same file as " << clash.other->label << std::endl;
  else
    std::cout << clash.other->label << " and " << clash.output->label << " name the same file: " << clash.output->path
              << std::endl;
  return false;
}

bool ConsoleRun::lockOutputs() {
  // The result file is truncated first, so its lock is taken whether or not
  // it exists; the others are locked now when they exist (a second run is
  // refused before it writes anything) and otherwise when they are created.
  for (int which = 0; which < 3; ++which) {
    const std::string refusal = which == 0   ? report_.lockResultFile(config_.resultFileName)
                                : which == 1 ? sink_->lockIfPresent()
                                             : stats_.lockIfPresent();
    if (!refusal.empty()) {
      std::cout << refusal << ", terminating..." << std::endl;
      return false;
    }
  }
  return true;
}

// The refusal of a lock taken just before its file is opened for writing.
bool ConsoleRun::lockOutput(const std::string& refusal) {
  if (refusal.empty()) return true;
  std::cerr << refusal << ", terminating..." << std::endl;
  report_.resultFile().writeLine(refusal);
  return false;
}

bool ConsoleRun::setUp(const ConfigReader& config, const std::string& configFileName) {
  std::cout << "Reading parameters from " << configFileName << "..." << std::endl;

  ConfigTexts texts;
  try {
    readConsoleConfig(config, config_, texts);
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
  fingerprint_ = configFingerprint(config);
  ResultFile& resultFile = report_.resultFile();

  if (!checkOutputsSpareInputs(configFileName)) return false;

  sink_ = VectorSink::forFile(config_.reconstructionFileName, config_.N, config_.vectorCount);
  if (!lockOutputs()) return false;
  if (!resultFile.open(config_.resultFileName)) {
    std::cout << config_.resultFileName << "Cannot open result file..." << std::endl;
    std::cout << reasonLine(resultFile.openError()) << std::endl;
  }

  if (config_.dictionaryMode == "single") {
    config_.multiDictionary = false;
  } else if (config_.dictionaryMode == "multi") {
    config_.multiDictionary = true;
  } else {
    std::cout << "Invalid DictMode in config file.should be single or multi." << std::endl << "Terminating...";
    if (std::ostream* out = resultFile.stream())
      *out << "Invalid DictMode in config file... should be single or multi.";
    resultFile.check();
    return false;
  }

  if (!texts.understood[kModeKey]) {
    const std::string line = "Invalid myAuxiliaryFunctionMode in config file: " + shownToken(texts.text[kModeKey]) +
                             " (should be ADAP, MUL or ADAPMUL)";
    std::cout << line << std::endl;
    resultFile.writeLine(line);
    return false;
  }

  const std::vector<std::string> problems = configProblems(config_, texts);
  if (!problems.empty()) {
    for (const std::string& line : problems) {
      std::cout << line << std::endl;
      resultFile.writeLine(line);
    }
    return false;
  }

  if (!loadData()) return false;

  if (std::ostream* out = resultFile.stream()) echoParameters(*out, config_, true);
  resultFile.check();
  echoParameters(std::cout, config_, false);

  if (!checkSearchMemory()) return false;
  if (!openOutputs()) return false;

  if (!config_.evaluate) {
    if (std::ostream* out = resultFile.stream())
      *out << "No target vectors are provided. Evaluation cannot be performed...\r" << std::endl << std::endl;
    resultFile.check();
  }
  return true;
}

// A worst case that cannot fit is refused now, before the reconstructions
// file is touched, rather than killed by the kernel part-way through.
bool ConsoleRun::checkSearchMemory() {
  const MemoryLimit limit = searchMemoryLimit(memoryLimit_);
  try {
    // The batch keeps to one search per thread when only that fits.
    planBatchMemory(config_.settings, config_.M, config_.N, workerCount_, config_.vectorCount, config_.multiDictionary,
                    limit.bytes);
    batchMemoryLimit_ = limit.bytes;
    return true;
  } catch (const MemoryLimitExceeded& refused) {
    const BatchMemoryEstimate& need = refused.estimate();
    std::ostringstream line;
    line.precision(15);
    line << "Worst-case search memory " << need.bytes << " bytes (" << need.workers
         << (need.workers == 1 ? " worker x " : " workers x ") << need.paths
         << " paths of up to K = " << config_.settings.K << " rows of M = " << config_.M << " floats, "
         << need.bytesPerPath << " bytes each) exceeds " << limit.what << " of " << limit.bytes
         << " bytes: lower P, K or -j";
    std::cerr << line.str() << std::endl;
    report_.resultFile().writeLine(line.str());
    return false;
  }
}

// The reconstructed vectors and the stats file, continued when resuming.
bool ConsoleRun::openOutputs() {
  ResultFile& resultFile = report_.resultFile();
  if (resuming_) {
    const ResumeInputs inputs{config_, stats_.fileName(), sink_->form(), fingerprint_, measurements_, targets_};
    ResumedSearches resumed;
    if (!prepareResume(inputs, report_, resuming_, firstVector_, resumed)) return false;
    searchedVectors_ = resumed.searched;
    stalledVectors_ = resumed.stalled;
    statsScaleFreeColumns_ = resumed.scaleFreeColumns;
  }
  if (!lockOutput(sink_->lock())) return false;
  if (!sink_->open(resuming_)) {
    const std::string& name = sink_->fileName();
    std::cerr << "Failed to open " << name << ", terminating..." << std::endl;
    std::cerr << reasonLine(sink_->openError()) << std::endl;
    resultFile.writeLine("Failed to open " + name);
    resultFile.writeLine(reasonLine(sink_->openError()));
    std::cerr << "Initialization Failed!..." << std::endl << "Terminating..." << std::endl << std::endl;
    return false;
  }
  if (!stats_.wanted()) return true;
  bool opened = lockOutput(stats_.lock());
  if (opened) {
    // The configuration line lets --resume tell this run's files from another's.
    opened = stats_.open(resuming_, "# config " + fingerprint_ + "\n" + statsHeader(config_.evaluate) + "\n");
    if (!opened) {
      const std::string line = "Failed to open " + stats_.fileName();
      std::cerr << line << ", terminating..." << std::endl;
      std::cerr << reasonLine(stats_.openError()) << std::endl;
      resultFile.writeLine(line);
      resultFile.writeLine(reasonLine(stats_.openError()));
    }
  }
  if (!opened) std::cerr << "Initialization Failed!..." << std::endl << "Terminating..." << std::endl << std::endl;
  return opened;
}

// `key` names the configuration key that gave the file, for a name that is
// empty.
bool ConsoleRun::loadMatrix(const char* key, const std::string& fileName, FloatMatrix& matrix, int R, int L,
                            const NpyExpectation& npyShape) {
  ResultFile& resultFile = report_.resultFile();
  MatrixFileRead read = initMatrixFromFile(fileName, matrix, R, L, &npyShape);
  if (read.failure == MatrixFileFailure::EmptyName) {
    const std::string line =
        std::string(key) + " is empty: it should name a binary (.bin), text (.txt) or NumPy (.npy) file";
    read.lines = {{ConsoleStream::Err, line}};
    read.resultFileText = line + "\r\n";
  }
  showFileRead(read, resultFile);
  return read.ok();
}

namespace {
std::string countText(const RawFileSize& size) {
  std::string text = std::to_string(size.values) + " values";
  if (size.extraBytes != 0)
    text += " and " + std::to_string(size.extraBytes) + (size.extraBytes == 1 ? " byte" : " bytes");
  return text;
}

// Surplus data is allowed and ignored, but it rarely is what was meant.
void warnAboutSurplus(const std::string& fileName, std::int64_t needed, const std::string& what) {
  const RawFileSize size = rawFileSize(fileName);
  if (!size.known || (size.values <= needed && size.extraBytes == 0)) return;
  std::cerr << "Warning: " << fileName << " holds " << countText(size) << ", more than the " << needed << " values of "
            << what << "; usual causes: float64 data, a wrong M or N, or transposed data" << std::endl;
}

void warnAboutPartialVector(const std::string& fileName, int L, const char* lengthKey) {
  const RawFileSize size = rawFileSize(fileName);
  if (!size.known || L <= 0 || (size.values % L == 0 && size.extraBytes == 0)) return;
  std::cerr << "Warning: " << fileName << " holds " << countText(size) << ", not a whole number of vectors of "
            << lengthKey << " = " << L << " values; usual causes: float64 data, a wrong " << lengthKey
            << ", or transposed data" << std::endl;
}

// Allocates a zero-filled table, or says which one could not be had and how
// large it would have been.
bool allocateTable(FloatMatrix& table, const char* what, std::int64_t rows, std::int64_t cols, ResultFile& resultFile) {
  try {
    table = allocFloatMatrix(static_cast<int>(rows), static_cast<int>(cols));
    return true;
  } catch (const AllocationFailure&) {
  } catch (const std::bad_alloc&) {}
  const std::string line = std::string("Cannot allocate the ") + what + " (" + std::to_string(rows) + " x " +
                           std::to_string(cols) + " floats): " + exactByteCount(rows, cols, 4) + " bytes needed";
  std::cerr << line << std::endl;
  resultFile.writeLine(line);
  return false;
}
}  // namespace

bool ConsoleRun::loadData() {
  const std::int32_t N = config_.N, M = config_.M, vectorCount = config_.vectorCount;
  const std::string& dictionaryFile = config_.dictionaryFileName;
  const std::string& measurementsFile = config_.measurementsFileName;
  const std::string& targetFile = config_.targetFileName;
  ResultFile& resultFile = report_.resultFile();
  FloatMatrix dictionaryColumns;  // N x M: row a is atom a, until handed to the dictionary
  auto failSetUp = [&resultFile]() {
    std::cerr << "Initialization Failed!..." << std::endl << "Terminating..." << std::endl << std::endl;
    if (std::ostream* out = resultFile.stream()) *out << "Search terminated...";
    resultFile.check();
    return false;
  };

  if (!allocateTable(dictionaryColumns, "dictionary", N, M, resultFile)) return false;
  if (!allocateTable(measurements_, "measurement vectors", vectorCount, M, resultFile)) return false;
  {
    // A path state may hold K basis rows of M floats of its own; say so now
    // rather than fail part-way through a run.
    const std::int64_t perPath = pathNodeBytes(config_.settings.K, M);
    if (perPath < 0) {
      FloatMatrix none;
      if (!allocateTable(none, "path state", static_cast<std::int64_t>(config_.settings.K),
                         static_cast<std::int64_t>(M) * 2, resultFile))
        return false;
    }
  }

  if (!config_.multiDictionary) {
    std::cout << "Reading a single dictionary : ";
    if (!loadMatrix("DictFileName", dictionaryFile, dictionaryColumns, N, M, npyDictionaryShape(M, N)))
      return failSetUp();
    warnAboutSurplus(dictionaryFile, static_cast<std::int64_t>(N) * M,
                     "N x M = " + std::to_string(N) + " x " + std::to_string(M));
  } else {
    std::cout << "Individual dictionary for each measurement, dictionaries will be read online..." << std::endl;
    // Read one after another, these may come through a FIFO that another
    // program feeds; its open waits for that writer, and a signal ends the
    // wait (the run's handlers are not installed yet).
    const bool npyFile = fileFormOf(dictionaryFile) == FileForm::Npy;
    std::string refusal;
    dictionaries_ = openVectorSource(dictionaryFile, vectorCount, M, N, refusal);
    if (npyFile && dictionaries_ == nullptr) {
      std::cerr << refusal << std::endl;
      resultFile.writeLine(refusal);
      return failSetUp();
    }
    if (dictionaries_ == nullptr) {
      std::cout << "cannot open dictionary file, terminating...";
      if (std::ostream* out = resultFile.stream()) *out << "Cannot open dictionary file. Search terminated.";
      resultFile.check();
      return false;
    }
    if (!npyFile)
      warnAboutSurplus(
          dictionaryFile, static_cast<std::int64_t>(vectorCount) * N * M,
          "NoVectors x N x M = " + std::to_string(vectorCount) + " x " + std::to_string(N) + " x " + std::to_string(M));
  }

  std::cout << "Reading measurement vectors : ";
  if (!loadMatrix("MeasurementsFileName", measurementsFile, measurements_, vectorCount, M,
                  npyMeasurementShape(M, vectorCount)))
    return failSetUp();
  warnAboutPartialVector(measurementsFile, M, "M");

  const bool targetsRequested = config_.evaluate;
  bool exactEvaluation = true;
  if (config_.evaluate) {
    if (!allocateTable(targets_, "target vectors", vectorCount, N, resultFile)) return false;
    std::cout << "Reading sparse target vectors : ";
    if (!loadMatrix("TargetFileName", targetFile, targets_, vectorCount, N, npyTargetShape(N, vectorCount))) {
      freeFloatMatrix(targets_);
      config_.evaluate = false;
      std::cout << "Continuing without sparse target vectors..." << std::endl;
    } else {
      warnAboutPartialVector(targetFile, N, "N");
      // A NaN passes no comparison, so a target holding one would score as
      // anything at all: such targets are refused, naming the first.
      std::int64_t nonFinite = 0, badVector = 0, badEntry = 0;
      for (int j = 0; j < vectorCount; ++j)
        for (int k = 0; k < N; ++k)
          if (!std::isfinite(targets_[j][k]) && nonFinite++ == 0) badVector = j, badEntry = k;
      if (nonFinite > 0) {
        const std::string line = describeNonFiniteValues(shownToken(targetFile), nonFinite, "vector", badVector,
                                                         badEntry, "target vectors must be finite numbers");
        std::cerr << line << std::endl;
        resultFile.writeLine(line);
        return failSetUp();
      }
      const int stride = vectorCount / 20 > 1 ? vectorCount / 20 : 1;
      for (int j = 0; j < vectorCount; j += stride) {
        if (countNonZeros(N, targets_[j]) > config_.settings.K) {
          exactEvaluation = false;
          std::cout << "Target vectors have higher sparsity than K. Exact reconstruction rate will not be computed."
                    << std::endl;
          break;
        }
      }
      const std::string scale = targetScaleNote(shownToken(targetFile), targets_, vectorCount, N);
      if (!scale.empty()) {
        std::cerr << scale << std::endl;
        resultFile.writeLine(scale);
      }
    }
  }
  if (!targetsRequested) std::cout << "No target vectors provided..." << std::endl;

  report_.begin(N, vectorCount, exactEvaluation);

  std::cout << std::endl << "Initializing Zentrik..." << std::endl;
  if (!config_.multiDictionary) {
    try {
      dictionary_ = Dictionary::fromAtoms(std::move(dictionaryColumns));
    } catch (const AllocationFailure& failure) {
      const std::string line =
          "Cannot allocate the dictionary's score panels: " + std::to_string(failure.bytes) + " bytes needed";
      std::cerr << line << std::endl;
      resultFile.writeLine(line);
      return false;
    }
    if (dictionary_.nonFiniteCount() > 0) {
      const std::string line = describeNonFinite(shownToken(dictionaryFile), dictionary_);
      std::cout << line << std::endl;
      resultFile.writeLine(line);
    }
  }
  return true;
}

}  // namespace zentrik
