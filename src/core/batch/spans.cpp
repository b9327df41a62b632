#include "core/batch/spans.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace orvik::batch {

std::vector<Interval> interval_union(std::vector<Interval> spans) {
  std::erase_if(spans, [](const Interval& s) { return !(s.lo <= s.hi); });
  std::sort(spans.begin(), spans.end(), [](const Interval& a, const Interval& b) { return a.lo < b.lo; });
  std::vector<Interval> out;
  for (const Interval& s : spans) {
    if (!out.empty() && s.lo <= out.back().hi) {
      out.back().hi = std::max(out.back().hi, s.hi);
    } else {
      out.push_back(s);
    }
  }
  return out;
}

namespace {

constexpr double kTwo63 = 9223372036854775808.0;  // 2^63, the first double above every int64

double as_double(std::int64_t v) { return static_cast<double>(v); }

}  // namespace

bool whole_number_run(double lo, double hi, std::int64_t& first, std::int64_t& last) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (!(lo <= hi) || lo >= kTwo63 || hi < -kTwo63) return false;
  // Near and beyond 2^53 neighbouring integers share a double, so the rounded bounds are walked to
  // the exact ends of the run.
  if (lo <= -kTwo63) {
    first = kMin;
  } else {
    first = static_cast<std::int64_t>(std::ceil(lo));
    while (first > kMin && as_double(first - 1) >= lo) --first;
    while (as_double(first) < lo) {
      if (first == kMax) return false;
      ++first;
    }
  }
  if (hi >= kTwo63) {
    last = kMax;
  } else {
    last = static_cast<std::int64_t>(std::floor(hi));
    while (last < kMax && as_double(last + 1) <= hi) ++last;
    while (as_double(last) > hi) {
      if (last == kMin) return false;
      --last;
    }
  }
  return first <= last;
}

void mark_between(const double* __restrict x, std::size_t n, double lo, double hi,
                  std::uint8_t* __restrict out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // The compiler leaves this loop scalar: comparisons of doubles narrowed to bytes do not vectorise
  // for the baseline target, so the two lanes' results go through a movemask.
  static constexpr std::uint16_t kPairs[4] = {0x0000, 0x0001, 0x0100, 0x0101};
  const __m128d vlo = _mm_set1_pd(lo), vhi = _mm_set1_pd(hi);
  for (; i + 2 <= n; i += 2) {
    const __m128d v = _mm_loadu_pd(x + i);
    const int m = _mm_movemask_pd(_mm_and_pd(_mm_cmpge_pd(v, vlo), _mm_cmple_pd(v, vhi)));
    std::memcpy(out + i, &kPairs[m], 2);
  }
#endif
  for (; i < n; ++i) out[i] = static_cast<std::uint8_t>((x[i] >= lo) & (x[i] <= hi));
}

void GroupedIntervals::add_group(std::vector<Interval> spans) {
  std::vector<Interval> u = interval_union(std::move(spans));
  intervals_.insert(intervals_.end(), u.begin(), u.end());
  offsets_.push_back(intervals_.size());
}

void or_then_negate(const std::uint8_t* __restrict previous, std::uint8_t* __restrict marks, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) marks[i] = static_cast<std::uint8_t>(!(previous[i] | marks[i]));
}

namespace {

void outside_between_plain(const double* __restrict x, std::size_t n, double lo, double hi,
                           const std::uint8_t* __restrict earlier, std::uint8_t* __restrict out) {
  mark_between(x, n, lo, hi, out);
  or_then_negate(earlier, out, n);
}

void outside_run_plain(const std::int64_t* __restrict x, std::size_t n, std::int64_t first, std::int64_t last,
                       const std::uint8_t* __restrict earlier, std::uint8_t* __restrict out) {
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<std::uint8_t>(!(earlier[i] | ((x[i] >= first) & (x[i] <= last))));
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define ORVIK_BATCH_AVX2 1

// The baseline target compares two values per step and leaves the byte narrowing scalar; where the
// processor has AVX2 (checked once, at run time), 16 values go per step: four 4-lane compares give 16
// mask bits, spread to 16 bytes and joined with 16 earlier marks.
__attribute__((target("avx2"))) inline __m128i bytes_of_bits(int bits) {
  const __m128i spread = _mm_shuffle_epi8(_mm_set1_epi16(static_cast<short>(bits)),
                                          _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1));
  const __m128i select = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  return _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(spread, select), select), _mm_set1_epi8(1));
}

