#include "core/fairness/runtime_distribution.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

namespace orvik::fairness {

namespace {

bool in_range(std::int64_t v, const Bound& lo, const Bound& hi) {
  return (lo.whole ? v >= lo.i : static_cast<double>(v) >= lo.d) &&
         (hi.whole ? v <= hi.i : static_cast<double>(v) <= hi.d);
}

bool in_range(double v, const Bound& lo, const Bound& hi) { return v >= lo.d && v <= hi.d; }

}  // namespace

KeyColumn KeyColumn::gather(std::span<const std::int64_t> all, std::span<const std::int64_t> rows) {
  KeyColumn c;
  c.storage = Storage::int64;
  c.ints.resize(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) c.ints[r] = all[static_cast<std::size_t>(rows[r])];
  return c;
}

KeyColumn KeyColumn::gather(std::span<const double> all, std::span<const std::int64_t> rows) {
  KeyColumn c;
  c.storage = Storage::real64;
  c.reals.resize(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) c.reals[r] = all[static_cast<std::size_t>(rows[r])];
  return c;
}

KeyColumn KeyColumn::gather(std::span<const ValueKey> all, std::span<const std::int64_t> rows) {
  KeyColumn c;
  c.storage = Storage::keys;
  c.keys.resize(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) c.keys[r] = all[static_cast<std::size_t>(rows[r])];
  return c;
}

namespace {

template <typename Values>
std::vector<std::int64_t> int_rows_equal(const Values& values, const ValueKey& value) {
  std::vector<std::int64_t> out;
  if (value.kind != KeyKind::kInt) return out;
  for (std::size_t r = 0; r < values.size(); ++r) {
    if (values[r] == value.as_int()) out.push_back(static_cast<std::int64_t>(r));
  }
  return out;
}

template <typename Values>
std::vector<std::int64_t> real_rows_equal(const Values& values, const ValueKey& value) {
  std::vector<std::int64_t> out;
  if (!value.number()) return out;
  const double v = value.as_real();
  for (std::size_t r = 0; r < values.size(); ++r) {
    if (values[r] == v) out.push_back(static_cast<std::int64_t>(r));
  }
  return out;
}

}  // namespace

std::vector<std::int64_t> rows_equal(std::span<const std::int64_t> values, const ValueKey& value) {
  return int_rows_equal(DenseValues<std::int64_t>{values.data(), values.size()}, value);
}

std::vector<std::int64_t> rows_equal(std::span<const double> values, const ValueKey& value) {
  return real_rows_equal(DenseValues<double>{values.data(), values.size()}, value);
}

bool any_equal(std::span<const std::int64_t> values, const ValueKey& value) {
  if (value.kind != KeyKind::kInt) return false;
  return std::find(values.begin(), values.end(), value.as_int()) != values.end();
}

bool any_equal(std::span<const double> values, const ValueKey& value) {
  if (!value.number()) return false;
  return std::find(values.begin(), values.end(), value.as_real()) != values.end();
}

bool any_in_range(std::span<const std::int64_t> values, const Bound& lo, const Bound& hi) {
  return std::any_of(values.begin(), values.end(), [&](std::int64_t v) { return in_range(v, lo, hi); });
}

bool any_in_range(std::span<const double> values, const Bound& lo, const Bound& hi) {
  return std::any_of(values.begin(), values.end(), [&](double v) { return in_range(v, lo, hi); });
}

std::vector<std::int64_t> rows_equal(const KeyColumn& column, const ValueKey& value) {
  if (value.missing()) return {};
  if (column.storage == KeyColumn::Storage::int64)
    return with_numbers<std::int64_t>(column, [&](const auto& v) { return int_rows_equal(v, value); });
  if (column.storage == KeyColumn::Storage::real64)
    return with_numbers<double>(column, [&](const auto& v) { return real_rows_equal(v, value); });
  std::vector<std::int64_t> out;
  if (column.storage == KeyColumn::Storage::coded) {
    std::vector<char> hit(column.keys.size());
    for (std::size_t e = 0; e < hit.size(); ++e) hit[e] = column.keys[e] == value ? 1 : 0;
    for (std::size_t r = 0; r < column.codes.size(); ++r) {
      if (hit[static_cast<std::size_t>(column.codes[r])] != 0) out.push_back(static_cast<std::int64_t>(r));
    }
    return out;
  }
  for (std::size_t r = 0; r < column.keys.size(); ++r) {
    if (column.keys[r] == value) out.push_back(static_cast<std::int64_t>(r));
  }
  return out;
}

namespace {

// Positions of the rows that `holds`: each position written, kept when it holds, so that rows in and
// out of the selection in no order cost no mispredicted branch.
template <typename Values, typename Holds>
std::vector<std::int64_t> select(const Values& values, Holds holds) {
  std::vector<std::int64_t> out(values.size());
  std::size_t kept = 0;
  for (std::size_t r = 0; r < values.size(); ++r) {
    out[kept] = static_cast<std::int64_t>(r);
    kept += holds(values[r]) ? 1 : 0;
  }
  out.resize(kept);
  return out;
}

template <typename Values>
std::vector<std::int64_t> int_rows_in_range(const Values& values, const Bound& lo, const Bound& hi) {
  if (lo.whole && hi.whole) return select(values, [&](std::int64_t v) { return (v >= lo.i) & (v <= hi.i); });
  return select(values, [&](std::int64_t v) { return in_range(v, lo, hi); });
}

template <typename Values>
std::vector<std::int64_t> real_rows_in_range(const Values& values, const Bound& lo, const Bound& hi) {
  return select(values, [&](double v) { return (v >= lo.d) & (v <= hi.d); });
}

}  // namespace

std::vector<std::int64_t> rows_in_range(std::span<const std::int64_t> values, const Bound& lo,
                                        const Bound& hi) {
  return int_rows_in_range(DenseValues<std::int64_t>{values.data(), values.size()}, lo, hi);
}

std::vector<std::int64_t> rows_in_range(std::span<const double> values, const Bound& lo, const Bound& hi) {
  return real_rows_in_range(DenseValues<double>{values.data(), values.size()}, lo, hi);
}

std::vector<std::int64_t> rows_in_range(const KeyColumn& column, const Bound& lo, const Bound& hi) {
  if (column.storage == KeyColumn::Storage::int64)
    return with_numbers<std::int64_t>(column, [&](const auto& v) { return int_rows_in_range(v, lo, hi); });
  if (column.storage == KeyColumn::Storage::real64)
    return with_numbers<double>(column, [&](const auto& v) { return real_rows_in_range(v, lo, hi); });
  auto holds = [&](const ValueKey& v) { return v.number() && at_least(v, lo) && at_most(v, hi); };
  std::vector<std::int64_t> out;
  if (column.storage == KeyColumn::Storage::coded) {
    std::vector<char> hit(column.keys.size());
    for (std::size_t e = 0; e < hit.size(); ++e) hit[e] = holds(column.keys[e]) ? 1 : 0;
    for (std::size_t r = 0; r < column.codes.size(); ++r) {
      if (hit[static_cast<std::size_t>(column.codes[r])] != 0) out.push_back(static_cast<std::int64_t>(r));
    }
    return out;
  }
  for (std::size_t r = 0; r < column.keys.size(); ++r) {
    if (holds(column.keys[r])) out.push_back(static_cast<std::int64_t>(r));
  }
  return out;
}

namespace {

// Calls f(row, group) for every row in order, groups numbered in order of first appearance (a row's
// group is at most one more than any before it); -1 for a missing value. Integer columns of a narrow
// span are grouped through a direct table instead of hashing, coded columns once per entry.
// The lowest value of an integer column and the number of values from it to the highest, when that
// span is narrow enough for a direct table of one slot per value.
struct Span {
  std::int64_t lo = 0;
  std::size_t size = 0;
  std::size_t slot(std::int64_t v) const {
    return static_cast<std::size_t>(static_cast<std::uint64_t>(v) - static_cast<std::uint64_t>(lo));
  }
};
std::optional<Span> narrow_span(const KeyColumn& column) {
  const std::size_t n = column.size();
  if (column.storage != KeyColumn::Storage::int64 || n == 0) return std::nullopt;
  auto lowest_highest = [](const auto& v) {
    // Four of each, so that the comparisons do not wait on one another.
    std::int64_t low[4] = {v[0], v[0], v[0], v[0]}, high[4] = {v[0], v[0], v[0], v[0]};
    std::size_t r = 0;
    for (; r + 4 <= v.size(); r += 4) {
      for (std::size_t k = 0; k < 4; ++k) {
        low[k] = std::min(low[k], v[r + k]);
        high[k] = std::max(high[k], v[r + k]);
      }
    }
    for (; r < v.size(); ++r) {
      low[0] = std::min(low[0], v[r]);
      high[0] = std::max(high[0], v[r]);
    }
    return std::pair{std::min(std::min(low[0], low[1]), std::min(low[2], low[3])),
                     std::max(std::max(high[0], high[1]), std::max(high[2], high[3]))};
  };
  auto narrow = [n](std::pair<std::int64_t, std::int64_t> lo_hi) -> std::optional<Span> {
    const std::uint64_t span =
        static_cast<std::uint64_t>(lo_hi.second) - static_cast<std::uint64_t>(lo_hi.first);
    if (span >= std::max<std::uint64_t>(4096, 2 * n)) return std::nullopt;
    return Span{lo_hi.first, static_cast<std::size_t>(span) + 1};
  };
  if (column.values != nullptr && column.at != nullptr && column.values_size != 0) {
    // The span of the whole buffer holds the rows' values too; when it is narrow enough it serves, and
    // is found reading the buffer straight through rather than at the rows' positions.
    const auto* all = static_cast<const std::int64_t*>(column.values);
    if (std::optional<Span> whole =
            narrow(lowest_highest(DenseValues<std::int64_t>{all, column.values_size})))
      return whole;
  }
  return narrow(with_numbers<std::int64_t>(column, lowest_highest));
}

template <typename F>
void for_each_group(const KeyColumn& column, KeyGroups& groups, F&& f) {
  const std::size_t n = column.size();
  if (const std::optional<Span> span = narrow_span(column)) {
    std::vector<std::int32_t> dense(span->size, -1);
    with_numbers<std::int64_t>(column, [&](const auto& values) {
      for (std::size_t r = 0; r < n; ++r) {
        const std::int64_t v = values[r];
        std::int32_t& g = dense[span->slot(v)];
        if (g < 0) g = groups.add(ValueKey::integer(v));
        f(r, g);
      }
    });
    return;
  }
  if (column.storage == KeyColumn::Storage::coded) {
    // An entry's group is looked up when a row first holds it, so groups keep the order of rows.
    constexpr std::int32_t unseen = -2;
    std::vector<std::int32_t> group_of(column.keys.size(), unseen);
    for (std::size_t r = 0; r < n; ++r) {
      std::int32_t& g = group_of[static_cast<std::size_t>(column.codes[r])];
      if (g == unseen) g = groups.add(column.keys[static_cast<std::size_t>(column.codes[r])]);
      f(r, g);
    }
    return;
  }
  for (std::size_t r = 0; r < n; ++r) f(r, groups.add(column.key(r)));
}

}  // namespace

bool match_labels(const KeyColumn& label, std::span<const LabelTest> tests, LabelRows& out) {
  KeyGroups groups(64);
  // The code of each distinct label value, worked out when a row first holds it.
  std::vector<std::int32_t> code_of_group;
  out.offsets.assign(1, 0);
  out.labels.clear();
  bool ordered = true;
  std::vector<std::uint32_t> hits;
  auto code_of = [&](const ValueKey& v) -> std::int32_t {
    hits.clear();
    for (std::size_t j = 0; j < tests.size(); ++j) {
      const LabelTest& t = tests[j];
      bool hit;
      if (t.range) {
        if (!v.number()) {
          ordered = false;
          return -1;
        }
        hit = at_least(v, t.lo) && at_most(v, t.hi);
      } else {
        hit = v == t.value;
      }
      if (hit) hits.push_back(static_cast<std::uint32_t>(j));
    }
    if (hits.empty()) return -1;
    if (hits.size() == 1) return static_cast<std::int32_t>(hits[0]);
    out.labels.insert(out.labels.end(), hits.begin(), hits.end());
    out.offsets.push_back(static_cast<std::uint32_t>(out.labels.size()));
    return -2 - static_cast<std::int32_t>(out.offsets.size() - 2);
  };
  // A missing label is no number either, but a range never holds it, so it needs no Python order.
  out.code.resize(label.size());
  if (const std::optional<Span> span = narrow_span(label)) {
    // Labels of a narrow integer span: each value's code straight from a direct table.
    constexpr std::int32_t unseen = std::numeric_limits<std::int32_t>::min();
    std::vector<std::int32_t> dense(span->size, unseen);
    with_numbers<std::int64_t>(label, [&](const auto& values) {
      for (std::size_t r = 0; r < values.size(); ++r) {
        const std::int64_t v = values[r];
        std::int32_t& c = dense[span->slot(v)];
        if (c == unseen) c = code_of(ValueKey::integer(v));
        out.code[r] = c;
      }
    });
    return ordered;
  }
  for_each_group(label, groups, [&](std::size_t r, std::int32_t g) {
    if (g >= 0 && static_cast<std::size_t>(g) == code_of_group.size())
      code_of_group.push_back(code_of(groups.keys()[static_cast<std::size_t>(g)]));
    out.code[r] = g < 0 ? -1 : code_of_group[static_cast<std::size_t>(g)];
  });
  return ordered;
}

namespace {

// Adds one row to a value's counts: its rows and its rows per matched label.
struct Tally {
  const LabelRows& labels;
  std::size_t label_count;

