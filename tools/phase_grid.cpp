/*
 * Turns the decimal ranges of a phase sweep into distinct (M, K) pairs, and judges from running
 * counts when a point has been searched enough. Range text becomes GridValues in integer
 * arithmetic; buildPhaseGrid then rounds M from N, and K from that rounded M, and drops repeats.
 * The stopping half does not depend on the grid: parseStoppingRule makes a rule, stoppingDecision
 * applies it to a Wilson interval, and stoppingRuleText prints it in the form the parser takes. No
 * function here keeps state between calls.
 */
#include "tools/phase_grid.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>

#include "io/shown_text.h"
#include "tools/random.h"
#include "tools/tool_error.h"

namespace zentrik::tools {
namespace {

// Purpose tag of the phase sweep's per-point problem seeds (the K sweep uses
// its own, the generator's streams 1 to 3).
constexpr std::uint64_t kPhasePointStream = 0x5048415345ULL;

// The exponent must lie in 0 to 18: a negative one gives 1, and 10^19 does not fit in 64 bits.
std::int64_t powerOfTen(int exponent) {
  std::int64_t p = 1;
  for (int i = 0; i < exponent; ++i) p *= 10;
  return p;
}

// DIGITS[.DIGITS][e[+-]DIGITS] (or .DIGITS), exactly; throws naming `part`.
GridValue parseDecimal(const std::string& option, const std::string& range, const std::string& part) {
  auto bad = [&](const std::string& why) {
    return ToolError(option + " " + shownToken(range) + ": '" + shownToken(part) + "' " + why);
  };
  std::size_t i = 0;
  std::string digits;
  int fractionDigits = 0;
  while (i < part.size() && std::isdigit(static_cast<unsigned char>(part[i]))) digits += part[i++];
  if (i < part.size() && part[i] == '.') {
    ++i;
    while (i < part.size() && std::isdigit(static_cast<unsigned char>(part[i]))) {
      digits += part[i++];
      ++fractionDigits;
    }
  }
  if (digits.empty()) throw bad("is not a decimal number (expected FIRST:LAST:STEP, e.g. 0.1:0.9:0.1)");
  int exponent = 0;
  if (i < part.size() && (part[i] == 'e' || part[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < part.size() && (part[i] == '+' || part[i] == '-')) negative = part[i++] == '-';
    std::string exponentDigits;
    while (i < part.size() && std::isdigit(static_cast<unsigned char>(part[i]))) exponentDigits += part[i++];
    // Three exponent digits at most, so that stoi and the subtraction from fractionDigits stay
    // within an int.
    if (exponentDigits.empty() || exponentDigits.size() > 3)
      throw bad("is not a decimal number (expected FIRST:LAST:STEP, e.g. 0.1:0.9:0.1)");
    exponent = std::stoi(exponentDigits);
    if (negative) exponent = -exponent;
  }
  if (i != part.size()) throw bad("is not a decimal number (expected FIRST:LAST:STEP, e.g. 0.1:0.9:0.1)");

  // Leading zeros carry nothing; more than the digits of 10^9 cannot lie in (0, 1].
  const std::size_t firstNonZero = digits.find_first_not_of('0');
  digits = firstNonZero == std::string::npos ? std::string("0") : digits.substr(firstNonZero);
  // The value is digits / 10^decimals: "1.5e-2" has one fraction digit and exponent -2, so
  // decimals is 3 and the units are 15.
  int decimals = fractionDigits - exponent;
  // Trailing zeros after the point ("0.50") do not make a finer grid.
  while (decimals > 0 && digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
    --decimals;
  }
  if (decimals > kMaxGridDecimals) throw bad("has more than " + std::to_string(kMaxGridDecimals) + " decimal places");
  // Negative decimals stand for a whole number times 10 or more ("1e1"), which is above 1 unless
  // the number is 0. Zero passes here and is refused by parseGridRange.
  if (decimals < 0) {
    if (digits != "0") throw bad("is outside (0, 1]");
    decimals = 0;
  }
  // The length test also keeps stoll from overflowing on a long run of digits.
  if (digits.size() > 10) throw bad("is outside (0, 1]");
  GridValue value;
  value.units = std::stoll(digits);
  value.decimals = decimals;
  return value;
}

// Restates v in units of 10^-decimals; decimals must be at least v.decimals. 0.5, held as 5 with
// one decimal, becomes 500 at three decimals.
std::int64_t unitsAt(const GridValue& v, int decimals) { return v.units * powerOfTen(decimals - v.decimals); }

}  // namespace

// For values from parseGridRange both operands are whole numbers that a double holds exactly, so
// the single division gives the double nearest to the decimal.
double GridValue::value() const { return static_cast<double>(units) / static_cast<double>(powerOfTen(decimals)); }

// Pads on the left until a digit stands before the point: 5 units at two decimals become "005",
// split into "0" and "05", giving "0.05".
std::string GridValue::text() const {
  std::string digits = std::to_string(units);
  if (decimals == 0) return digits;
  if (static_cast<int>(digits.size()) <= decimals)
    digits = std::string(static_cast<std::size_t>(decimals) + 1 - digits.size(), '0') + digits;
  std::string whole = digits.substr(0, digits.size() - static_cast<std::size_t>(decimals));
  std::string fraction = digits.substr(digits.size() - static_cast<std::size_t>(decimals));
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return fraction.empty() ? whole : whole + "." + fraction;
}

// Brings all parts to the finest number of decimals given, so that the range is stepped in whole
// numbers. "0.1:0.5:0.15" becomes 10, 50 and 15 in hundredths; 40 / 15 + 1 = 3 values follow: 0.1,
// 0.25 and 0.4.
std::vector<GridValue> parseGridRange(const std::string& option, const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = text.find(':', start);
    // Empty pieces are kept, so "0.1::0.1" has three parts and its middle one is refused by
    // parseDecimal.
    parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (parts.size() != 1 && parts.size() != 3)
    throw ToolError(option + " " + shownToken(text) + ": expected FIRST:LAST:STEP (e.g. 0.1:0.9:0.1) or one value");
  std::vector<GridValue> given;
  for (const std::string& part : parts) given.push_back(parseDecimal(option, text, part));
  int decimals = 0;
  for (const GridValue& v : given) decimals = std::max(decimals, v.decimals);
  const std::int64_t one = powerOfTen(decimals);
  const std::int64_t first = unitsAt(given[0], decimals);
  const std::int64_t last = parts.size() == 3 ? unitsAt(given[1], decimals) : first;
  // A single value is a range that ends where it starts; a step of 1 then gives a count of 1.
  const std::int64_t step = parts.size() == 3 ? unitsAt(given[2], decimals) : 1;
  const std::string shown = shownToken(text);
  auto outside = [&](const std::string& part) {
    return ToolError(option + " " + shown + ": '" + shownToken(part) + "' is outside (0, 1]");
  };
  if (first <= 0 || first > one) throw outside(parts[0]);
  if (parts.size() == 3) {
    if (last <= 0 || last > one) throw outside(parts[1]);
    if (step <= 0) throw ToolError(option + " " + shown + ": the step must be greater than 0");
    if (last < first) throw ToolError(option + " " + shown + ": the last value is smaller than the first");
  }
  // The checks above leave a positive step and a last value not below the first, so count is at
  // least 1. The limit is tested before a value is built.
  const std::int64_t count = (last - first) / step + 1;
  if (count > kMaxGridValues)
    throw ToolError(option + " " + shown + ": gives " + std::to_string(count) + " values, more than " +
                    std::to_string(kMaxGridValues));
  std::vector<GridValue> values;
  for (std::int64_t i = 0; i < count; ++i) {
    GridValue v;
    v.units = first + i * step;
    v.decimals = decimals;
    // Kept in the fewest decimals, so that equal values compare and print alike.
    while (v.decimals > 0 && v.units % 10 == 0) {
      v.units /= 10;
      --v.decimals;
    }
    values.push_back(v);
  }
  return values;
}

// Adding half the divisor before the integer division rounds halves up: 0.35 x 10 has units 35 and
// scale 100, and (700 + 100) / 200 = 4. For a fraction of at most 1 with nine decimals and a whole
// that fits an int, twice stays within 64 bits.
std::int64_t roundedProduct(const GridValue& fraction, std::int64_t whole) {
  const std::int64_t scale = powerOfTen(fraction.decimals);
  const std::int64_t twice = 2 * fraction.units * whole;  // both non-negative
  return (twice + scale) / (2 * scale);
}

PhaseGrid buildPhaseGrid(int N, const std::vector<GridValue>& deltas, const std::vector<GridValue>& rhos) {
  if (N < 1) throw ToolError("--N must be at least 1, not " + std::to_string(N));
  const std::int64_t size = static_cast<std::int64_t>(deltas.size()) * static_cast<std::int64_t>(rhos.size());
  if (size > kMaxGridPoints) {
    // front() and back() have an element to read, since a product above the limit means that
    // neither list is empty.
    auto range = [](const char* option, const std::vector<GridValue>& values) {
      return std::string(option) + " " + values.front().text() + ":" + values.back().text() + " (" +
             std::to_string(values.size()) + " values)";
    };
    throw ToolError(range("--delta", deltas) + " x " + range("--rho", rhos) + " gives " + std::to_string(size) +
                    " grid points, more than " + std::to_string(kMaxGridPoints));
  }
  PhaseGrid grid;
  grid.N = N;
  grid.deltas = deltas;
  grid.rhos = rhos;
  std::set<std::pair<int, int>> seen;
  for (std::size_t d = 0; d < deltas.size(); ++d) {
    const int M = static_cast<int>(roundedProduct(deltas[d], N));
    if (M < 1)
      throw ToolError("--delta " + deltas[d].text() + " gives M = 0 at N = " + std::to_string(N) +
                      "; delta * N must be at least 0.5");
    for (std::size_t r = 0; r < rhos.size(); ++r) {
      const int K = std::max(1, static_cast<int>(roundedProduct(rhos[r], M)));
      // Different ratios can round to the same pair: at N = 10 the deltas 0.31 and 0.34 both give
      // M = 3, so the points of the second repeat those of the first. Such a delta stays in
      // grid.deltas though no point refers to it.
      if (!seen.insert({M, K}).second) {
        ++grid.dropped;
        continue;
      }
      grid.points.push_back(PhasePoint{static_cast<int>(d), static_cast<int>(r), M, K});
    }
  }
  return grid;
}

// Depends on the sweep seed, M and K but not on the position in the grid, so a pair keeps its
// problem when the ranges change.
std::uint64_t phasePointSeed(std::uint64_t sweepSeed, int M, int K) {
  return deriveSeed(deriveSeed(deriveSeed(sweepSeed, kPhasePointStream), static_cast<std::uint64_t>(M)),
                    static_cast<std::uint64_t>(K));
}

// With no trials nothing is known, hence the full interval. For 0 of n the upper bound reduces to
// z2 / (n + z2), with z2 about 3.84: 0.259 at n = 11 and 0.242 at n = 12.
RateInterval wilsonInterval(int successes, int trials) {
  if (trials <= 0) return RateInterval{0.0, 1.0};
  const double n = trials;
  const double p = successes / n;
  const double z2 = kWilsonZ * kWilsonZ;
  const double denominator = 1.0 + z2 / n;
  const double centre = (p + z2 / (2.0 * n)) / denominator;
  const double half = kWilsonZ / denominator * std::sqrt(p * (1.0 - p) / n + z2 / (4.0 * n * n));
  RateInterval interval{centre - half, centre + half};
  // The bounds at 0 and n successes are exactly 0 and 1; rounding must not move them.
  if (successes <= 0) interval.low = 0.0;
  if (successes >= trials) interval.high = 1.0;
  interval.low = std::max(0.0, interval.low);
  interval.high = std::min(1.0, interval.high);
  return interval;
}

const char* pointStopName(PointStop stop) {
  switch (stop) {
    case PointStop::Count: return "count";
    case PointStop::Below: return "below";
    case PointStop::Above: return "above";
    case PointStop::Precise: return "precise";
  }
  // Reached by a number cast to PointStop that is none of the four values.
  return "?";
}

// The thresholds are tested before the precision clause, so a point that meets both is reported as
// Below or Above. All comparisons are strict: a bound equal to its threshold does not stop the
// point.
PointStop stoppingDecision(const StoppingRule& rule, int exact, int vectors) {
  if (!rule.on || vectors <= 0) return PointStop::Count;
  const RateInterval interval = wilsonInterval(exact, vectors);
  if (interval.high < rule.low) return PointStop::Below;
  if (interval.low > rule.high) return PointStop::Above;
  // With the default precision, 0 of 9 gives an upper bound of 0.299 and a half-width just under
  // 0.15, which stops the point; 0 of 8 gives 0.162 and goes on.
  if (rule.precision > 0.0 && (interval.high < 0.5 || interval.low > 0.5) &&
      (interval.high - interval.low) / 2.0 < rule.precision)
    return PointStop::Precise;
  return PointStop::Count;
}

// %g keeps six significant digits, so a threshold given with more is shown rounded.
std::string stoppingRuleText(const StoppingRule& rule) {
  if (!rule.on) return "off";
  char buffer[96];
  if (rule.precision > 0.0)
    std::snprintf(buffer, sizeof buffer, "%g:%g:%g", rule.low, rule.high, rule.precision);
  else
    std::snprintf(buffer, sizeof buffer, "%g:%g", rule.low, rule.high);
  return buffer;
}

StoppingRule parseStoppingRule(const std::string& text) {
  StoppingRule rule;
  if (text == "off") {
    rule.on = false;
    return rule;
  }
  const std::string usage = "--early-stop '" + text +
                            "': expected off or LOW:HIGH[:PRECISION] with 0 <= LOW < 0.5 < HIGH <= 1 and "
                            "0 <= PRECISION < 0.5";
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    const std::size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (parts.size() != 2 && parts.size() != 3) throw ToolError(usage);
  // A missing PRECISION stays 0, which turns the third clause off; it does not fall back on the
  // default of StoppingRule.
  double values[3] = {0.0, 0.0, 0.0};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    char* end = nullptr;
    values[i] = std::strtod(parts[i].c_str(), &end);
    // strtod stops at the first character it cannot use and accepts "inf" and "nan", so the end
    // position and the finiteness are both checked.
    if (parts[i].empty() || end != parts[i].c_str() + parts[i].size() || !std::isfinite(values[i]))
      throw ToolError(usage);
  }
  if (!(values[0] >= 0.0 && values[0] < 0.5 && values[1] > 0.5 && values[1] <= 1.0)) throw ToolError(usage);
  if (!(values[2] >= 0.0 && values[2] < 0.5)) throw ToolError(usage);
  rule.low = values[0];
  rule.high = values[1];
  rule.precision = values[2];
  return rule;
}

}  // namespace zentrik::tools
