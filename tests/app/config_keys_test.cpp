// The table of the nineteen configuration keys: what --set finds, what each
// key's parser writes, the order of the parameter echo and the resume
// fingerprint, which must not change when the table is edited.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "app/console_config.h"
#include "config/config_reader.h"

namespace {

using namespace zentrik;

// The keys in the order set-up reads them, and so the fingerprint hashes
// them; written out here on purpose, apart from the table.
const char* const kExpectedKeys[19][2] = {
    {"Zentrik_Parameters", "alpha"},
    {"Zentrik_Parameters", "beta"},
    {"Zentrik_Parameters", "I"},
    {"Zentrik_Parameters", "B"},
    {"Zentrik_Parameters", "P"},
    {"Zentrik_Parameters", "K"},
    {"Zentrik_Parameters", "Eps"},
    {"Zentrik_Parameters", "InitPL"},
    {"Data_Parameters", "M"},
    {"Data_Parameters", "N"},
    {"Data_Parameters", "NoVectors"},
    {"Zentrik_Parameters", "myAuxiliaryFunctionMode"},
    {"Data_Parameters", "DictFileName"},
    {"Data_Parameters", "MeasurementsFileName"},
    {"Data_Parameters", "TargetFileName"},
    {"OutputFiles", "RecVectorsFileName"},
    {"OutputFiles", "ResultFile"},
    {"Data_Parameters", "DictMode"},
    {"Data_Parameters", "ReadTargetVectors"},
};

// Both lookups are compared by address, so each must return the table entry itself, not an equal
// copy. The check also fixes the position of each entry, since index k has to match in both lists.
TEST(ConfigKeys, AreTheNineteenInReadingOrderAndFoundBothWays) {
  for (int k = 0; k < 19; ++k) {
    SCOPED_TRACE(kExpectedKeys[k][1]);
    EXPECT_STREQ(kConfigKeys[k].section, kExpectedKeys[k][0]);
    EXPECT_STREQ(kConfigKeys[k].key, kExpectedKeys[k][1]);
    // A bare key name resolves without its section, which only works while no two sections share a
    // key name.
    EXPECT_EQ(findConfigKey(kExpectedKeys[k][1]), &kConfigKeys[k]);
    EXPECT_EQ(findConfigKey(std::string(kExpectedKeys[k][0]) + "/" + kExpectedKeys[k][1]), &kConfigKeys[k]);
  }
  // K exists, but under Zentrik_Parameters, so a qualified name has to match on its section as
  // well as its key.
  EXPECT_EQ(findConfigKey("Data_Parameters/K"), nullptr);
  // Lookup is case-sensitive: "K" is a key and "k" is not.
  EXPECT_EQ(findConfigKey("k"), nullptr);
}

// Gives every key a value of its own, "v0" for alpha up to "v18" for ReadTargetVectors, so that
// two keys swapped in the hash cannot cancel out.
ConfigReader fullConfig() {
  ConfigReader config;
  for (int k = 0; k < 19; ++k) config.Set(kExpectedKeys[k][0], kExpectedKeys[k][1], "v" + std::to_string(k));
  return config;
}

// 64-bit FNV-1a of "Section/Key=value\n" for every key in the order above.
std::string expectedFingerprint(const ConfigReader& config) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const auto& key : kExpectedKeys) {
    // With fullConfig the first line hashed is "Zentrik_Parameters/alpha=v0\n".
    const std::string line = std::string(key[0]) + "/" + key[1] + "=" + config.Get(key[0], key[1]) + "\n";
    // The bytes are taken as unsigned because a negative char would sign-extend and flip the upper
    // bits of the hash in the XOR.
    for (unsigned char c : line) {
      hash ^= c;
      // The product wraps modulo 2^64, which is well defined for an unsigned type and part of the
      // algorithm.
      hash *= 1099511628211ull;
    }
  }
  // Sixteen hex digits and the terminating null; %016 keeps leading zeros, so the text has a fixed
  // width.
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, hash);
  return text;
}

// The expected hash walks kExpectedKeys, not the table, so reordering the table changes one side
// only and the comparison fails.
TEST(ConfigKeys, FingerprintHashesEveryValueInReadingOrder) {
  const ConfigReader base = fullConfig();
  EXPECT_EQ(configFingerprint(base), expectedFingerprint(base));
  std::set<std::string> seen{configFingerprint(base)};
  for (const auto& key : kExpectedKeys) {
    // Starts again from the base each time, so exactly one key differs. The insert fails if the
    // result equals the base fingerprint or that of any key changed earlier.
    ConfigReader changed = base;
    changed.Set(key[0], key[1], "other");
    EXPECT_TRUE(seen.insert(configFingerprint(changed)).second) << key[1] << " leaves the fingerprint alone";
  }
}

// What each parser writes, from the value as written in the file.
struct ParseCase {
  const char* key;
  const char* value;
  // The result expected from the key's store function; false means the value was rejected.
  bool understood;
  std::function<bool(const ConsoleConfig&)> holds;
};

