// A whole set-up from any configuration file, over small fixture data: the
// configuration is loaded like the tool loads it, ConsoleRun::setUp
// runs on it, and when the sizes it accepted are small the vectors are
// reconstructed and evaluated too, once on the calling thread and once more
// with two worker threads, which must write the same reconstructions.
//
// The fixtures (a dictionary of N = 8 atoms of M = 6 values, 3 measurement and
// 3 target vectors, 3 per-vector dictionaries; each binary and text) live in
// a scratch folder that is the working folder while an input runs, so the file
// names of a configuration are taken relative to it.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "app/console_run.h"
#include "config/config_reader.h"
#include "fuzz_support.h"
#include "numerics/float_matrix.h"

namespace {

constexpr int kAtoms = 8;    // N
constexpr int kLength = 6;   // M
constexpr int kVectors = 3;  // NoVectors

// The set-up may allocate at most this much (estimated from the sizes in the
// configuration) before an input is skipped: the fuzzer looks for crashes,
// not for how fast a machine can zero gigabytes.
constexpr double kMaxSetUpBytes = 8.0 * 1024 * 1024;

// A reconstruction is run only below these sizes, so every input stays fast.
constexpr int kRunMaxN = 64, kRunMaxM = 64, kRunMaxVectors = 16, kRunMaxK = 8, kRunMaxPaths = 4096;

const char kConfigName[] = "config.ini";

std::string binaryForm(const std::vector<float>& values) {
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
}

std::string textForm(const std::vector<float>& values, int rowLength, const char* lineEnd) {
  std::string text;
  char number[32];
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::snprintf(number, sizeof number, "%.9g", static_cast<double>(values[i]));
    text += number;
    text += (i + 1) % static_cast<std::size_t>(rowLength) == 0 ? lineEnd : " ";
  }
  return text;
}

struct Fixtures {
  std::vector<std::pair<std::string, std::string>> files;  // name, bytes
  std::set<std::string> names;