  void add(std::size_t row, std::int64_t& rows, std::int64_t* label_rows) const {
    ++rows;
    const std::int32_t c = labels.code[row];
    if (c >= 0) {
      ++label_rows[c];
    } else if (c <= -2) {
      const auto m = static_cast<std::size_t>(-2 - c);
      for (std::uint32_t k = labels.offsets[m]; k < labels.offsets[m + 1]; ++k)
        ++label_rows[labels.labels[k]];
    }
  }
};

// Rows and rows per label of each distinct value of the column.
struct ValueCounts {
  KeyGroups groups{1024};
  std::vector<std::int64_t> rows;
  std::vector<std::int64_t> label_rows;
  std::vector<std::size_t> first_row;
};

void count_groups(const KeyColumn& attribute, const Tally& tally, ValueCounts& vc) {
  vc.rows.clear();
  vc.label_rows.clear();
  vc.first_row.clear();
  const std::size_t label_count = tally.label_count;
  if (tally.labels.offsets.size() == 1) {
    // Each row meets one label or none: one count per value and label, and one for rows that meet no
    // label, whose sum is the value's rows.
    const std::size_t width = label_count + 1;
    std::vector<std::int64_t> cells;
    const std::int32_t* code = tally.labels.code.data();
    for_each_group(attribute, vc.groups, [&](std::size_t r, std::int32_t g) {
      if (g < 0) return;
      const auto at = static_cast<std::size_t>(g);
      if (at == vc.first_row.size()) {
        vc.first_row.push_back(r);
        cells.resize(cells.size() + width, 0);
      }
      const std::int32_t c = code[r];
      ++cells[at * width + (c >= 0 ? static_cast<std::size_t>(c) : label_count)];
    });
    const std::size_t groups = vc.first_row.size();
    vc.rows.assign(groups, 0);
    vc.label_rows.assign(groups * label_count, 0);
    for (std::size_t g = 0; g < groups; ++g) {
      for (std::size_t j = 0; j < width; ++j) vc.rows[g] += cells[g * width + j];
      std::copy_n(cells.begin() + static_cast<std::ptrdiff_t>(g * width), label_count,
                  vc.label_rows.begin() + static_cast<std::ptrdiff_t>(g * label_count));
    }
    return;
  }
  for_each_group(attribute, vc.groups, [&](std::size_t r, std::int32_t g) {
    if (g < 0) return;
    const auto at = static_cast<std::size_t>(g);
    if (at == vc.rows.size()) {
      vc.rows.push_back(0);
      vc.label_rows.resize(vc.label_rows.size() + tally.label_count, 0);
      vc.first_row.push_back(r);
    }
    tally.add(r, vc.rows[at], vc.label_rows.data() + at * tally.label_count);
  });
}

// How many of the sorted `starts` lie at or below v, without a branch on the data: a few starts are
// all compared, more are bisected.
template <typename K>
std::size_t starts_at_or_below(const std::vector<K>& starts, K v) {
  if (starts.size() <= 16) {
    std::size_t below = 0;
    for (const K start : starts) below += start <= v ? 1 : 0;
    return below;
  }
  const K* first = starts.data();
  std::size_t n = starts.size();
  while (n > 1) {
    const std::size_t half = n / 2;
    first = first[half] <= v ? first + half : first;
    n -= half;
  }
  return static_cast<std::size_t>(first - starts.data()) + (*first <= v ? 1 : 0);
}

// Ranges alone need no grouping: each row is tested against the ranges. When the ranges are disjoint,
// a row can lie in one range only, the last one that starts at or below it, found by bisection over
// the starts in the form the row's value is compared with them (K): reals for a column of reals and
// for real edges, integers for whole edges on a column of integers.
template <typename T, typename K, typename Values>
void count_ranges(const Values& values, const Tally& tally, std::span<const ValueTest> tests,
                  Distribution& out) {
  std::vector<std::size_t> ranges;
  for (std::size_t e = 0; e < tests.size(); ++e) {
    if (tests[e].kind == ValueTest::Kind::range) ranges.push_back(e);
  }
  auto add = [&](std::size_t r, std::size_t e) {
    tally.add(r, out.value_rows[e], out.label_rows.data() + e * tally.label_count);
  };
  auto edge = [](const Bound& b) {
    if constexpr (std::is_same_v<K, std::int64_t>) {
      return b.i;
    } else {
      return b.d;
    }
  };
  bool bisect = !ranges.empty();
  for (std::size_t e : ranges) {
    const Bound& lo = tests[e].lo;
    const Bound& hi = tests[e].hi;
    bisect = bisect && !std::isnan(lo.d) && !std::isnan(hi.d);
    if constexpr (std::is_same_v<T, std::int64_t>) {
      // Integer values compare with whole edges exactly and with real ones as reals.
      constexpr bool whole = std::is_same_v<K, std::int64_t>;
      bisect = bisect && lo.whole == whole && hi.whole == whole;
    }
  }
  if (bisect) {
    std::stable_sort(ranges.begin(), ranges.end(),
                     [&](std::size_t a, std::size_t b) { return edge(tests[a].lo) < edge(tests[b].lo); });
    for (std::size_t k = 1; k < ranges.size() && bisect; ++k) {
      bisect = edge(tests[ranges[k - 1]].hi) < edge(tests[ranges[k]].lo);
    }
  }
  if (bisect) {
    // The range found starts at or below v; v lies in it when it ends at or above v.
    std::vector<K> starts, ends;
    for (std::size_t e : ranges) {
      starts.push_back(edge(tests[e].lo));
      ends.push_back(edge(tests[e].hi));
    }
    for (std::size_t r = 0; r < values.size(); ++r) {
      const K v = static_cast<K>(values[r]);
      const std::size_t at = starts_at_or_below(starts, v);
      if (at != 0 && v <= ends[at - 1]) add(r, ranges[at - 1]);
    }
    return;
  }
  for (std::size_t r = 0; r < values.size(); ++r) {
    const T v = values[r];
    for (std::size_t e : ranges) {
      if (in_range(v, tests[e].lo, tests[e].hi)) add(r, e);
    }
  }
}

}  // namespace

void count_values(const KeyColumn& attribute, const LabelRows& labels, std::size_t label_count,
                  std::span<const ValueTest> tests, Distribution& out) {
  const Tally tally{labels, label_count};
  out.labels = label_count;
  out.value_rows.assign(tests.size(), 0);
  out.label_rows.assign(tests.size() * label_count, 0);
  out.first_row.clear();
  bool ranges_only = true;
  for (const ValueTest& t : tests) ranges_only = ranges_only && t.kind != ValueTest::Kind::equal;
  if (ranges_only && attribute.storage == KeyColumn::Storage::int64) {
    bool whole = true;
    for (const ValueTest& t : tests) whole = whole && (t.kind != ValueTest::Kind::range || t.lo.whole);
    return with_numbers<std::int64_t>(attribute, [&](const auto& values) {
      return whole ? count_ranges<std::int64_t, std::int64_t>(values, tally, tests, out)
                   : count_ranges<std::int64_t, double>(values, tally, tests, out);
    });
  }
  if (ranges_only && attribute.storage == KeyColumn::Storage::real64) {
    return with_numbers<double>(attribute, [&](const auto& values) {
      return count_ranges<double, double>(values, tally, tests, out);
    });
  }

  ValueCounts vc;
  count_groups(attribute, tally, vc);
  for (std::size_t e = 0; e < tests.size(); ++e) {
    const ValueTest& t = tests[e];
    std::int64_t* dst = out.label_rows.data() + e * label_count;
    auto take = [&](std::size_t g) {
      out.value_rows[e] += vc.rows[g];
      const std::int64_t* src = vc.label_rows.data() + g * label_count;
      for (std::size_t j = 0; j < label_count; ++j) dst[j] += src[j];
    };
    if (t.kind == ValueTest::Kind::equal) {
      const std::int32_t g = vc.groups.find(t.value);
      if (g >= 0) take(static_cast<std::size_t>(g));
    } else if (t.kind == ValueTest::Kind::range) {
      for (std::size_t g = 0; g < vc.groups.size(); ++g) {
        const ValueKey& v = vc.groups.keys()[g];
        if (v.number() && at_least(v, t.lo) && at_most(v, t.hi)) take(g);
      }
    }
  }
}

void count_distinct(const KeyColumn& attribute, const LabelRows& labels, std::size_t label_count,
                    Distribution& out) {
  ValueCounts vc;
  count_groups(attribute, Tally{labels, label_count}, vc);
  out.labels = label_count;
  out.value_rows = std::move(vc.rows);
  out.label_rows = std::move(vc.label_rows);
  out.first_row = std::move(vc.first_row);
}

double round_places(double x, int places) {
  // When x * 10**places lies clearly away from a half, the product's error cannot move it across one,
  // so the nearest whole number is the exact value's; its quotient by the power of ten is correctly
  // rounded, as Python's reading of the rounded decimal text is.
  static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (places >= 0 && places <= 22) {
    const double p = powers[places];
    const double y = x * p;
    if (std::fabs(y) < 0x1p52) {
      const double whole = std::floor(y);
      const double part = y - whole;
      if (std::fabs(part - 0.5) > std::fabs(y) * 0x1p-50) {
        const double r = (part < 0.5 ? whole : whole + 1.0) / p;
        return r == 0.0 ? std::copysign(0.0, x) : r;
      }
    }
  }
  // glibc prints the exact binary value correctly rounded, ties to even, as Python's round does.
  char buf[400];
  const int len = std::snprintf(buf, sizeof buf, "%.*f", places, x);
  if (len < 0 || static_cast<std::size_t>(len) >= sizeof buf) return x;  // |x| >= 1e300: already whole
  return std::strtod(buf, nullptr);
}

}  // namespace orvik::fairness
