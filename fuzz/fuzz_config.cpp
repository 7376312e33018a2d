// Configuration files: any bytes through ConfigReader::Load and the lookups of
// the nineteen keys the set-up reads. Besides not crashing, the map must be the
// one the INI rules give (a small reference parser below), every value must be
// trimmed, and loading the same file twice must give the same map.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "config/config_reader.h"
#include "fuzz_support.h"

namespace {

struct Key {
  const char* section;
  const char* name;
};
constexpr Key kKeys[19] = {
    {"Zentrik_Parameters", "alpha"},
    {"Zentrik_Parameters", "beta"},
    {"Zentrik_Parameters", "I"},
    {"Zentrik_Parameters", "B"},
    {"Zentrik_Parameters", "P"},
    {"Zentrik_Parameters", "K"},
    {"Zentrik_Parameters", "Eps"},
    {"Zentrik_Parameters", "InitPL"},
    {"Zentrik_Parameters", "myAuxiliaryFunctionMode"},
    {"Data_Parameters", "M"},
    {"Data_Parameters", "N"},
    {"Data_Parameters", "NoVectors"},
    {"Data_Parameters", "DictFileName"},
    {"Data_Parameters", "MeasurementsFileName"},
    {"Data_Parameters", "TargetFileName"},
    {"Data_Parameters", "DictMode"},
    {"Data_Parameters", "ReadTargetVectors"},
    {"OutputFiles", "RecVectorsFileName"},
    {"OutputFiles", "ResultFile"},
};

const char kTrimSet[] = " \t\r\n";

std::string trim(const std::string& text) {
  const std::size_t last = text.find_last_not_of(kTrimSet);
  if (last == std::string::npos) return std::string();
  const std::size_t first = text.find_first_not_of(kTrimSet);
  return text.substr(first, last - first + 1);
}

// The INI rules written out once more, straight from the bytes: lines end at a
// line feed, a carriage return right before it belongs to the line end, the
// first character alone decides between comment, header and key line.
std::map<std::string, std::string> referenceParse(const std::string& bytes) {
  std::map<std::string, std::string> entries;
  std::string section;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    const bool hasLineFeed = end != std::string::npos;
    if (!hasLineFeed) end = bytes.size();
    std::string line = bytes.substr(start, end - start);
    start = hasLineFeed ? end + 1 : end;
    if (hasLineFeed && !line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      const std::size_t close = line.find(']');
      section = trim(close == std::string::npos ? line.substr(1) : line.substr(1, close - 1));
      continue;
    }
    const std::size_t equals = line.find('=');
    const std::string key = trim(equals == std::string::npos ? line : line.substr(0, equals));
    const std::string value = trim(equals == std::string::npos ? line : line.substr(equals + 1));
    entries[section + "/" + key] = value;
  }
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = zentrik::fuzz::scratchPath("config.ini");
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  zentrik::fuzz::writeFile(path, bytes);

  zentrik::fuzz::QuietStreams quiet;
  zentrik::ConfigReader config;
  config.Load(path);
  FUZZ_CHECK(config.Size() == config.entries().size());

  for (const auto& entry : config.entries()) {
    FUZZ_CHECK(entry.first.find('/') != std::string::npos);
    FUZZ_CHECK(entry.second.find('\n') == std::string::npos);
    FUZZ_CHECK(zentrik::ConfigReader::Trim(entry.second) == entry.second);
  }
  FUZZ_CHECK(config.entries() == referenceParse(bytes));

  std::size_t found = 0;
  for (const Key& key : kKeys) {
    try {
      const std::string& value = config.Get(key.section, key.name);
      const auto it = config.entries().find(std::string(key.section) + "/" + key.name);
      FUZZ_CHECK(it != config.entries().end() && it->second == value);
      ++found;
    } catch (const zentrik::ConfigKeyMissing& missing) {
      FUZZ_CHECK(std::string(missing.what()) == "does not exist");
      FUZZ_CHECK(config.entries().count(std::string(key.section) + "/" + key.name) == 0);
    }
  }
  FUZZ_CHECK(found <= config.Size());

  // Load empties the map first: a second load of the same file is the same map.
  zentrik::ConfigReader again = config;
  again.Load(path);
  FUZZ_CHECK(again.entries() == config.entries());
  return 0;
}
