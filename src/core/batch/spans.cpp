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

std::vector<Run> whole_number_runs(std::span<const Interval> intervals) {
  std::vector<Run> runs;
  for (const Interval& iv : intervals) {
    Run r{};
    if (whole_number_run(iv.lo, iv.hi, r.first, r.last)) runs.push_back(r);
  }
  return runs;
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

void clear_missing(const std::uint8_t* __restrict missing, std::size_t n, std::uint8_t* __restrict inside) {
  for (std::size_t i = 0; i < n; ++i) inside[i] = static_cast<std::uint8_t>(inside[i] & (missing[i] ^ 1));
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

// Limits of a few intervals (or runs) kept apart as lower and upper, as the vector compares load them.
template <std::size_t K, typename T>
struct FewLimits {
  T lo[K];
  T hi[K];
};

template <std::size_t K>
FewLimits<K, double> few_limits(std::span<const Interval> intervals) {
  FewLimits<K, double> l{};
  for (std::size_t j = 0; j < K; ++j) {
    l.lo[j] = intervals[j].lo;
    l.hi[j] = intervals[j].hi;
  }
  return l;
}

template <std::size_t K>
FewLimits<K, std::int64_t> few_limits(std::span<const Run> runs) {
  FewLimits<K, std::int64_t> l{};
  for (std::size_t j = 0; j < K; ++j) {
    l.lo[j] = runs[j].first;
    l.hi[j] = runs[j].last;
  }
  return l;
}

// Joined: out[i] = !(earlier[i] | inside); else out[i] = inside.
template <bool Joined, std::size_t K, typename T>
void few_plain(const T* __restrict x, std::size_t n, const FewLimits<K, T>& l,
               const std::uint8_t* __restrict earlier, std::uint8_t* __restrict out) {
  for (std::size_t i = 0; i < n; ++i) {
    const T v = x[i];
    std::uint8_t inside = 0;
    for (std::size_t j = 0; j < K; ++j) inside |= static_cast<std::uint8_t>((v >= l.lo[j]) & (v <= l.hi[j]));
    if constexpr (Joined) {
      out[i] = static_cast<std::uint8_t>(!(earlier[i] | inside));
    } else {
      out[i] = inside;
    }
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

// Asks for the two cache lines of the 16 values kFetchAhead bytes past `block`: with many processes
// streaming at once, the processor's own prefetcher falls behind and the scans wait on memory. A
// prefetch never faults, so one past the end of the buffer is harmless; its address is made as an
// integer, so no pointer leaves the buffer.
constexpr std::uintptr_t kFetchAhead = 1024;

inline void fetch_ahead(const void* block) {
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(block) + kFetchAhead;
  _mm_prefetch(reinterpret_cast<const char*>(at), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(at + 64), _MM_HINT_T0);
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
    fetch_ahead(x + i);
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
    fetch_ahead(x + i);
    const int inside = run_bits(x + i, vfirst, vlast) | (run_bits(x + i + 4, vfirst, vlast) << 4) |
                       (run_bits(x + i + 8, vfirst, vlast) << 8) |
                       (run_bits(x + i + 12, vfirst, vlast) << 12);
    store_outside(inside, earlier + i, out + i);
  }
  outside_run_plain(x + i, n - i, first, last, earlier + i, out + i);
}

// 16 marks from 16 bits of `inside`.
__attribute__((target("avx2"))) inline void store_inside(int inside, std::uint8_t* out) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes_of_bits(inside));
}

// Bits of the 4 doubles at p that lie in one of K intervals.
template <std::size_t K>
__attribute__((target("avx2"))) inline int few_bits(const double* p, const __m256d (&lo)[K],
                                                    const __m256d (&hi)[K]) {
  const __m256d v = _mm256_loadu_pd(p);
  __m256d any = _mm256_and_pd(_mm256_cmp_pd(v, lo[0], _CMP_GE_OQ), _mm256_cmp_pd(v, hi[0], _CMP_LE_OQ));
  for (std::size_t j = 1; j < K; ++j) {
    any = _mm256_or_pd(
        any, _mm256_and_pd(_mm256_cmp_pd(v, lo[j], _CMP_GE_OQ), _mm256_cmp_pd(v, hi[j], _CMP_LE_OQ)));
  }
  return _mm256_movemask_pd(any);
}

// Bits of the 4 whole numbers at p that lie in one of K runs: those not beyond every run.
template <std::size_t K>
__attribute__((target("avx2"))) inline int few_bits(const std::int64_t* p, const __m256i (&first)[K],
                                                    const __m256i (&last)[K]) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  __m256i beyond_all = _mm256_or_si256(_mm256_cmpgt_epi64(first[0], v), _mm256_cmpgt_epi64(v, last[0]));
  for (std::size_t j = 1; j < K; ++j) {
    beyond_all = _mm256_and_si256(
        beyond_all, _mm256_or_si256(_mm256_cmpgt_epi64(first[j], v), _mm256_cmpgt_epi64(v, last[j])));
  }
  return _mm256_movemask_pd(_mm256_castsi256_pd(beyond_all)) ^ 0xF;
}

