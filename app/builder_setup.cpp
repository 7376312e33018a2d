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
#include "zentrik/evaluation.h"

namespace zentrik {
namespace {

// Whether the value truncates toward zero into the 32-bit range (false for NaN).
bool fitsInt32(double value) {
  // Both bounds are exclusive and lie one past the range, so fractions at the ends still pass:
  // 2147483647.9 truncates to 2147483647 and -2147483648.5 to -2147483648, while 2147483648.0 is
  // refused.
  return value > -2147483649.0 && value < 2147483648.0;
}

// Converting an out-of-range double or a NaN to an integer is undefined behaviour in C++, hence
// the test first. The 0 returned instead is a placeholder that looks like a real value, so
// checkParameters goes back to the text to tell the two apart.
std::int32_t truncateToInt32(double value) {
  return fitsInt32(value) ? static_cast<std::int32_t>(std::trunc(value)) : 0;
}

// Decimal text of rows x cols x bytesPerValue, worked out in 128 bits so that a table far too big
// to allocate is still reported with its true size. With 4 bytes per value even two maximal 64-bit
// counts fit. A negative count is taken as 0.
std::string exactByteCount(std::int64_t rows, std::int64_t cols, std::int64_t bytesPerValue) {
  unsigned __int128 bytes = static_cast<unsigned __int128>(rows < 0 ? 0 : rows) *
                            static_cast<unsigned __int128>(cols < 0 ? 0 : cols) *
                            static_cast<unsigned __int128>(bytesPerValue);
  // The digit loop below would leave an empty string for zero.
  if (bytes == 0) return "0";
  std::string digits;
  while (bytes != 0) {
    // Digits come out lowest first, so they go in at the front: 60 yields "0", then "60".
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(bytes % 10)));
    bytes /= 10;
  }
  return digits;
}

