"""Skill files of real size, generated from a seed: Markdown of 2 to 70 KB, 15 KB on average,
with a long tail, as published SKILL.md files are.

Each skill has a frontmatter (name, description), a title, an overview and sections of prose,
bulleted and numbered lists, code blocks (shell, Python, JSON), a table now and then, and
sub-sections. Its words come from three pools: common English words, technical words shared by
all skills, and a topic of its own (a domain word and a dozen terms drawn, Zipf-like, from a pool
of made-up terms that many skills share), so a query naming a topic's terms matches a few skills
strongly and many weakly, as real queries do. Sizes are drawn from a log-normal distribution
(median about 11 KB) cut to 2-70 KB.

The same seed gives the same files and queries on every machine (only `random.Random` is used).

    python bench/real_size_skills.py OUT_DIR [--skills 1000] [--seed 41]   writes OUT_DIR/skill-NNNN/SKILL.md
"""
from __future__ import annotations

import argparse
import math
import os
import random

MIN_BYTES = 2 * 1024
MAX_BYTES = 70 * 1024
# Log-normal sizes: median e^MU bytes; with the cut, the mean is about 15 KB.
MU = math.log(11_200)
SIGMA = 0.75

COMMON = ("the a an of to and in for with on by from when which that this these those each every "
          "is are be was were will can must should may might do does not no only also then than "
          "it its they them their you your we our use used using make makes made get gets set "
          "run runs first next last before after always never often usually more most less some "
          "all any other same new old one two three many few large small long short high low "
          "good best right wrong easy hard fast slow clear simple full empty whole part step "
          "way case time work works need needs want keep keeps check checks find found give "
          "take show shows read write add remove change move copy open close start stop end "
          "call calls return returns pass fail error value name list line file files page text "
          "data output input result results example examples note notes see below above here "
          "there where how what why while because so if else until unless instead without").split()
TECH = ("script command option flag argument parameter config configuration setting environment "
        "variable path folder directory module package library function method class object field "
        "key map array string number integer boolean json yaml csv markdown html xml template "
        "schema format encoding utf header footer column row table cell index query filter sort "
        "limit batch stream buffer cache log logs trace debug warning exception retry timeout "
        "request response client server api endpoint token session user account permission role "
        "version release build test tests validate validation parse parser render export import "
        "convert extract merge split compress upload download sync backup restore deploy install "
        "update upgrade migrate schedule queue worker thread process memory disk network").split()
VERBS = ("create build generate convert extract merge split fill sign rotate compress validate render "
         "summarise export import annotate redact index schedule publish review analyse compare "
         "clean format transform upload download sync migrate deploy test debug profile").split()
DOMAINS = ("pdf spreadsheet slides email calendar invoice chart database image audio video archive "
           "contract report survey translation review deployment backup search docker kubernetes "
           "terraform git github jira slack notion figma stripe salesforce shopify analytics "
           "dashboard notebook pandas sql graphql webhook oauth crypto ledger payroll recruiting "
           "onboarding legal compliance security incident monitoring alerting testing frontend "
           "backend mobile android ios latex diagram mindmap pptx docx xlsx markdown website seo "
           "marketing newsletter podcast transcript subtitle resume proposal budget forecast").split()
EXTS = ["pdf", "xlsx", "csv", "json", "md", "png", "docx", "pptx", "txt", "yaml"]
SYLLABLES = ("ka ve ri lo mu sa te po ni da fe gu hi jo ko la me no pe ru si to vu wa xe yo za "
             "bel cor dan fin gal har kel lum mor nel par quin ros sel tam ur vel wen yor zen").split()


def made_up_terms(rng: random.Random, n: int) -> list[str]:
    """`n` distinct made-up words of two to four syllables."""
    out, seen = [], set()
    while len(out) < n:
        w = "".join(rng.choice(SYLLABLES) for _ in range(rng.randint(2, 4)))
        if w not in seen:
            seen.add(w)
            out.append(w)
    return out


