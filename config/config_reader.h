#pragma once
// INI reader: maps section + "/" + key to the value text.
#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

namespace zentrik {

// Raised by ConfigReader::Get for a key the file does not have; key() names
// it as section + "/" + key.
class ConfigKeyMissing : public std::runtime_error {
 public:
  explicit ConfigKeyMissing(std::string key = std::string())
      : std::runtime_error("does not exist"), key_(std::move(key)) {}
  const std::string& key() const { return key_; }

 private:
  std::string key_;
};

class ConfigReader {
 public:
  // Empties the map and reads the file; a file that cannot be opened leaves the
  // map empty and says nothing.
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
  // that leads to no file, or to a folder, is left to Load (an empty map).
  static std::string CheckFile(const std::string& fileName);

  // Drops " \t\r\n" from both ends.
  static std::string Trim(const std::string& text);

 private:
  std::map<std::string, std::string> entries_;
};

}  // namespace zentrik