std::string lowerCase(const std::string& text) {
  std::string lower = text;
  // The cast keeps bytes above 127 from reaching tolower as negative numbers, for which its
  // behaviour is undefined.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Edits (insert, delete, replace) that turn one text into the other.
std::size_t editDistance(const std::string& a, const std::string& b) {
  // One row of the edit-distance table is kept and updated in place. After pass i, row[j] is the
  // distance between the first i letters of a and the first j letters of b; the starting row is
  // the cost of inserting j letters into an empty text.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Holds the previous row's value at j - 1, which the in-place update has already overwritten
    // by the time it is needed.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // At this point row[j] still belongs to the previous row (a deletion) and row[j - 1] to the
      // current one (an insertion); the diagonal costs nothing when the letters match.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0u : 1u)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// atof gives 0 for text that does not start with a number and ignores what follows one, so a
// malformed value is not noticed here and is judged later as the number it became.
float floatOf(const std::string& value) { return static_cast<float>(std::atof(value.c_str())); }
// Goes through double, so "1e3" is read as 1000 and "3.9" as 3.
std::int32_t wholeOf(const std::string& value) { return truncateToInt32(std::atof(value.c_str())); }

// The parameter echo's lines and the cost mode's block (its name, then the
// factor it uses and an empty line).
void echoLine(std::ostream& out, const char* label, std::int32_t value, const char* end) {
  out << label << value << end << std::endl;
}
void echoLine(std::ostream& out, const char* label, float value, const char* end) {
  out << label << value << end << std::endl;
}
// Adaptive shows beta and the two multiplicative modes show alpha. For a mode outside these three
// nothing is printed, not even the empty line.
void echoMode(std::ostream& out, const ZentrikBuilder& run, const char* end) {
  const SearchSettings& s = run.settings;
  const char* type = nullptr;
  const char* label = "Alpha: ";
  float value = s.alpha;
  switch (s.mode) {
    case CostMode::Adaptive: type = "Adaptive-Additive"; label = "Beta: "; value = s.beta; break;
    case CostMode::Multiplicative: type = "Multiplicative"; break;
    case CostMode::AdaptiveMultiplicative: type = "Adaptive-Multiplicative"; break;
    default: return;
  }
  out << "   Auxiliary Function Type: " << type << end << std::endl;
  out << "   " << label << value << end << std::endl << end << std::endl;
}

using Run = ZentrikBuilder;
using Text = const std::string&;

}  // namespace

// One row per key: section, name, whether it is a 32-bit whole number, how its text is stored, its
// place in the echo and how it is echoed. ConfigKeyIndex values index this table and the texts
// array, so rows and enumerators must stay in the same order. A null store leaves the value as
// text for InitFromConfig to use. Place 0 means not echoed; the places in use run from 1 to 8
// without a gap, which echoParameters relies on.
const ConfigKey kConfigKeys[19] = {
    {"Zentrik_Parameters", "alpha", false, [](Run& r, Text v) { r.settings.alpha = floatOf(v); return true; }, 0,
     nullptr},
    {"Zentrik_Parameters", "beta", false, [](Run& r, Text v) { r.settings.beta = floatOf(v); return true; }, 0,
     nullptr},
    {"Zentrik_Parameters", "I", true, [](Run& r, Text v) { r.settings.I = wholeOf(v); return true; }, 5,
     [](std::ostream& o, const Run& r, const char* e) { echoLine(o, "   No Initial Branches (I):", r.settings.I, e); }},
    {"Zentrik_Parameters", "B", true, [](Run& r, Text v) { r.settings.B = wholeOf(v); return true; }, 6,
     [](std::ostream& o, const Run& r, const char* e) {
       echoLine(o, "   No Branches per Extension (B): ", r.settings.B, e);
     }},
    {"Zentrik_Parameters", "P", true, [](Run& r, Text v) { r.settings.P = wholeOf(v); return true; }, 7,
     [](std::ostream& o, const Run& r, const char* e) {
       echoLine(o, "   No Maximum Paths in Stack (P): ", r.settings.P, e);
     }},
    {"Zentrik_Parameters", "K", true, [](Run& r, Text v) { r.settings.K = wholeOf(v); return true; }, 1,
     [](std::ostream& o, const Run& r, const char* e) {
       echoLine(o, "   Max. Non-zero components (K): ", r.settings.K, e);
     }},
    {"Zentrik_Parameters", "Eps", false, [](Run& r, Text v) { r.settings.epsilon = floatOf(v); return true; }, 2,
     [](std::ostream& o, const Run& r, const char* e) {
       echoLine(o, "   Error Tolerance for termination (Eps): ", r.settings.epsilon, e);
     }},
    {"Zentrik_Parameters", "InitPL", true,
     [](Run& r, Text v) { r.settings.initialPathLength = wholeOf(v); return true; }, 0, nullptr},
    {"Data_Parameters", "M", true, [](Run& r, Text v) { r.M = wholeOf(v); return true; }, 4,
     [](std::ostream& o, const Run& r, const char* e) { echoLine(o, "   No observations (M):", r.M, e); }},
    {"Data_Parameters", "N", true, [](Run& r, Text v) { r.N = wholeOf(v); return true; }, 3,
     [](std::ostream& o, const Run& r, const char* e) { echoLine(o, "   Signal length (N):", r.N, e); }},
    {"Data_Parameters", "NoVectors", true, [](Run& r, Text v) { r.vectorCount = wholeOf(v); return true; }, 0,
     nullptr},
    {"Zentrik_Parameters", "myAuxiliaryFunctionMode", false,
     [](Run& r, Text v) { return parseCostMode(v, &r.settings.mode); }, 8, echoMode},
    {"Data_Parameters", "DictFileName", false, nullptr, 0, nullptr},
    {"Data_Parameters", "MeasurementsFileName", false, nullptr, 0, nullptr},
    {"Data_Parameters", "TargetFileName", false, nullptr, 0, nullptr},
    {"OutputFiles", "RecVectorsFileName", false,
     [](Run& r, Text v) { r.reconstructionFileName = v; return true; }, 0, nullptr},
    {"OutputFiles", "ResultFile", false, nullptr, 0, nullptr},
    {"Data_Parameters", "DictMode", false, nullptr, 0, nullptr},
    {"Data_Parameters", "ReadTargetVectors", true,
     [](Run& r, Text v) { r.evaluate = wholeOf(v) != 0; return true; }, 0, nullptr},
};

// Accepts the bare key ("K") or section and key ("Zentrik_Parameters/K"), case-sensitively. The
// bare form is unambiguous because no key name occurs twice in the table; a new key must keep it
// so. The pointer refers to the static table and is not to be freed.
const ConfigKey* findConfigKey(const std::string& name) {
  for (const ConfigKey& k : kConfigKeys)
    if (name == k.key || name == std::string(k.section) + "/" + k.key) return &k;
  return nullptr;
}

// Looks through the configuration's entries for a likely misspelling of the missing key, for the
// hint InitFromConfig prints. The lowest score wins, and the result is empty when nothing comes
// near.
std::string closestConfigKey(const ConfigReader& config, const std::string& wanted) {
  const std::size_t slash = wanted.find('/');
  const std::string wantedSection = lowerCase(wanted.substr(0, slash));
  const std::string wantedKey = lowerCase(wanted.substr(slash + 1));
  std::string best;
  // The largest possible value, so that the first candidate beats it.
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
    // For a wanted Data_Parameters/M, an entry data_parameters/m scores 0 and Zentrik_Parameters/M
    // scores 1.
    if (key == wantedKey) {
      score = section == wantedSection ? 0 : 1;
    } else {
      const std::size_t distance = editDistance(key, wantedKey);
      // A third of the wanted key's length, but at least one edit: NoVectors allows 3, K allows 1.
      // NoVector in the right section is one edit away and scores 2, behind a key that differs
      // only in case or section.
      const std::size_t allowed = std::max<std::size_t>(1, wantedKey.size() / 3);
      if (distance > allowed || editDistance(section, wantedSection) > 2) continue;
      score = 1 + distance;
    }
    // The strict comparison keeps the earlier entry when two score the same.
    if (score < bestScore) {
      bestScore = score;
      best = name;
    }
  }
  return best;
}

