/*
 * Turns run settings and per-vector results into flat bytes and back through Writer and Reader.
 * Nothing in the stream names a field, so each unpack function must read the same types in the
 * same order as its pack counterpart; a change to one needs the same change in the other. Values
 * are copied in the machine's own representation, so both ends must agree on byte order. Reader
 * failures stick, which lets the unpack functions read several fields unchecked and test once
 * afterwards.
 */
#include "mpi/wire.h"

namespace zentrik {
namespace wire {

void packSettings(Writer& out, const RunSettings& s) {
  const SearchSettings& q = s.search;
  for (std::int32_t v :
       {q.K, q.I, q.B, q.P, q.initialPathLength, static_cast<std::int32_t>(q.mode), s.N, s.M, s.perVectorDictionary})
    out.i32(v);
  out.f32(q.epsilon);
  out.f32(q.alpha);
  out.f32(q.beta);
  out.i32(static_cast<std::int32_t>(q.engine));
  out.i32(static_cast<std::int32_t>(q.algorithm));
  out.i32(q.maxIterations);
}

bool unpackSettings(Reader& in, RunSettings& s) {
  SearchSettings& q = s.search;
  // Enums travel as 32-bit integers, so each is read into a local and then cast.
  std::int32_t mode = 0;
  for (std::int32_t* v : {&q.K, &q.I, &q.B, &q.P, &q.initialPathLength, &mode, &s.N, &s.M, &s.perVectorDictionary})
    in.i32(*v);
  q.mode = static_cast<CostMode>(mode);
  in.f32(q.epsilon);
  in.f32(q.alpha);
  in.f32(q.beta);
  std::int32_t engine = 0;
  in.i32(engine);
  q.engine = static_cast<Engine>(engine);
  std::int32_t algorithm = 0;
  in.i32(algorithm);
  q.algorithm = static_cast<Algorithm>(algorithm);
  in.i32(q.maxIterations);
  // Leftover bytes count as failure too; on false, s may already be partly overwritten.
  return in.atEnd();
}

namespace {
bool isPositiveZero(float v) {
  // Compares bits because -0 == 0 is true for floats, which would drop the sign of -0.
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits == 0;
}
}  // namespace

void packResult(Writer& out, std::int32_t vector, const VectorResult& r) {
  out.i32(vector);
  const VectorOutcome& o = r.outcome;
  for (std::int32_t v : {o.iterations, o.added, o.replaced, o.equivalent, o.ignored, o.nonzeros,
                         static_cast<std::int32_t>(o.stop), static_cast<std::int32_t>(o.unsearchable), o.solverStatus})
    out.i32(v);
  out.f64(o.seconds);
  out.f32(o.residualNorm);
  out.f32(o.measurementNorm);
  // The count goes first so the reader knows how many pairs follow; both loops must use the same
  // test. For x = {0, 2.5, -0} this writes 2, then (1, 2.5) and (2, -0).
  std::int32_t entries = 0;
  for (float v : r.x) entries += isPositiveZero(v) ? 0 : 1;
  out.i32(entries);
  for (std::size_t k = 0; k < r.x.size(); ++k) {
    if (isPositiveZero(r.x[k])) continue;
    out.i32(static_cast<std::int32_t>(k));
    out.f32(r.x[k]);
  }
  out.i32(r.failed ? 1 : 0);
  if (r.failed) {
    out.i32(r.outOfMemory ? 1 : 0);
    out.bytes(&r.bytes, sizeof r.bytes);
    out.i32(static_cast<std::int32_t>(r.detail.size()));
    out.bytes(r.detail.data(), r.detail.size());
  }
}

namespace {
bool readText(Reader& in, std::string& text) {
  std::int32_t length = 0;
  if (!in.i32(length) || length < 0) return false;
  text.assign(static_cast<std::size_t>(length), '\0');
  return length == 0 || in.bytes(&text[0], static_cast<std::size_t>(length));
}
}  // namespace

bool unpackResult(Reader& in, std::int32_t N, std::int32_t& vector, VectorResult& r) {
  VectorOutcome& o = r.outcome;
  std::int32_t stop = 0, unsearchable = 0;
  in.i32(vector);
  for (std::int32_t* v : {&o.iterations, &o.added, &o.replaced, &o.equivalent, &o.ignored, &o.nonzeros, &stop,
                          &unsearchable, &o.solverStatus})
    in.i32(*v);
  o.stop = static_cast<StopReason>(stop);
  o.unsearchable = static_cast<Unsearchable>(unsearchable);
  in.f64(o.seconds);
  in.f32(o.residualNorm);
  in.f32(o.measurementNorm);
  std::int32_t entries = 0;
  // A short read in any field above also surfaces here.
  if (!in.i32(entries) || entries < 0 || entries > N || stop < 0 ||
      stop > static_cast<std::int32_t>(StopReason::SolverFailed) || unsearchable < 0 || unsearchable > 4)
    return false;
  // Entries left out of the message become +0, whatever x held before.
  r.x.assign(static_cast<std::size_t>(N), 0.0f);
  for (std::int32_t e = 0; e < entries; ++e) {
    std::int32_t k = 0;
    float v = 0.0f;
    if (!in.i32(k) || !in.f32(v) || k < 0 || k >= N) return false;
    r.x[static_cast<std::size_t>(k)] = v;
  }
  std::int32_t failed = 0;
  if (!in.i32(failed)) return false;
  r.failed = failed != 0;
  // Resets these for a reused r, since a successful search sends none of them.
  r.outOfMemory = false;
  r.bytes = -1;
  r.detail.clear();
  if (r.failed) {
    std::int32_t outOfMemory = 0;
    if (!in.i32(outOfMemory) || !in.bytes(&r.bytes, sizeof r.bytes) || !readText(in, r.detail)) return false;
    r.outOfMemory = outOfMemory != 0;
  }
  // Unlike the settings, bytes may remain, so another result can follow in the same buffer.
  return in.ok();
}

}  // namespace wire
}  // namespace zentrik
