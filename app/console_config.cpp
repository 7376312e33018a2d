// The nineteen configuration keys: their parsers, the checks of their values,
// the parameter echo, the fingerprint --resume compares and the guess at a
// misspelt key.
#include "app/console_config.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "io/shown_text.h"

namespace zentrik {
namespace {

// Whether the value truncates toward zero into the 32-bit range (false for NaN).
bool fitsInt32(double value) { return value > -2147483649.0 && value < 2147483648.0; }

// The range test comes before the cast because converting an out-of-range double to a 32-bit
// integer is undefined. "2.9" ends as 2 and "-2.9" as -2, while 3e9 and NaN end as 0;
// configProblems tests the text again, so that 0 is not taken for the user's value.
std::int32_t truncateToInt32(double value) {
  return fitsInt32(value) ? static_cast<std::int32_t>(std::trunc(value)) : 0;
}

std::string lowerCase(const std::string& text) {
  std::string lower = text;
  // std::tolower is defined only for unsigned char values and EOF, so a plain char with a negative
  // value must be converted first.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Edits (insert, delete, replace) that turn one text into the other.
std::size_t editDistance(const std::string& a, const std::string& b) {
  // One row of the Levenshtein table is enough: after pass i, row[j] holds the edits between the
  // first i letters of `a` and the first j of `b`. It starts as 0, 1, 2, ... because an empty text
  // needs j inserts.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Keeps the previous pass's value, which the next line overwrites and the next column needs
      // as its diagonal.
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0u : 1u)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// std::atof stops at the first character that cannot belong to a number and gives 0 when there is
// none, so "0.5x" reads as 0.5 and "abc" as 0 without an error.
float floatOf(const std::string& value) { return static_cast<float>(std::atof(value.c_str())); }
std::int32_t wholeOf(const std::string& value) { return truncateToInt32(std::atof(value.c_str())); }

// The parameter echo's lines and the cost mode's block (its name, then the
// factor it uses and an empty line).
void echoLine(std::ostream& out, const char* label, std::int32_t value, const char* end) {
  out << label << value << end << std::endl;
}
void echoLine(std::ostream& out, const char* label, float value, const char* end) {
  out << label << value << end << std::endl;
}
// Shows the one factor that goes with the mode: beta for Adaptive-Additive, alpha for the two
// multiplicative modes. A mode outside these three prints nothing, not even the heading.
void echoMode(std::ostream& out, const ConsoleConfig& config, const char* end) {
  const SearchSettings& s = config.settings;
  const char* type = nullptr;
  const char* label = "Alpha: ";
  float value = s.alpha;
  switch (s.mode) {
    case CostMode::Adaptive:
      type = "Adaptive-Additive";
      label = "Beta: ";
      value = s.beta;
      break;
    case CostMode::Multiplicative: type = "Multiplicative"; break;
    case CostMode::AdaptiveMultiplicative: type = "Adaptive-Multiplicative"; break;
    default: return;
  }
  out << "   Auxiliary Function Type: " << type << end << std::endl;
  // The second `end` with its std::endl makes the empty line after the block, with the same line
  // ending as the others.
  out << "   " << label << value << end << std::endl << end << std::endl;
}

using Config = ConsoleConfig;
using Text = const std::string&;

}  // namespace

// The row order must match ConfigKeyIndex, since configProblems and ConfigTexts look rows up by
// that index. The fingerprint hashes the rows in this order too, so moving, renaming or adding one
// changes the fingerprint of an unchanged configuration. The order of the echo is independent of
// it and comes from echoPosition.
const ConfigKey kConfigKeys[19] = {
    {"Zentrik_Parameters", "alpha", false,
     [](Config& c, Text v) {
       c.settings.alpha = floatOf(v);
       return true;
     },
     0, nullptr},
    {"Zentrik_Parameters", "beta", false,
     [](Config& c, Text v) {
       c.settings.beta = floatOf(v);
       return true;
     },
     0, nullptr},
    {"Zentrik_Parameters", "I", true,
     [](Config& c, Text v) {
       c.settings.I = wholeOf(v);
       return true;
     },
     5,
     [](std::ostream& o, const Config& c, const char* e) {
       echoLine(o, "   No Initial Branches (I):", c.settings.I, e);
     }},
    {"Zentrik_Parameters", "B", true,
     [](Config& c, Text v) {
       c.settings.B = wholeOf(v);
       return true;
     },
     6,
     [](std::ostream& o, const Config& c, const char* e) {
       echoLine(o, "   No Branches per Extension (B): ", c.settings.B, e);
     }},
    {"Zentrik_Parameters", "P", true,
     [](Config& c, Text v) {
       c.settings.P = wholeOf(v);
       return true;
     },
     7,
     [](std::ostream& o, const Config& c, const char* e) {
       echoLine(o, "   No Maximum Paths in Stack (P): ", c.settings.P, e);
     }},
    {"Zentrik_Parameters", "K", true,
     [](Config& c, Text v) {
       c.settings.K = wholeOf(v);
       return true;
     },
     1,
     [](std::ostream& o, const Config& c, const char* e) {
       echoLine(o, "   Max. Non-zero components (K): ", c.settings.K, e);
     }},
    {"Zentrik_Parameters", "Eps", false,
     [](Config& c, Text v) {
       c.settings.epsilon = floatOf(v);
       return true;
     },
     2,
     [](std::ostream& o, const Config& c, const char* e) {
       echoLine(o, "   Error Tolerance for termination (Eps): ", c.settings.epsilon, e);
     }},
    {"Zentrik_Parameters", "InitPL", true,
     [](Config& c, Text v) {
       c.settings.initialPathLength = wholeOf(v);
       return true;
     },
     0, nullptr},
    {"Data_Parameters", "M", true,
     [](Config& c, Text v) {
       c.M = wholeOf(v);
       return true;
     },
     4, [](std::ostream& o, const Config& c, const char* e) { echoLine(o, "   No observations (M):", c.M, e); }},
    {"Data_Parameters", "N", true,
     [](Config& c, Text v) {
       c.N = wholeOf(v);
       return true;
     },
     3, [](std::ostream& o, const Config& c, const char* e) { echoLine(o, "   Signal length (N):", c.N, e); }},
    {"Data_Parameters", "NoVectors", true,
     [](Config& c, Text v) {
       c.vectorCount = wholeOf(v);
       return true;
     },
     0, nullptr},
    {"Zentrik_Parameters", "myAuxiliaryFunctionMode", false,
     [](Config& c, Text v) { return parseCostMode(v, &c.settings.mode); }, 8, echoMode},
    {"Data_Parameters", "DictFileName", false,
     [](Config& c, Text v) {
       c.dictionaryFileName = v;
       return true;
     },
     0, nullptr},
    {"Data_Parameters", "MeasurementsFileName", false,
     [](Config& c, Text v) {
       c.measurementsFileName = v;
       return true;
     },
     0, nullptr},
    {"Data_Parameters", "TargetFileName", false,
     [](Config& c, Text v) {
       c.targetFileName = v;
       return true;
     },
     0, nullptr},
    {"OutputFiles", "RecVectorsFileName", false,
     [](Config& c, Text v) {
       c.reconstructionFileName = v;
       return true;
     },
     0, nullptr},
    {"OutputFiles", "ResultFile", false,
     [](Config& c, Text v) {
       c.resultFileName = v;
       return true;
     },
     0, nullptr},
    // Checked at its own step of the set-up, with its own message.
    {"Data_Parameters", "DictMode", false,
     [](Config& c, Text v) {
       c.dictionaryMode = v;
       return true;
     },
     0, nullptr},
    {"Data_Parameters", "ReadTargetVectors", true,
     [](Config& c, Text v) {
       // Only the whole part counts: "1" and "-2" switch the evaluation on, while "0.5" truncates
       // to 0 and leaves it off, as does text that is not a number.
       c.evaluate = wholeOf(v) != 0;
       return true;
     },
     0, nullptr},
};

// The comparison is case-sensitive. No two rows share a key name, so a bare name has at most one
// match, and the pointer stays valid because it points into the constant table.
const ConfigKey* findConfigKey(const std::string& name) {
  for (const ConfigKey& k : kConfigKeys)
    if (name == k.key || name == std::string(k.section) + "/" + k.key) return &k;
  return nullptr;
}

// Ranks each unknown entry and returns the best one as it was written. Score 0 is a difference in
// letter case only, 1 the right key under another section, and 1 plus the edit distance a misspelt
// key, so smaller is closer.
std::string closestConfigKey(const ConfigReader& config, const std::string& wanted) {
  // Without a slash, find gives npos: the section becomes the whole text, and npos + 1 wraps to 0,
  // so the key becomes the whole text as well.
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
      // A third of the key's length may differ, but at least one letter. For "InitPL" that is 6 /
      // 3 = 2, so "IntPL" at distance 1 passes with score 2; for "K" the minimum of 1 applies.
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

// The 64-bit FNV-1a hash of "Section/Key=value\n" for the nineteen keys in
// their order; a missing key counts as "<absent>".
std::string configFingerprint(const ConfigReader& config) {
  std::uint64_t hash = 14695981039346656037ull;
  auto add = [&hash](const std::string& text) {
    // Reading the bytes as unsigned char keeps those above 127 from being sign-extended, which
    // would alter the upper bits of the hash.
    for (unsigned char c : text) {
      hash ^= c;
      hash *= 1099511628211ull;
    }
  };
  for (const ConfigKey& key : kConfigKeys) {
    std::string value;
    // A key that cannot be read must not stop the fingerprint, so the exception is turned into a
    // fixed text.
    try {
      value = config.Get(key.section, key.key);
    } catch (...) { value = "<absent>"; }
    // The value goes in as written, not as a number: "0.1" and "0.10" give different fingerprints
    // although the search would see the same setting.
    add(std::string(key.section) + "/" + key.key + "=" + value + "\n");
  }
  // Sixteen digits and the terminating null; the zero padding keeps the length fixed for small
  // hashes.
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, hash);
  return text;
}

// A value that its key does not accept does not stop the loop; it is only marked in `understood`,
// for the caller to judge. If Get throws for a missing key, the keys before it are already stored
// in `config`.
void readConsoleConfig(const ConfigReader& reader, ConsoleConfig& config, ConfigTexts& texts) {
  for (int k = 0; k < kConfigKeyCount; ++k) {
    const ConfigKey& key = kConfigKeys[k];
    texts.text[k] = reader.Get(key.section, key.key);
    texts.understood[k] = key.store(config, texts.text[k]);
  }
}

// The search's own rules come from the library; the configuration adds the
// 32-bit range of its whole numbers and NoVectors.
std::vector<std::string> configProblems(const ConsoleConfig& config, const ConfigTexts& texts) {
  const std::vector<SettingViolation> violations = validateSettings(config.settings, config.N, config.M);
  std::vector<std::string> problems;
  auto reject = [&](const char* key, const std::string& value, const std::string& accepted) {
    problems.push_back(std::string("Invalid ") + key + " in config file: " + shownToken(value) +
                       " (accepted: " + accepted + ")");
  };
  static const std::string kInt32Range = "an integer from -2147483648 to 2147483647";
  // This is the order of the messages, not of the table. The cost mode, the file names and
  // DictMode are absent, so no problem with them is reported here.
  constexpr ConfigKeyIndex kOrder[] = {kKKey, kNKey,      kMKey,     kNoVectorsKey, kIKey,   kBKey,
                                       kPKey, kInitPLKey, kAlphaKey, kBetaKey,      kEpsKey, kReadTargetsKey};
  for (const ConfigKeyIndex k : kOrder) {
    const ConfigKey& key = kConfigKeys[k];
    const std::string& text = texts.text[k];
    // The range is tested on the text because `config` already holds 0 for such a number. K =
    // 3000000000 therefore gets the message about the integer range and not one about the value 0.
    if (key.wholeNumber && !fitsInt32(std::atof(text.c_str()))) {
      reject(key.key, text, kInt32Range);
    } else if (k == kNoVectorsKey) {
      // NoVectors is not passed to validateSettings, so its lower limit is tested here; 0 vectors
      // is accepted.
      if (config.vectorCount < 0) reject(key.key, text, "at least 0");
    } else {
      // A key that breaks several rules gets one line for each of them.
      for (const SettingViolation& v : violations)
        if (v.key == key.key) reject(key.key, text, v.accepted);
    }
  }
  return problems;
}

void echoParameters(std::ostream& out, const ConsoleConfig& config, bool resultFileForm) {
  // The "\r" goes in front of the newline that std::endl writes, which gives the result file its
  // CR LF endings.
  const char* end = resultFileForm ? "\r" : "";
  if (resultFileForm) out << "ALGORITHM PARAMETERS: \r" << std::endl;
  int echoed = 0;
  // Walks the positions upward from 1 and stops at the first one that no key holds. The positions
  // in the table must therefore have no gap: now they run from 1 (K) to 8 (the cost mode), and
  // without a key at 5 the lines for 6 to 8 would be lost.
  for (int position = 1;; ++position) {
    const int before = echoed;
    for (const ConfigKey& key : kConfigKeys)
      if (key.echoPosition == position) {
        key.echo(out, config, end);
        ++echoed;
      }
    if (echoed == before) return;
  }
}

}  // namespace zentrik
