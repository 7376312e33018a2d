// The Gram-Schmidt step on AVX2, bit for bit the reference step.
//
// The k coordinates of the new atom are k independent dot products, each one
// float chain in index order. Eight of them run side by side, one lane per
// basis row: the basis rows, read through the path's row table (eight base
// pointers at a time), are transposed in registers, eight rows by four
// entries at a time, so the rows keep the one layout the store gives them.
// The element-wise steps (the k subtractions, the division by nu, the
// residual update) are plain vector arithmetic. What cannot be split -
// the chains of nu, mu and the residual norm - is fused into those element-wise
// loops: each chunk of eight products is added to its single accumulator lane
// by lane, in order, while the next chunk is being computed.
#include "numerics/path_node.h"

#include "numerics/invariant.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cassert>
#include <cmath>
#include <cstddef>
#include <limits>

#define ZENTRIK_AVX2 __attribute__((target("avx2")))

namespace zentrik {
namespace {

// Lanes 0..count-1 set: the tail of a row shorter than a whole vector.
ZENTRIK_AVX2 inline __m256i tailMask(int count) {
  const __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), index);
}

// s <- s + x_0, s + x_1, ... for the first `count` lanes of x, one rounded add
// each, exactly as a scalar loop adds them. s lives in lane 0 of an __m128.
ZENTRIK_AVX2 inline __m128 addLanesInOrder(__m128 s, __m256 x, int count) {
  const __m128 lo = _mm256_castps256_ps128(x);
  const __m128 hi = _mm256_extractf128_ps(x, 1);
  const __m128 lanes[8] = {lo, _mm_movehdup_ps(lo), _mm_unpackhi_ps(lo, lo), _mm_shuffle_ps(lo, lo, 3),
                           hi, _mm_movehdup_ps(hi), _mm_unpackhi_ps(hi, hi), _mm_shuffle_ps(hi, hi, 3)};
  for (int l = 0; l < count; ++l) s = _mm_add_ss(s, lanes[l]);
  return s;
}

ZENTRIK_AVX2 inline __m128 addAllLanesInOrder(__m128 s, __m256 x) {
  const __m128 lo = _mm256_castps256_ps128(x);
  const __m128 hi = _mm256_extractf128_ps(x, 1);
  s = _mm_add_ss(s, lo);
  s = _mm_add_ss(s, _mm_movehdup_ps(lo));
  s = _mm_add_ss(s, _mm_unpackhi_ps(lo, lo));
  s = _mm_add_ss(s, _mm_shuffle_ps(lo, lo, 3));
  s = _mm_add_ss(s, hi);
  s = _mm_add_ss(s, _mm_movehdup_ps(hi));
  s = _mm_add_ss(s, _mm_unpackhi_ps(hi, hi));
  s = _mm_add_ss(s, _mm_shuffle_ps(hi, hi, 3));
  return s;
}

// Four consecutive entries, from `at` on, of rows p, p+4 (halves of one
// vector), transposed with the other three pairs: out[m] holds entry at+m of
// rows 0..7 in lanes 0..7.
ZENTRIK_AVX2 inline void transposeQuarter(const float* const* rows, std::size_t at, __m256 out[4]) {
  __m256 a[4];
  for (int p = 0; p < 4; ++p)
    a[p] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(rows[p] + at)), _mm_load_ps(rows[p + 4] + at), 1);
  const __m256 t0 = _mm256_unpacklo_ps(a[0], a[1]);
  const __m256 t1 = _mm256_unpackhi_ps(a[0], a[1]);
  const __m256 t2 = _mm256_unpacklo_ps(a[2], a[3]);
  const __m256 t3 = _mm256_unpackhi_ps(a[2], a[3]);
  out[0] = _mm256_shuffle_ps(t0, t2, 0x44);
  out[1] = _mm256_shuffle_ps(t0, t2, 0xEE);
  out[2] = _mm256_shuffle_ps(t1, t3, 0x44);
  out[3] = _mm256_shuffle_ps(t1, t3, 0xEE);
}

