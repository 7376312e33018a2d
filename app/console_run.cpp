// The run loop: every measurement vector searched by the library's batch
// call, then written and evaluated here in vector order.
#include "app/console_run.h"

#include <chrono>
#include <cstdio>
#include <iostream>

#include "app/interrupt_signals.h"
#include "app/progress_line.h"
#include "io/shown_text.h"
#include "zentrik/evaluation.h"

namespace zentrik {

ConsoleRun::ConsoleRun() = default;

// Closes the outputs of a run that ended early too. The result is dropped here, so a caller that
// needs to know whether everything was written has to call closeOutputs itself.
ConsoleRun::~ConsoleRun() { closeOutputs(); }

// `i` is the vector's number in the whole run, not in the batch. On failure the reason is left in
// dictionaryReadError_, which run() reports once the batch has ended.
bool ConsoleRun::readDictionary(std::int32_t i, Dictionary& destination) {
  FloatMatrix atoms;
  try {
    atoms = FloatMatrix(config_.N, config_.M);
  } catch (const AllocationFailure& failure) {
    dictionaryReadError_ = "Cannot allocate the dictionary of vector " + std::to_string(i) + ": " +
                           std::to_string(failure.bytes) + " bytes needed";
    return false;
  }
  if (!dictionaries_->readNext(i, atoms)) {
    dictionaryReadError_ = dictionaries_->error();
    return false;
  }
  // The matrix is moved to avoid copying a whole dictionary, so `atoms` must not be used after
  // this line; the non-finite values are asked of `destination`.
  destination = Dictionary::fromAtoms(std::move(atoms));
  // Said when vector i is committed: with worker threads the dictionaries
  // are read ahead, and the lines must come in the same order as serially.
  // The dictionaries of a .npy file get no such line.
  if (fileFormOf(config_.dictionaryFileName) != FileForm::Npy && destination.nonFiniteCount() > 0)
    dictionaryNotes_[i] =
        describeNonFinite(shownToken(config_.dictionaryFileName) + " for vector " + std::to_string(i), destination);
  return true;
}

std::string describeNonFinite(const std::string& source, const Dictionary& dictionary) {
  return describeNonFiniteValues(source, dictionary.nonFiniteCount(), "atom", dictionary.firstNonFiniteAtom(),
                                 dictionary.firstNonFiniteEntry(), "atoms holding one score 0");
}

std::string describeNonFiniteValues(const std::string& source, std::int64_t count, const char* unit, std::int64_t first,
                                    std::int64_t entry, const std::string& consequence) {
  // Only the count decides between singular and plural: 1 gives "1 non-finite value", while 0 or 3
  // gives "non-finite values".
  return source + ": " + std::to_string(count) + (count == 1 ? " non-finite value" : " non-finite values") +
         ", the first in " + unit + " " + std::to_string(first) + " at entry " + std::to_string(entry) + "; " +
         consequence;
}

// Takes one finished vector through its fixed steps: pending note, failure checks, write,
// evaluation, report, stats row. False stops the run, and the steps after the failing one are
// skipped for this vector.
bool ConsoleRun::commitVector(const CommittedVector& vector) {
  const int i = vector.index;
  const auto note = dictionaryNotes_.find(i);
  if (note != dictionaryNotes_.end()) {
    report_.failure(note->second);
    dictionaryNotes_.erase(note);
  }
  // Tested before anything is counted or written, so a search that never started leaves no record
  // behind.
  if (vector.outcome.stop == StopReason::NotStarted) {
    report_.runFailure("Initialization of BaseAStar failed in ZentrikBuilder for vector " + std::to_string(i));
    return false;
  }
  report_.addSearchTime(vector.outcome.seconds);
  const bool searched = vector.outcome.unsearchable == Unsearchable::No;
  if (searched) {
    ++searchedVectors_;
    // Both counters cover searched vectors only, so the share given in the stalled-search note is
    // not diluted by vectors that had nothing to search.
    if (searchStalled(vector.outcome, config_.settings.epsilon)) ++stalledVectors_;
  }
  if (!searched) {
    // The zero vector is still written below, so the file keeps one record
    // per measurement; the report leaves the vector out.
    report_.noteUnsearchable();
    report_.failure("Vector " + std::to_string(i) +
                    " could not be searched: " + unsearchableName(vector.outcome.unsearchable));
  }
  // Writing comes before evaluation and the stats row, so a vector whose write failed gets neither
  // a score nor a row.
  if (!sink_->write(i, vector.x, [this](const std::string& line) { report_.failure(line); })) return false;
  // Must run before writeStatsRow, which reads this vector's NMSE back from the report.
  if (config_.evaluate && searched) report_.evaluate(i, targets_[i], vector.x, vector.outcome);
  report_.commit(vector.outcome, searched);
  if (stats_.isOpen()) writeStatsRow(vector);
  return true;
}

void ConsoleRun::writeStatsRow(const CommittedVector& vector) {
  std::string row = statsRow(vector.index, vector.outcome);
  if (config_.evaluate) {
    char buffer[64];
    // Nine significant digits are enough to restore a float exactly. The trailing comma opens the
    // next field, which stays empty when the report makes no exact evaluation, so the columns keep
    // their places.
    std::snprintf(buffer, sizeof buffer, ",%.9g,", static_cast<double>(report_.nmse(vector.index)));
    row += buffer;
    if (report_.exactEvaluation())
      row += isExactReconstruction(config_.N, targets_[vector.index], vector.x) ? "1" : "0";
    // The scale-free criteria, whatever the targets' sparsity.
    if (statsScaleFreeColumns_) {
      std::snprintf(buffer, sizeof buffer, ",%d,%.9g",
                    isSupportRecovered(config_.N, targets_[vector.index], vector.x) ? 1 : 0,
                    static_cast<double>(relativeError(config_.N, targets_[vector.index], vector.x)));
      row += buffer;
    }
  }
  stats_.writeRow(vector.index, row, [this](const std::string& line) { report_.failure(line); });
}

// Sets up the batch request, lets the batch call back into readDictionary and commitVector, then
// turns the way it ended into messages and a result. True means the batch completed, even if some
// vectors could not be searched; allVectorsSearched tells the two apart.
bool ConsoleRun::run() {
  const std::int32_t vectorCount = config_.vectorCount;
  std::cout << "Running Zentrik";
  const auto wallStart = std::chrono::steady_clock::now();
  ProgressLine progress(vectorCount);
  // One dot at the start and one at each multiple of 20 below the count: 45 vectors give three
  // dots, at 0, 20 and 40.
  if (vectorCount > 0) std::cout << ".";
  BatchRequest request;
  request.settings = config_.settings;
  request.options.threads = workerCount_;
  request.options.notes = &std::cerr;
  request.options.memoryLimit = batchMemoryLimit_;
  const InterruptSignals signals;
  request.options.interrupted = [] { return InterruptSignals::caught() != 0; };
  // A resumed run starts after the vectors already done; the vectors keep
  // their own numbers everywhere.
  const std::int32_t first = firstVector_;
  request.dictionaries = config_.multiDictionary
                             ? DictionarySource::eachVector(config_.M, config_.N,
                                                            [this, first](std::int32_t i, Dictionary& out) {
                                                              // The batch counts from 0, so the offset restores
                                                              // the run's own number: with first = 10, batch index
                                                              // 3 is vector 13.
                                                              return readDictionary(i + first, out);
                                                            })
                             : DictionarySource::single(dictionary_);
  if (config_.multiDictionary) {
    Dictionary skipped;
    // The dictionaries are read one after the other, so those of the vectors already done have to
    // be read and dropped to reach the first one needed.
    for (std::int32_t i = 0; i < first; ++i) {
      if (!readDictionary(i, skipped)) {
        progress.clear();
        report_.runFailure(dictionaryReadError_);
        return false;
      }
    }
    dictionaryNotes_.clear();  // said by the run that searched those vectors
  }
  // Starts the view at the first vector still to do. The factors are widened before multiplying,
  // since a product such as 100000 * 30000 does not fit in 32 bits.
  request.Y = VectorsView{
      measurements_.data() + static_cast<std::ptrdiff_t>(first) * static_cast<std::ptrdiff_t>(measurements_.stride()),
      static_cast<std::ptrdiff_t>(measurements_.stride()), 1};
  request.count = vectorCount - first;
  request.onCommitted = [&](const CommittedVector& batchVector) {
    const CommittedVector vector{batchVector.index + first, batchVector.x, batchVector.outcome};
    // commitVector's refusal is passed on to the batch so that it ends early.
    if (!commitVector(vector)) return false;
    const int next = vector.index + 1;
    if (next < vectorCount && next % 20 == 0) std::cout << ".";
    progress.update(next);
    return true;
  };
  BatchResult result;
  try {
    result = batchRunner_ != nullptr ? batchRunner_->run(request) : recoverBatch(request);
  } catch (const VectorSearchError& error) {
    progress.clear();
    // Only running out of memory gets the hint, as smaller P, K or fewer threads would not help
    // with other errors.
    report_.runFailure(error.outOfMemory() ? std::string(error.what()) + ": lower P, K or -j" : error.what());
    return false;
  }
  progress.clear();
  if (result.end == BatchEnd::Interrupted) {
    interruptSignal_ = InterruptSignals::caught();
    // Counts the vectors of the interrupted run as well: first = 10 with 5 committed gives 15,
    // reported as "after vector 14". Only a total of 0 gives "before vector 0".
    const std::int32_t done = first + result.committed;
    report_.failure(std::string("Search interrupted by signal ") + signalName(interruptSignal_) +
                    (done > 0 ? " after vector " + std::to_string(done - 1) : std::string(" before vector 0")));
    return false;
  }
  // Here the reason is still waiting in dictionaryReadError_, so it is reported before the general
  // exit below.
  if (result.end == BatchEnd::SourceEnded) report_.runFailure(dictionaryReadError_);
  if (result.end != BatchEnd::Complete) return false;
  const double wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  const std::string& fileName = sink_->fileName();
  std::cout << std::endl
            << std::endl
            << "Reconstruction finished, reconstructed vectors written in " << fileName << std::endl
            << std::endl;
  // A run with vectors that could not be searched fails: its record says how
  // many, in place of the line of a successful run.
  ResultFile& resultFile = report_.resultFile();
  const std::int32_t unsearchable = report_.unsearchableCount();
  // The stream can be null, in which case the record is skipped and the run goes on.
  if (std::ostream* out = resultFile.stream()) {
    if (unsearchable == 0)
      *out << "Reconstruction successful, reconstructed vectors written in " << fileName << "\r" << std::endl;
    else
      *out << "Reconstruction finished, " << unsearchable << " of " << vectorCount
           << (vectorCount == 1 ? " vector" : " vectors") << " could not be searched, reconstructed vectors written in "
           << fileName << "\r" << std::endl;
  }
  const std::string stalled = stalledSearchNote(stalledVectors_, searchedVectors_, config_.settings.epsilon);
  if (!stalled.empty()) {
    std::cerr << stalled << std::endl;
    resultFile.writeLine(stalled);
  }
  resultFile.check();
  // A run that evaluates gets its summary from printResults instead.
  if (stats_.isOpen() && !config_.evaluate) report_.printRunSummary(wallSeconds);
  return true;
}

void ConsoleRun::printResults() {
  if (config_.evaluate) report_.printResults(config_.vectorCount);
}

// The sink and the stats file are closed first because their messages still go into the result
// file through `say`. The two closes are separate statements so that a failure of the first does
// not skip the second. A sink that was never opened counts as written.
bool ConsoleRun::closeOutputs() {
  auto say = [this](const std::string& line) {
    std::cerr << line << std::endl;
    report_.resultFile().writeLine(line);
  };
  const bool vectorsWritten = sink_ == nullptr || sink_->close(say);
  const bool rowsWritten = stats_.close(say);
  report_.resultFile().close();
  // The result file is asked for failures only after its close, so that an error while closing
  // counts too.
  return vectorsWritten && rowsWritten && !report_.resultFile().failed();
}

}  // namespace zentrik
