"""A deterministic tool set shaped like the function-calling tool sets agents carry.

make_realistic_tools(n=1316, seed=26) returns n tool definitions ({"name", "description",
"input_schema"}): about two thirds are MCP tools ("mcp__<server>__<verb>_<noun>"), the rest
system tools; one to three sentence descriptions; one to ten properties each, about a third of
them optional; about 1,000 enum values in all; nested objects two or three levels deep in some
tools; a few tools with no properties at all (an empty "properties" object, or none).

Usage as a script: python bench/realistic_catalog.py [--tools 1316] [--seed 26] > tools.json
"""
from __future__ import annotations

import argparse
import json
import random
import sys

SERVERS = ["github", "linear", "slack", "gdrive", "gcal", "jira", "notion", "stripe", "hubspot", "zendesk",
           "figma", "sentry", "datadog", "postgres", "s3", "asana", "trello", "intercom", "shopify", "twilio",
           "gitlab", "confluence", "salesforce", "airtable", "dropbox", "zoom", "okta", "pagerduty"]
VERBS = ["create", "update", "get", "list", "search", "delete", "archive", "assign", "export", "import",
         "sync", "move", "copy", "share", "comment_on", "close", "reopen", "merge", "tag", "approve"]
NOUNS = ["issue", "pull_request", "file", "folder", "page", "user", "team", "invoice", "payment", "customer",
         "event", "calendar", "channel", "message", "thread", "comment", "project", "label", "milestone",
         "ticket", "contact", "deal", "order", "product", "alert", "incident", "dashboard", "query", "bucket",
         "object", "meeting", "recording", "task", "board", "card", "record", "table", "view", "webhook", "release"]
SYSTEM_TOOLS = ["read_file", "write_file", "edit_file", "run_command", "list_directory", "glob", "grep",
                "web_search", "web_fetch", "todo_write", "notebook_edit", "ask_user", "task", "bash_output"]
SUBJECTS = ["the repository", "the workspace", "the current project", "the selected account", "the team",
            "the given folder", "the organisation", "the customer record", "the calendar", "the channel"]
OBJECTS = ["issues", "files", "messages", "comments", "invoices", "events", "users", "records", "pages",
           "tickets", "orders", "alerts", "tasks", "deals", "releases"]
QUALIFIERS = ["matching the given filters", "sorted by the chosen field", "created after the given date",
              "visible to the authenticated user", "in the requested format", "with their attachments",
              "including archived items", "grouped by owner", "limited to the first page of results"]
NOTES = ["Returns an error when the target does not exist.", "Requires write access to the resource.",
         "Results are paginated; pass the cursor from the previous call to continue.",
         "Use this before making changes so that the latest state is known.",
         "The call is idempotent and safe to retry.", "Large results are truncated to the first 100 items.",
         "Times are interpreted in the workspace time zone unless one is given."]
FIELD_WORDS = ["title", "body", "description", "name", "path", "query", "limit", "cursor", "owner", "assignee",
               "labels", "priority", "status", "state", "due_date", "start_time", "end_time", "timezone", "format",
               "sort", "order", "include_archived", "recursive", "message", "channel_id", "user_id", "team_id",
               "project_id", "parent_id", "amount", "currency", "email", "phone", "url", "branch", "commit_sha",
               "region", "visibility", "notify", "dry_run", "tags", "metadata", "filters", "attachments"]
PROP_DESCRIPTIONS = ["The {w} to use.", "Optional {w} that narrows the results.", "Identifier of the {w}.",
                     "New value for the {w} field.", "How the results are ordered by {w}.",
                     "When set, the {w} is applied to every matching item.", "The {w}, as free text."]
ENUM_POOLS = [
    ["asc", "desc"], ["open", "closed", "all"], ["low", "medium", "high", "urgent"],
    ["json", "csv", "markdown", "html", "pdf"], ["UTC", "Europe/Berlin", "America/New_York", "Asia/Tokyo"],
    ["created", "updated", "popularity", "long-running"], ["public", "private", "internal"],
    ["draft", "in_review", "approved", "rejected", "merged"], ["USD", "EUR", "GBP", "JPY", "CHF", "CAD"],
]


def _sentence(rng: random.Random) -> str:
    verb = rng.choice(["Lists", "Creates", "Updates", "Finds", "Returns", "Deletes", "Exports", "Moves"])
    return f"{verb} {rng.choice(OBJECTS)} in {rng.choice(SUBJECTS)} {rng.choice(QUALIFIERS)}."


