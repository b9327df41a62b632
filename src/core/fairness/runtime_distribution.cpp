#include "core/fairness/runtime_distribution.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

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

std::vector<std::int64_t> rows_equal(std::span<const std::int64_t> values, const ValueKey& value) {
  std::vector<std::int64_t> out;
  if (value.kind != KeyKind::integer) return out;
  for (std::size_t r = 0; r < values.size(); ++r) {
    if (values[r] == value.i) out.push_back(static_cast<std::int64_t>(r));
  }
  return out;
}

std::vector<std::int64_t> rows_equal(std::span<const double> values, const ValueKey& value) {
  std::vector<std::int64_t> out;
  if (!value.number()) return out;
  const double v = value.as_real();
  for (std::size_t r = 0; r < values.size(); ++r) {
    if (values[r] == v) out.push_back(static_cast<std::int64_t>(r));
  }
  return out;
}

bool any_equal(std::span<const std::int64_t> values, const ValueKey& value) {
  if (value.kind != KeyKind::integer) return false;
  return std::find(values.begin(), values.end(), value.i) != values.end();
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
    return rows_equal(std::span<const std::int64_t>(column.ints), value);
  if (column.storage == KeyColumn::Storage::real64)
    return rows_equal(std::span<const double>(column.reals), value);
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

std::vector<std::int64_t> rows_in_range(std::span<const std::int64_t> values, const Bound& lo,
                                        const Bound& hi) {
  std::vector<std::int64_t> out;
  for (std::size_t r = 0; r < values.size(); ++r) {
    if (in_range(values[r], lo, hi)) out.push_back(static_cast<std::int64_t>(r));
  }
  return out;
}

std::vector<std::int64_t> rows_in_range(std::span<const double> values, const Bound& lo, const Bound& hi) {
  std::vector<std::int64_t> out;
  for (std::size_t r = 0; r < values.size(); ++r) {
    if (in_range(values[r], lo, hi)) out.push_back(static_cast<std::int64_t>(r));
  }
  return out;
}

std::vector<std::int64_t> rows_in_range(const KeyColumn& column, const Bound& lo, const Bound& hi) {
  if (column.storage == KeyColumn::Storage::int64)
    return rows_in_range(std::span<const std::int64_t>(column.ints), lo, hi);
  if (column.storage == KeyColumn::Storage::real64)
    return rows_in_range(std::span<const double>(column.reals), lo, hi);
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

// Group of each row, groups numbered in order of first appearance; -1 for a missing value. Integer
// columns of a narrow span are grouped through a direct table instead of hashing.
std::vector<std::int32_t> group_rows(const KeyColumn& column, KeyGroups& groups) {
  const std::size_t n = column.size();
  std::vector<std::int32_t> code(n);
  if (column.storage == KeyColumn::Storage::int64 && n > 0) {
    std::int64_t lo = column.ints[0], hi = column.ints[0];
    for (std::int64_t v : column.ints) {
      lo = v < lo ? v : lo;
      hi = v > hi ? v : hi;
    }
    const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
    if (span < std::max<std::uint64_t>(4096, 2 * n)) {
      std::vector<std::int32_t> dense(span + 1, -1);
      for (std::size_t r = 0; r < n; ++r) {
        const std::int64_t v = column.ints[r];
        std::int32_t& g = dense[static_cast<std::uint64_t>(v) - static_cast<std::uint64_t>(lo)];
        if (g < 0) g = groups.add(ValueKey::integer(v));
        code[r] = g;
      }
      return code;
    }
  }
  if (column.storage == KeyColumn::Storage::coded) {
    // Entries are numbered in order of first appearance, so grouping them in order numbers the
    // groups in order of first appearance too.
    std::vector<std::int32_t> group_of(column.keys.size());
    for (std::size_t e = 0; e < group_of.size(); ++e) group_of[e] = groups.add(column.keys[e]);
    for (std::size_t r = 0; r < n; ++r) code[r] = group_of[static_cast<std::size_t>(column.codes[r])];
    return code;
  }
  for (std::size_t r = 0; r < n; ++r) code[r] = groups.add(column.key(r));
  return code;
}

}  // namespace

bool match_labels(const KeyColumn& label, std::span<const LabelTest> tests, LabelRows& out) {
  const std::size_t n = label.size();
  KeyGroups groups(64);
  const std::vector<std::int32_t> group = group_rows(label, groups);

  // Which labels each distinct label value matches; rows of values that match none get -1.
  std::vector<std::int32_t> code_of_group(groups.size(), -1);
  out.offsets.assign(1, 0);
  out.labels.clear();
  std::int32_t codes = 0;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const ValueKey& v = groups.keys()[g];
    const std::size_t start = out.labels.size();
    for (std::size_t j = 0; j < tests.size(); ++j) {
      const LabelTest& t = tests[j];
      bool hit;
      if (t.range) {
        if (!v.number()) return false;
        hit = at_least(v, t.lo) && at_most(v, t.hi);
      } else {
        hit = v == t.value;
      }
      if (hit) out.labels.push_back(static_cast<std::uint32_t>(j));
    }
    if (out.labels.size() > start) {
      code_of_group[g] = codes++;
      out.offsets.push_back(static_cast<std::uint32_t>(out.labels.size()));
    }
  }
  // A missing label is no number either, but a range never holds it, so it needs no runtime order.
  out.code.resize(n);
  for (std::size_t r = 0; r < n; ++r) {
    out.code[r] = group[r] < 0 ? -1 : code_of_group[static_cast<std::size_t>(group[r])];
  }
  return true;
}