// Coordinates of `column` along NB blocks of eight basis rows: one lane per
// row, each lane one chain in index order. A chain's add waits four cycles at
// most for the previous one, and the transposes keep the shuffle ports busy
// for about as long per block, so up to four blocks share one pass over j.
// Rows past the path are read through row 0 and their lanes are dropped.
template <int NB>
ZENTRIK_AVX2 void coordinatesPass(const float* const* basis, int firstRow, int k, const float* column, int M,
                                  float* out) {
  const float* rows[NB][8];
  for (int b = 0; b < NB; ++b)
    for (int l = 0; l < 8; ++l) {
      const int i = firstRow + b * 8 + l;
      rows[b][l] = basis[i < k ? i : 0];
    }
  __m256 acc[NB];
  for (int b = 0; b < NB; ++b) acc[b] = _mm256_setzero_ps();
  int j = 0;
  for (; j + 4 <= M; j += 4) {
    const __m256 v0 = _mm256_broadcast_ss(column + j), v1 = _mm256_broadcast_ss(column + j + 1);
    const __m256 v2 = _mm256_broadcast_ss(column + j + 2), v3 = _mm256_broadcast_ss(column + j + 3);
    for (int b = 0; b < NB; ++b) {
      __m256 t[4];
      transposeQuarter(rows[b], static_cast<std::size_t>(j), t);
      __m256 a = acc[b];
      a = _mm256_add_ps(a, _mm256_mul_ps(t[0], v0));
      a = _mm256_add_ps(a, _mm256_mul_ps(t[1], v1));
      a = _mm256_add_ps(a, _mm256_mul_ps(t[2], v2));
      a = _mm256_add_ps(a, _mm256_mul_ps(t[3], v3));
      acc[b] = a;
    }
  }
  if (j < M) {
    // Rows are padded to 16 floats and aligned, so the last quarter may read
    // into the padding; those entries are never added.
    for (int b = 0; b < NB; ++b) {
      __m256 t[4];
      transposeQuarter(rows[b], static_cast<std::size_t>(j), t);
      for (int m = 0; j + m < M; ++m)
        acc[b] = _mm256_add_ps(acc[b], _mm256_mul_ps(t[m], _mm256_broadcast_ss(column + j + m)));
    }
  }
  for (int b = 0; b < NB; ++b) {
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, acc[b]);
    for (int l = 0; l < 8 && firstRow + b * 8 + l < k; ++l) out[firstRow + b * 8 + l] = lanes[l];
  }
}

ZENTRIK_AVX2 void coordinates(const float* const* basis, int k, const float* column, int M, float* out) {
  int row = 0;
  while (row < k) {
    const int blocks = (k - row + 7) / 8;
    switch (blocks >= 4 ? 4 : blocks) {
      case 4:
        coordinatesPass<4>(basis, row, k, column, M, out);
        row += 32;
        break;
      case 3:
        coordinatesPass<3>(basis, row, k, column, M, out);
        row += 24;
        break;
      case 2:
        coordinatesPass<2>(basis, row, k, column, M, out);
        row += 16;
        break;
      default:
        coordinatesPass<1>(basis, row, k, column, M, out);
        row += 8;
        break;
    }
  }
}

// Two atoms' coordinates along the same basis rows (two branches of one
// parent): every transposed quarter feeds two chains per block, so the
// transposes are shared and twice as many chains are in flight.
template <int NB>
ZENTRIK_AVX2 void coordinatesPassPair(const float* const* basis, int firstRow, int k, const float* columnA,
                                      const float* columnB, int M, float* outA, float* outB) {
  const float* rows[NB][8];
  for (int b = 0; b < NB; ++b)
    for (int l = 0; l < 8; ++l) {
      const int i = firstRow + b * 8 + l;
      rows[b][l] = basis[i < k ? i : 0];
    }
  __m256 accA[NB], accB[NB];
  for (int b = 0; b < NB; ++b) accA[b] = accB[b] = _mm256_setzero_ps();
  for (int j = 0; j < M; j += 4) {
    const int valid = M - j < 4 ? M - j : 4;
    for (int b = 0; b < NB; ++b) {
      __m256 t[4];
      transposeQuarter(rows[b], static_cast<std::size_t>(j), t);
      if (valid == 4) {
        for (int m = 0; m < 4; ++m) {
          accA[b] = _mm256_add_ps(accA[b], _mm256_mul_ps(t[m], _mm256_broadcast_ss(columnA + j + m)));
          accB[b] = _mm256_add_ps(accB[b], _mm256_mul_ps(t[m], _mm256_broadcast_ss(columnB + j + m)));
        }
      } else {
        for (int m = 0; m < valid; ++m) {
          accA[b] = _mm256_add_ps(accA[b], _mm256_mul_ps(t[m], _mm256_broadcast_ss(columnA + j + m)));
          accB[b] = _mm256_add_ps(accB[b], _mm256_mul_ps(t[m], _mm256_broadcast_ss(columnB + j + m)));
        }
      }
    }
  }
  for (int b = 0; b < NB; ++b) {
    alignas(32) float lanesA[8], lanesB[8];
    _mm256_store_ps(lanesA, accA[b]);
    _mm256_store_ps(lanesB, accB[b]);
    for (int l = 0; l < 8 && firstRow + b * 8 + l < k; ++l) {
      outA[firstRow + b * 8 + l] = lanesA[l];
      outB[firstRow + b * 8 + l] = lanesB[l];
    }
  }
}