template <std::size_t K>
__attribute__((target("avx2"))) inline void broadcast(const FewLimits<K, double>& l, __m256d (&lo)[K],
                                                      __m256d (&hi)[K]) {
  for (std::size_t j = 0; j < K; ++j) {
    lo[j] = _mm256_set1_pd(l.lo[j]);
    hi[j] = _mm256_set1_pd(l.hi[j]);
  }
}

template <std::size_t K>
__attribute__((target("avx2"))) inline void broadcast(const FewLimits<K, std::int64_t>& l, __m256i (&lo)[K],
                                                      __m256i (&hi)[K]) {
  for (std::size_t j = 0; j < K; ++j) {
    lo[j] = _mm256_set1_epi64x(l.lo[j]);
    hi[j] = _mm256_set1_epi64x(l.hi[j]);
  }
}

// The 4-lane vector that holds values of type T.
template <typename T>
struct Lanes;
template <>
struct Lanes<double> {
  using type = __m256d;
};
template <>
struct Lanes<std::int64_t> {
  using type = __m256i;
};

template <bool Joined, std::size_t K, typename T>
__attribute__((target("avx2"))) void few_avx2(const T* x, std::size_t n, const FewLimits<K, T>& l,
                                              const std::uint8_t* earlier, std::uint8_t* out) {
  typename Lanes<T>::type lo[K], hi[K];
  broadcast<K>(l, lo, hi);
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    fetch_ahead(x + i);
    const int inside = few_bits<K>(x + i, lo, hi) | (few_bits<K>(x + i + 4, lo, hi) << 4) |
                       (few_bits<K>(x + i + 8, lo, hi) << 8) | (few_bits<K>(x + i + 12, lo, hi) << 12);
    if constexpr (Joined) {
      store_outside(inside, earlier + i, out + i);
    } else {
      store_inside(inside, out + i);
    }
  }
  few_plain<Joined, K>(x + i, n - i, l, Joined ? earlier + i : nullptr, out + i);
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

namespace {

template <bool Joined, std::size_t K, typename T>
void few(const T* x, std::size_t n, const FewLimits<K, T>& l, const std::uint8_t* earlier,
         std::uint8_t* out) {
#if defined(ORVIK_BATCH_AVX2)
  if (has_avx2()) {
    return few_avx2<Joined, K>(x, n, l, earlier, out);
  }
#endif
  few_plain<Joined, K>(x, n, l, earlier, out);
}

bool lies_in(double v, const Interval& iv) { return (v >= iv.lo) & (v <= iv.hi); }
bool lies_in(std::int64_t v, const Run& r) { return (v >= r.first) & (v <= r.last); }

// The kernel for the number of intervals, 2 to kFewIntervals.
template <bool Joined, typename T, typename Limit>
void few_dispatch(const T* x, std::size_t n, std::span<const Limit> limits, const std::uint8_t* earlier,
                  std::uint8_t* out) {
  static_assert(kFewIntervals == 4);
  switch (limits.size()) {
    case 2:
      return few<Joined>(x, n, few_limits<2>(limits), earlier, out);
    case 3:
      return few<Joined>(x, n, few_limits<3>(limits), earlier, out);
    case 4:
      return few<Joined>(x, n, few_limits<4>(limits), earlier, out);
    default:
      // Callers give 2 to kFewIntervals; any other count still gets every value tested.
      for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t inside = 0;
        for (const Limit& l : limits) inside |= static_cast<std::uint8_t>(lies_in(x[i], l));
        out[i] = Joined ? static_cast<std::uint8_t>(!(earlier[i] | inside)) : inside;
      }
  }
}

}  // namespace

void mark_inside_few(const double* x, std::size_t n, std::span<const Interval> intervals, std::uint8_t* out) {
  few_dispatch<false>(x, n, intervals, nullptr, out);
}

void mark_inside_few(const std::int64_t* x, std::size_t n, std::span<const Run> runs, std::uint8_t* out) {
  few_dispatch<false>(x, n, runs, nullptr, out);
}

void mark_outside_few(const double* x, std::size_t n, std::span<const Interval> intervals,
                      const std::uint8_t* earlier, std::uint8_t* out) {
  few_dispatch<true>(x, n, intervals, earlier, out);
}

void mark_outside_few(const std::int64_t* x, std::size_t n, std::span<const Run> runs,
                      const std::uint8_t* earlier, std::uint8_t* out) {
  few_dispatch<true>(x, n, runs, earlier, out);
}

}  // namespace orvik::batch
