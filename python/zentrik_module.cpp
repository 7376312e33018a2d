// The compiled part of the Python package `zentrik` (zentrik._zentrik):
// NumPy arrays in, float32 reconstructions and per-target statistics out,
// with the calling convention of sklearn.linear_model.orthogonal_mp. The
// package's pure-Python layer (python/zentrik/) gives the public functions
// their dtype rule, the OMP path and the estimators.
//
// Orientation: X is the dictionary, shape (M, N), one atom per column; y has
// shape (M,) or (M, n_targets); the result has shape (N,) or (N, n_targets).
// X and y are converted once to float32 (any dtype numpy can cast, any
// memory order or strides); the search runs in single precision exactly as
// the console tool's does, so the same data give the same bits.
//
// The module holds no numerics of its own: recover() and omp() hand the
// arrays' strides to recoverBatch, make_problem() is the problem generator of
// zentrik-gen, evaluate() is the report's per-vector scoring.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/problem_generator.h"
#include "tools/tool_error.h"
#include "zentrik/evaluation.h"
#include "zentrik/recovery.h"
#include "zentrik/theory.h"

namespace py = pybind11;

namespace {

using FloatArray = py::array_t<float>;

// Writes a shape the way Python prints a tuple, for use in error messages: (20, 50) for two
// dimensions, (5,) for one and () for a 0-d array.
std::string shapeText(const py::array& a) {
  std::ostringstream out;
  out << "(";
  for (py::ssize_t d = 0; d < a.ndim(); ++d) {
    if (d > 0) out << ", ";
    out << a.shape(d);
  }
  // A one-element tuple needs its trailing comma, or (5) would read as a plain number.
  if (a.ndim() == 1) out << ",";
  out << ")";
  return out.str();
}

// `value` as numpy float32, converted once; a float32 array comes back as it
// is (a view, strides and all). Complex input is refused rather than cut to
// its real part.
py::array asFloat32(const py::handle& value, const char* name) {
  py::module_ numpy = py::module_::import("numpy");
  if (numpy.attr("iscomplexobj")(value).cast<bool>())
    throw py::value_error(std::string(name) + " must be real; got complex values");
  // Values beyond float32 become infinities, which the callers refuse with a
  // ValueError naming the entry; numpy's overflow warning would only repeat it.
  py::object quiet = numpy.attr("errstate")(py::arg("over") = "ignore", py::arg("invalid") = "ignore");
  // numpy's errstate is a Python context manager, entered and left by hand here. Both ways out of
  // the conversion, the catch block and the normal path, must call __exit__ exactly once.
  quiet.attr("__enter__")();
  py::array a;
  try {
    // asarray hands back the caller's own array when it is already float32, so the result may
    // share the caller's memory and must only be read.
    a = numpy.attr("asarray")(value, py::arg("dtype") = numpy.attr("float32"));
  } catch (...) {
    // Restore numpy's error settings before the exception goes on; otherwise overflow and
    // invalid-value warnings would stay off for the caller's later numpy work.
    quiet.attr("__exit__")(py::none(), py::none(), py::none());
    throw;
  }
  quiet.attr("__exit__")(py::none(), py::none(), py::none());
  // The library addresses entries in whole floats.
  for (py::ssize_t d = 0; d < a.ndim(); ++d) {
    // numpy counts strides in bytes. A float32 field inside packed 6-byte records has stride 6,
    // and 6 % 4 = 2, so it has to be copied; a reversed view with stride -4 passes, since its
    // remainder is 0.
    if (a.strides(d) % static_cast<py::ssize_t>(sizeof(float)) != 0) {
      // The copy has whole-float strides in every dimension, so the remaining dimensions need no
      // look.
      a = numpy.attr("ascontiguousarray")(a);
      break;
    }
  }
  return a;
}

// Turns a byte stride into a stride in floats. The division is exact only for arrays that went
// through asFloat32. For a C-ordered (20, 50) array, dimension 0 has 200 bytes, hence 50 floats,
// and dimension 1 has 4 bytes, hence 1; a reversed view gives a negative stride.
std::ptrdiff_t floatStride(const py::array& a, py::ssize_t dim) {
  return static_cast<std::ptrdiff_t>(a.strides(dim) / static_cast<py::ssize_t>(sizeof(float)));
}

// Expects an array from asFloat32, because the element type is not checked here. The pointer is
// borrowed: the array must outlive every use of it. It addresses the entry with all indices 0,
// also when strides are negative.
const float* floatData(const py::array& a) { return static_cast<const float*>(a.data()); }

// Checks only the upper bound, because a numpy dimension is never negative. `what` is the name the
// message gives to the size.
std::int32_t sizeAsInt32(py::ssize_t size, const char* what) {
  if (size > std::numeric_limits<std::int32_t>::max())
    throw py::value_error(std::string(what) + " = " + std::to_string(size) + " is more than the " +
                          std::to_string(std::numeric_limits<std::int32_t>::max()) + " the library handles");
  return static_cast<std::int32_t>(size);
}

// The ValueError for settings that break a rule: one line per rule, in the
// words of the console's validation.
[[noreturn]] void throwViolations(const std::vector<zentrik::SettingViolation>& violations) {
  // Puts a newline between violations but none at the end, so a single violation gives a one-line
  // message.
  std::string text;
  for (const zentrik::SettingViolation& v : violations) {
    if (!text.empty()) text += "\n";
    text += zentrik::describeViolation(v);
  }
  throw py::value_error(text);
}

// An integer setting from Python. Values beyond int32 are checked as the
// nearest int32 (which breaks the same rule) and reported as given.
struct IntegerSetting {
  // Compared with the key of a SettingViolation, so it must be spelled as the library spells it
  // ("InitPL"), not as the Python parameter is named.
  const char* key;
  std::int64_t given;
};
// A plain cast would wrap instead: 4294967297 (2^32 + 1) would turn into 1 and pass as a valid
// setting. Clamped, it becomes 2147483647.
std::int32_t clampToInt32(std::int64_t value) {
  if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// Validates the clamped settings and raises one ValueError for all broken rules together. Mind the
// order of the sizes: N (atoms) comes before M (measurements).
void checkSettings(const zentrik::SearchSettings& settings, std::int32_t N, std::int32_t M,
                   const std::vector<IntegerSetting>& given) {
  std::vector<zentrik::SettingViolation> violations = zentrik::validateSettings(settings, N, M);
  if (violations.empty()) return;
  // Put the caller's own numbers back into the messages. With K = 5000000000 the library saw
  // 2147483647, but the user should read the figure that was passed in.
  for (zentrik::SettingViolation& v : violations)
    for (const IntegerSetting& g : given)
      if (v.key == g.key) v.value = std::to_string(g.given);
  throwViolations(violations);
}

// Maps n_jobs to a thread count of at least 1. None and 1 both mean one thread; 0 and anything
// below -1 are refused.
int threadsFor(const py::object& nJobs) {
  if (nJobs.is_none()) return 1;
  const std::int64_t n = nJobs.cast<std::int64_t>();
  // Must come before the range check, which would refuse -1.
  if (n == -1) {
    const unsigned cores = std::thread::hardware_concurrency();
    // The standard lets hardware_concurrency return 0 when the number of cores cannot be told; one
    // thread is used then.
    return cores == 0 ? 1 : static_cast<int>(cores);
  }
  if (n < 1 || n > 4096)
    throw py::value_error("n_jobs = " + std::to_string(n) +
                          " is out of range (accepted: None or 1 for one thread, -1 for all cores, 2 to 4096)");
  return static_cast<int>(n);
}

// numpy copies of the per-target outcomes, in the console's --stats columns.
// Basis pursuit's also carry the LP's status (solver_status).
py::dict statsDict(const std::vector<zentrik::VectorOutcome>& outcomes, bool withSolverStatus) {
  // Each outcome field becomes one array with an entry per target, in target order. The arrays are
  // allocated without being filled, so the loop has to write every column at every index.
  const py::ssize_t n = static_cast<py::ssize_t>(outcomes.size());
  py::array_t<std::int32_t> iterations(n), added(n), replaced(n), equivalent(n), ignored(n), nonzeros(n);
  py::array_t<double> seconds(n);
  py::array_t<float> residualNorm(n), relativeResidual(n);
  py::array_t<std::int32_t> solverStatus(n);
  py::list stopReasons;
  for (py::ssize_t i = 0; i < n; ++i) {
    const zentrik::VectorOutcome& o = outcomes[static_cast<std::size_t>(i)];
    iterations.mutable_at(i) = o.iterations;
    added.mutable_at(i) = o.added;
    replaced.mutable_at(i) = o.replaced;
    equivalent.mutable_at(i) = o.equivalent;
    ignored.mutable_at(i) = o.ignored;
    seconds.mutable_at(i) = o.seconds;
    residualNorm.mutable_at(i) = o.residualNorm;
    // As the console's --stats file: 0 for a measurement of norm 0.
    relativeResidual.mutable_at(i) = o.measurementNorm > 0.0f ? o.residualNorm / o.measurementNorm : 0.0f;
    nonzeros.mutable_at(i) = o.nonzeros;
    // Collected as a Python list first and turned into a numpy string array after the loop.
    stopReasons.append(zentrik::stopReasonName(o.stop));
    solverStatus.mutable_at(i) = o.solverStatus;
  }
  py::module_ numpy = py::module_::import("numpy");
  py::dict stats;
  stats["iterations"] = iterations;
  stats["added"] = added;
  stats["replaced"] = replaced;
  stats["equivalent"] = equivalent;
  stats["ignored"] = ignored;
  stats["seconds"] = seconds;
  stats["residual_norm"] = residualNorm;
  stats["relative_residual"] = relativeResidual;
  stats["nonzeros"] = nonzeros;
  // U15 is a fixed width of 15 characters, exactly the length of "no-initial-path" and
  // "iteration-limit"; numpy would cut a longer reason off without a word, so a new one may need a
  // wider type. Naming the type also keeps a string array when there are no targets, where numpy
  // would otherwise choose a float type for the empty list.
  stats["stop_reason"] = numpy.attr("array")(stopReasons, py::arg("dtype") = "U15");
  // The column is filled for every algorithm but handed out only when the caller asks for it.
  if (withSolverStatus) stats["solver_status"] = solverStatus;
  return stats;
}

// eps: a number (settings.epsilon) or an array of one per target, left in
// `perTarget` (as float32) for recoverArrays to check against the targets.
void epsilonsOf(const py::object& eps, zentrik::SearchSettings& settings, std::vector<float>& perTarget, bool& each) {
  // `each` tells the caller which of the two outputs was set. An empty `perTarget` could not tell,
  // since an eps array of length 0 is also an array of one per target when there are no targets.
  each = false;
  // In Python bool is a subclass of int, so without this line eps=True would pass the next test
  // and count as 1.
  if (py::isinstance<py::bool_>(eps)) throw py::type_error("eps must be a number or an array of one per target");
  if (py::isinstance<py::float_>(eps) || py::isinstance<py::int_>(eps)) {
    settings.epsilon = static_cast<float>(eps.cast<double>());
    return;
  }
  // ensure() returns an empty handle instead of throwing when the conversion fails, so the next
  // line can raise a message of its own. c_style guarantees contiguous memory, which the range
  // copy into perTarget below relies on.
  const py::array values = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(eps);
  if (!values) throw py::type_error("eps must be a number or an array of one per target");
  // numpy scalars that are not Python floats, such as numpy.float32(0.1), arrive here as 0-d
  // arrays and are treated as a plain number.
  if (values.ndim() == 0) {
    settings.epsilon = *static_cast<const float*>(values.data());
    return;
  }
  if (values.ndim() != 1)
    throw py::value_error("eps must be a number or a 1-D array of one per target; got shape " + shapeText(values));
  const float* data = static_cast<const float*>(values.data());
  perTarget.assign(data, data + values.shape(0));
  each = true;
}

// The common path of recover() and omp(). Shapes are checked first, then settings, tolerances and
// thread count, then the data, so a cheap mistake is reported before any large work. The views
// handed to the library point into the buffers of X and y, which must therefore stay alive until
// the batch is over. The GIL is released only while the dictionary is built and while the batch
// runs.
py::object recoverArrays(const py::handle& Xin, const py::handle& yin, const zentrik::SearchSettings& settings,
                         const std::vector<IntegerSetting>& given, const py::object& nJobs, bool returnStats,
                         double memoryLimit, const std::vector<float>* epsilons = nullptr) {
  const py::array X = asFloat32(Xin, "X");
  if (X.ndim() != 2)
    throw py::value_error("X must be a 2-D array of shape (n_measurements, n_atoms), one atom per column; got shape " +
                          shapeText(X));
  const py::array y = asFloat32(yin, "y");
  const std::int32_t M = sizeAsInt32(X.shape(0), "n_measurements");
  const std::int32_t N = sizeAsInt32(X.shape(1), "n_atoms");
  // The dimension test stands first so that a 0-d y is refused before shape(0), which it does not
  // have, is asked for.
  if ((y.ndim() != 1 && y.ndim() != 2) || y.shape(0) != X.shape(0)) {
    std::string text = "y must have shape (" + std::to_string(M) + ",) or (" + std::to_string(M) +
                       ", n_targets) to match X of shape " + shapeText(X) + "; got shape " + shapeText(y);
    // Catches targets laid out as rows: with X of shape (20, 50) and y of shape (7, 20),
    // y.shape(1) equals the 20 measurements, so the message suggests y.T.
    if (y.ndim() == 2 && y.shape(1) == X.shape(0)) text += " (one target per column: pass y.T)";
    throw py::value_error(text);
  }
  const std::int32_t count = y.ndim() == 2 ? sizeAsInt32(y.shape(1), "n_targets") : 1;
  // Needs N and M from the shapes above, and runs before y is scanned and the dictionary built, so
  // a bad setting costs no pass over the data.
  checkSettings(settings, N, M, given);
  if (epsilons != nullptr) {
    // For a 1-D y the count is 1, so an eps array must then have exactly one entry.
    if (static_cast<std::int64_t>(epsilons->size()) != count)
      throw py::value_error("eps must hold one value per target (" + std::to_string(count) + "); got " +
                            std::to_string(epsilons->size()));
    // Per-target tolerances are not part of `settings`, so checkSettings has not seen them and
    // they are checked here.
    for (std::size_t v = 0; v < epsilons->size(); ++v)
      if (!std::isfinite((*epsilons)[v]))
        throw py::value_error("eps[" + std::to_string(v) + "] = " + std::to_string((*epsilons)[v]) +
                              " is out of range (accepted: a finite number)");
  }
  const int threads = threadsFor(nJobs);

  const float* yData = floatData(y);
  // Entry m of target v lies at yData[v * yVector + m * yEntry]. For a C-ordered y of shape (20,
  // 7), yEntry is 7 and yVector is 1, so entry 2 of target 3 is at 3 + 14 = 17.
  const std::ptrdiff_t yEntry = floatStride(y, 0);
  // A 1-D y has a single target, v = 0, so the stride between targets is never multiplied by
  // anything but 0.
  const std::ptrdiff_t yVector = y.ndim() == 2 ? floatStride(y, 1) : 0;
  // Goes target by target and stops at the first NaN or infinity, which includes values that
  // overflowed float32 in asFloat32. The index products are formed in ptrdiff_t, the type of the
  // strides, so they do not overflow int32 on large arrays.
  for (std::int32_t v = 0; v < count; ++v)
    for (std::int32_t m = 0; m < M; ++m)
      if (!std::isfinite(yData[v * yVector + m * yEntry])) {
        // The message uses Python's index order, measurement before target, the reverse of the
        // loops.
        std::string where =
            y.ndim() == 2 ? "y[" + std::to_string(m) + ", " + std::to_string(v) + "]" : "y[" + std::to_string(m) + "]";
        throw py::value_error("y must hold finite numbers (as float32); " + where + " is not");
      }

  // Describes X in place, without a copy. Atoms are columns, so the step from atom to atom is the
  // stride of dimension 1. A C-ordered (20, 50) X gives atomStride 1 and entryStride 50; a
  // Fortran-ordered one gives 20 and 1.
  zentrik::DictionaryView view;
  view.data = floatData(X);
  view.M = M;
  view.N = N;
  view.atomStride = floatStride(X, 1);
  view.entryStride = floatStride(X, 0);
  // Declared outside the block so that it outlives the GIL release and is still there for the
  // batch.
  zentrik::Dictionary dictionary;
  {
    // The view holds only a raw pointer and numbers, so other Python threads may run meanwhile.
    // The block ends before the checks below, which may raise.
    py::gil_scoped_release release;
    dictionary = zentrik::Dictionary(view);
  }
  // The count and the first position come from the dictionary built just above, so X is not
  // scanned here the way y is.
  if (dictionary.nonFiniteCount() > 0)
    throw py::value_error("X must hold finite numbers (as float32); X[" +
                          std::to_string(dictionary.firstNonFiniteEntry()) + ", " +
                          std::to_string(dictionary.firstNonFiniteAtom()) + "] is not (" +
                          std::to_string(dictionary.nonFiniteCount()) + " in all)");

  // The result has as many dimensions as y: a y of shape (M, 1) gives (N, 1), not (N,). The array
  // starts uninitialised and is filled by the batch through `out`.
  FloatArray coef = y.ndim() == 2 ? FloatArray({static_cast<py::ssize_t>(N), static_cast<py::ssize_t>(count)})
                                  : FloatArray(static_cast<py::ssize_t>(N));
  // The batch writes into this vector through a raw pointer, so it has its full size from the
  // start and must not be resized afterwards.
  std::vector<zentrik::VectorOutcome> outcomes(static_cast<std::size_t>(count));
  // With no targets the batch is skipped, and the caller gets an (N, 0) result and empty
  // statistics.
  if (count > 0) {
    zentrik::VectorsView Y;
    Y.data = yData;
    Y.vectorStride = yVector;
    Y.entryStride = yEntry;
    zentrik::OutputView out;
    // The result is C-ordered, so coefficient k of target v is at v + k * count: with 3 targets,
    // coefficient 2 of target 1 is at 1 + 2 * 3 = 7. For a 1-D y the count is 1 and the
    // coefficients lie next to each other.
    out.data = coef.mutable_data();
    out.vectorStride = 1;
    out.entryStride = count;

    zentrik::BatchOptions options;
    options.threads = threads;
    options.memoryLimit = memoryLimit;
    // Asked on this (the calling) thread before every vector and while it
    // waits: take the GIL for a moment and let Python run its signal
    // handlers; an exception from one (KeyboardInterrupt) ends the batch. At
    // most every 10 ms, so that small fast vectors do not pay for the GIL.
    bool signalled = false;
    // Set one second back so that the very first call looks for signals instead of waiting out the
    // 10 ms.
    auto lastCheck = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    // Once a handler has raised, the answer stays true and Python is not asked again, so the
    // pending exception is left as it is until the batch has ended. The locals are captured by
    // reference and must outlive recoverBatch.
    options.interrupted = [&signalled, &lastCheck]() {
      if (signalled) return true;
      const auto now = std::chrono::steady_clock::now();
      if (now - lastCheck < std::chrono::milliseconds(10)) return false;
      lastCheck = now;
      // The batch runs with the GIL released, so it has to be taken back before any Python call.
      // It is given up again when the lambda returns.
      py::gil_scoped_acquire acquire;
      // A nonzero result means a signal handler raised. The exception stays set on this thread and
      // is thrown after the batch. Python runs its handlers only on the main thread, so a call
      // from another thread finds nothing to do.
      if (PyErr_CheckSignals() != 0) signalled = true;
      return signalled;
    };
    // A target that could not be searched becomes a RuntimeWarning once the
    // batch is over.
    std::vector<std::pair<std::int32_t, std::string>> said;
    // Called while the GIL is released, so it only stores plain C++ data and leaves the Python
    // warnings for later.
    const auto collect = [&said](const zentrik::CommittedVector& committed) {
      if (committed.outcome.unsearchable != zentrik::Unsearchable::No)
        said.emplace_back(committed.index, std::string("could not be searched: ") +
                                               zentrik::unsearchableName(committed.outcome.unsearchable));
      return true;
    };
    zentrik::BatchResult result;
    {
      // Everything built in this block is C++ data or raw pointers. `result` is declared outside
      // it because it is read after the GIL is held again.
      py::gil_scoped_release release;
      zentrik::BatchRequest request;
      request.settings = settings;
      request.dictionaries = zentrik::DictionarySource::single(dictionary);
      request.Y = Y;
      request.count = count;
      request.options = options;
      request.X = out;
      request.outcomes = outcomes.data();
      request.onCommitted = collect;
      // Without per-target values the pointer is left alone, and the one settings.epsilon holds
      // for all targets.
      if (epsilons != nullptr) request.epsilons = epsilons->data();
      result = zentrik::recoverBatch(request);
    }
    // Must come before the warnings and the return, so that a cut-off batch never hands out a
    // partly filled result.
    if (result.end == zentrik::BatchEnd::Interrupted) {
      // The signal handler's exception (KeyboardInterrupt, as a rule) is set.
      if (PyErr_Occurred() == nullptr) PyErr_SetNone(PyExc_KeyboardInterrupt);
      throw py::error_already_set();
    }
    constexpr std::size_t kWarnings = 5;  // then one line for the rest
    // The bound w <= kWarnings allows one extra round for the summary. With 8 messages, rounds 0
    // to 4 name a target each and round 5 says "3 more"; with exactly 5 messages there is no
    // summary.
    for (std::size_t w = 0; w < said.size() && w <= kWarnings; ++w) {
      std::string message;
      if (w < kWarnings) {
        message = "target " + std::to_string(said[w].first) + ": " + said[w].second;
        while (!message.empty() && message.back() == '\n') message.pop_back();
      } else {
        message = "the engine also spoke about " + std::to_string(said.size() - kWarnings) + " more targets";
      }
      // A nonzero return means the user's warning filter turned the warning into an exception. It
      // is then already set and has to be thrown at once, and the results are dropped.
      if (PyErr_WarnEx(PyExc_RuntimeWarning, message.c_str(), 1) != 0) throw py::error_already_set();
    }
  }
  std::int64_t stalled = 0, searched = 0;
  // Counts stalled searches among the targets that could be searched at all. The loop must run by
  // reference: the target's index, needed for its own tolerance, is worked out from the address of
  // `o` inside `outcomes`.
  for (const zentrik::VectorOutcome& o : outcomes) {
    if (o.unsearchable != zentrik::Unsearchable::No) continue;
    ++searched;
    // Per-target tolerances: each target against its own Eps.
    const float eps =
        epsilons != nullptr ? (*epsilons)[static_cast<std::size_t>(&o - outcomes.data())] : settings.epsilon;
    if (zentrik::searchStalled(o, eps)) ++stalled;
  }
  // With per-target tolerances no single value is true of the whole batch, so 0 is passed in place
  // of one.
  const float noteEps = epsilons != nullptr ? 0.0f : settings.epsilon;
  // An empty note means there is nothing to warn about.
  const std::string note = zentrik::stalledSearchNote(stalled, searched, noteEps);
  if (!note.empty() && PyErr_WarnEx(PyExc_RuntimeWarning, note.c_str(), 1) != 0) throw py::error_already_set();
  // The move passes the array's reference on to the returned py::object; no coefficients are
  // copied.
  if (!returnStats) return std::move(coef);
  return py::make_tuple(coef, statsDict(outcomes, settings.algorithm == zentrik::Algorithm::BasisPursuit));
}

// The bytes a batch's worst case may take: by default what the system sets
// (the address-space limit or physical memory, as the console finds it),
// else the caller's figure, 0 for none.
double memoryLimitFor(const py::object& maxMemory) {
  // None and 0 differ: None asks the system for its limit, while 0 goes through the code below and
  // means no limit.
  if (maxMemory.is_none()) return zentrik::systemMemoryLimit().bytes;
  const long long bytes = maxMemory.cast<long long>();
  if (bytes < 0)
    throw py::value_error("max_memory = " + std::to_string(bytes) +
                          " is out of range (accepted: None for the system's limit, 0 for none, or bytes)");
  return static_cast<double>(bytes);
}

// `parsed` has no value until parseEngine succeeds, so it is returned only after that test.
zentrik::Engine engineFor(const std::string& engine) {
  zentrik::Engine parsed;
  if (!zentrik::parseEngine(engine, &parsed))
    throw py::value_error("Invalid engine: " + engine + " (should be exact or gram)");
  return parsed;
}

// Works like engineFor: `parsed` may be read only once parseCostMode has returned true.
zentrik::CostMode modeFor(const std::string& mode) {
  zentrik::CostMode parsed;
  if (!zentrik::parseCostMode(mode, &parsed))
    throw py::value_error("Invalid mode: " + mode + " (should be ADAP, MUL or ADAPMUL)");
  return parsed;
}

// The algorithm= words and the parameters each algorithm reads besides X,
// y, n_nonzero_coefs, eps and the batch's own (n_jobs, return_stats,
// max_memory).
struct PythonAlgorithm {
  const char* word;
  zentrik::Algorithm algorithm;
};
// The table decides which words are accepted, but the error message in algorithmFor lists them by
// hand, so a new row needs a change there as well.
const PythonAlgorithm kPythonAlgorithms[] = {{"best-first", zentrik::Algorithm::BestFirst},
                                             {"sp", zentrik::Algorithm::SubspacePursuit},
                                             {"cosamp", zentrik::Algorithm::CoSaMP},
                                             {"iht", zentrik::Algorithm::NormalizedIHT},
                                             {"bp", zentrik::Algorithm::BasisPursuit}};

// Compares the whole word and its case, so "SP" is refused although "sp" is known.
zentrik::Algorithm algorithmFor(const std::string& word) {
  for (const PythonAlgorithm& a : kPythonAlgorithms)
    if (word == a.word) return a.algorithm;
  throw py::value_error("Invalid algorithm: " + word + " (should be best-first, sp, cosamp, iht or bp)");
}

// Turns the Python arguments into SearchSettings and hands them to recoverArrays. None stands for
// "not given" in the optional parameters: that is how a parameter the algorithm does not read can
// be told from one left alone, and how the defaults of SearchSettings stay in force.
py::object recover(const py::object& X, const py::object& y, std::int64_t nNonzeroCoefs, const std::string& algorithm,
                   const py::object& mode, const py::object& alpha, const py::object& beta,
                   const py::object& initialPaths, const py::object& branches, const py::object& maxPaths,
                   const py::object& eps, const py::object& initialPathLength, const py::object& maxIter,
                   const py::object& nJobs, bool returnStats, const py::object& maxMemory, const std::string& engine) {
  zentrik::SearchSettings settings;
  settings.algorithm = algorithmFor(algorithm);
  settings.engine = engineFor(engine);
  // A parameter given for an algorithm that does not read it is refused by
  // name, so that a setting is never silently without effect.
  const struct {
    // The Python name, used in the message; the key beside it is what algorithmReadsKey is asked
    // about.
    const char* name;
    const char* key;  // the library's
    const py::object& value;
  } parameters[] = {{"mode", "mode", mode},
                    {"alpha", "alpha", alpha},
                    {"beta", "beta", beta},
                    {"initial_paths", "I", initialPaths},
                    {"branches", "B", branches},
                    {"max_paths", "P", maxPaths},
                    {"initial_path_length", "InitPL", initialPathLength},
                    {"max_iter", "maxIterations", maxIter}};
  // Collects every parameter that does not apply before raising, so the user sees them all in one
  // message.
  std::string refused;
  for (const auto& p : parameters)
    if (!p.value.is_none() && !zentrik::algorithmReadsKey(settings.algorithm, p.key))
      refused += std::string(refused.empty() ? "" : ", ") + p.name;
  // The engine is a string with the default "exact", never None, so it counts as given only when
  // it is something else. An explicit engine="exact" is therefore accepted with every algorithm.
  if (settings.engine != zentrik::Engine::Exact && !zentrik::algorithmReadsKey(settings.algorithm, "engine"))
    refused += std::string(refused.empty() ? "" : ", ") + "engine";
  // A comma in the list means more than one name, which picks the verb: "alpha does not apply",
  // but "alpha, beta do not apply".
  if (!refused.empty())
    throw py::value_error(refused + (refused.find(',') == std::string::npos ? " does" : " do") +
                          " not apply to algorithm='" + algorithm + "'");
  // Returns the library's default for None. The result stays 64 bits wide, so the caller's number
  // is still whole when a message has to quote it.
  auto integer = [](const py::object& value, std::int64_t fallback) {
    return value.is_none() ? fallback : value.cast<std::int64_t>();
  };
  const std::int64_t I = integer(initialPaths, settings.I), B = integer(branches, settings.B),
                     P = integer(maxPaths, settings.P), initPL = integer(initialPathLength, settings.initialPathLength),
                     cap = integer(maxIter, 0);
  if (!mode.is_none()) settings.mode = modeFor(mode.cast<std::string>());
  // From here on the settings hold clamped values, while the unclamped ones go into `given` below.
  settings.K = clampToInt32(nNonzeroCoefs);
  settings.I = clampToInt32(I);
  settings.B = clampToInt32(B);
  settings.P = clampToInt32(P);
  settings.initialPathLength = clampToInt32(initPL);
  // 0 when max_iter was left as None.
  settings.maxIterations = clampToInt32(cap);
  if (!alpha.is_none()) settings.alpha = static_cast<float>(alpha.cast<double>());
  if (!beta.is_none()) settings.beta = static_cast<float>(beta.cast<double>());
  std::vector<float> perTarget;
  bool each = false;
  epsilonsOf(eps, settings, perTarget, each);
  // Pairs each library key with the number before clamping, for checkSettings to quote. An integer
  // setting added above needs its entry here too.
  const std::vector<IntegerSetting> given = {{"K", nNonzeroCoefs},  {"I", I}, {"B", B}, {"P", P}, {"InitPL", initPL},
                                             {"maxIterations", cap}};
  // The null pointer tells recoverArrays that settings.epsilon applies. `perTarget` lives in this
  // frame, which is long enough because it is only read during the call.
  return recoverArrays(X, y, settings, given, nJobs, returnStats, memoryLimitFor(maxMemory),
                       each ? &perTarget : nullptr);
}

double l1PhaseTransition(double delta) { return zentrik::l1PhaseTransitionRho(delta); }

// Takes the same way as recover() but starts from ompSettings, which fixes the search parameters.
// Since none of those can be passed in, there is nothing to refuse by name.
py::object omp(const py::object& X, const py::object& y, std::int64_t nNonzeroCoefs, const py::object& eps,
               const py::object& nJobs, bool returnStats, const py::object& maxMemory, const std::string& engine) {
  // Clamped for the library only; the caller's own K goes along in the list below, so an error
  // message quotes it unchanged.
  zentrik::SearchSettings settings = zentrik::ompSettings(clampToInt32(nNonzeroCoefs));
  settings.engine = engineFor(engine);
  std::vector<float> perTarget;
  bool each = false;
  epsilonsOf(eps, settings, perTarget, each);
  return recoverArrays(X, y, settings, {{"K", nNonzeroCoefs}}, nJobs, returnStats, memoryLimitFor(maxMemory),
                       each ? &perTarget : nullptr);
}

// The generator's messages name its command-line options; here they are
// the function's parameters.
std::string inPythonTerms(std::string text) {
  // The order of the pairs does not matter, because no option is the beginning of another and no
  // replacement contains one.
  static const char* const names[][2] = {{"--count", "n_vectors"},
                                         {"--snr", "snr_db"},
                                         {"--N", "n_atoms"},
                                         {"--M", "n_measurements"},
                                         {"--K", "n_nonzero_coefs"}};
  for (const auto& name : names) {
    const std::string from = name[0];
    // The search goes on from the place just replaced. That ends because no new name contains its
    // option: "--K and --M" becomes "n_nonzero_coefs and n_measurements" in one pass per option.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
      text.replace(at, from.size(), name[1]);
  }
  return text;
}

// rows x columns floats, one row after another, as the (columns, rows) array
// whose columns they are: the generator's atom-after-atom and
// vector-after-vector tables in the module's orientation, without a copy.
py::array columnsOf(const std::vector<float>& values, std::size_t rows, std::size_t columns) {
  // `values` must hold exactly rows * columns floats, as the size is not checked. With 2 rows and
  // 3 columns, values[5] is row 1, column 2, and is found at [2, 1] of the returned array.
  FloatArray a({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(columns)});
  // An empty vector may have a null data pointer, which memcpy must not be given even for 0 bytes.
  if (!values.empty()) std::memcpy(a.mutable_data(), values.data(), values.size() * sizeof(float));
  // Transposing only swaps shape and strides. The result is a Fortran-ordered view that keeps the
  // filled array alive.
  return a.attr("T");
}

// Checks the arguments, fills ProblemOptions and lets the generator draw the problem. Each size is
// checked on its own here; what else the generator refuses arrives as a ToolError and is reworded
// into a ValueError.
py::tuple makeProblem(std::int64_t nAtoms, std::int64_t nMeasurements, std::int64_t nNonzeroCoefs,
                      std::int64_t nVectors, const py::object& seedIn, const std::string& dictionary, bool unitNorm,
                      const std::string& coefficients, const py::object& snrDb) {
  using namespace zentrik::tools;
  const struct {
    const char* name;
    std::int64_t value;
  } sizes[] = {{"n_atoms", nAtoms},
               {"n_measurements", nMeasurements},
               {"n_nonzero_coefs", nNonzeroCoefs},
               {"n_vectors", nVectors}};
  // Must run while the sizes are still 64 bits wide, because the casts to int below would cut
  // larger values to wrong ones.
  for (const auto& size : sizes)
    if (size.value < 1 || size.value > std::numeric_limits<std::int32_t>::max())
      throw py::value_error(std::string(size.name) + " must be at least 1 and at most " +
                            std::to_string(std::numeric_limits<std::int32_t>::max()) + ", not " +
                            std::to_string(size.value));
  ProblemOptions options;
  options.N = static_cast<int>(nAtoms);
  options.M = static_cast<int>(nMeasurements);
  options.K = static_cast<int>(nNonzeroCoefs);
  options.count = static_cast<int>(nVectors);
  // Returns a new reference, or null with a TypeError set for anything that is not an integer,
  // such as 1.5.
  PyObject* index = PyNumber_Index(seedIn.ptr());  // any integer, numpy's too
  if (index == nullptr) throw py::error_already_set();
  // Takes over the reference from PyNumber_Index without adding one, so it is released exactly
  // once.
  const py::int_ seed = py::reinterpret_steal<py::int_>(index);
  // Compared as Python integers, which have no size limit, so 2**64 or -1 is caught here and the
  // cast to 64 bits below always fits.
  if (seed < py::int_(0) || seed > py::int_(std::numeric_limits<std::uint64_t>::max()))
    throw py::value_error("seed = " + py::repr(seed).cast<std::string>() +
                          " is out of range (accepted: 0 to 2**64 - 1)");
  options.seed = seed.cast<std::uint64_t>();
  if (dictionary == "gaussian")
    options.dictionary = DictionaryKind::Gaussian;
  else if (dictionary == "bernoulli")
    options.dictionary = DictionaryKind::Bernoulli;
  else
    throw py::value_error("Invalid dictionary: " + dictionary + " (should be gaussian or bernoulli)");
  if (coefficients == "gaussian")
    options.coefficients = CoefficientKind::Gaussian;
  else if (coefficients == "uniform")
    options.coefficients = CoefficientKind::Uniform;
  else if (coefficients == "binary")
    options.coefficients = CoefficientKind::Binary;
  else
    throw py::value_error("Invalid coefficients: " + coefficients + " (should be gaussian, uniform or binary)");
  options.unitNorm = unitNorm;
  // With None the option keeps its own default.
  if (!snrDb.is_none()) options.snrDecibels = snrDb.cast<double>();

  Problem problem;
  try {
    // The lock object sits inside the try block, so on an exception it is destroyed, and the GIL
    // taken back, before the catch handler runs.
    py::gil_scoped_release release;
    problem = generateProblem(options);
  } catch (const ToolError& error) { throw py::value_error(inPythonTerms(error.what())); }
  const auto N = static_cast<std::size_t>(problem.N);
  const auto M = static_cast<std::size_t>(problem.M);
  const auto count = static_cast<std::size_t>(problem.count);
  // The generator stores N atoms of M floats, then `count` vectors of M and `count` of N. Turned
  // by columnsOf, they become (M, N), (M, count) and (N, count).
  return py::make_tuple(columnsOf(problem.dictionaries, N, M), columnsOf(problem.measurements, count, M),
                        columnsOf(problem.targets, count, N));
}

// criterion: "exact", "support", or a number T (relative error at most T).
zentrik::SuccessTest successTestOf(const py::object& criterion) {
  zentrik::SuccessTest test;
  if (py::isinstance<py::str>(criterion)) {
    const std::string word = criterion.cast<std::string>();
    // The library's parser is consulted for these two words only. Any other string, a number in
    // quotes such as "0.1" included, is refused; thresholds have to be real numbers.
    if ((word == "exact" || word == "support") && zentrik::parseSuccessTest(word, &test)) return test;
    throw py::value_error("Invalid criterion: '" + word +
                          "' (should be \"exact\", \"support\" or a relative-error threshold, a float)");
  }
  // bool is ruled out first, because True is an int in Python and would become the threshold 1.
  // The __float__ test lets in numpy scalars that are not Python floats.
  if (!py::isinstance<py::bool_>(criterion) &&
      (py::isinstance<py::float_>(criterion) || py::isinstance<py::int_>(criterion) ||
       py::hasattr(criterion, "__float__"))) {
    const double value = criterion.cast<double>();
    // NaN and infinity fail isfinite and fall through to the error; 0 is accepted.
    if (std::isfinite(value) && value >= 0.0) {
      test.criterion = zentrik::SuccessCriterion::RelativeError;
      test.threshold = static_cast<float>(value);
      return test;
    }
    throw py::value_error("Invalid criterion: " + py::repr(criterion).cast<std::string>() +
                          " (a relative-error threshold must be a finite number, 0 or above)");
  }
  throw py::type_error("criterion must be \"exact\", \"support\" or a float; got " +
                       py::repr(criterion).cast<std::string>());
}

// Scores each target by itself and returns the errors and the verdicts in target order. The
// criterion is read first, so a wrong one is reported before either array is converted.
py::tuple evaluate(const py::object& coefIn, const py::object& targetIn, const py::object& criterion,
                   const py::object& nNonzeroCoefs) {
  const zentrik::SuccessTest test = successTestOf(criterion);
  const py::array coef = asFloat32(coefIn, "coef");
  const py::array target = asFloat32(targetIn, "coef_true");
  if (coef.ndim() < 1 || coef.ndim() > 2)
    throw py::value_error("coef must have shape (n_atoms,) or (n_atoms, n_targets); got shape " + shapeText(coef));
  bool same = coef.ndim() == target.ndim();
  // `same` starts as the comparison of dimension counts and is tested before each step, so
  // shape(d) is never asked of a target with fewer dimensions.
  for (py::ssize_t d = 0; same && d < coef.ndim(); ++d) same = coef.shape(d) == target.shape(d);
  if (!same)
    throw py::value_error("coef_true must have the shape of coef, " + shapeText(coef) + "; got shape " +
                          shapeText(target));
  const std::int32_t N = sizeAsInt32(coef.shape(0), "n_atoms");
  // Only an empty atom dimension is refused. A coef of shape (N, 0) is accepted and gives two
  // empty arrays.
  if (N < 1) throw py::value_error("coef must hold at least one atom; got shape " + shapeText(coef));
  const std::int32_t count = coef.ndim() == 2 ? sizeAsInt32(coef.shape(1), "n_targets") : 1;
  std::int32_t largest = 0;  // 0: every entry counts
  if (!nNonzeroCoefs.is_none()) {
    const std::int64_t K = nNonzeroCoefs.cast<std::int64_t>();
    if (K < 1 || K > N)
      throw py::value_error("n_nonzero_coefs = " + std::to_string(K) + " is out of range (accepted: None, or 1 to " +
                            std::to_string(N) + ")");
    // The cast cannot lose anything, since K is at most N, which is itself an int32.
    largest = static_cast<std::int32_t>(K);
  }

  // One target at a time, gathered into contiguous rows.
  py::array_t<float> nmse(count);
  py::array_t<bool> exact(count);
  // One pair of buffers serves all targets; every pass of the loop overwrites all N entries of
  // both.
  std::vector<float> x(static_cast<std::size_t>(N)), t(static_cast<std::size_t>(N));
  // The two arrays may be laid out differently, one in C order and the other in Fortran order, so
  // each has strides of its own.
  const std::ptrdiff_t xEntry = floatStride(coef, 0), tEntry = floatStride(target, 0);
  const std::ptrdiff_t xVector = coef.ndim() == 2 ? floatStride(coef, 1) : 0;
  const std::ptrdiff_t tVector = target.ndim() == 2 ? floatStride(target, 1) : 0;
  for (std::int32_t v = 0; v < count; ++v) {
    for (std::int32_t k = 0; k < N; ++k) {
      // In a C-ordered coef of shape (4, 3), xEntry is 3 and xVector is 1, so entry 2 of target 1
      // is read from 1 + 2 * 3 = 7.
      x[static_cast<std::size_t>(k)] = floatData(coef)[v * xVector + k * xEntry];
      t[static_cast<std::size_t>(k)] = floatData(target)[v * tVector + k * tEntry];
    }
    // The known vector goes first and the reconstruction second. The order matters, because the
    // error is divided by the norm of the known vector.
    nmse.mutable_at(v) = zentrik::normalizedSquaredError(N, t.data(), x.data());
    // The K largest entries matter only under the exact criterion. Under the others
    // n_nonzero_coefs is still checked for its range but does not change the verdict.
    exact.mutable_at(v) = largest > 0 && test.criterion == zentrik::SuccessCriterion::Exact
                              ? zentrik::isExactOnLargest(N, largest, t.data(), x.data())
                              : zentrik::isSuccess(test, N, t.data(), x.data());
  }
  // Indexing with 0 gives numpy scalars, so 1-D input does not come back as arrays of length one.
  if (coef.ndim() == 1) return py::make_tuple(nmse[py::int_(0)], exact[py::int_(0)]);
  return py::make_tuple(nmse, exact);
}

}  // namespace

PYBIND11_MODULE(_zentrik, m) {
  m.doc() =
      "Sparse recovery by best-first search over supports.\n\n"
      "Orientation as sklearn.linear_model.orthogonal_mp: X is the dictionary, shape (M, N), one atom per\n"
      "column; y has shape (M,) or (M, n_targets); results have shape (N,) or (N, n_targets).\n"
      "X and y are converted once to float32; the search runs in single precision and returns float32.";
  m.attr("__version__") = zentrik::versionString();

  // The library's errors as Python's, in this one place: memory (a batch
  // over its limit, an allocation that failed, a search that ran out) is a
  // MemoryError, settings and other bad arguments a ValueError, any other
  // error of the library (a search that failed otherwise, naming the vector)
  // a RuntimeError.
  py::register_exception_translator([](std::exception_ptr p) {
    // Specific types are caught before zentrik::Error, whose handler would otherwise take those
    // derived from it. An exception that matches no handler leaves the lambda, and pybind11 passes
    // it to the next translator; that is how py::value_error and the others keep their own
    // meaning.
    try {
      if (p) std::rethrow_exception(p);
    } catch (const zentrik::MemoryLimitExceeded& error) {
      // Adds advice in the Python parameters' names. The temporary string lives until the call
      // ends, and Python makes its own copy of the text.
      PyErr_SetString(PyExc_MemoryError,
                      (std::string(error.what()) + ": lower max_paths, n_nonzero_coefs or n_jobs").c_str());
    } catch (const zentrik::AllocationFailure& error) {
      // A negative byte count marks a size that did not fit in 64 bits, so no figure is printed
      // for it.
      const std::string text = error.bytes >= 0 ? "out of memory (" + std::to_string(error.bytes) + " bytes requested)"
                                                : std::string("out of memory (size beyond 64 bits)");
      PyErr_SetString(PyExc_MemoryError, text.c_str());
    } catch (const zentrik::VectorSearchError& error) {
      // One exception type covers two cases, and outOfMemory() chooses between MemoryError and
      // RuntimeError.
      PyErr_SetString(error.outOfMemory() ? PyExc_MemoryError : PyExc_RuntimeError, error.what());
    } catch (const zentrik::InvalidSettings& error) {
      PyErr_SetString(PyExc_ValueError, error.what());
    } catch (const zentrik::InvalidArgument& error) {
      PyErr_SetString(PyExc_ValueError, error.what());
    } catch (const zentrik::Error& error) { PyErr_SetString(PyExc_RuntimeError, error.what()); }
  });

  // The py::arg entries must stand in the order of the parameters of recover(): pybind11 matches
  // them by position, and as many parameters are plain py::object, the compiler would not notice a
  // swap. Everything after kw_only must be passed by name.
  m.def("recover", &recover, py::arg("X"), py::arg("y"), py::arg("n_nonzero_coefs"), py::kw_only(),
        py::arg("algorithm") = "best-first", py::arg("mode") = py::none(), py::arg("alpha") = py::none(),
        py::arg("beta") = py::none(), py::arg("initial_paths") = py::none(), py::arg("branches") = py::none(),
        py::arg("max_paths") = py::none(), py::arg("eps") = py::float_(1e-6),
        py::arg("initial_path_length") = py::none(), py::arg("max_iter") = py::none(), py::arg("n_jobs") = py::none(),
        py::arg("return_stats") = false, py::arg("max_memory") = py::none(), py::arg("engine") = "exact",
        R"doc(Recover sparse coefficients by best-first search over supports, or by a
standard competitor.

X: dictionary, shape (n_measurements, n_atoms), one atom per column.
y: measurements, shape (n_measurements,) or (n_measurements, n_targets).
n_nonzero_coefs: K, at most this many non-zeros per target (1 .. min(M, N)).
algorithm: "best-first" (the search), "sp" (subspace pursuit), "cosamp",
  "iht" (normalized iterative hard thresholding) or "bp" (basis pursuit,
  min ||x||_1 s.t. X x = y by the CLP simplex; n_nonzero_coefs only scores
  it: its x is the LP's minimiser as it is). A parameter the algorithm does
  not read raises ValueError naming it: mode, alpha, beta, initial_paths,
  branches, max_paths, initial_path_length and engine are the search's;
  max_iter is every algorithm's but BP's.
mode: "MUL" (alpha^d * r, the default), "ADAP" (r - beta * (r_parent - r) * d)
  or "ADAPMUL" ((alpha * r / r_parent)^d * r), d = atoms still to come.
alpha, beta: the modes' factors (default 0.8 and 1.25).
initial_paths, branches, max_paths: I, B and P of the search (default 3, 2, 200).
eps: stop a target when ||r|| / ||y|| <= eps (best-first: below 0 never, run
  to K atoms; the others take 0 or above); a number, or an array of one per
  target (the best-first search only).
tol: instead of eps, scikit-learn's tolerance: stop a target when
  ||r||^2 <= tol (a number, or one per target); eps_v = sqrt(tol_v) / ||y_v||.
  With tol, n_nonzero_coefs may be None: min(M, N).
initial_path_length: atoms of each initial path (1 or 2, default 1).
max_iter: the iteration cap (None: no cap for the best-first search, whose
  iterations are expansions and which then ends with "iteration-limit" from
  its best open path; max(10, 2K) for SP and CoSaMP, 300 for IHT).
n_jobs: None or 1 one thread, -1 all cores, k threads; results do not
  depend on it.
return_stats: also return a dict of per-target arrays: iterations, added,
  replaced, equivalent, ignored (int32), seconds (float64, processor time),
  residual_norm, relative_residual (float32, ||r|| / ||y||), nonzeros
  (int32), stop_reason (strings: "eps", "K", "exhausted",
  "no-initial-path", "not-started", "iteration-limit"; for the competitors
  also "stalled", "optimal", "solver-failed"); for "bp" also
  solver_status (int32: the CLP status, 0 optimal, 1 infeasible, 2 unbounded, 3 iteration limit,
  4 numerical failure).
max_memory: bytes the searches' worst case (every open path holding K rows
  of M floats) may take; None: the address-space limit (RLIMIT_AS) or the
  physical memory, whichever is smaller; 0: no limit. Over it fewer
  searches share a pass, or MemoryError is raised before any search, with
  the estimate and the limit.
engine: "exact" (the reference numerics, the same bits as the zentrik
  tool) or "gram" (the dictionary's Gram matrix and Cholesky updates in
  double precision: faster for large dictionaries, reproducible, but not the
  exact engine's bits; docs/performance.md says when it pays).

X and y are converted once to float32; the search is single precision and
the result is float32, shape (n_atoms,) or (n_atoms, n_targets).
Bad input raises ValueError, a worst case beyond max_memory MemoryError;
Ctrl-C stops the batch and raises
KeyboardInterrupt.)doc");

  // The defaults are written out again here, so a change to one of recover()'s shared defaults,
  // such as eps, has to be made in both places.
  m.def("omp", &omp, py::arg("X"), py::arg("y"), py::arg("n_nonzero_coefs"), py::kw_only(),
        py::arg("eps") = py::float_(1e-6), py::arg("n_jobs") = py::none(), py::arg("return_stats") = false,
        py::arg("max_memory") = py::none(), py::arg("engine") = "exact",
        R"doc(Orthogonal matching pursuit: recover() with one path, one branch.

A drop-in for sklearn.linear_model.orthogonal_mp(X, y, n_nonzero_coefs=K)
when X's columns have unit norm. Atoms are chosen by |<x_a, r>| / ||x_a||,
so unlike sklearn's choice (by |<x_a, r>|) it does not depend on the
columns' norms; the coefficients are for X as given. eps is a relative
residual ||r|| / ||y|| (a number, or an array of one per target); tol is
sklearn's squared residual norm ||r||^2 (a number, or one per target),
exclusive with eps. engine: as for recover().)doc");

  m.def("l1_phase_transition", &l1PhaseTransition, py::arg("delta"),
        R"doc(The theoretical weak phase transition of l1 minimisation (basis pursuit)
for Gaussian dictionaries: the rho = K / M at undersampling delta = M / N
(0 <= delta <= 1) below which basis pursuit recovers a K-sparse vector with
high probability as N grows, from the statistical dimension of the l1
descent cone (Amelunxen, Lotz, McCoy and Tropp 2014); about 0.386 at
delta = 0.5. A delta outside [0, 1] raises ValueError.)doc");

  // seed has no default although it follows kw_only, so every caller must name one.
  m.def("make_problem", &makeProblem, py::arg("n_atoms"), py::arg("n_measurements"), py::arg("n_nonzero_coefs"),
        py::arg("n_vectors"), py::kw_only(), py::arg("seed"), py::arg("dictionary") = "gaussian",
        py::arg("unit_norm") = false, py::arg("coefficients") = "gaussian", py::arg("snr_db") = py::none(),
        R"doc(A random problem, as zentrik-gen draws it with the same options.

Returns (X, Y, coef_true): X (n_measurements, n_atoms), Y
(n_measurements, n_vectors), coef_true (n_atoms, n_vectors), float32, always
2-D. X.T.tobytes(), Y.T.tobytes() and coef_true.T.tobytes() are the bytes of
zentrik-gen's dict.bin, meas.bin and target.bin.
dictionary: "gaussian" N(0, 1/M) or "bernoulli" +-1/sqrt(M).
coefficients: "gaussian", "uniform" [-1, 1) or "binary" +-1.
unit_norm: scale every atom to norm 1. snr_db: add white Gaussian noise.)doc");

  // n_nonzero_coefs may be None here, unlike in recover() and omp(), and then every entry of coef
  // is judged.
  m.def("evaluate", &evaluate, py::arg("coef"), py::arg("coef_true"), py::kw_only(), py::arg("criterion") = "exact",
        py::arg("n_nonzero_coefs") = py::none(),
        R"doc(Score reconstructions against known sparse vectors.

Returns (nmse, success) per target: ||coef_true - coef||^2 / ||coef_true||^2
(float32) and whether coef recovers coef_true under `criterion`:
  "exact" (default, the console's report): support and signs at fixed
    thresholds (every entry of coef_true above 2e-6 is at least 2e-6 in coef,
    every one below -2e-6 at most -2e-6, every one under 1e-6 in magnitude at
    most 2e-6 in magnitude). Meaningless for data far from unit scale.
  "support": scale-free; the len(S) largest magnitudes of coef lie on the
    support S of coef_true (every |coef| on S above every one off S, a tie
    fails) with its signs; an all-zero coef_true needs an all-zero coef.
  a float T: scale-free; ||coef - coef_true|| / ||coef_true|| <= T (1e-4 is
    common); an all-zero coef_true needs an all-zero coef.
A NaN or an infinity in either array is never a success. Arrays for 2-D
input, scalars for 1-D input. n_nonzero_coefs=K with the "exact" criterion
judges exactness on the K largest entries of coef in magnitude only (ties to
the lower index; coef is not changed): how basis pursuit, whose minimiser
carries entries at the LP's tolerance off the support, is scored in
zentrik-sweep.)doc");
}
