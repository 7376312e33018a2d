// zentrik_mex: the MATLAB and Octave front end of the recovery library, one
// MEX file behind the two functions zentrik_recover.m and zentrik_omp.m:
//
//   [x, stats] = zentrik_mex('recover', D, Y, K, name, value, ...)
//   [x, stats] = zentrik_mex('omp', D, Y, K, name, value, ...)
//
// D is M x N with one atom per column (atom a is D(:, a), contiguous in
// MATLAB's column-major layout), Y is M x V with one measurement per column,
// x comes back N x V. Both may be single or double; the search runs in
// single precision exactly as the console's does, and x comes back in the
// class of Y (a double x is the single result widened, which is exact).
//
// Only the MEX C API (mex.h) is used, so Octave's `mkoctfile --mex` and
// MATLAB's `mex` both build this file; the library is reached through its
// public header alone.
//
// Errors are raised with mexErrMsgIdAndTxt, which does not return: MATLAB
// leaves the MEX function without running C++ destructors. Everything the
// call owns therefore lives inside run(), which reports failure by throwing;
// mexFunction copies the identifier and text into static buffers once every
// object of the call is gone, and raises the error from there. Warnings take
// the same road, since warning('error', id) can turn them into errors.
#include "mex.h"

#include <zentrik/recovery.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// A failure of the call: the MATLAB error identifier and the message.
struct CallError {
  const char* id;
  std::string text;
};

[[noreturn]] void fail(const char* id, const std::string& text) { throw CallError{id, text}; }

// A warning raised once the call's objects are gone.
struct Warning {
  const char* id;
  std::string text;
};

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string upperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A value as MATLAB would print it in a message: whole numbers without a
// fraction, others with the digits that tell them apart.
std::string numberText(double value) {
  char buffer[64];
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e18)
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
  else
    std::snprintf(buffer, sizeof buffer, "%.9g", value);
  return buffer;
}

std::string sizeText(const mxArray* a) {
  const mwSize dims = mxGetNumberOfDimensions(a);
  const mwSize* size = mxGetDimensions(a);
  std::string text;
  for (mwSize d = 0; d < dims; ++d) {
    if (d > 0) text += "x";
    text += std::to_string(static_cast<unsigned long long>(size[d]));
  }
  return text;
}

// A char row vector as a std::string; `what` names it in the error.
std::string charValue(const mxArray* a, const std::string& what, const std::string& prefix) {
  if (!mxIsChar(a) || (mxGetM(a) > 1) || mxGetNumberOfDimensions(a) > 2)
    fail("zentrik:badSetting", prefix + what + " must be a character vector");
  const std::size_t length = mxGetNumberOfElements(a);
  std::vector<char> buffer(length + 1, '\0');
  if (length > 0 && mxGetString(a, buffer.data(), static_cast<mwSize>(buffer.size())) != 0)
    fail("zentrik:badSetting", prefix + what + " must be a character vector of plain characters");
  return std::string(buffer.data(), length);
}

// A real numeric (or logical) scalar.
double scalarValue(const mxArray* a, const std::string& what, const std::string& prefix, const char* id) {
  if (!(mxIsNumeric(a) || mxIsLogical(a)) || mxIsComplex(a) || mxIsSparse(a) || mxGetNumberOfElements(a) != 1)
    fail(id, prefix + what + " must be a real numeric scalar; got " +
                 (mxIsComplex(a) ? std::string("a complex value")
                                 : std::string("a ") + sizeText(a) + " " + mxGetClassName(a)));
  return mxGetScalar(a);
}

