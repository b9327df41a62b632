#include "core/fairness/runtime_distribution.hpp"

#include <cstdio>
#include <cstdlib>

namespace orvik::fairness {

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

std::vector<std::int64_t> rows_equal(const KeyColumn& column, const ValueKey& value) {
  std::vector<std::int64_t> out;
  if (value.missing()) return out;
  const std::size_t n = column.size();
  if (column.storage == KeyColumn::Storage::int64) {
    if (value.kind != KeyKind::integer) return out;
    for (std::size_t r = 0; r < n; ++r) {
      if (column.ints[r] == value.i) out.push_back(static_cast<std::int64_t>(r));
    }
    return out;
  }
  if (column.storage == KeyColumn::Storage::real64) {
    if (!value.number()) return out;
    const double v = value.as_real();
    for (std::size_t r = 0; r < n; ++r) {
      if (column.reals[r] == v) out.push_back(static_cast<std::int64_t>(r));
    }
    return out;
  }
  for (std::size_t r = 0; r < n; ++r) {
    if (column.keys[r] == value) out.push_back(static_cast<std::int64_t>(r));
  }
  return out;
}

std::vector<std::int64_t> rows_in_range(const KeyColumn& column, const Bound& lo, const Bound& hi) {
  std::vector<std::int64_t> out;
  const std::size_t n = column.size();
  for (std::size_t r = 0; r < n; ++r) {
    const ValueKey v = column.key(r);
    if (v.number() && at_least(v, lo) && at_most(v, hi)) out.push_back(static_cast<std::int64_t>(r));
  }
  return out;
}

bool match_labels(const KeyColumn& label, std::span<const LabelTest> tests, LabelRows& out) {
  const std::size_t n = label.size();
  KeyGroups groups(64);
  std::vector<std::int32_t> group(n);
  for (std::size_t r = 0; r < n; ++r) group[r] = groups.add(label.key(r));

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
  for (std::size_t r = 0; r < n; ++r) out.code[r] = group[r] < 0 ? -1 : code_of_group[static_cast<std::size_t>(group[r])];
  return true;
}

namespace {

// Rows and rows per label of each distinct value of the column.
struct ValueCounts {
  KeyGroups groups;
  std::vector<std::int64_t> rows;
  std::vector<std::int64_t> label_rows;
  std::vector<std::size_t> first_row;
};

void count_groups(const KeyColumn& attribute, const LabelRows& labels, std::size_t label_count, ValueCounts& vc) {
  const std::size_t n = attribute.size();
  auto tally = [&](std::size_t r, std::int32_t g) {
    if (g < 0) return;
    const auto gi = static_cast<std::size_t>(g);
    if (gi == vc.rows.size()) {
      vc.rows.push_back(0);
      vc.label_rows.resize(vc.label_rows.size() + label_count, 0);
      vc.first_row.push_back(r);
    }
    ++vc.rows[gi];
    const std::int32_t c = labels.code[r];
    if (c < 0) return;
    std::int64_t* dst = vc.label_rows.data() + gi * label_count;
    for (std::uint32_t k = labels.offsets[static_cast<std::size_t>(c)]; k < labels.offsets[static_cast<std::size_t>(c) + 1]; ++k) {
      ++dst[labels.labels[k]];
    }
  };
  switch (attribute.storage) {
    case KeyColumn::Storage::int64:
      for (std::size_t r = 0; r < n; ++r) tally(r, vc.groups.add(ValueKey::integer(attribute.ints[r])));
      break;
    case KeyColumn::Storage::real64:
      for (std::size_t r = 0; r < n; ++r) tally(r, vc.groups.add(ValueKey::real(attribute.reals[r])));
      break;
    case KeyColumn::Storage::keys:
      for (std::size_t r = 0; r < n; ++r) tally(r, vc.groups.add(attribute.keys[r]));
      break;
  }
}

}  // namespace

void count_values(const KeyColumn& attribute, const LabelRows& labels, std::size_t label_count,
                  std::span<const ValueTest> tests, Distribution& out) {
  ValueCounts vc{KeyGroups(1024), {}, {}, {}};
  count_groups(attribute, labels, label_count, vc);
  out.labels = label_count;
  out.value_rows.assign(tests.size(), 0);
  out.label_rows.assign(tests.size() * label_count, 0);
  out.first_row.clear();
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
  ValueCounts vc{KeyGroups(1024), {}, {}, {}};
  count_groups(attribute, labels, label_count, vc);
  out.labels = label_count;
  out.value_rows = std::move(vc.rows);
  out.label_rows = std::move(vc.label_rows);
  out.first_row = std::move(vc.first_row);
}

double round_places(double x, int places) {
  // glibc prints the exact binary value correctly rounded, ties to even, as the runtime's round does.
  char buf[400];
  const int len = std::snprintf(buf, sizeof buf, "%.*f", places, x);
  if (len < 0 || static_cast<std::size_t>(len) >= sizeof buf) return x;  // |x| >= 1e300: already whole
  return std::strtod(buf, nullptr);
}

}  // namespace orvik::fairness