ZENTRIK_AVX2 void coordinatesPair(const float* const* basis, int k, const float* columnA, const float* columnB, int M,
                                  float* outA, float* outB) {
  for (int row = 0; row < k;) {
    if (k - row > 8) {
      coordinatesPassPair<2>(basis, row, k, columnA, columnB, M, outA, outB);
      row += 16;
    } else {
      coordinatesPassPair<1>(basis, row, k, columnA, columnB, M, outA, outB);
      row += 8;
    }
  }
}

// C chunks of eight entries from j on, the last one holding `lastCount`
// entries: q <- column - sum_i r_i basis_i, subtracting in increasing i for
// every entry. Each chunk is its own chain of k subtractions (three cycles
// each), so C chains run side by side instead of one after another.
template <int C>
ZENTRIK_AVX2 inline void subtractChunks(const float* const* basis, int k, const float* column, const float* r, int j,
                                        int lastCount, float* q, __m128& squares) {
  const __m256i lastMask = tailMask(lastCount);
  __m256 x[C];
  for (int c = 0; c < C - 1; ++c) x[c] = _mm256_loadu_ps(column + j + 8 * c);
  x[C - 1] = _mm256_maskload_ps(column + j + 8 * (C - 1), lastMask);
  for (int i = 0; i < k; ++i) {
    const __m256 s = _mm256_set1_ps(r[i]);
    const float* row = basis[i] + j;
    // The row padding is zero and inside the allocation, so a full load of
    // the last chunk is safe; its extra lanes are never stored.
    for (int c = 0; c < C; ++c) x[c] = _mm256_sub_ps(x[c], _mm256_mul_ps(s, _mm256_load_ps(row + 8 * c)));
  }
  for (int c = 0; c < C - 1; ++c) {
    _mm256_store_ps(q + j + 8 * c, x[c]);
    squares = addAllLanesInOrder(squares, _mm256_mul_ps(x[c], x[c]));
  }
  _mm256_maskstore_ps(q + j + 8 * (C - 1), lastMask, x[C - 1]);
  squares = addLanesInOrder(squares, _mm256_mul_ps(x[C - 1], x[C - 1]), lastCount);
}

// q <- column - sum_i r_i basis_i; returns the chain of nu^2: the sum of
// fl(q_j^2) in index order.
ZENTRIK_AVX2 float orthogonalPart(const float* const* basis, int k, const float* column, const float* r, int M,
                                  float* q) {
  __m128 squares = _mm_setzero_ps();
  constexpr int kGroup = 8;  // chunks per pass: eight chains hide the latency, sixteen registers hold them
  for (int j = 0; j < M; j += 8 * kGroup) {
    const int rest = M - j;
    const int chunks = rest >= 8 * kGroup ? kGroup : (rest + 7) / 8;
    const int lastCount = rest >= 8 * kGroup ? 8 : rest - 8 * (chunks - 1);
    switch (chunks) {
      case 8: subtractChunks<8>(basis, k, column, r, j, lastCount, q, squares); break;
      case 7: subtractChunks<7>(basis, k, column, r, j, lastCount, q, squares); break;
      case 6: subtractChunks<6>(basis, k, column, r, j, lastCount, q, squares); break;
      case 5: subtractChunks<5>(basis, k, column, r, j, lastCount, q, squares); break;
      case 4: subtractChunks<4>(basis, k, column, r, j, lastCount, q, squares); break;
      case 3: subtractChunks<3>(basis, k, column, r, j, lastCount, q, squares); break;
      case 2: subtractChunks<2>(basis, k, column, r, j, lastCount, q, squares); break;
      default: subtractChunks<1>(basis, k, column, r, j, lastCount, q, squares); break;
    }
  }
  return _mm_cvtss_f32(squares);
}

