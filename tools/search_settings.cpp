/*
 * Reads a comma-separated list of key=value items into a search configuration with a label, and
 * refuses text that is malformed or that the chosen algorithm or the library's rules do not
 * accept. The parser fills the settings item by item while noting which keys were given and how to
 * describe them; only after the last item does it check those notes, since algo may follow the
 * keys it governs. Problem sizes are unknown then, so checkSearchSettings repeats the validation
 * once K, N and M are known. Refusals leave as ToolError.
 */
#include "tools/search_settings.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "io/shown_text.h"
#include "tools/tool_error.h"

namespace zentrik::tools {
namespace {

[[noreturn]] void fail(const std::string& text, const std::string& why) {
  throw ToolError("--search " + shownToken(text) + ": " + why);
}

// The whole text must be a number; the value is rounded to float as the tool's
// configuration reader stores it.
float parseFloat(const std::string& searchText, const std::string& key, const std::string& value) {
  errno = 0;
  char* end = nullptr;
  const double parsed = std::strtod(value.c_str(), &end);
  // An empty value needs its own test, because strtod then stops at the end of the text and looks
  // successful. The range test comes before the cast: 1e39 is a finite double but above the
  // largest float.
  if (value.empty() || end != value.c_str() + value.size() || !std::isfinite(parsed) ||
      std::fabs(parsed) > std::numeric_limits<float>::max())
    fail(searchText, key + " needs a finite number, not '" + shownToken(value) + "'");
  return static_cast<float>(parsed);
}

int parseInt(const std::string& searchText, const std::string& key, const std::string& value) {
  // strtol signals overflow through errno and does not reset it on success, so a stale ERANGE must
  // be cleared first.
  errno = 0;
  char* end = nullptr;
  const long parsed = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || end != value.c_str() + value.size() || errno == ERANGE ||
      parsed > std::numeric_limits<int>::max() || parsed < std::numeric_limits<int>::min())
    fail(searchText, key + " needs a whole number, not '" + shownToken(value) + "'");
  return static_cast<int>(parsed);
}

}  // namespace

LabelledSettings parseSearchSettings(const std::string& text) {
  LabelledSettings result;
  SearchSettings& s = result.settings;
  std::string described;
  std::vector<std::string> given;  // the setting keys, in order
  bool labelled = false;
  std::size_t start = 0;
  // With <= a trailing comma or an empty text still yields one last empty item, which is refused
  // as not key=value; after a normal last item start is size + 1 and the loop ends.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = text.substr(start, comma - start);
    start = comma + 1;
    const std::size_t equals = item.find('=');
    if (equals == std::string::npos) fail(text, "'" + shownToken(item) + "' is not key=value");
    const std::string key = item.substr(0, equals);
    const std::string value = item.substr(equals + 1);
    if (key == "mode") {
      if (!parseCostMode(value, &s.mode))
        fail(text, "mode must be ADAP, MUL or ADAPMUL, not '" + shownToken(value) + "'");
      // Checked against the algorithm after the loop but not described, because the default label
      // already starts with the mode's name.
      given.push_back(key);
      continue;
    }
    if (key == "algo") {
      if (!parseAlgorithm(value, &s.algorithm))
        fail(text, "algo must be best-first, SP, CoSaMP, IHT or BP, not '" + shownToken(value) + "'");
      continue;
    }
    if (key == "engine") {
      if (!parseEngine(value, &s.engine)) fail(text, "engine must be exact or gram, not '" + shownToken(value) + "'");
      // Described in the default label but not put in given, so algorithmReadsKey is not asked
      // about it.
      described += " " + item;
      continue;
    }
    if (key == "label") {
      if (value.empty()) fail(text, "the label is empty");
      result.label = value;
      labelled = true;
      continue;
    }
    if (key == "alpha") {
      s.alpha = parseFloat(text, key, value);
    } else if (key == "beta") {
      s.beta = parseFloat(text, key, value);
    } else if (key == "Eps") {
      s.epsilon = parseFloat(text, key, value);
      result.epsilonGiven = true;
    } else if (key == "I" || key == "B" || key == "P") {
      (key == "I" ? s.I : key == "B" ? s.B : s.P) = parseInt(text, key, value);
    } else if (key == "InitPL") {
      s.initialPathLength = parseInt(text, key, value);
    } else if (key == "maxIterations") {
      s.maxIterations = parseInt(text, key, value);
    } else if (key == "K") {
      fail(text, "K is not a search setting: every point searches with its own K (--K)");
    } else {
      fail(text, "unknown key '" + shownToken(key) +
                     "' (expected algo, mode, alpha, beta, I, B, P, InitPL, Eps, maxIterations, engine or label)");
    }
    given.push_back(key);
    described += " " + item;
  }
  for (const std::string& key : given)
    if (!algorithmReadsKey(s.algorithm, key))
      fail(text, key + " does not apply to " + algorithmName(s.algorithm) +
                     (s.algorithm == Algorithm::BestFirst      ? std::string(" (it has no iteration cap)")
                      : s.algorithm == Algorithm::BasisPursuit ? std::string(" (it takes Eps only)")
                                                               : std::string(" (it takes Eps and maxIterations)")));
  const std::vector<SettingViolation> violations = validateSettings(s, kSizesUnknown, kSizesUnknown);
  if (!violations.empty()) fail(text, describeViolation(violations.front()));
  if (!labelled)
    result.label =
        (s.algorithm == Algorithm::BestFirst ? costModeName(s.mode) : algorithmName(s.algorithm)) + described;
  return result;
}

// The qualification is needed: unqualified, the name would find this function itself, which takes
// no argument. epsilonGiven stays false.
LabelledSettings ompSettings() { return LabelledSettings{zentrik::ompSettings(0), "OMP"}; }

// Works on a copy, so one labelled search can serve several values of K.
SearchSettings atSparsity(const LabelledSettings& search, int K) {
  SearchSettings s = search.settings;
  s.K = K;
  return s;
}

void checkSearchSettings(const LabelledSettings& s, int K, int N, int M) {
  const std::vector<SettingViolation> violations = validateSettings(atSparsity(s, K), N, M);
  if (!violations.empty()) throw ToolError("search '" + s.label + "': " + describeViolation(violations.front()));
}

}  // namespace zentrik::tools
