#pragma once
// INI reader: maps section + "/" + key to the value text.
#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include "zentrik/errors.h"

namespace zentrik {

// Raised by ConfigReader::Get for a key the file does not have; key() names
// it as section + "/" + key.
class ConfigKeyMissing : public std::runtime_error, public Error {
 public:
  explicit ConfigKeyMissing(std::string key = std::string())
      : std::runtime_error("does not exist"), key_(std::move(key)) {}
  const std::string& key() const { return key_; }
  const char* what() const noexcept override { return std::runtime_error::what(); }

 private:
  std::string key_;
};

// Raised by ConfigReader::Load for a file that cannot be opened; fileName()
// names it as given. The caller reports it in its own words.
class ConfigFileUnreadable : public std::runtime_error, public Error {
 public:
  explicit ConfigFileUnreadable(const std::string& fileName)
      : std::runtime_error(fileName + ": cannot be opened"), fileName_(fileName) {}
  const std::string& fileName() const { return fileName_; }
  const char* what() const noexcept override { return std::runtime_error::what(); }

 private:
  std::string fileName_;
};

class ConfigReader {
 public:
  // Empties the map and reads the file; throws ConfigFileUnreadable (the map
  // left empty) when the file cannot be opened. A file without key lines
  // gives an empty map.
  void Load(const std::string& fileName);
  std::size_t Size() const { return entries_.size(); }
  // The value of section/key; throws ConfigKeyMissing when there is none.
  const std::string& Get(const std::string& section, const std::string& key) const;
  const std::map<std::string, std::string>& entries() const { return entries_; }
  // Sets (or adds) section/key as if the file had said so.
  void Set(const std::string& section, const std::string& key, const std::string& value) {
    entries_[section + "/" + key] = value;
  }

  // Configuration files are small text files: anything else (a device, a
  // folder, a pipe, a stray data file) is refused before it is read.
  static constexpr long long kMaxFileBytes = 16LL * 1024 * 1024;
  // Why `fileName` cannot be a configuration file ("is not a regular file",
  // "is larger than 16 MiB"), or an empty text when it may be read. A name
  // that leads to no file is left to Load (ConfigFileUnreadable), one that
  // leads to a folder too (an empty map).
  static std::string CheckFile(const std::string& fileName);

  // Drops " \t\r\n" from both ends.
  static std::string Trim(const std::string& text);

 private:
  std::map<std::string, std::string> entries_;
};

}  // namespace zentrik