class Topics:
    """The shared pool of topic terms, drawn with Zipf-like weights (a few terms are in many
    skills, most in a few)."""

    def __init__(self, seed: int, pool: int = 3000):
        rng = random.Random(seed * 7919 + 1)
        self.terms = made_up_terms(rng, pool)
        weights = [1.0 / (k + 1) ** 0.9 for k in range(pool)]
        total = sum(weights)
        self.cumulative = []
        acc = 0.0
        for w in weights:
            acc += w / total
            self.cumulative.append(acc)

    def draw(self, rng: random.Random) -> str:
        x = rng.random()
        lo, hi = 0, len(self.cumulative) - 1
        while lo < hi:
            mid = (lo + hi) // 2
            if self.cumulative[mid] < x:
                lo = mid + 1
            else:
                hi = mid
        return self.terms[lo]


def skill_size(rng: random.Random) -> int:
    while True:
        size = int(rng.lognormvariate(MU, SIGMA))
        if MIN_BYTES <= size <= MAX_BYTES:
            return size


class SkillWriter:
    def __init__(self, rng: random.Random, topics: Topics, k: int):
        self.rng = rng
        self.domain = DOMAINS[k % len(DOMAINS)] if k < len(DOMAINS) else rng.choice(DOMAINS)
        terms = []
        while len(terms) < 12:
            t = topics.draw(rng)
            if t not in terms:
                terms.append(t)
        self.terms = terms
        self.name = f"{self.domain}-{terms[0]}-{k}"

    def word(self) -> str:
        r = self.rng.random()
        if r < 0.62:
            return self.rng.choice(COMMON)
        if r < 0.84:
            return self.rng.choice(TECH)
        if r < 0.90:
            return self.rng.choice(VERBS)
        if r < 0.94:
            return self.domain
        return self.rng.choice(self.terms)

    def sentence(self, lo: int = 8, hi: int = 22) -> str:
        words = [self.word() for _ in range(self.rng.randint(lo, hi))]
        if self.rng.random() < 0.2:
            words.insert(self.rng.randint(0, len(words)), f"`{self.rng.choice(self.terms)}.{self.rng.choice(TECH)}`")
        return " ".join(words).capitalize() + self.rng.choice([".", ".", ".", ":", "?"])

    def paragraph(self) -> str:
        return " ".join(self.sentence() for _ in range(self.rng.randint(2, 6)))

    def bullets(self, numbered: bool) -> list[str]:
        out = []
        for i in range(self.rng.randint(3, 8)):
            mark = f"{i + 1}." if numbered else self.rng.choice(["-", "-", "*"])
            item = self.sentence(4, 14)
            if self.rng.random() < 0.3:
                item = f"**{self.rng.choice(self.terms).title()}**: {item}"
            out.append(f"{mark} {item}")
            if not numbered and self.rng.random() < 0.15:
                out.append(f"  - {self.sentence(3, 9)}")
        return out

    def code(self) -> list[str]:
        rng = self.rng
        kind = rng.choice(["bash", "python", "python", "json"])
        t = rng.choice(self.terms)
        if kind == "bash":
            lines = [f"python scripts/{rng.choice(VERBS)}_{t}.py --{rng.choice(TECH)} input.{rng.choice(EXTS)} "
                     f"--output out.{rng.choice(EXTS)}" for _ in range(rng.randint(1, 5))]
        elif kind == "json":
            keys = [rng.choice(TECH) for _ in range(rng.randint(3, 8))]
            lines = ["{"] + [f'  "{k}": "{rng.choice(self.terms)}",' for k in keys[:-1]] + [f'  "{keys[-1]}": {rng.randint(0, 999)}', "}"]
        else:
            fn = f"{rng.choice(VERBS)}_{t}"
            lines = [f"import {rng.choice(['json', 'os', 'pathlib', 're', 'csv'])}", "", f"def {fn}(path, {rng.choice(TECH)}=None):",
                     f'    """{self.sentence(5, 12)}"""']
            for _ in range(rng.randint(2, 12)):
                lines.append(f"    {rng.choice(TECH)} = {rng.choice(self.terms)}.{rng.choice(VERBS)}({rng.choice(TECH)})")
            lines.append(f"    return {rng.choice(TECH)}")
        return [f"```{kind}"] + lines + ["```"]

    def table(self) -> list[str]:
        cols = [self.rng.choice(TECH).title() for _ in range(self.rng.randint(2, 4))]
        out = ["| " + " | ".join(cols) + " |", "|" + "---|" * len(cols)]
        for _ in range(self.rng.randint(2, 7)):
            out.append("| " + " | ".join(" ".join(self.word() for _ in range(self.rng.randint(1, 4))) for _ in cols) + " |")
        return out

    def block(self) -> list[str]:
        r = self.rng.random()
        if r < 0.45:
            return [self.paragraph()]
        if r < 0.65:
            return self.bullets(numbered=False)
        if r < 0.75:
            return self.bullets(numbered=True)
        if r < 0.93:
            return self.code()
        return self.table()

    def heading(self) -> str:
        return f"{self.rng.choice(VERBS).title()} {self.rng.choice([self.domain] + self.terms)} {self.rng.choice(TECH)}"

    def text(self, target: int) -> str:
        rng = self.rng
        lines = ["---", f"name: {self.name}",
                 f"description: {self.sentence(10, 30).rstrip('.:?')}. Use when working with {self.domain} "
                 f"{self.terms[0]} or {self.terms[1]} files.", "---", "",
                 f"# {self.domain.title()} {self.terms[0].title()}", "", self.paragraph(), ""]
        size = sum(len(x) + 1 for x in lines)
        while size < target:
            section = [f"## {self.heading()}", ""]
            for _ in range(rng.randint(1, 3)):
                section += self.block() + [""]
            for _ in range(rng.randint(0, 3)):
                section += [f"### {self.heading()}", ""]
                for _ in range(rng.randint(1, 3)):
                    section += self.block() + [""]
            lines += section
            size += sum(len(x) + 1 for x in section)
        return "\n".join(lines)