  Fixtures() {
    // Dictionary atoms from a fixed linear congruential sequence in [-1, 1).
    std::vector<float> dictionary(kAtoms * kLength);
    std::uint32_t state = 12345;
    for (float& value : dictionary) {
      state = state * 1664525u + 1013904223u;
      value = static_cast<float>(state >> 8) / static_cast<float>(1 << 23) - 1.0f;
    }
    // Targets with two non-zero entries each; measurements are their images.
    std::vector<float> targets(kVectors * kAtoms, 0.0f);
    targets[0 * kAtoms + 1] = 1.0f;
    targets[0 * kAtoms + 5] = -0.5f;
    targets[1 * kAtoms + 0] = 0.75f;
    targets[1 * kAtoms + 3] = 1.25f;
    targets[2 * kAtoms + 2] = -1.5f;
    targets[2 * kAtoms + 7] = 0.5f;
    std::vector<float> measurements(kVectors * kLength, 0.0f);
    for (int v = 0; v < kVectors; ++v)
      for (int a = 0; a < kAtoms; ++a)
        for (int j = 0; j < kLength; ++j)
          measurements[v * kLength + j] += targets[v * kAtoms + a] * dictionary[a * kLength + j];
    // One dictionary per vector: the atoms of the first one, rotated.
    std::vector<float> perVector;
    for (int v = 0; v < kVectors; ++v)
      for (int a = 0; a < kAtoms; ++a)
        for (int j = 0; j < kLength; ++j) perVector.push_back(dictionary[((a + v) % kAtoms) * kLength + j]);

    add("dict.bin", binaryForm(dictionary));
    add("dict.txt", textForm(dictionary, kLength, "\n"));
    add("dicts.bin", binaryForm(perVector));
    add("dicts.txt", textForm(perVector, kLength, "\n"));
    add("meas.bin", binaryForm(measurements));
    add("meas.txt", textForm(measurements, kLength, "\r\n"));
    add("target.bin", binaryForm(targets));
    add("target.txt", textForm(targets, kAtoms, "\n"));

    // Hostile data of the same sizes. Measurements: a NaN, an infinity, and
    // a norm beyond single precision, one vector each.
    std::vector<float> hostile = measurements;
    hostile[0 * kLength + 1] = std::numeric_limits<float>::quiet_NaN();
    hostile[1 * kLength + 4] = -std::numeric_limits<float>::infinity();
    for (int j = 0; j < kLength; ++j) hostile[2 * kLength + j] = 3e19f;
    add("hostile_meas.bin", binaryForm(hostile));
    // A dictionary with non-finite values in two atoms, and one of zeros.
    std::vector<float> spoilt = dictionary;
    spoilt[3 * kLength + 2] = std::numeric_limits<float>::quiet_NaN();
    spoilt[5 * kLength + 0] = std::numeric_limits<float>::infinity();
    add("nonfinite_dict.bin", binaryForm(spoilt));
    add("zero_dict.bin", binaryForm(std::vector<float>(kAtoms * kLength, 0.0f)));
    // Atom norms from 1e-21 to 1e19 against measurements near 1e18. Only atom
    // 2 = (0.6, 0.8, 0, ...) and atom 1 = (0, 1e-21, 0, ...) reach the first
    // two entries, and the part of the residual that atom 1 would remove
    // needs a coefficient beyond single precision.
    std::vector<float> extreme(kAtoms * kLength, 0.0f);
    extreme[0 * kLength + 2] = 1.0f;
    extreme[1 * kLength + 1] = 1e-21f;
    extreme[2 * kLength + 0] = 0.6f;
    extreme[2 * kLength + 1] = 0.8f;
    extreme[3 * kLength + 3] = 1.0f;
    extreme[4 * kLength + 4] = 1e-12f;
    extreme[5 * kLength + 5] = 1e6f;
    extreme[6 * kLength + 2] = 1e19f;
    extreme[7 * kLength + 3] = 1e-20f;
    add("extreme_dict.bin", binaryForm(extreme));
    std::vector<float> large(kVectors * kLength, 0.0f);
    for (int v = 0; v < kVectors; ++v) {
      large[v * kLength + 0] = 2e18f;
      large[v * kLength + 1] = 2e18f * static_cast<float>(v + 1);
    }
    add("extreme_meas.bin", binaryForm(large));
    names.insert(kConfigName);
  }

  void add(const std::string& name, const std::string& bytes) {
    files.emplace_back(name, bytes);
    names.insert(name);
  }

  void writeAll() const {
    for (const auto& file : files) zentrik::fuzz::writeFile(file.first, file.second);
  }

  // An output file of a configuration may have the name of a fixture: every
  // input starts from the same files.
  void restore(const std::string& name) const {
    for (const auto& file : files)
      if (file.first == name) zentrik::fuzz::writeFile(file.first, file.second);
  }

  // Whatever else the last input created (result and reconstruction files).
  void removeOthers() const {
    std::error_code error;
    std::vector<std::filesystem::path> strays;
    for (const auto& entry : std::filesystem::directory_iterator(zentrik::fuzz::scratchFolder(), error))
      if (names.count(entry.path().filename().string()) == 0) strays.push_back(entry.path());
    for (const auto& path : strays) std::filesystem::remove_all(path, error);
  }
};

// The values the set-up will take from the configuration, converted the same
// way (atof, integers truncated toward zero), to judge its allocations before
// it makes them.
struct Sizes {
  bool complete = false;  // every key present: the set-up gets past reading them
  bool accepted = false;  // the numbers pass the set-up's own checks
  double setUpBytes = 0;  // what the set-up then allocates, roughly
};

bool fitsInt32(double value) { return value >= -2147483648.0 && value < 2147483648.0; }

double tableBytes(double rows, double cols) {
  const std::int64_t bytes = zentrik::floatTableBytes(static_cast<std::int64_t>(rows), static_cast<std::int64_t>(cols));
  return bytes < 0 ? 1e30 : static_cast<double>(bytes);
}