TEST(ConfigKeys, EachParserWritesItsOwnField) {
  // Numbers are read from the leading part of the text and whole numbers are cut towards zero:
  // "3.5x" gives 3.5, "7.9" gives 7, "-2.5" gives -2, and "0.5" counts as zero, so evaluate stays
  // false.
  const ParseCase cases[] = {
      {"alpha", "0.25", true, [](const ConsoleConfig& b) { return b.settings.alpha == 0.25f; }},
      {"beta", "3.5x", true, [](const ConsoleConfig& b) { return b.settings.beta == 3.5f; }},
      {"I", "7.9", true, [](const ConsoleConfig& b) { return b.settings.I == 7; }},
      {"B", "-2.5", true, [](const ConsoleConfig& b) { return b.settings.B == -2; }},
      {"P", "1e3", true, [](const ConsoleConfig& b) { return b.settings.P == 1000; }},
      {"K", "12", true, [](const ConsoleConfig& b) { return b.settings.K == 12; }},
      {"Eps", "1e-3", true, [](const ConsoleConfig& b) { return b.settings.epsilon == 1e-3f; }},
      {"InitPL", "2", true, [](const ConsoleConfig& b) { return b.settings.initialPathLength == 2; }},
      {"M", "64", true, [](const ConsoleConfig& b) { return b.M == 64; }},
      {"N", "128", true, [](const ConsoleConfig& b) { return b.N == 128; }},
      {"NoVectors", "5", true, [](const ConsoleConfig& b) { return b.vectorCount == 5; }},
      {"N", "1e20", true, [](const ConsoleConfig& b) { return b.N == 0; }},  // refused later, by range
      {"myAuxiliaryFunctionMode", "ADAP", true,
       [](const ConsoleConfig& b) { return b.settings.mode == CostMode::Adaptive; }},
      {"myAuxiliaryFunctionMode", "ADAPMUL", true,
       [](const ConsoleConfig& b) { return b.settings.mode == CostMode::AdaptiveMultiplicative; }},
      {"myAuxiliaryFunctionMode", "adap", false, [](const ConsoleConfig&) { return true; }},
      {"RecVectorsFileName", "out.bin", true,
       [](const ConsoleConfig& b) { return b.reconstructionFileName == "out.bin"; }},
      {"ReadTargetVectors", "1", true, [](const ConsoleConfig& b) { return b.evaluate; }},
      {"ReadTargetVectors", "0.5", true, [](const ConsoleConfig& b) { return !b.evaluate; }},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value);
    const ConfigKey* key = findConfigKey(c.key);
    // These two stop the test, because the calls below go through both pointers.
    ASSERT_NE(key, nullptr);
    ASSERT_NE(key->store, nullptr);
    ConsoleConfig builder;
    const SearchSettings before = builder.settings;
    EXPECT_EQ(key->store(builder, c.value), c.understood);
    EXPECT_TRUE(c.holds(builder));
    // A rejected mode has to leave the default in place; the holds predicate of that case accepts
    // anything, so this is the real check.
    if (!c.understood) { EXPECT_EQ(builder.settings.mode, before.mode); }
  }
}

TEST(ConfigKeys, EchoComesInItsOwnOrderWithTheModeBlockLast) {
  ConsoleConfig builder;
  builder.settings.K = 10;
  builder.settings.epsilon = 1e-6f;
  builder.N = 256;
  builder.M = 100;
  builder.settings.I = 3;
  builder.settings.B = 2;
  builder.settings.P = 2147483647;  // a whole number is never shown in float form
  builder.settings.mode = CostMode::Adaptive;
  builder.settings.beta = 1.25f;
  std::set<int> positions;
  for (const ConfigKey& key : kConfigKeys) {
    // Position 0 marks a key that is not echoed. The printing loop below calls echo without a null
    // check and relies on this pairing.
    EXPECT_EQ(key.echoPosition != 0, key.echo != nullptr) << key.key;
    if (key.echoPosition != 0) { EXPECT_TRUE(positions.insert(key.echoPosition).second) << key.key; }
  }
  EXPECT_EQ(positions, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  std::ostringstream out;
  // The table is in reading order, so it is searched once per position: K is the sixth entry but
  // the first line printed.
  for (int position = 1; position <= 8; ++position)
    for (const ConfigKey& key : kConfigKeys)
      if (key.echoPosition == position) key.echo(out, builder, "\r");
  // The "\r" passed to each echo lands before the newline. Eight positions give ten lines, as the
  // mode block brings its type, Beta and a blank line.
  EXPECT_EQ(out.str(),
            "   Max. Non-zero components (K): 10\r\n"
            "   Error Tolerance for termination (Eps): 1e-06\r\n"
            "   Signal length (N):256\r\n"
            "   No observations (M):100\r\n"
            "   No Initial Branches (I):3\r\n"
            "   No Branches per Extension (B): 2\r\n"
            "   No Maximum Paths in Stack (P): 2147483647\r\n"
            "   Auxiliary Function Type: Adaptive-Additive\r\n"
            "   Beta: 1.25\r\n"
            "\r\n");
}

}  // namespace
