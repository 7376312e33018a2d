// --resume: carry on an interrupted run from the vectors that are complete in
// both its reconstructed-vectors file and its stats file.
//
// The stats file's first line, "# config " and 16 hexadecimal digits, is the
// 64-bit FNV-1a hash of the nineteen configuration values as the run used
// them (after --set), each written as "Section/Key=value\n" in the order
// set-up reads them. A run resumes only when that line matches its own, the
// CSV header matches the columns it would write, and the two files hold the
// same number of whole vectors (or the reconstructed-vectors file one more:
// a run killed between writing a vector and its stats row). Both are cut back
// to the vectors they agree on; the report's totals are taken from the stats
// rows, so the finished files are those of a run that was never interrupted.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <system_error>
#include <filesystem>

#include "app/zentrik_builder.h"
#include "io/matrix_files.h"
#include "zentrik/evaluation.h"

namespace zentrik {

std::string configFingerprint(const ConfigReader& config) {
  std::uint64_t hash = 14695981039346656037ull;
  auto add = [&hash](const std::string& text) {
    for (unsigned char c : text) {
      hash ^= c;
      hash *= 1099511628211ull;
    }
  };
  for (const ConfigKey& key : kConfigKeys) {
    std::string value;
    try {
      value = config.Get(key.section, key.key);
    } catch (...) {
      value = "<absent>";
    }
    add(std::string(key.section) + "/" + key.key + "=" + value + "\n");
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, hash);
  return text;
}

namespace {

std::vector<std::string> splitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = line.find(',', start);
    fields.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return fields;
    start = comma + 1;
  }
}

bool readWhole(const std::string& name, std::string& bytes) {
  std::ifstream in(name, std::ios::in | std::ios::binary);
  if (!in.is_open()) return false;
  std::ostringstream all;
  all << in.rdbuf();
  bytes = all.str();
  return !in.bad();
}

}  // namespace

