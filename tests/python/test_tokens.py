"""Token counting: counts equal to the reference tokenizer for all four encodings, the
settings functions, and the behaviour of a fresh process."""
import base64
import json
import pathlib
import random
import unicodedata
from concurrent.futures import ThreadPoolExecutor

import pytest
import tiktoken

from lock_probe import longest_stall
from native_loader import run_fresh
from tavik_indexer import _native as nat

DATA = pathlib.Path(__file__).resolve().parents[2] / "data" / "bpe"
SPECS = json.loads((DATA / "encodings.json").read_text())
ENCODINGS = ["cl100k_base", "o200k_base", "p50k_base", "r50k_base"]


def reference(name):
    """The reference tokenizer built from our own rank table and pattern (no download)."""
    spec = SPECS[name]
    ranks = {}
    for line in (DATA / f"{name}.tiktoken").read_bytes().splitlines():
        if line.strip():
            token, rank = line.split()
            ranks[base64.b64decode(token)] = int(rank)
    return tiktoken.Encoding(
        name=f"local_{name}",
        pat_str=spec["pat_str"],
        mergeable_ranks=ranks,
        special_tokens=spec["special_tokens"],
    )


_REFERENCES = {}


def ref(name):
    if name not in _REFERENCES:
        _REFERENCES[name] = reference(name)
    return _REFERENCES[name]


@pytest.fixture(autouse=True)
def default_tokenizer():
    yield
    nat.configure_tokenizer_defaults("cl100k_base", "all")


PROSE = (
    "It was the best of times, it was the worst of times; it was the age of wisdom. "
    "Mr. O'Neil's café served crème brûlée — naïvely priced at $3.50 (or €3,20)."
)
CODE = '''def fib(n: int) -> int:
    """Return the n-th Fibonacci number."""
    if n < 2:
        return n
    return fib(n - 1) + fib(n - 2)

for (int i = 0; i < 10; ++i) { printf("%d\\n", i); }  // C
\tconst x = a?.b ?? c; /* JS */\r\n'''
JSON_TEXT = json.dumps(
    {"name": "search_files", "inputSchema": {"type": "object", "properties": {"q": {"enum": ["a", "b"]}}}},
    separators=(",", ":"),
)
CORPUS = [
    PROSE,
    CODE,
    JSON_TEXT,
    json.dumps({"k": [1, 2.5, None, True, "ünï"]}, indent=2),
    "東京は日本の首都です。北京是中国的首都。서울은 한국의 수도입니다.",
    "हिन्दी एक भारतीय भाषा है। नमस्ते दुनिया",
    "العربية لغة جميلة. مرحبا بالعالم ١٢٣٤٥",
    "emoji 👩‍👩‍👧‍👦 family, 🏳️‍🌈 flag, 👍🏽 tone, ❤️ heart, 🇯🇵 JP",
    " " * 57 + "x" + "\n" * 23 + "y" + " \t \n \r\n  " * 9 + "\n\n\n",
    "   leading and trailing   ",
    "1234567890 12 3456 7.89 1,000,000 ١٢٣ ⅧⅫ 𝟙𝟚𝟛 𝋀𝋁",
    "I'm DON'T they'Re WE'VE she'D you'LL it'S 'S 's 'ſ ' s' O'Neill’s",
    "<|endoftext <|endoftext| |endoftext|> <||> <| endoftext |> <|fim_prefix <|endofprompt",
    "<|endoftext|>",
    "a<|endoftext|>b<|endoftext|><|endoftext|> <|fim_prefix|>x<|fim_middle|>y<|fim_suffix|>z<|endofprompt|>",
    "trailing special <|endofprompt|>   \n",
    "Mongolian\u180eseparator and\u00a0nbsp\u2028line\u3000ideographic\u0085nel",
    "Kaktovik 𝋀𝋁𝋂 numerals",
    # Letters and digits that only newer Unicode tables know (Egyptian hieroglyphs ext-A,
    # Cyrillic modifier letters, Garay and Kawi digits), each before a contraction.
    "\U00013460's \U0001e030'S \U00010d40'll \U00011f50'd \U0002ebf0't",
    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" * 5,
    "x" * 3000 + " " + "ab" * 1500,
    "MiXeD CaSe WoRdS aNd CamelCaseIdentifiersLikeThis and snake_case_names",
    "tabs\tand\u000bvertical\u000cfeeds\rcarriage",
    "",
]