// A whole-number setting. Values beyond int32 are checked as the nearest
// int32 (which breaks the same rule) and reported as given.
std::int32_t wholeValue(double value, const std::string& what, const std::string& prefix, const char* id) {
  if (!std::isfinite(value) || value != std::floor(value))
    fail(id, prefix + what + " must be a whole number; got " + numberText(value));
  if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// A real, dense, two-dimensional single or double matrix.
void checkMatrix(const mxArray* a, const char* name, const std::string& prefix) {
  if (!(mxIsSingle(a) || mxIsDouble(a)))
    fail("zentrik:badInput", prefix + name + " must be single or double; got " + mxGetClassName(a));
  if (mxIsComplex(a)) fail("zentrik:badInput", prefix + name + " must be real; got complex values");
  if (mxIsSparse(a)) fail("zentrik:badInput", prefix + name + " must be a full matrix; got a sparse one (use full)");
  if (mxGetNumberOfDimensions(a) != 2)
    fail("zentrik:badInput", prefix + name + " must be a matrix; got size " + sizeText(a));
}

// The floats of a single or double matrix: a single one is read in place, a
// double one rounded once to single (values beyond single become infinities,
// which the caller refuses).
class SingleData {
 public:
  explicit SingleData(const mxArray* a) {
    const std::size_t n = mxGetNumberOfElements(a);
    if (mxIsSingle(a)) {
      data_ = static_cast<const float*>(mxGetData(a));
      return;
    }
    const double* values = static_cast<const double*>(mxGetData(a));
    copy_.resize(n);
    for (std::size_t i = 0; i < n; ++i) copy_[i] = static_cast<float>(values[i]);
    data_ = copy_.data();
  }
  const float* data() const { return data_; }

 private:
  const float* data_ = nullptr;
  std::vector<float> copy_;
};

// What the name/value pairs and K set.
struct CallSettings {
  zentrik::SearchSettings search;
  std::vector<std::pair<const char*, double>> given;  // integer settings as given, for the messages
  int threads = 1;
  double memoryLimit = 0;
};

int threadsFor(double jobs, const std::string& prefix) {
  if (jobs == -1) {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(std::min(cores, 4096u));
  }
  if (!std::isfinite(jobs) || jobs != std::floor(jobs) || jobs < 1 || jobs > 4096)
    fail("zentrik:badSetting", prefix + "'jobs' = " + numberText(jobs) +
                                   " is out of range (accepted: 1 for one thread, -1 for all cores, 2 to 4096)");
  return static_cast<int>(jobs);
}

// Reads the name/value pairs from prhs[first] on. `omp` accepts only the
// settings plain OMP has.
CallSettings readSettings(bool omp, double K, int nrhs, const mxArray* prhs[], int first, const std::string& prefix) {
  CallSettings call;
  double eps = 1e-6;
  double jobs = 1;
  bool memoryGiven = false;
  double memory = 0;
  std::string mode = "MUL";
  double alpha = 0.8, beta = 1.25, I = 3, B = 2, P = 200, initialPathLength = 1;
  if ((nrhs - first) % 2 != 0)
    fail("zentrik:badSetting", prefix + "settings come in name/value pairs; the last name has no value");
  for (int i = first; i < nrhs; i += 2) {
    const std::string name = charValue(prhs[i], "a setting's name", prefix);
    const std::string key = lowerCase(name);
    const mxArray* value = prhs[i + 1];
    const std::string what = "'" + name + "'";
    if (key == "eps") {
      eps = scalarValue(value, what, prefix, "zentrik:badSetting");
    } else if (key == "jobs") {
      jobs = scalarValue(value, what, prefix, "zentrik:badSetting");
    } else if (key == "maxmemory") {
      memory = scalarValue(value, what, prefix, "zentrik:badSetting");
      if (!(memory >= 0) || !std::isfinite(memory))
        fail("zentrik:badSetting",
             prefix + what + " = " + numberText(memory) + " is out of range (accepted: 0 for no limit, or bytes)");
      memoryGiven = true;
    } else if (!omp && key == "mode") {
      mode = upperCase(charValue(value, what, prefix));
    } else if (!omp && key == "alpha") {
      alpha = scalarValue(value, what, prefix, "zentrik:badSetting");
    } else if (!omp && key == "beta") {
      beta = scalarValue(value, what, prefix, "zentrik:badSetting");
    } else if (!omp && key == "i") {
      I = scalarValue(value, what, prefix, "zentrik:badSetting");
    } else if (!omp && key == "b") {
      B = scalarValue(value, what, prefix, "zentrik:badSetting");
    } else if (!omp && key == "p") {
      P = scalarValue(value, what, prefix, "zentrik:badSetting");
    } else if (!omp && key == "initpl") {
      initialPathLength = scalarValue(value, what, prefix, "zentrik:badSetting");
    } else {
      fail("zentrik:badSetting", prefix + "unknown setting '" + name + "' (accepted: " +
                                     (omp ? std::string("eps, jobs, MaxMemory")
                                          : std::string("mode, alpha, beta, I, B, P, InitPL, eps, jobs, MaxMemory")) +
                                     ")");
    }
  }

  const std::int32_t k = wholeValue(K, "K", prefix, "zentrik:badSetting");
  if (omp) {
    call.search = zentrik::ompSettings(k, static_cast<float>(eps));
    call.given = {{"K", K}};
  } else {
    zentrik::SearchSettings& s = call.search;
    if (!zentrik::parseCostMode(mode, &s.mode))
      fail("zentrik:badSetting", prefix + "'mode' = '" + mode + "' is not one of ADAP, MUL, ADAPMUL");
    s.K = k;
    s.I = wholeValue(I, "'I'", prefix, "zentrik:badSetting");
    s.B = wholeValue(B, "'B'", prefix, "zentrik:badSetting");
    s.P = wholeValue(P, "'P'", prefix, "zentrik:badSetting");
    s.initialPathLength = wholeValue(initialPathLength, "'InitPL'", prefix, "zentrik:badSetting");
    s.alpha = static_cast<float>(alpha);
    s.beta = static_cast<float>(beta);
    s.epsilon = static_cast<float>(eps);
    call.given = {{"K", K}, {"I", I}, {"B", B}, {"P", P}, {"InitPL", initialPathLength}};
  }
  call.threads = threadsFor(jobs, prefix);
  call.memoryLimit = memoryGiven ? memory : zentrik::systemMemoryLimit().bytes;
  return call;
}

// Refuses settings that break a rule, one line per rule in the words of the
// console's validation.
void checkRules(const CallSettings& call, std::int32_t N, std::int32_t M, const std::string& prefix) {
  std::vector<zentrik::SettingViolation> violations = zentrik::validateSettings(call.search, N, M);
  if (violations.empty()) return;
  std::string text = prefix + "settings out of range:";
  for (zentrik::SettingViolation& v : violations) {
    for (const auto& g : call.given)
      if (v.key == g.first) v.value = numberText(g.second);
    text += "\n" + zentrik::describeViolation(v);
  }
  fail("zentrik:badSetting", text);
}

std::int32_t sizeAsInt32(std::size_t size, const std::string& what, const std::string& prefix) {
  if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    fail("zentrik:badInput", prefix + what + " = " + std::to_string(static_cast<unsigned long long>(size)) +
                                 " is more than the library handles");
  return static_cast<std::int32_t>(size);
}

mxArray* rowOf(const std::vector<double>& values) {
  mxArray* a = mxCreateDoubleMatrix(1, static_cast<mwSize>(values.size()), mxREAL);
  if (!values.empty()) std::memcpy(mxGetData(a), values.data(), values.size() * sizeof(double));
  return a;
}

mxArray* singleRowOf(const std::vector<float>& values) {
  mxArray* a = mxCreateNumericMatrix(1, static_cast<mwSize>(values.size()), mxSINGLE_CLASS, mxREAL);
  if (!values.empty()) std::memcpy(mxGetData(a), values.data(), values.size() * sizeof(float));
  return a;
}

// The per-column outcomes as a 1 x 1 struct of 1 x V rows, the fields named
// as the console's --stats columns.
mxArray* statsStruct(const std::vector<zentrik::VectorOutcome>& outcomes) {
  const std::size_t n = outcomes.size();
  std::vector<double> iterations(n), added(n), replaced(n), equivalent(n), ignored(n), seconds(n), nonzeros(n);
  std::vector<float> residualNorm(n), relativeResidual(n);
  for (std::size_t i = 0; i < n; ++i) {
    const zentrik::VectorOutcome& o = outcomes[i];
    iterations[i] = o.iterations;
    added[i] = o.added;
    replaced[i] = o.replaced;
    equivalent[i] = o.equivalent;
    ignored[i] = o.ignored;
    seconds[i] = o.seconds;
    nonzeros[i] = o.nonzeros;
    residualNorm[i] = o.residualNorm;
    // As the console's --stats file: 0 for a measurement of norm 0.
    relativeResidual[i] = o.measurementNorm > 0.0f ? o.residualNorm / o.measurementNorm : 0.0f;
  }
  const char* fields[] = {"iterations", "added",         "replaced",          "equivalent", "ignored",
                          "seconds",    "residual_norm", "relative_residual", "nonzeros",   "stop_reason"};
  mxArray* stats = mxCreateStructMatrix(1, 1, static_cast<int>(sizeof fields / sizeof fields[0]), fields);
  mxSetField(stats, 0, "iterations", rowOf(iterations));
  mxSetField(stats, 0, "added", rowOf(added));
  mxSetField(stats, 0, "replaced", rowOf(replaced));
  mxSetField(stats, 0, "equivalent", rowOf(equivalent));
  mxSetField(stats, 0, "ignored", rowOf(ignored));
  mxSetField(stats, 0, "seconds", rowOf(seconds));
  mxSetField(stats, 0, "residual_norm", singleRowOf(residualNorm));
  mxSetField(stats, 0, "relative_residual", singleRowOf(relativeResidual));
  mxSetField(stats, 0, "nonzeros", rowOf(nonzeros));
  mxArray* reasons = mxCreateCellMatrix(1, static_cast<mwSize>(n));
  for (std::size_t i = 0; i < n; ++i)
    mxSetCell(reasons, static_cast<mwIndex>(i), mxCreateString(zentrik::stopReasonName(outcomes[i].stop)));
  mxSetField(stats, 0, "stop_reason", reasons);
  return stats;
}

void run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[], std::vector<Warning>& warnings) {
  if (nrhs < 1 || !mxIsChar(prhs[0]))
    fail("zentrik:badInput",
         "zentrik_mex: call zentrik_recover or zentrik_omp (the first argument names the function)");
  const std::string command = charValue(prhs[0], "the function's name", "zentrik_mex: ");
  bool omp = false;
  if (command == "omp")
    omp = true;
  else if (command != "recover")
    fail("zentrik:badInput", "zentrik_mex: unknown function '" + command + "' (accepted: recover, omp)");
  const std::string function = omp ? "zentrik_omp" : "zentrik_recover";
  const std::string prefix = function + ": ";
  if (nrhs < 4) fail("zentrik:badInput", prefix + "expected " + function + "(D, Y, K, name, value, ...)");
  if (nlhs > 2) fail("zentrik:badInput", prefix + "returns at most two values, [x, stats]");

  const mxArray* Din = prhs[1];
  const mxArray* Yin = prhs[2];
  checkMatrix(Din, "D", prefix);
  checkMatrix(Yin, "Y", prefix);
  const double K = scalarValue(prhs[3], "K", prefix, "zentrik:badSetting");
  const std::int32_t M = sizeAsInt32(mxGetM(Din), "size(D, 1)", prefix);
  const std::int32_t N = sizeAsInt32(mxGetN(Din), "size(D, 2)", prefix);
  if (M < 1 || N < 1)
    fail("zentrik:badInput", prefix + "D must hold at least one atom of at least one entry; got size " + sizeText(Din));
  // An empty Y ([] or M x 0) asks for no vectors.
  const bool emptyY =
      mxGetNumberOfElements(Yin) == 0 && (mxGetM(Yin) == static_cast<std::size_t>(M) || mxGetN(Yin) == 0);
  if (!emptyY && mxGetM(Yin) != static_cast<std::size_t>(M))
    fail("zentrik:badInput", prefix + "Y must have " + std::to_string(M) +
                                 " rows, one measurement per column, to match D of size " + sizeText(Din) +
                                 "; got size " + sizeText(Yin));
  const std::int32_t count = emptyY ? 0 : sizeAsInt32(mxGetN(Yin), "size(Y, 2)", prefix);

  const CallSettings call = readSettings(omp, K, nrhs, prhs, 4, prefix);
  checkRules(call, N, M, prefix);

  const bool singleOut = mxIsSingle(Yin);
  mxArray* x = mxCreateNumericMatrix(static_cast<mwSize>(N), static_cast<mwSize>(count),
                                     singleOut ? mxSINGLE_CLASS : mxDOUBLE_CLASS, mxREAL);
  std::vector<zentrik::VectorOutcome> outcomes(static_cast<std::size_t>(count));

  if (count > 0) {
    const SingleData Y(Yin);
    for (std::int32_t v = 0; v < count; ++v)
      for (std::int32_t m = 0; m < M; ++m)
        if (!std::isfinite(
                Y.data()[static_cast<std::size_t>(v) * static_cast<std::size_t>(M) + static_cast<std::size_t>(m)]))
          fail("zentrik:badInput", prefix + "Y must hold finite numbers (as single); Y(" + std::to_string(m + 1) +
                                       ", " + std::to_string(v + 1) + ") is not");
    zentrik::Dictionary dictionary;
    {
      const SingleData D(Din);
      dictionary = zentrik::Dictionary(zentrik::DictionaryView::atomAfterAtom(D.data(), M, N));
    }
    if (dictionary.nonFiniteCount() > 0)
      fail("zentrik:badInput", prefix + "D must hold finite numbers (as single); D(" +
                                   std::to_string(dictionary.firstNonFiniteEntry() + 1) + ", " +
                                   std::to_string(dictionary.firstNonFiniteAtom() + 1) + ") is not (" +
                                   std::to_string(dictionary.nonFiniteCount()) + " in all)");

    std::ostringstream notes;
    std::vector<std::string> unsearchable;
    std::int32_t unsearchableCount = 0;
    double* wide = singleOut ? nullptr : static_cast<double*>(mxGetData(x));
    zentrik::BatchRequest request;
    request.settings = call.search;
    request.dictionaries = zentrik::DictionarySource::single(dictionary);
    request.Y.data = Y.data();
    request.Y.vectorStride = M;
    request.Y.entryStride = 1;
    request.count = count;
    request.options.threads = call.threads;
    request.options.memoryLimit = call.memoryLimit;
    request.options.notes = &notes;
    if (singleOut) {
      request.X.data = static_cast<float*>(mxGetData(x));
      request.X.vectorStride = N;
      request.X.entryStride = 1;
    }
    request.outcomes = outcomes.data();
    request.onCommitted = [&](const zentrik::CommittedVector& committed) {
      if (wide != nullptr) {
        double* column = wide + static_cast<std::ptrdiff_t>(committed.index) * N;
        for (std::int32_t n = 0; n < N; ++n) column[n] = static_cast<double>(committed.x[n]);
      }
      if (committed.outcome.unsearchable != zentrik::Unsearchable::No) {
        ++unsearchableCount;
        if (unsearchable.size() < 5)
          unsearchable.push_back("column " + std::to_string(committed.index + 1) + " could not be searched: " +
                                 zentrik::unsearchableName(committed.outcome.unsearchable));
      }
      return true;
    };
    zentrik::recoverBatch(request);

    std::string said = notes.str();
    while (!said.empty() && said.back() == '\n') said.pop_back();
    if (!said.empty()) warnings.push_back({"zentrik:threads", prefix + said});
    if (!unsearchable.empty()) {
      std::string text = prefix + unsearchable[0];
      for (std::size_t i = 1; i < unsearchable.size(); ++i) text += "\n" + unsearchable[i];
      if (unsearchableCount > static_cast<std::int32_t>(unsearchable.size()))
        text += "\nand " + std::to_string(unsearchableCount - static_cast<std::int32_t>(unsearchable.size())) +
                " more columns";
      warnings.push_back({"zentrik:unsearchable", text});
    }
  }
  plhs[0] = x;
  if (nlhs > 1) plhs[1] = statsStruct(outcomes);
}

