"""Value spans of the batch range rules and their merging."""
import copy
import pickle

import numpy as np
import pytest

from orvik_dralk_utils.drift.batch.constraints.bounded_span import Range, merge_ranges


def spans(*items):
    return [Range(bounds=(lo, hi), count=n) for lo, hi, n in items]


def as_tuples(ranges):
    return [(r.min, r.max, r.count) for r in ranges]


class TestRange:
    def test_attributes_and_keywords(self):
        r = Range(bounds=[1, 5, 99], count=3)
        assert (r.min, r.max, r.count) == (1, 5, 3)
        assert Range((2.5, 4), 0).min == 2.5
        with pytest.raises(IndexError):
            Range((1,), 1)
        with pytest.raises(TypeError):
            Range((1, 2))

    @pytest.mark.parametrize(
        "value, threshold, expected",
        [(11, 1, True), (11.5, 1, False), (-1, 1, True), (-1.01, 1, False), (12, 2, True), (5, 0, True), (10.5, 0, False)],
        ids=["above at the threshold", "above beyond it", "below at the threshold", "below beyond it",
             "above at a wide threshold", "inside without widening", "above without widening"],
    )
    def test_has_is_inclusive_after_widening(self, value, threshold, expected):
        assert bool(Range((0, 10), 5).has(value, threshold=threshold)) is expected

    @pytest.mark.parametrize(
        "other, threshold, expected",
        [((11, 20), 1, True), ((11.5, 20), 1, False), ((-5, -1), 1, True), ((-5, -1.5), 1, False), ((3, 4), 0, True),
         ((15, 20), 5, True)],
        ids=["above at the threshold", "above beyond it", "below at the threshold", "below beyond it", "inside",
             "above at a wide threshold"],
    )
    def test_is_close_to(self, other, threshold, expected):
        assert Range((0, 10), 5).is_close_to(Range(other, 1), threshold) is expected

    def test_merge_widens_in_place_and_chains(self):
        a, b, c = spans((5, 10, 2), (0, 7, 3), (8, 20, 4))
        assert a.merge(b).merge(c) is a
        assert as_tuples([a]) == [(0, 20, 9)]
        assert as_tuples([b, c]) == [(0, 7, 3), (8, 20, 4)]

    def test_merge_keeps_own_bound_when_equal(self):
        a = Range((np.float64(1.0), 2), 1)
        a.merge(Range((1, 2.0), 1))
        assert type(a.min) is np.float64 and type(a.max) is int

    def test_to_json_and_text(self):
        r = Range((np.float64(0.5), np.int64(10)), np.int64(5))
        item = r.to_json()
        assert item == {"min": 0.5, "max": 10, "count": 5} and list(item) == ["min", "max", "count"]
        assert type(item["min"]) is float and type(item["max"]) is int and type(item["count"]) is np.int64
        assert str(Range((0, 10), 5)) == repr(Range((0, 10), 5)) == "{'min': 0, 'max': 10, 'count': 5}"

    def test_copies_and_pickles_as_a_plain_object(self):
        r = Range((1, 2), 3)
        for back in (copy.deepcopy(r), pickle.loads(pickle.dumps(r))):
            assert type(back) is Range and back is not r and vars(back) == vars(r)


class TestMergeRanges:
    @pytest.mark.parametrize("discard", [False, True], ids=["keeping empty spans", "discarding empty spans"])
    def test_empty_input_is_returned_itself(self, discard):
        empty = []
        assert merge_ranges(empty, discard=discard) is empty

    @pytest.mark.parametrize(
        "items, kwargs, expected",
        [
            ([(3, 7, 4)], {}, [(3, 7, 4)]),
            ([(3, 7, 4)], {"discard": True}, [(3, 7, 4)]),
            ([(3, 7, 0)], {"discard": True}, []),
            ([(2, 2, 1), (2, 2, 2), (2, 2, 3)], {}, [(2, 2, 6)]),
            # threshold 5 and a gap of exactly 5: joined
            ([(15, 20, 1), (0, 10, 1)], {"buffer": 0.25}, [(0, 20, 2)]),
            ([(15.1, 20, 1), (0, 10, 1)], {"buffer": 0.25}, [(0, 10, 1), (15.1, 20, 1)]),
            # extent 95: threshold 9.5, or 10 when rounded up for whole numbers
            ([(0, 40, 1), (50, 95, 1)], {}, [(0, 40, 1), (50, 95, 1)]),
            ([(0, 40, 1), (50, 95, 1)], {"is_integer": True}, [(0, 95, 2)]),
            # a chain of close spans ends in one span although its ends are far apart
            ([(0, 10, 1), (11, 20, 1), (21, 30, 1), (31, 40, 1), (60, 100, 1)], {}, [(0, 40, 4), (60, 100, 1)]),
            # 5 of 1000 rows is exactly 0.5 %: dropped; 6 stays
            ([(0, 1, 989), (50, 51, 5), (100, 101, 6)], {"buffer": 0.01, "discard": True}, [(0, 1, 989), (100, 101, 6)]),
        ],
        ids=["one span", "one span kept", "one empty span discarded", "equal spans", "gap at the threshold",
             "gap beyond it", "real gap beyond the threshold", "whole-number threshold rounded up", "chain of close spans",
             "small shares discarded"],
    )
    def test_merging(self, items, kwargs, expected):
        assert as_tuples(merge_ranges(spans(*items), **kwargs)) == expected

    def test_inputs_untouched_and_results_new(self):
        given = spans((10, 20, 1), (0, 11, 2), (40, 50, 3))
        before = as_tuples(given)
        result = merge_ranges(given)
        assert as_tuples(given) == before
        assert all(r is not g for r in result for g in given)
        assert as_tuples(result) == [(0, 20, 3), (40, 50, 3)]

    def test_equal_minimums_keep_input_order(self):
        first, second = spans((0, 5, 1), (0, 3, 2))
        (merged,) = merge_ranges([first, second])
        assert (merged.min, merged.max, merged.count) == (0, 5, 3)

    def test_subclass_methods_are_used(self):
        class NeverClose(Range):
            def is_close_to(self, another_range, threshold=1):
                return False

        result = merge_ranges([NeverClose((0, 1), 1), NeverClose((0, 1), 1)])
        assert len(result) == 2 and all(type(r) is NeverClose for r in result)

    def test_errors_pass_through(self):
        with pytest.raises(TypeError):
            merge_ranges(r for r in spans((0, 1, 1)))
        with pytest.raises(TypeError):
            merge_ranges([Range((None, 1), 1), Range((0, 1), 1)])