// Fills texts and understood in table order and stores values into the run as it goes. A
// ConfigKeyMissing passes through to InitFromConfig, and the values stored before it stay set. Of
// the store functions only the cost mode's can report text it did not understand.
void ZentrikBuilder::readParameters(const ConfigReader& config, std::string texts[], bool understood[]) {
  for (int k = 0; k < kConfigKeyCount; ++k) {
    const ConfigKey& key = kConfigKeys[k];
    texts[k] = config.Get(key.section, key.key);
    understood[k] = key.store == nullptr || key.store(*this, texts[k]);
  }
}

// One line per offending key: which key, the value as written, what is
// accepted. The search's own rules come from the library; the configuration
// adds the 32-bit range of its whole numbers and NoVectors.
bool ZentrikBuilder::checkParameters(const std::string texts[]) {
  // Judges the numbers as stored, which is why readParameters must have run before.
  const std::vector<SettingViolation> violations = validateSettings(settings, N, M);
  std::vector<std::string> problems;
  auto reject = [&](const char* key, const std::string& value, const std::string& accepted) {
    problems.push_back(std::string("Invalid ") + key + " in config file: " + shownToken(value) + " (accepted: " +
                       accepted + ")");
  };
  static const std::string kInt32Range = "an integer from -2147483648 to 2147483647";
  constexpr ConfigKeyIndex kOrder[] = {kKKey, kNKey,      kMKey,    kNoVectorsKey, kIKey,  kBKey,
                                       kPKey, kInitPLKey, kAlphaKey, kBetaKey,     kEpsKey, kReadTargetsKey};
  // Fixes the order of the messages, which differs from the table's. A key left out here would
  // have its violations dropped without a word.
  for (const ConfigKeyIndex k : kOrder) {
    const ConfigKey& key = kConfigKeys[k];
    // The range comes first because an out-of-range number was stored as 0: for K = 3000000000 the
    // library would judge the 0, and the message would give a rule the written value did not
    // break.
    if (key.wholeNumber && !fitsInt32(std::atof(texts[k].c_str()))) {
      reject(key.key, texts[k], kInt32Range);
    } else if (k == kNoVectorsKey) {
      // Zero vectors are accepted; only a negative count is refused.
      if (vectorCount < 0) reject(key.key, texts[k], "at least 0");
    } else {
      for (const SettingViolation& v : violations)
        if (v.key == key.key) reject(key.key, texts[k], v.accepted);
    }
  }
  if (problems.empty()) return true;
  // The problems are gathered first so that one run reports them together, on the console and in
  // the result file.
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
  // The stats file is optional and joins the comparison only when one was named.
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

// The order of the steps matters. Clashes are checked and the outputs locked before the result
// file is opened, the parameters are checked before LoadData sizes its tables from them, and the
// reconstructions file is opened only once data and memory are accepted. False means that set-up
// has failed and its reason has been printed.
bool ZentrikBuilder::InitFromConfig(const ConfigReader& config, const std::string& configFileName) {
  std::cout << "Reading parameters from " << configFileName << "..." << std::endl;

  std::string texts[kConfigKeyCount];
  bool understood[kConfigKeyCount] = {};
  try {
    readParameters(config, texts, understood);
  } catch (const ConfigKeyMissing& missing) {
    std::cout << "Initialization Failed - Config file cannot be read!" << std::endl;
    std::cout << "Missing key: " << missing.key();
    const std::string closest = closestConfigKey(config, missing.key());
    // A leading slash means an empty section name: the key stands above the first section header,
    // so it is shown without the slash.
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
  const std::string& dictMode = texts[kDictModeKey];
  dictionaryFileName = texts[kDictFileKey];
  fingerprint = configFingerprint(config);

  // evaluate was set by readParameters, so the target file counts as an input only when
  // ReadTargetVectors asks for it.
  if (!checkOutputsSpareInputs(configFileName, texts[kDictFileKey], texts[kMeasFileKey],
                               evaluate ? texts[kTargetFileKey] : std::string(), texts[kResultFileKey], texts[kRecFileKey]))
    return false;

  // Taken before the open below, which would truncate a result file that another run is still
  // writing.
  if (!lockOutputs(texts[kResultFileKey])) return false;
  // A result file that cannot be opened does not end the set-up. Code that writes to stream()
  // directly therefore tests it for null first and calls check() afterwards.
  if (!resultFile.open(texts[kResultFileKey]))
    std::cout << texts[kResultFileKey] << "Cannot open result file..." << std::endl;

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

  // Reported here rather than where the key was read, because the result file had to be open to
  // receive the message.
  if (!understood[kModeKey]) {
    const std::string line = "Invalid myAuxiliaryFunctionMode in config file: " + shownToken(texts[kModeKey]) +
                             " (should be ADAP, MUL or ADAPMUL)";
    std::cout << line << std::endl;
    resultFile.writeLine(line);
    return false;
  }

  // Past this point N, M and K have met the library's rules and vectorCount is not negative; the
  // allocations and size conversions in LoadData depend on that.
  if (!checkParameters(texts)) return false;

  if (!LoadData(texts[kDictFileKey], texts[kMeasFileKey], texts[kTargetFileKey])) return false;

  if (std::ostream* out = resultFile.stream()) echoParameters(*out, true);
  resultFile.check();
  echoParameters(std::cout, false);

  // A worst case that cannot fit is refused now, before the reconstructions
  // file is touched, rather than killed by the kernel part-way through.
  {
    const MemoryLimit limit = searchMemoryLimit(memoryLimit);
    // planBatchMemory refuses by throwing, so the limit is recorded for the run only when the plan
    // was accepted.
    try {
      // The batch keeps to one search per thread when only that fits.
      planBatchMemory(settings, M, N, workerCount, vectorCount, multiDictionary, limit.bytes);
      batchMemoryLimit = limit.bytes;
    } catch (const MemoryLimitExceeded& refused) {
      const BatchMemoryEstimate& need = refused.estimate();
      std::ostringstream line;
      // A stream's default of six significant digits would show a floating-point count such as
      // 12345678900 as 1.23457e+10.
      line.precision(15);
      line << "Worst-case search memory " << need.bytes << " bytes (" << need.workers
           << (need.workers == 1 ? " worker x " : " workers x ") << need.paths << " paths of up to K = " << settings.K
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
  // Must come before open: the standard library may ignore a buffer set on a file that is already
  // open. The stream does not own the memory, so reconstructionBuffer has to live as long as the
  // stream uses it.
  reconstructionFile.rdbuf()->pubsetbuf(reconstructionBuffer.get(), kReconstructionBufferBytes);
  // Locked before the open for the same reason as the result file: without resuming, the open
  // empties the file.
  if (!lockOutput(reconstructionFileName)) return false;
  // A resumed run appends behind the vectors already there; a fresh one starts from an empty file.
  // Binary mode keeps the bytes as written.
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
  reconstructionWholeBytes = regularFileSize(reconstructionFileName);
  if (npyOutput) npyWriter.begin(reconstructionFile, N, vectorCount);
  // The size was taken before npyWriter.begin, so the header's bytes are added here. A negative
  // size is no byte count and is left as it is.
  if (npyOutput && reconstructionWholeBytes >= 0) reconstructionWholeBytes += npyWriter.headerBytes();
  if (!openStatsFile()) {
    std::cerr << "Initialization Failed!..." << std::endl << "Terminating..." << std::endl << std::endl;
    return false;
  }

  // Also reached when targets were asked for but could not be read, since LoadData then clears
  // evaluate.
  if (!evaluate) {
    if (std::ostream* out = resultFile.stream())
      *out << "No target vectors are provided. Evaluation cannot be performed...\r" << std::endl << std::endl;
    resultFile.check();
  }
  if (!resuming)  // a resumed run carries the totals of the vectors already done
    for (auto& total : statisticsTotals) total = 0;
  return true;
}

// Prints the echoed parameters by position, not in table order: K, Eps, N, M, I, B, P, then the
// cost mode. The result file's form adds a heading and ends its lines with a carriage return
// before the newline.
void ZentrikBuilder::echoParameters(std::ostream& out, bool resultFileForm) {
  const char* end = resultFileForm ? "\r" : "";
  if (resultFileForm) out << "ALGORITHM PARAMETERS: \r" << std::endl;
  int echoed = 0;
  for (int position = 1;; ++position) {
    const int before = echoed;
    for (const ConfigKey& key : kConfigKeys)
      if (key.echoPosition == position) {
        key.echo(out, *this, end);
        ++echoed;
      }
    // The first position without a key ends the echo, so a gap in the numbering would silently
    // drop the keys behind it.
    if (echoed == before) return;
  }
}

// Lends the run's result file, whose stream may be null, to the free function of nearly the same
// name, and checks the file after whatever was written to it.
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
  // Stays silent when the size cannot be told. Leftover bytes alone are enough for the warning,
  // even if the whole values do not exceed the need.
  if (!size.known || (size.values <= needed && size.extraBytes == 0)) return;
  std::cerr << "Warning: " << fileName << " holds " << countText(size) << ", more than the " << needed
            << " values of " << what << "; usual causes: float64 data, a wrong M or N, or transposed data"
            << std::endl;
}

void ZentrikBuilder::warnAboutPartialVector(const std::string& fileName, int L, const char* lengthKey) {
  const RawFileSize size = rawFileSize(fileName);
  // The test of L must precede the remainder, which would divide by zero. With L = 100, a file of
  // 250 values is warned about and one of 300 is not.
  if (!size.known || L <= 0 || (size.values % L == 0 && size.extraBytes == 0)) return;
  std::cerr << "Warning: " << fileName << " holds " << countText(size) << ", not a whole number of vectors of "
            << lengthKey << " = " << L << " values; usual causes: float64 data, a wrong " << lengthKey
            << ", or transposed data" << std::endl;
}

namespace {
// Allocates a zero-filled table, or says which one could not be had and how
// large it would have been.
bool allocateTable(FloatMatrix& table, const char* what, std::int64_t rows, std::int64_t cols, ResultFile& resultFile) {
  // Either exception falls out of its empty handler to the shared report below; success returns
  // from inside the try.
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

// Allocates the tables, reads the files, resets the run's totals and prepares the dictionary.
// Paths whose message is already complete return false directly; the others go through failSetUp,
// which adds the closing lines and also yields false.
bool ZentrikBuilder::LoadData(const std::string& dictionaryFile, const std::string& measurementsFile,
                              const std::string& targetFile) {
  auto failSetUp = [this]() {
    std::cerr << "Initialization Failed!..." << std::endl << "Terminating..." << std::endl << std::endl;
    if (std::ostream* out = resultFile.stream()) *out << "Search terminated...";
    resultFile.check();
    return false;
  };

  // One row of M floats per dictionary column, allocated in both dictionary modes.
  if (!allocateTable(dictionaryColumns, "dictionary", N, M, resultFile)) return false;
  if (!allocateTable(measurementVectors, "measurement vectors", vectorCount, M, resultFile)) return false;
  {
    // A path state may hold K basis rows of M floats of its own; say so now
    // rather than fail part-way through a run.
    const std::int64_t perPath = pathNodeBytes(settings.K, M);
    if (perPath < 0) {
      // The table is dropped at the end of this block. Only a failed allocation matters, because
      // allocateTable then names the path state and its size.
      FloatMatrix none;
      if (!allocateTable(none, "path state", static_cast<std::int64_t>(settings.K), static_cast<std::int64_t>(M) * 2,
                         resultFile))
        return false;
    }
  }

  if (!multiDictionary) {
    std::cout << "Reading a single dictionary : ";
    const NpyExpectation shape = npyDictionaryShape(M, N);
    if (!InitMatrixFromFile(dictionaryFile, &dictionaryColumns, M, N, &shape)) return failSetUp();
    // Widened before multiplying: 50000 x 50000 is 2500000000, more than a 32-bit int can hold.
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
        // In this mode the file holds one M by N dictionary per measurement vector, so the vector
        // count is part of the expected shape.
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
      // Leaves the stream closed, so the check below reports the file as one that cannot be
      // opened.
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
  // Checks only for a broken last vector: a file with more whole vectors than NoVectors is read
  // without a warning.
  warnAboutPartialVector(measurementsFile, M, "M");

  // Remembered because a failed read clears evaluate, and the message for targets that were never
  // asked for must not follow then.
  const bool targetsRequested = evaluate;
  if (evaluate) {
    if (!allocateTable(targetVectors, "target vectors", vectorCount, N, resultFile)) return false;
    std::cout << "Reading sparse target vectors : ";
    const NpyExpectation shape = npyTargetShape(N, vectorCount);
    // Missing targets cost only the evaluation, so the run goes on without them, unlike a failed
    // dictionary or measurement read.
    if (!InitMatrixFromFile(targetFile, &targetVectors, N, vectorCount, &shape)) {
      freeFloatMatrix(targetVectors);
      evaluate = false;
      std::cout << "Continuing without sparse target vectors..." << std::endl;
    } else {
      warnAboutPartialVector(targetFile, N, "N");
      // A NaN passes no comparison, so a target holding one would score as
      // anything at all: such targets are refused, naming the first.
      std::int64_t nonFinite = 0, badVector = 0, badEntry = 0;
      // The count covers the whole table, while the post-increment equals zero just once, so the
      // position kept is that of the first bad value.
      for (int j = 0; j < vectorCount; ++j)
        for (int k = 0; k < N; ++k)
          if (!std::isfinite(targetVectors[j][k]) && nonFinite++ == 0) badVector = j, badEntry = k;
      if (nonFinite > 0) {
        const std::string line = describeNonFiniteValues(shownToken(targetFile), nonFinite, "vector", badVector,
                                                         badEntry, "target vectors must be finite numbers");
        std::cerr << line << std::endl;
        resultFile.writeLine(line);
        return failSetUp();
      }
      // Looks at a sample of the targets: 1000 vectors give a stride of 50 and 20 vectors
      // examined, while fewer than 40 give a stride of 1 and all are examined.
      const int stride = vectorCount / 20 > 1 ? vectorCount / 20 : 1;
      for (int j = 0; j < vectorCount; j += stride) {
        // One target with more than K non-zero entries settles the matter, so the loop stops
        // there. The rest of the evaluation still takes place.
        if (countNonZeros(N, targetVectors[j]) > settings.K) {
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
  // Room for one value per vector up front, so that appending that many does not reallocate.
  evaluatedNmse.reserve(static_cast<std::size_t>(vectorCount));
  unsearchableCount = 0;

  std::cout << std::endl << "Initializing Zentrik..." << std::endl;
  if (!multiDictionary) {
    try {
      // Gives up dictionaryColumns, so later code must use dictionary instead. With individual
      // dictionaries this step is skipped and the table stays.
      dictionary = Dictionary::fromAtoms(std::move(dictionaryColumns));
    } catch (const AllocationFailure& failure) {
      const std::string line = "Cannot allocate the dictionary's score panels: " + std::to_string(failure.bytes) +
                               " bytes needed";
      std::cerr << line << std::endl;
      resultFile.writeLine(line);
      return false;
    }
    // Non-finite values in the dictionary are reported but do not end the set-up, whereas in the
    // targets they do.
    if (dictionary.nonFiniteCount() > 0) {
      const std::string line = describeNonFinite(shownToken(dictionaryFileName), dictionary);
      std::cout << line << std::endl;
      resultFile.writeLine(line);
    }
  }
  return true;
}

}  // namespace zentrik