def make_skills(folder: str, count: int, seed: int = 41) -> list[str]:
    """Writes `count` skills as folder/skill-NNNN/SKILL.md; returns their paths in order."""
    topics = Topics(seed)
    paths = []
    for k in range(count):
        rng = random.Random(seed * 1_000_003 + k)
        writer = SkillWriter(rng, topics, k)
        path = os.path.join(folder, f"skill-{k:04}", "SKILL.md")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(writer.text(skill_size(rng)))
        paths.append(path)
    return paths


def make_queries(count: int, seed: int = 41, skills: int = 1000, salt: int = 0) -> list[str]:
    """`count` distinct user queries, each naming what one of the `skills` skills of `seed` is
    about: a verb, its domain, a few of its terms and some plain words. `salt` picks another
    set of queries."""
    topics = Topics(seed)
    rng = random.Random(seed * 31 + 7 + salt * 1_000_033)
    out: list[str] = []
    while len(out) < count:
        # The terms of one skill, as a user asking for that skill would name them.
        k = rng.randrange(skills)
        writer = SkillWriter(random.Random(seed * 1_000_003 + k), topics, k)
        words = ["how", "do", "i", rng.choice(VERBS), "the", writer.domain]
        words += rng.sample(writer.terms, rng.randint(1, 3))
        words += [rng.choice(TECH) for _ in range(rng.randint(1, 3))]
        q = " ".join(words)
        if q not in out:
            out.append(q)
    return out


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--skills", type=int, default=1000)
    ap.add_argument("--seed", type=int, default=41)
    args = ap.parse_args()
    paths = make_skills(args.out, args.skills, args.seed)
    sizes = sorted(os.path.getsize(p) for p in paths)
    print(f"{len(sizes)} skills: mean {sum(sizes) / len(sizes) / 1024:.1f} KB, median {sizes[len(sizes) // 2] / 1024:.1f} KB, "
          f"min {sizes[0] / 1024:.1f} KB, p90 {sizes[int(len(sizes) * 0.9)] / 1024:.1f} KB, "
          f"p99 {sizes[int(len(sizes) * 0.99)] / 1024:.1f} KB, max {sizes[-1] / 1024:.1f} KB")


if __name__ == "__main__":
    main()