// 16 marks !(earlier | inside) from 16 bits of `inside`.
__attribute__((target("avx2"))) inline void store_outside(int inside, const std::uint8_t* earlier,
                                                          std::uint8_t* out) {
  const __m128i joined =
      _mm_or_si128(bytes_of_bits(inside), _mm_loadu_si128(reinterpret_cast<const __m128i*>(earlier)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(joined, _mm_set1_epi8(1)));
}

// Bits of the 4 doubles at p that lie in [lo, hi].
__attribute__((target("avx2"))) inline int between_bits(const double* p, __m256d lo, __m256d hi) {
  const __m256d v = _mm256_loadu_pd(p);
  return _mm256_movemask_pd(
      _mm256_and_pd(_mm256_cmp_pd(v, lo, _CMP_GE_OQ), _mm256_cmp_pd(v, hi, _CMP_LE_OQ)));
}

// Bits of the 4 whole numbers at p that lie in [first, last].
__attribute__((target("avx2"))) inline int run_bits(const std::int64_t* p, __m256i first, __m256i last) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i beyond = _mm256_or_si256(_mm256_cmpgt_epi64(first, v), _mm256_cmpgt_epi64(v, last));
  return _mm256_movemask_pd(_mm256_castsi256_pd(beyond)) ^ 0xF;
}

__attribute__((target("avx2"))) void outside_between_avx2(const double* x, std::size_t n, double lo,
                                                          double hi, const std::uint8_t* earlier,
                                                          std::uint8_t* out) {
  const __m256d vlo = _mm256_set1_pd(lo), vhi = _mm256_set1_pd(hi);
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const int inside = between_bits(x + i, vlo, vhi) | (between_bits(x + i + 4, vlo, vhi) << 4) |
                       (between_bits(x + i + 8, vlo, vhi) << 8) | (between_bits(x + i + 12, vlo, vhi) << 12);
    store_outside(inside, earlier + i, out + i);
  }
  outside_between_plain(x + i, n - i, lo, hi, earlier + i, out + i);
}

__attribute__((target("avx2"))) void outside_run_avx2(const std::int64_t* x, std::size_t n,
                                                      std::int64_t first, std::int64_t last,
                                                      const std::uint8_t* earlier, std::uint8_t* out) {
  const __m256i vfirst = _mm256_set1_epi64x(first), vlast = _mm256_set1_epi64x(last);
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const int inside = run_bits(x + i, vfirst, vlast) | (run_bits(x + i + 4, vfirst, vlast) << 4) |
                       (run_bits(x + i + 8, vfirst, vlast) << 8) |
                       (run_bits(x + i + 12, vfirst, vlast) << 12);
    store_outside(inside, earlier + i, out + i);
  }
  outside_run_plain(x + i, n - i, first, last, earlier + i, out + i);
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

}  // namespace

void mark_outside_between(const double* x, std::size_t n, double lo, double hi, const std::uint8_t* earlier,
                          std::uint8_t* out) {
#if defined(ORVIK_BATCH_AVX2)
  if (has_avx2()) return outside_between_avx2(x, n, lo, hi, earlier, out);
#endif
  outside_between_plain(x, n, lo, hi, earlier, out);
}

void mark_outside_run(const std::int64_t* x, std::size_t n, std::int64_t first, std::int64_t last,
                      const std::uint8_t* earlier, std::uint8_t* out) {
#if defined(ORVIK_BATCH_AVX2)
  if (has_avx2()) return outside_run_avx2(x, n, first, last, earlier, out);
#endif
  outside_run_plain(x, n, first, last, earlier, out);
}

}  // namespace orvik::batch