Sizes judgeSizes(const zentrik::ConfigReader& config) {
  static const char* const kNumeric[][2] = {
      {"Zentrik_Parameters", "I"}, {"Zentrik_Parameters", "B"},      {"Zentrik_Parameters", "P"},
      {"Zentrik_Parameters", "K"}, {"Zentrik_Parameters", "InitPL"}, {"Data_Parameters", "M"},
      {"Data_Parameters", "N"},    {"Data_Parameters", "NoVectors"}, {"Data_Parameters", "ReadTargetVectors"},
  };
  static const char* const kOther[][2] = {
      {"Zentrik_Parameters", "alpha"},       {"Zentrik_Parameters", "beta"},
      {"Zentrik_Parameters", "Eps"},         {"Zentrik_Parameters", "myAuxiliaryFunctionMode"},
      {"Data_Parameters", "DictFileName"},   {"Data_Parameters", "MeasurementsFileName"},
      {"Data_Parameters", "TargetFileName"}, {"Data_Parameters", "DictMode"},
      {"OutputFiles", "RecVectorsFileName"}, {"OutputFiles", "ResultFile"},
  };
  Sizes sizes;
  double n[9];
  bool fits = true;
  try {
    for (const auto& key : kOther) (void)config.Get(key[0], key[1]);
    for (int k = 0; k < 9; ++k) {
      const double value = std::atof(config.Get(kNumeric[k][0], kNumeric[k][1]).c_str());
      fits = fits && fitsInt32(value);
      n[k] = fitsInt32(value) ? std::trunc(value) : 0.0;
    }
  } catch (const zentrik::ConfigKeyMissing&) { return sizes; }
  sizes.complete = true;
  const double I = n[0], B = n[1], P = n[2], K = n[3], initPL = n[4], M = n[5], N = n[6], V = n[7];
  const bool evaluate = n[8] != 0;
  sizes.accepted = fits && K >= 1 && K <= M && K <= N && N >= 1 && M >= 1 && V >= 0 && I >= 1 && I <= N && B >= 1 &&
                   B <= N && P >= 1 && (initPL == 1 || initPL == 2) && initPL <= K;
  const double m = M > 0 ? M : 0, nn = N > 0 ? N : 0, v = V > 0 ? V : 0;
  sizes.setUpBytes = tableBytes(nn, m) + tableBytes(v, m) + (evaluate ? tableBytes(v, nn) : 0) +
                     std::ceil(nn / 8) * 8 * m * 4  // interleaved copy of the dictionary
                     + nn * 4 * 6 + m * 4 + v * 5 + (B > 0 ? B : 0) * 4 + (I > 0 ? I : 0) * 8 +
                     ((P > 0 ? P : 0) + (I > 0 ? I : 0)) * 16;  // the engine's reserved node lists
  return sizes;
}

// Every file a configuration names stays inside the scratch folder.
bool namesStayInFolder(const zentrik::ConfigReader& config) {
  static const char* const kFileKeys[][2] = {
      {"Data_Parameters", "DictFileName"},   {"Data_Parameters", "MeasurementsFileName"},
      {"Data_Parameters", "TargetFileName"}, {"OutputFiles", "RecVectorsFileName"},
      {"OutputFiles", "ResultFile"},
  };
  for (const auto& key : kFileKeys) {
    const auto found = config.entries().find(std::string(key[0]) + "/" + key[1]);
    if (found != config.entries().end() && found->second.find('/') != std::string::npos) return false;
  }
  return true;
}

// What one set-up and run left behind.
struct Outcome {
  bool ran = false;            // set-up succeeded and the vectors were reconstructed
  std::string reconstruction;  // the reconstructed-vectors file afterwards
};

