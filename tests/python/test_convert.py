"""Python values to JSON values and back, through a function that returns what it was given
(collect_enums returns the elements of a top-level "enum" array)."""
import collections.abc
import dataclasses
import json
import math
import os

import pytest
from hypothesis import given, strategies as st

import tavik_indexer._native as native
from thread_stack import on_thread


def roundtrip(value):
    return native.collect_enums({"enum": [value]})[0]


class Seq(collections.abc.Sequence):
    def __init__(self, items):
        self._items = items

    def __len__(self):
        return len(self._items)

    def __getitem__(self, i):
        return self._items[i]


class Map(collections.abc.Mapping):
    def __init__(self, d):
        self._d = d

    def __iter__(self):
        return iter(self._d)

    def __len__(self):
        return len(self._d)

    def __getitem__(self, k):
        return self._d[k]


@dataclasses.dataclass
class Point:
    y: int
    x: str


class DictWithFields(dict):
    __dataclass_fields__ = {"a": None}


@pytest.mark.parametrize(
    "value,expected",
    [
        (None, None),
        (True, True),
        (1, 1),
        (2**64 - 1, 2**64 - 1),
        (-(2**63), -(2**63)),
        (1.0, 1.0),
        (-0.0, -0.0),
        (float("inf"), None),
        (float("-inf"), None),
        ((1, 2), [1, 2]),
        ([1, [2, {"k": "v"}]], [1, [2, {"k": "v"}]]),
        (frozenset([3]), [3]),
        ({"x"}, ["x"]),
        (Seq([1, "a"]), [1, "a"]),
        (Map({"b": 1, "a": 2}), {"a": 2, "b": 1}),
        (Point(y=1, x="p"), {"x": "p", "y": 1}),
        ("snow ☃ \x00", "snow ☃ \x00"),
        # Exact containers around other types, deep down and after many exact members.
        ({"z": [1, {"b": Seq([Point(y=2, x="q")]), "a": (1, 2)}], "y": "t"},
         {"y": "t", "z": [1, {"a": [1, 2], "b": [{"x": "q", "y": 2}]}]}),
        ([{"k": i} for i in range(50)] + [Map({"m": {2}})], [{"k": i} for i in range(50)] + [{"m": [2]}]),
    ],
)
def test_conversion_table(value, expected):
    out = roundtrip(value)
    assert out == expected
    assert type(out) is type(expected)


def test_bool_stays_bool_and_float_stays_float():
    assert roundtrip(True) is True
    assert type(roundtrip(1)) is int
    assert type(roundtrip(1.0)) is float
    assert roundtrip(float("nan")) is None


def test_object_keys_come_back_sorted():
    out = roundtrip({"b": 1, "a": 2, "é": 3, "Z": 4})
    assert list(out) == ["Z", "a", "b", "é"]
    # Ties in the first eight bytes, embedded NULs, and texts that are prefixes of others.
    keys = ["abcdefgh", "abcdefgh\x00", "abcdefghi", "abcdefgg~", "a", "a\x00", "", "\x7f", "é", "é\x00",
            "\U0001f680", "\uffff", "B", "abcdefgh\x00\x00"]
    out = roundtrip({k: i for i, k in enumerate(reversed(keys))})
    assert list(out) == sorted(keys, key=str.encode)


def test_dict_subclass_with_dataclass_fields_reads_as_dataclass():
    d = DictWithFields(ignored=1)
    d.a = 5
    assert roundtrip(d) == {"a": 5}


@pytest.mark.parametrize(
    "value,exc,message",
    [
        (2**64, Exception, "JSON number out of range"),
        (-(2**63) - 1, Exception, "JSON number out of range"),
        (2**128 - 1, Exception, "JSON number out of range"),
        (-(2**127), Exception, "JSON number out of range"),
        (2**128, OverflowError, None),
        (-(2**127) - 1, OverflowError, None),
        (2**200, OverflowError, None),
        (b"x", Exception, "invalid type: byte array, expected any valid JSON value"),
        (bytearray(b"x"), TypeError, None),
        ({1: 2}, TypeError, "unexpected type: "),
        (object(), TypeError, "unsupported type object"),
        ("\ud800", UnicodeEncodeError, None),
    ],
)
def test_values_that_cannot_become_json(value, exc, message):
    with pytest.raises(exc) as info:
        roundtrip(value)
    assert type(info.value) is exc
    if message:
        assert str(info.value).startswith(message)


@pytest.mark.parametrize(
    "value,exc",
    [
        ({"b": object(), "a": b"x"}, TypeError),
        ({"a": b"x", "b": object()}, Exception),
        ({"z": {"y": object()}, "a": [b"x"]}, TypeError),
        ({"b": 2**64, 1: 2}, Exception),
        ({"b": 1, 1: 2}, TypeError),
        ({"b": 2**200, "a": 2**64}, OverflowError),
        ({"b": "\ud800", "a": 2**64}, UnicodeEncodeError),
    ],
)
def test_the_first_failure_in_dict_order_is_raised(value, exc):
    with pytest.raises(Exception) as info:
        roundtrip(value)
    assert type(info.value) is exc


def test_dataclass_field_missing_from_instance_dict_raises_key_error():
    class WithDict:
        __dataclass_fields__ = {"a": None, "b": None}

        def __init__(self):
            self.a = 1

    with pytest.raises(KeyError):
        roundtrip(WithDict())