// orthogonalPart for two atoms over the same basis rows, chunk group by chunk
// group, so that one atom's nu chain runs while the other's subtractions do.
ZENTRIK_AVX2 void orthogonalPartPair(const float* const* basis, int k, const float* columnA, const float* rA, float* qA,
                                     const float* columnB, const float* rB, float* qB, int M, float squares[2]) {
  __m128 sa = _mm_setzero_ps(), sb = _mm_setzero_ps();
  constexpr int kGroup = 8;
  for (int j = 0; j < M; j += 8 * kGroup) {
    const int rest = M - j;
    const int chunks = rest >= 8 * kGroup ? kGroup : (rest + 7) / 8;
    const int lastCount = rest >= 8 * kGroup ? 8 : rest - 8 * (chunks - 1);
    switch (chunks) {
#define ZENTRIK_PAIR_CASE(C)                                        \
  case C:                                                           \
    subtractChunks<C>(basis, k, columnA, rA, j, lastCount, qA, sa); \
    subtractChunks<C>(basis, k, columnB, rB, j, lastCount, qB, sb); \
    break;
      ZENTRIK_PAIR_CASE(8)
      ZENTRIK_PAIR_CASE(7)
      ZENTRIK_PAIR_CASE(6)
      ZENTRIK_PAIR_CASE(5)
      ZENTRIK_PAIR_CASE(4)
      ZENTRIK_PAIR_CASE(3)
      ZENTRIK_PAIR_CASE(2)
      default:
        subtractChunks<1>(basis, k, columnA, rA, j, lastCount, qA, sa);
        subtractChunks<1>(basis, k, columnB, rB, j, lastCount, qB, sb);
        break;
#undef ZENTRIK_PAIR_CASE
    }
  }
  squares[0] = _mm_cvtss_f32(sa);
  squares[1] = _mm_cvtss_f32(sb);
}

// normalise and updateResidual for two paths, chunk by chunk: two
// independent chains in flight instead of one.
ZENTRIK_AVX2 void normalisePair(float* qA, float nuA, const float* residualA, float* qB, float nuB,
                                const float* residualB, int M, float mu[2]) {
  const __m256 divisorA = _mm256_set1_ps(nuA), divisorB = _mm256_set1_ps(nuB);
  __m128 ma = _mm_setzero_ps(), mb = _mm_setzero_ps();
  for (int j = 0; j < M; j += 8) {
    const int count = M - j < 8 ? M - j : 8;
    const __m256i mask = tailMask(count);
    const __m256 xa = _mm256_div_ps(_mm256_maskload_ps(qA + j, mask), divisorA);
    const __m256 xb = _mm256_div_ps(_mm256_maskload_ps(qB + j, mask), divisorB);
    _mm256_maskstore_ps(qA + j, mask, xa);
    _mm256_maskstore_ps(qB + j, mask, xb);
    ma = addLanesInOrder(ma, _mm256_mul_ps(xa, _mm256_maskload_ps(residualA + j, mask)), count);
    mb = addLanesInOrder(mb, _mm256_mul_ps(xb, _mm256_maskload_ps(residualB + j, mask)), count);
  }
  mu[0] = _mm_cvtss_f32(ma);
  mu[1] = _mm_cvtss_f32(mb);
}

