#include "mpi/wire.h"

namespace zentrik {
namespace wire {

void packSettings(Writer& out, const RunSettings& s) {
  for (std::int32_t v : {s.K, s.N, s.M, s.initialPathLength, s.initialBranches, s.branchesPerExtension, s.maxPaths,
                         s.mode, s.multiDictionary})
    out.i32(v);
  out.f32(s.epsilon);
  out.f32(s.alpha);
  out.f32(s.beta);
}

bool unpackSettings(Reader& in, RunSettings& s) {
  for (std::int32_t* v : {&s.K, &s.N, &s.M, &s.initialPathLength, &s.initialBranches, &s.branchesPerExtension,
                          &s.maxPaths, &s.mode, &s.multiDictionary})
    in.i32(*v);
  in.f32(s.epsilon);
  in.f32(s.alpha);
  in.f32(s.beta);
  return in.atEnd();
}

void packResult(Writer& out, std::int32_t vector, const SearchSlot& slot) {
  out.i32(vector);
  out.i32(slot.initialized ? 1 : 0);
  const SearchStatistics& st = slot.statistics;
  for (std::int32_t v : {st.iterations, st.equivalent, st.added, st.ignored, st.replaced}) out.i32(v);
  out.f64(slot.seconds);
  std::int32_t nonZero = 0;
  for (float v : slot.reconstruction) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    if (bits != 0) ++nonZero;
  }
  out.i32(nonZero);
  for (std::size_t k = 0; k < slot.reconstruction.size(); ++k) {
    std::uint32_t bits;
    std::memcpy(&bits, &slot.reconstruction[k], sizeof bits);
    if (bits == 0) continue;
    out.i32(static_cast<std::int32_t>(k));
    out.f32(slot.reconstruction[k]);
  }
  out.i32(static_cast<std::int32_t>(slot.messages.size()));
  out.bytes(slot.messages.data(), slot.messages.size());
}

bool unpackResult(Reader& in, std::int32_t N, std::int32_t& vector, SearchSlot& slot) {
  std::int32_t initialized = 0;
  in.i32(vector);
  in.i32(initialized);
  slot.initialized = initialized != 0;
  SearchStatistics& st = slot.statistics;
  for (std::int32_t* v : {&st.iterations, &st.equivalent, &st.added, &st.ignored, &st.replaced}) in.i32(*v);
  in.f64(slot.seconds);
  std::int32_t nonZero = 0;
  if (!in.i32(nonZero) || nonZero < 0 || nonZero > N) return false;
  slot.reconstruction.assign(static_cast<std::size_t>(N), 0.0f);
  for (std::int32_t e = 0; e < nonZero; ++e) {
    std::int32_t k = 0;
    float v = 0.0f;
    if (!in.i32(k) || !in.f32(v) || k < 0 || k >= N) return false;
    slot.reconstruction[static_cast<std::size_t>(k)] = v;
  }
  std::int32_t length = 0;
  if (!in.i32(length) || length < 0) return false;
  slot.messages.assign(static_cast<std::size_t>(length), '\0');
  return in.bytes(&slot.messages[0], static_cast<std::size_t>(length)) || length == 0;
}

}  // namespace wire
}  // namespace zentrik