bool ZentrikBuilder::prepareResume() {
  auto refuse = [this](const std::string& why) {
    const std::string line = "Cannot resume: " + why;
    std::cout << line << std::endl;
    resultFile.writeLine(line);
    return false;
  };
  if (npyOutput || fileFormOf(reconstructionFileName) == FileForm::Npy)
    return refuse("a .npy reconstructed-vectors file cannot be continued (" + reconstructionFileName + ")");

  std::string stats;
  if (!readWhole(statsFileName, stats)) return refuse(statsFileName + " cannot be read");
  std::vector<std::string> lines;  // complete lines only: a row cut short is dropped
  for (std::size_t start = 0;;) {
    const std::size_t end = stats.find('\n', start);
    if (end == std::string::npos) break;
    lines.push_back(stats.substr(start, end - start));
    start = end + 1;
  }
  const std::string expectedConfig = "# config " + fingerprint;
  if (lines.empty() || lines[0].compare(0, 9, "# config ") != 0)
    return refuse(statsFileName + " has no \"# config\" line: it was not written by a run that can be resumed");
  if (lines[0] != expectedConfig)
    return refuse(statsFileName + " belongs to another configuration (" + lines[0].substr(9) + " there, " +
                  fingerprint + " here)");
  if (lines.size() < 2 || lines[1] != statsHeader())
    return refuse(statsFileName + " does not have the columns of this run");
  std::int64_t statsRows = 0;
  std::size_t statsBytes = 0;  // of the header lines and the rows taken
  for (std::size_t l = 0; l < 2; ++l) statsBytes += lines[l].size() + 1;
  std::vector<std::vector<std::string>> rows;
  for (std::size_t l = 2; l < lines.size() && statsRows < vectorCount; ++l) {
    std::vector<std::string> fields = splitFields(lines[l]);
    const std::size_t wanted = evaluate ? 13 : 11;
    if (fields.size() != wanted || fields[0] != std::to_string(statsRows)) break;
    rows.push_back(std::move(fields));
    statsBytes += lines[l].size() + 1;
    ++statsRows;
  }

  std::string reconstructions;
  if (!readWhole(reconstructionFileName, reconstructions)) return refuse(reconstructionFileName + " cannot be read");
  std::int64_t recVectors = 0;
  std::vector<std::size_t> recEnds;  // byte after each whole vector
  if (binaryOutput) {
    const std::size_t vectorBytes = static_cast<std::size_t>(N) * 4;
    recVectors = static_cast<std::int64_t>(reconstructions.size() / vectorBytes);
    for (std::int64_t v = 0; v < recVectors; ++v) recEnds.push_back(static_cast<std::size_t>(v + 1) * vectorBytes);
  } else {
    for (std::size_t start = 0;;) {
      const std::size_t end = reconstructions.find('\n', start);
      if (end == std::string::npos) break;
      recEnds.push_back(end + 1);
      start = end + 1;
    }
    recVectors = static_cast<std::int64_t>(recEnds.size());
  }
  if (recVectors > vectorCount)
    return refuse(reconstructionFileName + " holds " + std::to_string(recVectors) + " vectors, more than NoVectors (" +
                  std::to_string(vectorCount) + ")");
  if (recVectors != statsRows && recVectors != statsRows + 1)
    return refuse(reconstructionFileName + " holds " + std::to_string(recVectors) + " whole vectors and " +
                  statsFileName + " " + std::to_string(statsRows) + ": they are not of the same run");
  const std::int32_t done = static_cast<std::int32_t>(statsRows);
  // A vector that could not be searched left a line in the interrupted run's
  // result file whose cause the stats row does not keep.
  for (std::int32_t i = 0; i < done; ++i)
    if (rows[static_cast<std::size_t>(i)][10] == "no-initial-path")
      return refuse("vector " + std::to_string(i) + " could not be searched in the interrupted run, and why is not in " +
                    statsFileName + ": run the whole configuration again");

  // The totals of the vectors already done, as committing them had left them.
  for (std::int32_t i = 0; i < done; ++i) {
    const std::vector<std::string>& f = rows[static_cast<std::size_t>(i)];
    const int iterations = std::atoi(f[1].c_str());
    const int added = std::atoi(f[2].c_str());
    const int replaced = std::atoi(f[3].c_str());
    const int equivalent = std::atoi(f[4].c_str());
    const int ignored = std::atoi(f[5].c_str());
    const float residual = std::strtof(f[7].c_str(), nullptr);
    totalTime += std::strtod(f[6].c_str(), nullptr);
    ++committedCount;
    committedIterations += iterations;
    const float measurementNorm = vectorNorm(M, measurementVectors[i]);
    if (measurementNorm > 0.0f) relativeResidualSum += static_cast<double>(residual) / measurementNorm;
    if (evaluate) {
      nmse[static_cast<std::size_t>(i)] = std::strtof(f[11].c_str(), nullptr);
      evaluatedNmse.push_back(nmse[static_cast<std::size_t>(i)]);
      if (exactEvaluation && f[12] == "1") ++exactCount;
      statisticsTotals[0] += iterations;
      statisticsTotals[1] += equivalent;
      statisticsTotals[2] += added;
      statisticsTotals[3] += ignored;
      statisticsTotals[4] += replaced;
      ++evaluatedCount;
    }
  }

  std::error_code error;
  std::filesystem::resize_file(statsFileName, statsBytes, error);
  if (!error)
    std::filesystem::resize_file(reconstructionFileName, done == 0 ? 0 : recEnds[static_cast<std::size_t>(done - 1)],
                                 error);
  if (error) return refuse("cannot cut back " + statsFileName + " or " + reconstructionFileName + ": " + error.message());
  firstVector = done;
  std::cout << "Resuming after " << done << " of " << vectorCount << " vectors (" << reconstructionFileName << ", "
            << statsFileName << ")" << std::endl;
  return true;
}

}  // namespace zentrik