ZENTRIK_AVX2 void updateResidualPair(float* residualA, const float* qA, float muA, float* residualB, const float* qB,
                                     float muB, int M, float squares[2]) {
  const __m256 scaleA = _mm256_set1_ps(muA), scaleB = _mm256_set1_ps(muB);
  __m128 sa = _mm_setzero_ps(), sb = _mm_setzero_ps();
  for (int j = 0; j < M; j += 8) {
    const int count = M - j < 8 ? M - j : 8;
    const __m256i mask = tailMask(count);
    const __m256 xa =
        _mm256_sub_ps(_mm256_maskload_ps(residualA + j, mask), _mm256_mul_ps(scaleA, _mm256_maskload_ps(qA + j, mask)));
    const __m256 xb =
        _mm256_sub_ps(_mm256_maskload_ps(residualB + j, mask), _mm256_mul_ps(scaleB, _mm256_maskload_ps(qB + j, mask)));
    _mm256_maskstore_ps(residualA + j, mask, xa);
    _mm256_maskstore_ps(residualB + j, mask, xb);
    sa = addLanesInOrder(sa, _mm256_mul_ps(xa, xa), count);
    sb = addLanesInOrder(sb, _mm256_mul_ps(xb, xb), count);
  }
  squares[0] = _mm_cvtss_f32(sa);
  squares[1] = _mm_cvtss_f32(sb);
}

// q <- q / nu; returns mu = sum of fl(q_j * residual_j) in index order.
ZENTRIK_AVX2 float normalise(float* q, float nu, const float* residual, int M) {
  const __m256 divisor = _mm256_set1_ps(nu);
  __m128 mu = _mm_setzero_ps();
  int j = 0;
  for (; j + 8 <= M; j += 8) {
    const __m256 x = _mm256_div_ps(_mm256_load_ps(q + j), divisor);
    _mm256_store_ps(q + j, x);
    mu = addAllLanesInOrder(mu, _mm256_mul_ps(x, _mm256_loadu_ps(residual + j)));
  }
  if (j < M) {
    const __m256i mask = tailMask(M - j);
    const __m256 x = _mm256_div_ps(_mm256_maskload_ps(q + j, mask), divisor);
    _mm256_maskstore_ps(q + j, mask, x);
    mu = addLanesInOrder(mu, _mm256_mul_ps(x, _mm256_maskload_ps(residual + j, mask)), M - j);
  }
  return _mm_cvtss_f32(mu);
}

// residual <- residual - mu q; returns the chain of fl(residual_j^2).
ZENTRIK_AVX2 float updateResidual(float* residual, const float* q, float mu, int M) {
  const __m256 scale = _mm256_set1_ps(mu);
  __m128 squares = _mm_setzero_ps();
  int j = 0;
  for (; j + 8 <= M; j += 8) {
    const __m256 x = _mm256_sub_ps(_mm256_loadu_ps(residual + j), _mm256_mul_ps(scale, _mm256_load_ps(q + j)));
    _mm256_storeu_ps(residual + j, x);
    squares = addAllLanesInOrder(squares, _mm256_mul_ps(x, x));
  }
  if (j < M) {
    const __m256i mask = tailMask(M - j);
    const __m256 x =
        _mm256_sub_ps(_mm256_maskload_ps(residual + j, mask), _mm256_mul_ps(scale, _mm256_maskload_ps(q + j, mask)));
    _mm256_maskstore_ps(residual + j, mask, x);
    squares = addLanesInOrder(squares, _mm256_mul_ps(x, x), M - j);
  }
  return _mm_cvtss_f32(squares);
}

ZENTRIK_AVX2 bool appendAtomVector(const float* const* basis, float* q, const float* column, int k,
                                   const SearchProblem& problem, float* rFactorRowK, float* projectionK,
                                   float* residual, float* residualNorm) {
  const int M = problem.M;
  coordinates(basis, k, column, M, rFactorRowK);
  const float nu = std::sqrt(orthogonalPart(basis, k, column, rFactorRowK, M, q));
  if (!orthogonalPartUsable(nu, rFactorRowK, k, M)) return false;
  rFactorRowK[k] = nu;
  const float mu = normalise(q, nu, residual, M);
  if (!coefficientRepresentable(mu, nu)) return false;
  *projectionK = mu;
  const float squares = updateResidual(residual, q, mu, M);
  if (residualNorm != nullptr) *residualNorm = std::sqrt(squares);
  return true;
}

}  // namespace

bool appendAtomAvx2(const float* const* basis, float* q, const float* column, int k, const SearchProblem& problem,
                    float* rFactorRowK, float* projectionK, float* residual) {
  return appendAtomVector(basis, q, column, k, problem, rFactorRowK, projectionK, residual, nullptr);
}