def random_mixture(seed, n):
    rng = random.Random(seed)
    pieces = [
        "the", " The", "DON'T", "'s", " ", "  ", "\n", "\r\n", "\t", "123", "4567", ",", ".", "!?",
        "東京", "हिन्दी", "مرحبا", "👩‍👧", "🇯🇵", "é", "ß", "ſ", "<|endoftext|>", "<|end", "oftext|>",
        "{", '"key":', "[1,2]", "\u00a0", "\u3000", "//", "->", "x" * 40,
    ]
    return ["".join(rng.choice(pieces) for _ in range(rng.randint(0, 60))) for _ in range(n)]


@pytest.mark.parametrize("name", ENCODINGS)
def test_counts_equal_reference_tokenizer(name):
    enc = ref(name)
    texts = CORPUS + random_mixture(hash(name) & 0xFFFF, 300)
    nat.configure_tokenizer_defaults(name, "all")
    want_all = [len(enc.encode(t, allowed_special="all")) for t in texts]
    assert [nat.count_tokens(t) for t in texts] == want_all
    assert nat.count_tokens_batch(texts) == want_all
    nat.configure_tokenizer_defaults(name, "none")
    want_none = [len(enc.encode_ordinary(t)) for t in texts]
    assert nat.count_tokens_batch(texts) == want_none


def category_mixture(seed, n):
    """Random texts drawing characters from every general category, so that rare classes
    (title case, modifier letters, marks, letter-like numbers, unusual white space) meet the
    split patterns' character classes next to ASCII letters, digits and contractions."""
    rng = random.Random(seed)
    by_category = {}
    for cp in range(0x20, 0x30000, 7):
        if not 0xD800 <= cp < 0xE000:
            by_category.setdefault(unicodedata.category(chr(cp)), []).append(chr(cp))
    categories = sorted(by_category)
    common = [" ", "  ", "\n", "\r\n", "\t", "'s", "'S", "'ll", "'", "a", "Z", "1", "/", "\u200d",
              "<|endoftext|>", "\u0295", "\U00013460", "\U0001e030", "\U00010d40", "\U0001d2c0"]
    texts = []
    for _ in range(n):
        parts = []
        for _ in range(rng.randint(1, 30)):
            if rng.random() < 0.5:
                parts.append(rng.choice(common))
            else:
                parts.append(rng.choice(by_category[rng.choice(categories)]))
        texts.append("".join(parts))
    return texts


@pytest.mark.parametrize("name", ENCODINGS)
def test_counts_equal_reference_on_every_character_class(name):
    enc = ref(name)
    texts = category_mixture(len(name), 3000)
    nat.configure_tokenizer_defaults(name, "all")
    assert nat.count_tokens_batch(texts) == [len(t) for t in enc.encode_batch(texts, allowed_special="all")]
    nat.configure_tokenizer_defaults(name, "none")
    assert nat.count_tokens_batch(texts) == [len(t) for t in enc.encode_ordinary_batch(texts)]


@pytest.mark.parametrize("allowed, special", [("none", False), ("NONE", False), ("nOnE", False),
                                              ("all", True), ("", True), ("anything", True)])
def test_allowed_special_values(allowed, special):
    nat.configure_tokenizer_defaults(allowed_special=allowed)
    assert (nat.count_tokens("<|endoftext|>") == 1) is special
    # None keeps the current value.
    nat.configure_tokenizer_defaults(encoding=None, allowed_special=None)
    assert (nat.count_tokens("<|endoftext|>") == 1) is special


def test_gpt2_loads_r50k_and_encoding_names_are_exact():
    text = CODE + PROSE
    nat.configure_tokenizer_defaults("gpt2")
    assert nat.count_tokens(text) == len(ref("r50k_base").encode(text))
    # A refused name after loading keeps the loaded encoder.
    nat.configure_tokenizer_defaults("CL100K_BASE")
    assert nat.count_tokens(text) == len(ref("r50k_base").encode(text))


