#pragma once
// The console run's configuration: the search's settings, the sizes and the
// file names, read from the nineteen configuration keys. The key table is the
// one description that set-up, --set, the parameter echo and the resume
// fingerprint all read.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "config/config_reader.h"
#include "zentrik/recovery.h"

namespace zentrik {

struct ConsoleConfig {
  // K, I, B, P, InitPL, Eps, alpha, beta and the cost mode.
  SearchSettings settings;
  std::int32_t N = 0;
  std::int32_t M = 0;
  std::int32_t vectorCount = 0;
  // ReadTargetVectors: the reconstructions are scored against targets.
  bool evaluate = false;
  // DictMode multi: a dictionary of its own for every vector.
  bool multiDictionary = false;
  std::string dictionaryFileName;
  std::string measurementsFileName;
  std::string targetFileName;
  std::string reconstructionFileName;
  std::string resultFileName;
  std::string dictionaryMode;  // DictMode as written: "single" or "multi" when valid
};

// The nineteen configuration keys, in the order set-up reads them.
struct ConfigKey {
  const char* section;
  const char* key;
  // A whole number: truncated toward zero, refused outside the 32-bit range.
  bool wholeNumber;
  // Takes the value as written into the configuration (numbers as atof reads
  // them); false when the value names nothing the key accepts. Null: the
  // text is kept as read (see readConsoleConfig).
  bool (*store)(ConsoleConfig& config, const std::string& value);
  // The key's place in the parameter echo (1 first; 0: not echoed on its
  // own) and its line or lines, ended by `lineEnd` ("\r" in the result file).
  int echoPosition;
  void (*echo)(std::ostream& out, const ConsoleConfig& config, const char* lineEnd);
};
extern const ConfigKey kConfigKeys[19];
// The keys by their place in kConfigKeys.
enum ConfigKeyIndex {
  kAlphaKey,
  kBetaKey,
  kIKey,
  kBKey,
  kPKey,
  kKKey,
  kEpsKey,
  kInitPLKey,
  kMKey,
  kNKey,
  kNoVectorsKey,
  kModeKey,
  kDictFileKey,
  kMeasFileKey,
  kTargetFileKey,
  kRecFileKey,
  kResultFileKey,
  kDictModeKey,
  kReadTargetsKey,
  kConfigKeyCount
};
// The key of the nineteen named `name`, either bare ("K") or with its section
// ("Zentrik_Parameters/K"); null when there is none.
const ConfigKey* findConfigKey(const std::string& name);
// 16 hexadecimal digits naming the nineteen values of `config` (see resume.cpp).
std::string configFingerprint(const ConfigReader& config);
// Of the keys in `config` that are none of the nineteen, the one that looks
// like a misspelling of `wanted` (section + "/" + key), or empty.
std::string closestConfigKey(const ConfigReader& config, const std::string& wanted);

// The nineteen values as written, and whether each key understood its value.
struct ConfigTexts {
  std::string text[kConfigKeyCount];
  bool understood[kConfigKeyCount] = {};
};
// Reads the nineteen keys in their order into `config`; throws
// ConfigKeyMissing.
void readConsoleConfig(const ConfigReader& reader, ConsoleConfig& config, ConfigTexts& texts);
// One line per value the search cannot work with: which key, the value as
// written, what is accepted. Empty when every value is usable.
std::vector<std::string> configProblems(const ConsoleConfig& config, const ConfigTexts& texts);
// The parameter echo, in the console's form or the result file's (CR LF).
void echoParameters(std::ostream& out, const ConsoleConfig& config, bool resultFileForm);

}  // namespace zentrik
