/*
 * Writes and reads back the files of a sweep folder, and redraws its plots from them. Rows go out
 * through an open results file that is flushed after each append, while the settings are written
 * in one go as text lines. Replotting takes the opposite path: settings and table are read back,
 * the settings' kind selects the plot function, and the SVG texts it returns are written beside
 * the table. Failures found here are thrown as ToolError with the path or folder in the message.
 */
#include "tools/sweep_output.h"

#include "tools/output_file.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/phase_sweep.h"
#include "tools/sweep.h"
#include "tools/tool_error.h"

namespace zentrik::tools {
namespace {

constexpr const char* kResultsName = "results.csv";
constexpr const char* kSettingsName = "sweep-settings.txt";

// An `error` of 0 means the failed call left no errno, so the message stands alone rather than
// ending in a meaningless "Success".
std::string withReason(const std::string& message, int error) {
  return error != 0 ? message + ": " + std::strerror(error) : message;
}

void makeFolder(const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // create_directories reports no failure for a folder that already exists, so the outcome is
  // judged by whether a directory is there afterwards.
  if (error || !std::filesystem::is_directory(folder))
    throw ToolError("cannot create the folder " + folder + (error ? ": " + error.message() : std::string()));
}

}  // namespace

std::string successOfSettings(const SweepSettingsFile& settings) {
  const auto found = settings.find("success");
  // A missing line and "exact" both give the empty string; any other value, such as "support", is
  // returned unchanged.
  return found == settings.end() || found->second == "exact" ? std::string() : found->second;
}

std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  // Doubling inner quotes lets parseCsv tell them from the closing one: a,"b" becomes "a,""b""".
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string shortestFloat(float value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  // to_chars writes no terminating zero, so the text's end comes from result.ptr.
  return std::string(buffer, result.ptr);
}

std::string formatNumber(const char* pattern, double value) {
  char buffer[64];
  // snprintf cuts the text to the 63 characters that fit before the terminating zero.
  std::snprintf(buffer, sizeof buffer, pattern, value);
  return buffer;
}

std::size_t CsvTable::column(const std::string& name) const {
  // With duplicate column names the first one wins.
  for (std::size_t i = 0; i < header.size(); ++i)
    if (header[i] == name) return i;
  throw ToolError(file + ": no column '" + name + "'");
}

bool CsvTable::hasColumn(const std::string& name) const {
  for (const std::string& h : header)
    if (h == name) return true;
  return false;
}

CsvTable parseCsv(const std::string& text, const std::string& file) {
  CsvTable table;
  table.file = file;
  std::vector<std::string> record;
  std::string field;
  bool quoted = false;
  bool fieldStarted = false;
  int line = 1;
  // Where the current record began; `line` may run ahead of it when a quoted field holds line
  // breaks, and errors should name the start.
  int recordLine = 1;
  auto endRecord = [&]() {
    record.push_back(field);
    field.clear();
    fieldStarted = false;
    // The first record becomes the header and sets the field count for the rest. It always has at
    // least one field, even if empty, so this branch is taken only once.
    if (table.header.empty()) {
      table.header = record;
    } else if (record.size() != table.header.size()) {
      throw ToolError(file + ": line " + std::to_string(recordLine) + " has " + std::to_string(record.size()) +
                      " fields, the header " + std::to_string(table.header.size()));
    } else {
      table.rows.push_back(record);
    }
    record.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') {
        // Inside quotes, "" stands for one quote character, and the extra ++i steps over the
        // second; a single quote closes the field.
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        if (c == '\n') ++line;
        field += c;
      }
    } else if (c == '"' && !fieldStarted) {
      quoted = true;
      fieldStarted = true;
    } else if (c == ',') {
      record.push_back(field);
      field.clear();
      fieldStarted = false;
    } else if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      if (c == '\r') ++i;
      endRecord();
      ++line;
      recordLine = line;
    } else {
      field += c;
      fieldStarted = true;
    }
  }
  // A record without its line end was cut off while being written: not a row.
  if (table.header.empty()) throw ToolError(file + ": no header line");
  return table;
}

ResultsFile::ResultsFile(const std::string& folder, const std::string& header) {
  makeFolder(folder);
  path_ = (std::filesystem::path(folder) / kResultsName).string();
  // Cleared first so that a stale errno from earlier work is not reported as the reason.
  errno = 0;
  file_ = std::fopen(path_.c_str(), "wb");
  if (file_ == nullptr) throw ToolError(withReason("cannot write " + path_, errno));
  append(header);
  // append counted the header as a row; rows() must count data rows only.
  rows_ = 0;
}

ResultsFile::~ResultsFile() {
  if (file_ != nullptr) std::fclose(file_);
}

void ResultsFile::append(const std::string& row) {
  errno = 0;
  // Flushing each row means that a killed run leaves complete rows plus at most one partial line,
  // which parseCsv drops.
  if (std::fwrite(row.data(), 1, row.size(), file_) != row.size() || std::fflush(file_) != 0)
    throw ToolError(withReason("cannot write " + path_, errno));
  ++rows_;
}

OutputLocks lockSweepFolder(const std::string& folder) {
  makeFolder(folder);
  OutputLocks locks;
  // lock answers with the reason for refusal; an empty text means the lock is held.
  const std::string refusal = locks.lock(folder, false);
  if (!refusal.empty()) throw ToolError(refusal);
  return locks;
}

void writeSweepSettings(const std::string& folder, const SweepSettingsFile& settings) {
  makeFolder(folder);
  std::string text;
  // Reading splits at the first ": " of each line, so a key must not contain it and neither part
  // may hold a line break.
  for (const auto& [key, value] : settings) text += key + ": " + value + "\n";
  writeWholeFile((std::filesystem::path(folder) / kSettingsName).string(), text);
}

SweepSettingsFile readSweepSettings(const std::string& folder) {
  const std::string path = (std::filesystem::path(folder) / kSettingsName).string();
  std::istringstream in(readTextFile(path));
  SweepSettingsFile settings;
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    // Only the first ": " separates, so "a: b: c" gives key "a" and value "b: c"; a repeated key
    // keeps its last value.
    settings[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return settings;
}

std::string readTextFile(const std::string& path) {
  errno = 0;
  // Binary mode keeps "\r\n" as stored, which parseCsv handles itself.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError(withReason("cannot read " + path, errno));
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file sets the fail state on `text`, not on `in`, so it returns an empty string
  // instead of throwing.
  if (in.bad()) throw ToolError("cannot read " + path);
  return text.str();
}

std::vector<std::string> replotFolder(const std::string& folder) {
  const SweepSettingsFile settings = readSweepSettings(folder);
  const std::filesystem::path dir(folder);
  const std::string csvPath = (dir / kResultsName).string();
  const CsvTable table = parseCsv(readTextFile(csvPath), csvPath);
  const auto kind = settings.find("kind");
  // Pairs of file name and SVG text; all are drawn before the first is written, so a bad kind or a
  // throwing plot function leaves the old plots untouched.
  std::vector<std::pair<std::string, std::string>> plots;
  if (kind != settings.end() && kind->second == "phase")
    plots = phasePlots(settings, table);
  else if (kind != settings.end() && kind->second == "K")
    plots = sweepPlots(settings, table);
  else
    throw ToolError((dir / kSettingsName).string() + ": no 'kind: K' or 'kind: phase' line");
  std::vector<std::string> names;
  for (const auto& [name, svg] : plots) {
    writeWholeFile((dir / name).string(), svg);
    names.push_back(name);
  }
  return names;
}

}  // namespace zentrik::tools