def test_json_counts_use_sorted_compact_text():
    a = {"b": [1, 2.0, None], "a": {"y": True, "x": "ü"}}
    b = {"a": {"x": "ü", "y": True}, "b": [1, 2.0, None]}
    compact = '{"a":{"x":"ü","y":true},"b":[1,2.0,null]}'
    assert nat.count_json_tokens(a) == nat.count_json_tokens(b) == nat.count_tokens(compact)
    assert nat.count_json_tokens("plain") == nat.count_tokens('"plain"')
    with pytest.raises(Exception, match="byte array"):
        nat.count_json_tokens(b"x")
    with pytest.raises(TypeError):
        nat.count_json_tokens({1: 2})


def test_argument_errors():
    with pytest.raises(TypeError):
        nat.count_tokens(1)
    with pytest.raises(TypeError):
        nat.count_tokens_batch("a str is not a list")
    with pytest.raises(TypeError):
        nat.count_tokens_batch(["ok", 3])
    with pytest.raises(TypeError):
        nat.configure_tokenizer_defaults(encoding=1)
    with pytest.raises(TypeError):
        nat.configure_tokenizer_defaults(allowed_special=b"none")
    assert nat.count_tokens_batch(("a tuple", "works")) == [2, 1]


def test_counts_from_many_threads_agree():
    texts = random_mixture(99, 200)
    want = nat.count_tokens_batch(texts)
    with ThreadPoolExecutor(8) as pool:
        singles = list(pool.map(nat.count_tokens, texts))
        batches = list(pool.map(nat.count_tokens_batch, [texts] * 8))
    assert singles == want
    assert all(b == want for b in batches)


@pytest.mark.parametrize("fn, releases", [("count_tokens", True), ("count_tokens_batch", True),
                                          ("count_json_tokens", True)])
def test_interpreter_lock_around_counting(fn, releases):
    rng = random.Random(3)
    words = ["alpha", "Beta", "gamma's", "δέλτα", "東京", "12345", " ", "\n", '{"k":', "x" * 9]
    text = " ".join(rng.choice(words) for _ in range(1_000_000))   # about 6 MB
    arg = [text[i:i + 4000] for i in range(0, len(text), 4000)] if fn == "count_tokens_batch" else text
    nat.count_tokens("warm up")
    stall, took = longest_stall(lambda: getattr(nat, fn)(arg))
    assert (stall < took / 2) is releases, (stall, took)


def test_fresh_process_defaults():
    run_fresh("""
        from tavik_indexer import _native as nat
        assert nat.count_tokens("") == 0
        assert nat.count_tokens_batch([]) == []
        assert nat.count_tokens("hello world") == 2
        assert nat.count_tokens("<|endoftext|>") == 1   # cl100k_base, special tokens allowed
        assert nat.count_tokens("<|endofprompt|>") == 1
    """)


def test_fresh_process_bogus_encoding_before_first_count():
    run_fresh("""
        from tavik_indexer import _native as nat
        assert nat.configure_tokenizer_defaults("bogus") is None
        for call in (lambda: nat.count_tokens("x"), lambda: nat.count_tokens(""),
                     lambda: nat.count_tokens_batch(["x"]), lambda: nat.count_json_tokens({})):
            try:
                call()
            except ValueError as e:
                assert str(e) == "unsupported tiktoken encoding: bogus", e
            else:
                raise AssertionError("no error")
        assert nat.count_tokens_batch([]) == []
        nat.configure_tokenizer_defaults("o200k_base")
        assert nat.count_tokens("hello world") == 2
    """)


def test_fresh_process_bogus_encoding_after_first_count():
    run_fresh("""
        from tavik_indexer import _native as nat
        text = "    indented\\n\\n\\n<|endoftext|>"
        before = nat.count_tokens(text)
        assert nat.configure_tokenizer_defaults("bogus") is None
        assert nat.count_tokens(text) == before
        nat.configure_tokenizer_defaults("gpt2")
        assert nat.count_tokens(text) != before
    """)