namespace {

// Adds one row to a value's counts: its rows and its rows per matched label.
struct Tally {
  const LabelRows& labels;
  std::size_t label_count;

  void add(std::size_t row, std::int64_t& rows, std::int64_t* label_rows) const {
    ++rows;
    const std::int32_t c = labels.code[row];
    if (c < 0) return;
    const auto ci = static_cast<std::size_t>(c);
    for (std::uint32_t k = labels.offsets[ci]; k < labels.offsets[ci + 1]; ++k)
      ++label_rows[labels.labels[k]];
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
  const std::vector<std::int32_t> code = group_rows(attribute, vc.groups);
  const std::size_t groups = vc.groups.size();
  vc.rows.assign(groups, 0);
  vc.label_rows.assign(groups * tally.label_count, 0);
  vc.first_row.assign(groups, 0);
  for (std::size_t r = code.size(); r-- > 0;) {
    if (code[r] >= 0) vc.first_row[static_cast<std::size_t>(code[r])] = r;
  }
  for (std::size_t r = 0; r < code.size(); ++r) {
    if (code[r] < 0) continue;
    const auto g = static_cast<std::size_t>(code[r]);
    tally.add(r, vc.rows[g], vc.label_rows.data() + g * tally.label_count);
  }
}

// Ranges alone need no grouping: each row is tested against each range.
template <typename T>
void count_ranges(const std::vector<T>& values, const Tally& tally, std::span<const ValueTest> tests,
                  Distribution& out) {
  std::vector<std::size_t> ranges;
  for (std::size_t e = 0; e < tests.size(); ++e) {
    if (tests[e].kind == ValueTest::Kind::range) ranges.push_back(e);
  }
  for (std::size_t r = 0; r < values.size(); ++r) {
    const T v = values[r];
    for (std::size_t e : ranges) {
      if (in_range(v, tests[e].lo, tests[e].hi)) {
        tally.add(r, out.value_rows[e], out.label_rows.data() + e * tally.label_count);
      }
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
  if (ranges_only && attribute.storage == KeyColumn::Storage::int64)
    return count_ranges(attribute.ints, tally, tests, out);
  if (ranges_only && attribute.storage == KeyColumn::Storage::real64)
    return count_ranges(attribute.reals, tally, tests, out);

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
  // rounded, as the runtime's reading of the rounded decimal text is.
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
  // glibc prints the exact binary value correctly rounded, ties to even, as the runtime's round does.
  char buf[400];
  const int len = std::snprintf(buf, sizeof buf, "%.*f", places, x);
  if (len < 0 || static_cast<std::size_t>(len) >= sizeof buf) return x;  // |x| >= 1e300: already whole
  return std::strtod(buf, nullptr);
}

}  // namespace orvik::fairness