def _description(rng: random.Random) -> str:
    parts = [_sentence(rng)]
    for _ in range(rng.randint(0, 2)):
        parts.append(rng.choice(NOTES) if rng.random() < 0.6 else _sentence(rng))
    return " ".join(parts)


class _Enums:
    """Hands out enum value lists: shared pools most of the time, fresh values otherwise."""

    def __init__(self, rng: random.Random):
        self.rng = rng

    def values(self) -> list[str]:
        if self.rng.random() < 0.5:
            return list(self.rng.choice(ENUM_POOLS))
        word = self.rng.choice(FIELD_WORDS)
        return [f"{word}_{self.rng.randint(0, 99999)}" for _ in range(self.rng.randint(2, 8))]


def _leaf(rng: random.Random, name: str, enums: _Enums, enum_share: float) -> dict:
    desc = rng.choice(PROP_DESCRIPTIONS).format(w=name.replace("_", " "))
    roll = rng.random()
    if roll < enum_share:
        return {"type": "string", "description": desc, "enum": enums.values()}
    if roll < 0.55:
        return {"type": "string", "description": desc}
    if roll < 0.7:
        return {"type": "integer", "description": desc, "minimum": 0}
    if roll < 0.8:
        return {"type": "boolean", "description": desc, "default": False}
    if roll < 0.9:
        return {"type": "array", "description": desc, "items": {"type": "string"}}
    return {"type": "number", "description": desc}


def _object(rng: random.Random, depth: int, max_depth: int, enums: _Enums, enum_share: float) -> dict:
    names = rng.sample(FIELD_WORDS, rng.randint(2, 4))
    props = {}
    for name in names:
        if depth < max_depth and rng.random() < 0.4:
            props[name] = _object(rng, depth + 1, max_depth, enums, enum_share)
        else:
            props[name] = _leaf(rng, name, enums, enum_share)
    out = {"type": "object", "description": f"Settings for the {rng.choice(FIELD_WORDS).replace('_', ' ')}.",
           "properties": props}
    out["required"] = sorted(rng.sample(names, max(1, len(names) // 2)))
    return out


def _schema(rng: random.Random, enums: _Enums, enum_share: float) -> dict:
    roll = rng.random()
    if roll < 0.005:
        return {"type": "object"}
    if roll < 0.012:
        return {"type": "object", "properties": {}}
    names = rng.sample(FIELD_WORDS, rng.randint(1, 10))
    nested = rng.random() < 0.12
    props = {}
    for k, name in enumerate(names):
        if nested and k == 0:
            props[name] = _object(rng, 2, rng.choice([2, 3]), enums, enum_share)
        else:
            props[name] = _leaf(rng, name, enums, enum_share)
    # About a third optional; a tool with a single property keeps it required two times in three.
    required = [n for n in names if rng.random() >= 1 / 3]
    schema = {"type": "object", "properties": props}
    if required:
        schema["required"] = required
    return schema


def make_realistic_tools(n: int = 1316, seed: int = 26, enum_share: float = 0.026) -> list[dict]:
    rng = random.Random(seed)
    enums = _Enums(rng)
    tools, seen = [], set()
    for name in SYSTEM_TOOLS:
        if len(tools) >= n:
            break
        seen.add(name)
        tools.append({"name": name, "description": _description(rng), "input_schema": _schema(rng, enums, enum_share)})
    while len(tools) < n:
        if rng.random() < 0.75:
            name = f"mcp__{rng.choice(SERVERS)}__{rng.choice(VERBS)}_{rng.choice(NOUNS)}"
        else:
            name = f"{rng.choice(VERBS)}_{rng.choice(NOUNS)}"
        if name in seen:
            name = f"{name}_{len(tools)}"
        seen.add(name)
        tools.append({"name": name, "description": _description(rng), "input_schema": _schema(rng, enums, enum_share)})
    return tools


def enum_value_count(tools: list[dict]) -> int:
    def walk(node) -> int:
        if isinstance(node, dict):
            own = len(node["enum"]) if isinstance(node.get("enum"), list) else 0
            return own + sum(walk(v) for k, v in node.items() if k != "enum")
        if isinstance(node, list):
            return sum(walk(v) for v in node)
        return 0
    return walk(tools)


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--tools", type=int, default=1316)
    ap.add_argument("--seed", type=int, default=26)
    args = ap.parse_args()
    tools = make_realistic_tools(args.tools, args.seed)
    print(f"{len(tools)} tools, {enum_value_count(tools)} enum values", file=sys.stderr)
    json.dump(tools, sys.stdout)
