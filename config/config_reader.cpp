#include "config/config_reader.h"

#include <sys/stat.h>

#include <fstream>

namespace zentrik {

std::string ConfigReader::Trim(const std::string& text) {
  static const char* const kTrimSet = " \t\r\n";
  const std::size_t last = text.find_last_not_of(kTrimSet);
  if (last == std::string::npos) return std::string();
  const std::size_t first = text.find_first_not_of(kTrimSet);
  return text.substr(first, last - first + 1);
}

std::string ConfigReader::CheckFile(const std::string& fileName) {
  struct stat info;
  if (stat(fileName.c_str(), &info) != 0) return std::string();
  // A folder reads as an empty file, which Load already reports.
  if (S_ISDIR(info.st_mode)) return std::string();
  if (!S_ISREG(info.st_mode)) return "is not a regular file";
  if (info.st_size > kMaxFileBytes) return "is larger than 16 MiB";
  return std::string();
}

void ConfigReader::Load(const std::string& fileName) {
  entries_.clear();
  std::ifstream file(fileName);
  if (!file.is_open()) throw ConfigFileUnreadable(fileName);
  std::string section;
  std::string line;
  while (std::getline(file, line)) {
    // A carriage return directly before the line feed belongs to the line end;
    // on a last line without a line feed it is part of the line.
    if (!file.eof() && !line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const char first = line[0];
    if (first == '#' || first == ';') continue;
    if (first == '[') {
      const std::size_t close = line.find(']');
      section = Trim(close == std::string::npos ? line.substr(1) : line.substr(1, close - 1));
      continue;
    }
    const std::size_t equals = line.find('=');
    std::string key, value;
    if (equals == std::string::npos) {
      key = value = Trim(line);
    } else {
      key = Trim(line.substr(0, equals));
      value = Trim(line.substr(equals + 1));
    }
    entries_[section + "/" + key] = value;
  }
}

const std::string& ConfigReader::Get(const std::string& section, const std::string& key) const {
  const auto found = entries_.find(section + "/" + key);
  if (found == entries_.end()) throw ConfigKeyMissing(section + "/" + key);
  return found->second;
}

}  // namespace zentrik