void extendPathPairAvx2(const SearchProblem& problem, PathNode& a, std::int32_t atomA, PathNode& b, std::int32_t atomB,
                        float norms[2]) {
  assert(a.length() == b.length());
  const int M = problem.M;
  const int k = a.length();
  ZENTRIK_ASSERT(k < problem.K);  // basis row k exists, and the supports have room without allocating
  PathRow* rowA = a.appendRow();
  PathRow* rowB = b.appendRow();
  a.support.push_back(atomA);
  b.support.push_back(atomB);
  const float* columnA = (*problem.columns)[atomA];
  const float* columnB = (*problem.columns)[atomB];
  float* rA = rowA->rFactor;
  float* rB = rowB->rFactor;
  float* qA = rowA->basis;
  float* qB = rowB->basis;
  // Both nodes hold the parent's rows 0..k-1; read them through one table.
  const float* const* basis = a.basisRows();
  coordinatesPair(basis, k, columnA, columnB, M, rA, rB);
  float squares[2];
  orthogonalPartPair(basis, k, columnA, rA, qA, columnB, rB, qB, M, squares);
  const float nuA = std::sqrt(squares[0]), nuB = std::sqrt(squares[1]);
  const bool okA = orthogonalPartUsable(nuA, rA, k, M), okB = orthogonalPartUsable(nuB, rB, k, M);
  norms[0] = norms[1] = kPathBreakdown;
  if (okA) rA[k] = nuA;
  if (okB) rB[k] = nuB;
  if (okA && okB) {
    float mu[2];
    normalisePair(qA, nuA, a.residual.get(), qB, nuB, b.residual.get(), M, mu);
    rowA->projection = mu[0];
    rowB->projection = mu[1];
    updateResidualPair(a.residual.get(), qA, mu[0], b.residual.get(), qB, mu[1], M, squares);
    norms[0] = coefficientRepresentable(mu[0], nuA) ? std::sqrt(squares[0]) : kPathBreakdown;
    norms[1] = coefficientRepresentable(mu[1], nuB) ? std::sqrt(squares[1]) : kPathBreakdown;
  } else if (okA || okB) {
    PathNode& node = okA ? a : b;
    PathRow* row = okA ? rowA : rowB;
    const float nu = okA ? nuA : nuB;
    const float mu = normalise(row->basis, nu, node.residual.get(), M);
    row->projection = mu;
    const float squares1 = updateResidual(node.residual.get(), row->basis, mu, M);
    norms[okA ? 0 : 1] = coefficientRepresentable(mu, nu) ? std::sqrt(squares1) : kPathBreakdown;
  }
  PathNode* nodes[2] = {&a, &b};
  for (int p = 0; p < 2; ++p) {
    if (!(norms[p] <= std::numeric_limits<float>::max())) norms[p] = kPathBreakdown;
    if (norms[p] == kPathBreakdown) nodes[p]->releaseRowsFrom(k);
  }
}

float extendPathAvx2(const SearchProblem& problem, PathNode& node, std::int32_t atom) {
  const int k = node.length();
  ZENTRIK_ASSERT(k < problem.K);  // basis row k exists, and the support has room without allocating
  PathRow* row = node.appendRow();
  node.support.push_back(atom);
  float norm = 0.0f;
  if (!appendAtomVector(node.basisRows(), row->basis, (*problem.columns)[atom], k, problem, row->rFactor,
                        &row->projection, node.residual.get(), &norm) ||
      !(norm <= std::numeric_limits<float>::max())) {
    node.releaseRowsFrom(k);
    return kPathBreakdown;
  }
  return norm;
}

}  // namespace zentrik

#else  // no x86: the vector entry points are the reference ones
namespace zentrik {
bool appendAtomAvx2(const float* const* basis, float* q, const float* column, int k, const SearchProblem& problem,
                    float* rFactorRowK, float* projectionK, float* residual) {
  return appendAtomReference(basis, q, column, k, problem, rFactorRowK, projectionK, residual);
}
float extendPathAvx2(const SearchProblem& problem, PathNode& node, std::int32_t atom) {
  return extendPathReference(problem, node, atom);
}
void extendPathPairAvx2(const SearchProblem& problem, PathNode& a, std::int32_t atomA, PathNode& b, std::int32_t atomB,
                        float norms[2]) {
  norms[0] = extendPathReference(problem, a, atomA);
  norms[1] = extendPathReference(problem, b, atomB);
}
}  // namespace zentrik

#endif