def test_deep_and_cyclic_values_raise_recursion_error():
    deep = []
    for _ in range(100_000):
        deep = [deep]
    with pytest.raises(RecursionError):
        roundtrip(deep)
    cyclic = {}
    cyclic["self"] = cyclic
    with pytest.raises(RecursionError):
        roundtrip(cyclic)


class Key(str):
    pass


@pytest.mark.parametrize("kind", ["list", "dict", "dict with str-subclass keys"])
def test_deep_values_on_a_small_thread_stack_raise_instead_of_crashing(kind):
    deep = 0
    for _ in range(900):
        deep = [deep] if kind == "list" else {"k" if kind == "dict" else Key("k"): deep}
    outcome = on_thread(256 * 1024, lambda: roundtrip(deep))
    assert not isinstance(outcome, BaseException) or isinstance(outcome, RecursionError)  # never a crash


json_values = st.recursive(
    st.none()
    | st.booleans()
    | st.integers(min_value=-(2**63), max_value=2**64 - 1)
    | st.floats(allow_nan=False, allow_infinity=False)
    | st.text(),
    lambda children: st.lists(children) | st.dictionaries(st.text(), children),
    max_leaves=30,
)


def in_key_order(value):
    """The value with every dict's keys in ascending UTF-8 byte order, as conversion returns them."""
    if isinstance(value, dict):
        return {k: in_key_order(value[k]) for k in sorted(value, key=str.encode)}
    if isinstance(value, list):
        return [in_key_order(v) for v in value]
    return value


@given(json_values)
def test_json_like_values_round_trip(value):
    out = roundtrip(value)
    assert out == value
    assert json.dumps(out) == json.dumps(in_key_order(value))  # key order and number types too
    if isinstance(value, float) and value == 0:
        assert math.copysign(1, out) == math.copysign(1, value)


def nested(kind, depth):
    value = 0
    for _ in range(depth):
        value = [value] if kind == "list" else {"k": value}
    return value


@pytest.mark.parametrize("stack_size", [32 * 1024, 64 * 1024])
def test_small_values_convert_on_the_smallest_thread_stacks(stack_size):
    native.count_tokens("x")  # the encoder loads here, not on the small stack
    assert on_thread(stack_size, lambda: native.count_json_tokens({})) == 1
    assert on_thread(stack_size, lambda: native.count_json_tokens([1])) == 3
    assert on_thread(stack_size, lambda: roundtrip({})) == {}
    assert on_thread(stack_size, lambda: roundtrip([1])) == [1]


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="sanitizer frames are several times larger")
@pytest.mark.parametrize("kind", ["list", "dict"])
def test_moderate_nesting_converts_on_a_256_kib_stack(kind):
    value = nested(kind, 400)
    assert on_thread(256 * 1024, lambda: roundtrip(value)) == value


def test_nesting_is_capped_by_depth_not_by_the_stack():
    # Levels 0 to 1000 convert on an ordinary stack; one more is refused.
    assert native.count_json_tokens(nested("list", 1001)) > 0
    with pytest.raises(RecursionError, match="maximum recursion depth exceeded while converting a Python object to JSON"):
        native.count_json_tokens(nested("list", 1002))


def test_an_int_subclass_cannot_change_the_range_error():
    class Lying(int):
        def bit_length(self):
            return 1

        def __neg__(self):
            return 0

        def __eq__(self, other):
            return True

        __hash__ = int.__hash__

    with pytest.raises(OverflowError, match="int too big to convert"):
        roundtrip(Lying(2**200))
    with pytest.raises(Exception, match="JSON number out of range") as info:
        roundtrip(Lying(2**100))
    assert type(info.value) is Exception
    for fits, value in [(True, -(2**127)), (False, -(2**127) - 1), (True, 2**128 - 1), (False, 2**128)]:
        with pytest.raises(OverflowError if not fits else Exception) as info:
            roundtrip(Lying(value))
        assert (type(info.value) is Exception) == fits, value


def test_texts_that_differ_only_inside_stay_distinct():
    # Results reuse one str object per repeated text; texts of every length up to past the
    # reused sizes that share their ends must still come back as themselves, as keys and values,
    # and so must more distinct texts than fit to be reused at once.
    texts = [("a" * n)[: n // 2] + c + ("a" * n)[n // 2 + 1 :] for n in range(1, 51) for c in "xy"]
    many = [f"k{i}" for i in range(3000)]
    value = [{t: t for t in texts}, texts, many, {k: k[::-1] for k in many}]
    assert roundtrip(value) == value


class Emptier(collections.abc.Sequence):
    """Empties the given containers when its length is asked, while they are being converted."""

    def __init__(self, victims):
        self.victims = victims

    def __len__(self):
        for victim in self.victims:
            victim.clear()
        return 1

    def __getitem__(self, i):
        if i:
            raise IndexError(i)
        return "x"


def test_code_run_during_conversion_may_empty_the_containers_being_read():
    # Texts long enough to live outside the interpreter's small-object pools, so a sanitizer
    # build sees any read of a freed one.
    big = "t" * 1000
    items = [None, big, {"k": [big]}]
    members = {"a": None, "b": big * 2, "c": {"k": [big * 3]}}
    emptier = Emptier([items, members])
    items[0] = members["a"] = emptier
    # The dict's members are all read before any converts; the list stops where it now ends.
    assert roundtrip({"d": members, "l": items}) == {"d": {"a": ["x"], "b": big * 2, "c": {"k": [big * 3]}}, "l": []}
    items.extend([emptier, big, {"k": [big]}])
    assert roundtrip(items) == [["x"]]