std::string fileBytes(const std::string& name) {
  std::ifstream file(name, std::ios::in | std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

Outcome runSetUp(const zentrik::ConfigReader& config, int workers) {
  Outcome outcome;
  zentrik::ConsoleRun run;
  if (!run.setUp(config, kConfigName)) return outcome;
  const zentrik::ConsoleConfig& c = run.config();
  // What a successful set-up guarantees the run loop.
  FUZZ_CHECK(c.N >= 1 && c.M >= 1 && c.settings.K >= 1 && c.settings.K <= c.N && c.settings.K <= c.M &&
             c.vectorCount >= 0);
  // The single dictionary has gone into the library's copy; per-vector ones
  // are read during the run.
  FUZZ_CHECK(c.multiDictionary || (run.dictionary().N() == c.N && run.dictionary().M() == c.M));
  FUZZ_CHECK(run.measurements().rows() == c.vectorCount);
  FUZZ_CHECK(!run.evaluationEnabled() || run.targets().rows() == c.vectorCount);
  FUZZ_CHECK(costModeName(c.settings.mode)[0] != '?');
  if (c.N <= kRunMaxN && c.M <= kRunMaxM && c.vectorCount <= kRunMaxVectors && c.settings.K <= kRunMaxK &&
      c.settings.P <= kRunMaxPaths) {
    run.setWorkerCount(workers);
    run.run();
    run.printResults();
    outcome.ran = true;
  }
  run.closeOutputs();
  if (outcome.ran) outcome.reconstruction = fileBytes(c.reconstructionFileName.c_str());
  // However hostile the data, no NaN or infinity is written as a result.
  if (outcome.ran && run.sink()->form() != zentrik::FileForm::Text) {
    const std::string& bytes = outcome.reconstruction;
    for (std::size_t at = 0; at + sizeof(float) <= bytes.size(); at += sizeof(float)) {
      float value;
      std::memcpy(&value, bytes.data() + at, sizeof value);
      FUZZ_CHECK(std::isfinite(value));
    }
  }
  return outcome;
}

// The names under which the set-up may create or truncate files, as the file
// system sees them (up to a NUL byte).
std::vector<std::string> outputNames(const zentrik::ConfigReader& config) {
  std::vector<std::string> names;
  for (const char* key : {"RecVectorsFileName", "ResultFile"}) {
    const auto found = config.entries().find(std::string("OutputFiles/") + key);
    if (found != config.entries().end()) names.emplace_back(found->second.c_str());
  }
  return names;
}

int vectorCount(const zentrik::ConfigReader& config) {
  return static_cast<int>(std::atof(config.Get("Data_Parameters", "NoVectors").c_str()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Fixtures fixtures = [] {
    Fixtures made;
    zentrik::fuzz::WorkingFolder inScratch(zentrik::fuzz::scratchFolder());
    made.writeAll();
    return made;
  }();
  zentrik::fuzz::WorkingFolder inScratch(zentrik::fuzz::scratchFolder());
  zentrik::fuzz::writeFile(kConfigName, data, size);

  zentrik::ConfigReader config;
  config.Load(kConfigName);
  // The tool stops at an empty map before it builds anything.
  if (config.Size() != 0 && namesStayInFolder(config)) {
    const Sizes sizes = judgeSizes(config);
    // Sizes the set-up's checks let through but that would take more memory
    // than the fuzzer allows. Sizes the checks refuse are always run: the
    // set-up must refuse them before it allocates anything.
    const bool tooLarge = sizes.complete && sizes.accepted && sizes.setUpBytes > kMaxSetUpBytes;
    if (!tooLarge) {
      zentrik::fuzz::QuietStreams quiet;
      const Outcome serial = runSetUp(config, 1);
      // Worker threads change nothing in the reconstructions, byte for byte.
      // (Only when the reconstruction file is a file of its own: one that is
      // also an input or the result file reads differently the second time.)
      const std::vector<std::string> outputs = outputNames(config);  // reconstructions, results
      if (serial.ran && outputs.size() == 2 && vectorCount(config) > 1 && fixtures.names.count(outputs[0]) == 0 &&
          outputs[0] != outputs[1]) {
        for (const std::string& name : outputs) fixtures.restore(name);
        const Outcome parallel = runSetUp(config, 2);
        FUZZ_CHECK(parallel.ran);
        FUZZ_CHECK(parallel.reconstruction == serial.reconstruction);
      }
    }
  }
  for (const std::string& name : outputNames(config)) fixtures.restore(name);
  fixtures.removeOthers();
  return 0;
}
