// The run loop: every measurement vector searched by the library's batch
// call, then written and evaluated here in vector order.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "app/interrupt_signals.h"
#include "app/progress_line.h"
#include "app/zentrik_builder.h"
#include "io/matrix_files.h"
#include "io/shown_text.h"
#include "zentrik/evaluation.h"

namespace zentrik {

// Starts with a line end because the "Running Zentrik" line on the console is still unfinished. In
// the result file the closing "Search terminated..." is left without a line end; when stream() is
// null only the console gets the message.
void ZentrikBuilder::reportRunFailure(const std::string& line) {
  std::cerr << std::endl << line << std::endl;
  if (std::ostream* out = resultFile.stream()) *out << line << "\r" << std::endl << "Search terminated...";
  resultFile.check();
}

// Takes the next dictionary from the open file. The reads are sequential, so calls must come in
// vector order: `i` picks no position, it only names the vector in messages and keys its note. On
// failure the reason is left in dictionaryReadError for RunReconstruction to print, and
// `destination` is not touched.
bool ZentrikBuilder::readNextDictionary(int i, Dictionary& destination) {
  FloatMatrix atoms;
  try {
    // A new matrix for each call, because its contents are moved into the dictionary at the end.
    atoms = FloatMatrix(N, M);
  } catch (const AllocationFailure& failure) {
    dictionaryReadError = "Cannot allocate the dictionary of vector " + std::to_string(i) + ": " +
                          std::to_string(failure.bytes) + " bytes needed";
    return false;
  }
  if (npyDictionaryFile) {
    if (!npyDictionary.readNext(atoms)) {
      dictionaryReadError = npyDictionary.error() + " (dictionary for vector " + std::to_string(i) + ")";
      return false;
    }
    destination = Dictionary::fromAtoms(std::move(atoms));
    return true;
  }
  const MatrixReadStatus status = binaryDictionary ? readFromBinaryStream(dictionaryStream, atoms, N, M)
                                                   : readFromTextStream(&dictionaryStream, &atoms, N, M);
  if (!status.complete()) {
    dictionaryReadError =
        "Error reading " + dictionaryFileName + " for vector " + std::to_string(i) + ": " + status.describe();
    return false;
  }
  destination = Dictionary::fromAtoms(std::move(atoms));
  // Said when vector i is committed: with worker threads the dictionaries
  // are read ahead, and the lines must come in the same order as serially.
  if (destination.nonFiniteCount() > 0)
    dictionaryNotes[i] =
        describeNonFinite(shownToken(dictionaryFileName) + " for vector " + std::to_string(i), destination);
  return true;
}

// Gives, for example, "d.bin for vector 3: 2 non-finite values, the first in atom 17 at entry 4;
// atoms holding one score 0".
std::string describeNonFinite(const std::string& source, const Dictionary& dictionary) {
  return describeNonFiniteValues(source, dictionary.nonFiniteCount(), "atom", dictionary.firstNonFiniteAtom(),
                                 dictionary.firstNonFiniteEntry(), "atoms holding one score 0");
}

std::string describeNonFiniteValues(const std::string& source, std::int64_t count, const char* unit,
                                    std::int64_t first, std::int64_t entry, const std::string& consequence) {
  return source + ": " + std::to_string(count) + (count == 1 ? " non-finite value" : " non-finite values") +
         ", the first in " + unit + " " + std::to_string(first) + " at entry " + std::to_string(entry) + "; " +
         consequence;
}

// Runs once per vector, in vector order, as the batch's commit step; returning false stops the
// run. The order inside matters: the reconstruction is written before the stats row, so a killed
// run leaves at most one vector without its row, which is the one surplus prepareResume accepts.
bool ZentrikBuilder::commitVector(const CommittedVector& vector) {
  const int i = vector.index;
  const auto note = dictionaryNotes.find(i);
  if (note != dictionaryNotes.end()) {
    std::cerr << std::endl << note->second << std::endl;
    resultFile.writeLine(note->second);
    dictionaryNotes.erase(note);
  }
  if (vector.outcome.stop == StopReason::NotStarted) {
    reportRunFailure("Initialization of BaseAStar failed in ZentrikBuilder for vector " + std::to_string(i));
    return false;
  }
  // Added before the searchable test, so the total also holds the seconds of vectors that are left
  // out of the averages.
  totalTime += vector.outcome.seconds;
  const bool searched = vector.outcome.unsearchable == Unsearchable::No;
  if (!searched) {
    // The zero vector is still written below, so the file keeps one record
    // per measurement; the report leaves the vector out.
    ++unsearchableCount;
    const std::string line =
        "Vector " + std::to_string(i) + " could not be searched: " + unsearchableName(vector.outcome.unsearchable);
    std::cerr << std::endl << line << std::endl;
    resultFile.writeLine(line);
  }
  if (reconstructionFile.is_open()) {
    // Without this reset, an error left by some earlier call could be printed as the cause of a
    // failed write here.
    errno = 0;
    const bool written = npyOutput      ? npyWriter.write(reconstructionFile, vector.x)
                         : binaryOutput ? writeToBinaryStream(vector.x, N, &reconstructionFile)
                                        : writeToTextStream(vector.x, N, &reconstructionFile);
    if (!binaryOutput) reconstructionFile << "\r" << std::endl;
    reconstructionFile.flush();  // so a failed write is caught at the vector it belongs to
    if (!written || !reconstructionFile.good()) {
      const int error = errno;
      reconstructionWriteFailed = true;
      const std::string line = "Error writing " + reconstructionFileName + " at vector " + std::to_string(i) + ": " +
                               (error != 0 ? std::strerror(error) : "write failed");
      std::cerr << std::endl << line << std::endl;
      resultFile.writeLine(line);
      cutBackReconstructions();
      return false;
    }
    noteWholeVector();
  }
  // Must come before writeStatsRow, which takes this vector's NMSE from the nmse array.
  if (evaluate && searched) EvaluateVector(i, vector.x, vector.outcome);
  ++committedCount;
  if (searched) {
    committedIterations += vector.outcome.iterations;
    // Guards the division. A searched vector with a zero measurement adds nothing to the sum but
    // still counts in the average: one vector at 0.1 and one with a zero measurement average 0.05.
    if (vector.outcome.measurementNorm > 0.0f)
      relativeResidualSum += static_cast<double>(vector.outcome.residualNorm) / vector.outcome.measurementNorm;
  }
  if (statsFile.is_open()) writeStatsRow(vector);
  return true;
}

// Builds one batch request from the builder's state, lets the batch call back for dictionaries and
// commits, then turns the way it ended into messages and a result. True means every remaining
// vector was committed, even if some could not be searched. The clock starts before the
// dictionaries of a resumed run are skipped, so the wall time includes that.
bool ZentrikBuilder::RunReconstruction() {
  std::cout << "Running Zentrik";
  const auto wallStart = std::chrono::steady_clock::now();
  ProgressLine progress(vectorCount);
  if (vectorCount > 0) std::cout << ".";
  BatchRequest request;
  request.settings = settings;
  request.options.threads = workerCount;
  request.options.notes = &std::cerr;
  request.options.memoryLimit = batchMemoryLimit;
  const InterruptSignals signals;
  request.options.interrupted = [] { return InterruptSignals::caught() != 0; };
  // The batch counts its vectors from 0, so the callback adds firstVector: in a run resumed at 40,
  // batch vector 0 reads the dictionary of vector 40.
  request.dictionaries =
      multiDictionary ? DictionarySource::eachVector(M, N, [this](std::int32_t i, Dictionary& out) {
        return readNextDictionary(i + firstVector, out);
      })
                      : DictionarySource::single(dictionary);
  // A resumed run starts after the vectors already done; the vectors keep
  // their own numbers everywhere.
  const std::int32_t first = firstVector;
  // The dictionary file is read only forwards, so those of the finished vectors are read and
  // dropped to reach the first one still needed. A file that ends within them fails the run here,
  // before any search.
  if (multiDictionary) {
    Dictionary skipped;
    for (std::int32_t i = 0; i < first; ++i) {
      if (!readNextDictionary(i, skipped)) {
        progress.clear();
        reportRunFailure(dictionaryReadError);
        return false;
      }
    }
    dictionaryNotes.clear();  // said by the run that searched those vectors
  }
  // Points the view at the first vector still to search, one stride per vector: with first = 40
  // and a stride of 128 it begins 5120 floats in.
  request.Y = VectorsView{measurementVectors.data() + static_cast<std::ptrdiff_t>(first) *
                                                         static_cast<std::ptrdiff_t>(measurementVectors.stride()),
                         static_cast<std::ptrdiff_t>(measurementVectors.stride()), 1};
  request.count = vectorCount - first;
  // Puts the vector's own number back before committing, so files, messages and progress agree
  // with an uninterrupted run. Dots follow that number too: of 60 vectors, 20 and 40 each print
  // one, and the last prints none.
  request.onCommitted = [&](const CommittedVector& batchVector) {
    const CommittedVector vector{batchVector.index + first, batchVector.x, batchVector.outcome};
    if (!commitVector(vector)) return false;
    const int next = vector.index + 1;
    if (next < vectorCount && next % 20 == 0) std::cout << ".";
    progress.update(next);
    return true;
  };
  BatchResult result;
  try {
    // Either path gets the same request, so the callbacks above behave alike whichever one runs
    // it.
    result = batchRunner != nullptr ? batchRunner->run(request) : recoverBatch(request);
  } catch (const VectorSearchError& error) {
    progress.clear();
    reportRunFailure(error.outOfMemory() ? std::string(error.what()) + ": lower P, K or -j" : error.what());
    return false;
  }
  progress.clear();
  if (result.end == BatchEnd::Interrupted) {
    interruptSignal = InterruptSignals::caught();
    // result.committed counts this batch only. With first = 40 and 5 committed, done is 45 and the
    // message says "after vector 44"; with nothing done at all it says "before vector 0".
    const std::int32_t done = first + result.committed;
    const std::string line = std::string("Search interrupted by signal ") + signalName(interruptSignal) +
                             (done > 0 ? " after vector " + std::to_string(done - 1) : std::string(" before vector 0"));
    std::cerr << std::endl << line << std::endl;
    resultFile.writeLine(line);
    return false;
  }
  // The source ends early when readNextDictionary returns false, so its reason is waiting in
  // dictionaryReadError. A commit that returned false has already printed its own cause, hence the
  // silent return that follows.
  if (result.end == BatchEnd::SourceEnded) reportRunFailure(dictionaryReadError);
  if (result.end != BatchEnd::Complete) return false;
  const double wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  std::cout << std::endl << std::endl
            << "Reconstruction finished, reconstructed vectors written in " << reconstructionFileName << std::endl
            << std::endl;
  // A run with vectors that could not be searched fails: its record says how
  // many, in place of the line of a successful run.
  if (std::ostream* out = resultFile.stream()) {
    if (unsearchableCount == 0)
      *out << "Reconstruction successful, reconstructed vectors written in " << reconstructionFileName << "\r"
           << std::endl;
    else
      *out << "Reconstruction finished, " << unsearchableCount << " of " << vectorCount
           << (vectorCount == 1 ? " vector" : " vectors") << " could not be searched, reconstructed vectors written in "
           << reconstructionFileName << "\r" << std::endl;
  }
  resultFile.check();
  if (statsFile.is_open() && !evaluate) printRunSummary(wallSeconds);
  return true;
}

// An empty name means no stats were asked for and counts as success. The lock is requested before
// the open because opening for a fresh run truncates the file.
bool ZentrikBuilder::openStatsFile() {
  if (statsFileName.empty()) return true;
  if (!lockOutput(statsFileName)) return false;
  // A resumed run appends after the rows that were kept, so it must not write the two header lines
  // again.
  statsFile.open(statsFileName, std::ios::out | std::ios::binary | (resuming ? std::ios::app : std::ios::trunc));
  if (!statsFile.is_open()) {
    const std::string line = "Failed to open " + statsFileName;
    std::cerr << line << ", terminating..." << std::endl;
    resultFile.writeLine(line);
    return false;
  }
  // The configuration line lets --resume tell this run's files from another's.
  if (!resuming) statsFile << "# config " << fingerprint << "\n" << statsHeader() << "\n" << std::flush;
  // Measured after the header has been flushed, so the size includes it.
  statsWholeBytes = regularFileSize(statsFileName);
  return true;
}

// Eleven columns, or thirteen when evaluating. writeStatsRow writes its fields by position, so a
// change of order here needs the same change there.
std::string ZentrikBuilder::statsHeader() const {
  return std::string("vector,iterations,added,replaced,equivalent,ignored,seconds,residual_norm,relative_residual,"
                     "nonzeros,stop_reason") +
         (evaluate ? ",nmse,exact" : "");
}

// Writes and flushes one row per vector. A failure is reported once and does not stop the run,
// unlike a failed reconstruction write, because commitVector returns true regardless.
void ZentrikBuilder::writeStatsRow(const CommittedVector& vector) {
  const VectorOutcome& o = vector.outcome;
  // A zero measurement gives 0 in place of a division by zero; otherwise a residual of 0.5 against
  // a norm of 2 gives 0.25.
  const float relative = o.measurementNorm > 0.0f ? o.residualNorm / o.measurementNorm : 0.0f;
  char buffer[256];
  // Nine significant digits are enough for a float to read back unchanged, which resuming relies
  // on when it compares and totals the rows.
  std::snprintf(buffer, sizeof buffer, "%d,%d,%d,%d,%d,%d,%.9g,%.9g,%.9g,%d,%s", vector.index, o.iterations, o.added,
                o.replaced, o.equivalent, o.ignored, o.seconds, static_cast<double>(o.residualNorm),
                static_cast<double>(relative), o.nonzeros, stopReasonName(o.stop));
  statsFile << buffer;
  if (evaluate) {
    std::snprintf(buffer, sizeof buffer, ",%.9g,", static_cast<double>(nmse[static_cast<std::size_t>(vector.index)]));
    statsFile << buffer;
    // With the exact test off the field stays empty, but the comma before it is already written,
    // so the field count does not change.
    if (exactEvaluation) statsFile << (isExactReconstruction(N, targetVectors[vector.index], vector.x) ? 1 : 0);
  }
  statsFile << "\n";
  statsFile.flush();
  if (statsFile.good()) {
    noteWholeRow();
  } else if (!statsWriteFailed) {
    statsWriteFailed = true;
    const std::string line = "Error writing " + statsFileName + " at vector " + std::to_string(vector.index);
    std::cerr << std::endl << line << std::endl;
    resultFile.writeLine(line);
    cutBackStats();  // the rows written stay whole; later ones are not written
  }
}

// Prints the same summary to both outputs; `end` is "\r" for the result file, giving CR LF lines
// there. With 10 vectors committed and 2 of them unsearchable, the averages divide by 8, and they
// are left out when none was searched. Total Search Time adds up the vectors' own seconds, so with
// several workers it can exceed Wall Time.
void ZentrikBuilder::printRunSummary(double wallSeconds) {
  const int n = committedCount;
  const int searched = committedCount - unsearchableCount;  // the averages leave the others out
  auto summary = [&](std::ostream& out, const char* end) {
    out << "RUN SUMMARY:" << end << std::endl;
    out << "   No. Vectors: " << n << end << std::endl;
    if (unsearchableCount > 0)
      out << "   No. Vectors That Could Not Be Searched: " << unsearchableCount << end << std::endl;
    if (searched > 0) {
      out << "   Average Iterations: " << static_cast<double>(committedIterations) / searched << end << std::endl;
      out << "   Average Relative Residual: " << relativeResidualSum / searched << end << std::endl;
    }
    out << "   Total Search Time: " << totalTime << " sec." << end << std::endl;
    out << "   Wall Time: " << wallSeconds << " sec." << end << std::endl;
  };
  summary(std::cout, "");
  std::cout << std::endl;
  if (std::ostream* out = resultFile.stream()) summary(*out, "\r");
  resultFile.check();
}

}  // namespace zentrik