// Where the error or warnings of a call wait until its objects are gone.
char errorId[64];
char errorText[8192];
constexpr int kWarnings = 2;
char warningIds[kWarnings][64];
char warningTexts[kWarnings][8192];

void keep(char* id, std::size_t idSize, char* text, std::size_t textSize, const char* fromId, const char* fromText) {
  std::snprintf(id, idSize, "%s", fromId);
  std::snprintf(text, textSize, "%s", fromText);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  bool failed = true;
  int warningCount = 0;
  try {
    std::vector<Warning> warnings;
    run(nlhs, plhs, nrhs, prhs, warnings);
    for (const Warning& w : warnings) {
      if (warningCount == kWarnings) break;
      keep(warningIds[warningCount], sizeof warningIds[0], warningTexts[warningCount], sizeof warningTexts[0], w.id,
           w.text.c_str());
      ++warningCount;
    }
    failed = false;
  } catch (const CallError& e) {
    keep(errorId, sizeof errorId, errorText, sizeof errorText, e.id, e.text.c_str());
  } catch (const zentrik::MemoryLimitExceeded& e) {
    keep(errorId, sizeof errorId, errorText, sizeof errorText, "zentrik:outOfMemory",
         (std::string("zentrik: ") + e.what() + ": lower P, K or 'jobs', or raise 'MaxMemory'").c_str());
  } catch (const zentrik::VectorSearchError& e) {
    keep(errorId, sizeof errorId, errorText, sizeof errorText,
         e.outOfMemory() ? "zentrik:outOfMemory" : "zentrik:searchFailed",
         ("zentrik: the search of column " + std::to_string(e.vector() + 1) + " failed: " + e.what()).c_str());
  } catch (const zentrik::AllocationFailure& e) {
    keep(errorId, sizeof errorId, errorText, sizeof errorText, "zentrik:outOfMemory",
         e.bytes >= 0 ? ("zentrik: out of memory allocating " + std::to_string(e.bytes) + " bytes").c_str()
                      : "zentrik: out of memory (a table's size overflows)");
  } catch (const std::bad_alloc&) {
    keep(errorId, sizeof errorId, errorText, sizeof errorText, "zentrik:outOfMemory", "zentrik: out of memory");
  } catch (const zentrik::InvalidSettings& e) {
    keep(errorId, sizeof errorId, errorText, sizeof errorText, "zentrik:badSetting",
         (std::string("zentrik: ") + e.what()).c_str());
  } catch (const std::exception& e) {
    keep(errorId, sizeof errorId, errorText, sizeof errorText, "zentrik:internal",
         (std::string("zentrik: ") + e.what()).c_str());
  } catch (...) {
    keep(errorId, sizeof errorId, errorText, sizeof errorText, "zentrik:internal", "zentrik: unexpected failure");
  }
  if (failed) mexErrMsgIdAndTxt(errorId, "%s", errorText);
  for (int w = 0; w < warningCount; ++w) mexWarnMsgIdAndTxt(warningIds[w], "%s", warningTexts[w]);
}
