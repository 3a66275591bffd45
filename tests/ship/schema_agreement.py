#!/usr/bin/env python3
"""Setup files checked against both the JSON Schema and `zefra-setup validate`.

Usage: schema_agreement.py SCHEMA PROGRAM EXAMPLES_DIR LLM_SPELLING...

Prints one line per failed check ("FAIL ...") and a last line "checks N failed M".
Verdicts: "ok" both accept; "bad" both refuse; "flagged" the program reads the file (an
unknown key is ignored) but the schema flags it; "quote" a YAML scalar the program reads as
text that the schema wants quoted, as JSON requires; "env" a value that is blank only once its
${NAME} reference is filled in, which the program refuses and the schema cannot see.
"""
import copy
import json
import os
import re
import subprocess
import sys
import tempfile

import yaml
from jsonschema import Draft202012Validator

schema_path, program, examples_dir, *spellings = sys.argv[1:]
with open(schema_path, encoding="utf-8") as f:
    schema = json.load(f)
Draft202012Validator.check_schema(schema)
validator = Draft202012Validator(schema)

ENV = dict(os.environ, KEY="k-123", BOT="b-123", BLANK="   ", EMPTY="")
for name in ("ZEFRA_SETUP_API_BASE", "ZEFRA_FERROX_SETUP_TOKEN", "ZEFRA_SETUP_TOKEN"):
    ENV.pop(name, None)

OLLAMA = {"kind": "ollama", "settings": {"base_url": "http://127.0.0.1:11434", "default": "llama3.2"}}
BASE = {"device_name": "lab", "timezone": "UTC", "llm_provider": OLLAMA}


def with_(change, base=BASE):
    doc = copy.deepcopy(base)
    change(doc)
    return doc


def gw(kind, settings, secrets, **extra):
    return dict({"id": f"{kind}1", "kind": kind, "settings": settings, "secrets": secrets}, **extra)


GATEWAYS = [
    gw("telegram", {"chat_id": "-100123"}, {"bot_token": "${BOT}"}),
    gw("discord", {"guild_id": "1", "channel_id": "2"}, {"bot_token": "${BOT}"}),
    gw("email", {"imap_host": "i", "imap_port": "993", "smtp_host": "s", "smtp_port": "587",
                 "sender_email": "a@example.com"}, {"smtp_password": "${KEY}"}),
    gw("webhook", {"route_name": "r"}, {"secret": "${KEY}"}, enabled=True),
]
LLMS = {
    "open-ai": {"kind": "open-ai", "settings": {"model": "m"}, "secrets": {"api_key": "${KEY}"}},
    "azure-open-ai": {"kind": "azure-open-ai", "settings": {"endpoint": "e", "deployment": "d", "api_version": "v"},
                      "secrets": {"api_key": "${KEY}"}},
    "google": {"kind": "google", "settings": {"model": "m"}, "secrets": {"api_key": "${KEY}"}},
    "open-ai-compatible": {"kind": "open-ai-compatible", "settings": {"base_url": "u", "model": "m"}},
}


def drop(path):
    def change(doc):
        *parents, last = path
        target = doc
        for p in parents:
            target = target[p]
        del target[last]
    return change


def put(path, value):
    def change(doc):
        *parents, last = path
        target = doc
        for p in parents:
            target = target[p]
        target[last] = value
    return change


# (name, verdict, document as JSON data, or YAML text with "yaml:" in front)
CASES = [
    ("minimal ollama", "ok", BASE),
    ("nulls for every optional key", "ok", {"device_name": None, "timezone": None, "llm_provider": OLLAMA,
                                            "cloud": None, "retry_from_step": None, "wait_timeout_seconds": None}),
    ("cloud with null values", "ok", with_(put(["cloud"], {"api_base_url": None, "access_key": None}))),
    ("cloud with both keys", "ok", with_(put(["cloud"], {"api_base_url": "https://c", "access_key": "${KEY}"}))),
    ("every gateway kind, enabled", "ok", with_(put(["gateways"], GATEWAYS))),
    ("disabled gateway without settings", "ok", with_(put(["gateways"], [{"id": "t", "kind": "telegram", "enabled": False}]))),
    ("extra free-form settings", "ok", with_(put(["llm_provider", "settings", "anything"], "x"))),
    ("largest wait timeout", "ok", with_(put(["wait_timeout_seconds"], 18446744073709551615))),
    ("kind with capitals and blanks", "ok", with_(put(["llm_provider", "kind"], "  OLLama "))),
    ("top-level _comment", "ok", with_(put(["_comment"], "a note"))),
    ("yaml: enabled False, empty maps", "ok", "yaml:llm_provider:\n  kind: ollama\n  settings:\n    base_url: u\n    default: d\n"
        "gateways:\n  - id: t\n    kind: telegram\n    enabled: False\n"),
    ("yaml: null and ~ for optional keys", "ok", "yaml:device_name: null\ntimezone: ~\ncloud:\nllm_provider:\n  kind: ollama\n"
        "  settings:\n    base_url: u\n    default: d\n"),
    ("no llm_provider", "bad", {"device_name": "lab"}),
    ("llm_provider null", "bad", with_(put(["llm_provider"], None))),
    ("unknown LLM kind", "bad", with_(put(["llm_provider", "kind"], "mistral"))),
    ("underscore form of azure-open-ai", "bad", with_(put(["llm_provider", "kind"], "azure_open_ai"))),
    ("underscore form of open-ai-compatible", "bad", with_(put(["llm_provider", "kind"], "open_ai_compatible"))),
    ("blank LLM kind", "bad", with_(put(["llm_provider", "kind"], "  "))),
    ("LLM kind missing", "bad", with_(drop(["llm_provider", "kind"]))),
    ("LLM kind null", "bad", with_(put(["llm_provider", "kind"], None))),
    ("ollama without default", "bad", with_(drop(["llm_provider", "settings", "default"]))),
    ("ollama default blank", "bad", with_(put(["llm_provider", "settings", "default"], " \t"))),
    ("ollama default from a blank variable", "env", with_(put(["llm_provider", "settings", "default"], "${BLANK}"))),
    ("ollama without settings", "bad", with_(drop(["llm_provider", "settings"]))),
    ("settings null", "bad", with_(put(["llm_provider", "settings"], None))),
    ("setting as a number", "bad", with_(put(["llm_provider", "settings", "default"], 3))),
    ("device_name as a number", "bad", with_(put(["device_name"], 5))),
    ("gateways null", "bad", with_(put(["gateways"], None))),
    ("gateway without kind", "bad", with_(put(["gateways"], [{"id": "t", "enabled": False}]))),
    ("gateway without id", "bad", with_(put(["gateways"], [{"kind": "telegram", "enabled": False}]))),
    ("gateway kind with a capital", "bad", with_(put(["gateways"], [{"id": "t", "kind": "Telegram", "enabled": False}]))),
    ("enabled as a string", "bad", with_(put(["gateways"], [{"id": "t", "kind": "telegram", "enabled": "no"}]))),
    ("enabled null", "bad", with_(put(["gateways"], [{"id": "t", "kind": "telegram", "enabled": None}]))),
    ("telegram port as a JSON number", "bad", with_(put(["gateways"], [gw("telegram", {"chat_id": -100}, {"bot_token": "${BOT}"})]))),
    ("negative wait timeout", "bad", with_(put(["wait_timeout_seconds"], -1))),
    ("fractional wait timeout", "bad", with_(put(["wait_timeout_seconds"], 1.5))),
    ("top level is a list", "bad", [BASE]),
    ("cloud as a string", "bad", with_(put(["cloud"], "https://c"))),
    ("yaml: settings ~", "bad", "yaml:llm_provider:\n  kind: ollama\n  settings: ~\n"),
    ("misspelt top-level key", "flagged", with_(put(["device_nmae"], "lab"))),
    ("camel-case cloud key", "flagged", with_(put(["cloud"], {"apiBaseUrl": "https://c"}))),
    ("misspelt gateway key", "flagged", with_(put(["gateways"], [{"id": "t", "kind": "telegram", "enabled": False, "setings": {}}]))),
    ("yaml: unquoted port", "quote", "yaml:llm_provider:\n  kind: ollama\n  settings:\n    base_url: u\n    default: d\n"
        "gateways:\n  - id: m\n    kind: email\n    settings:\n      imap_host: i\n      imap_port: 993\n      smtp_host: s\n"
        "      smtp_port: 587\n      sender_email: a@example.com\n    secrets:\n      smtp_password: x\n"),
]
for kind, provider in LLMS.items():
    CASES.append((f"{kind} complete", "ok", with_(put(["llm_provider"], provider))))
    for where in ("settings", "secrets"):
        for key in provider.get(where, {}):
            CASES.append((f"{kind} without {where}.{key}", "bad", with_(drop(["llm_provider", where, key]), with_(put(["llm_provider"], provider)))))
for g in GATEWAYS:
    for where in ("settings", "secrets"):
        for key in g[where]:
            CASES.append((f"{g['kind']} without {where}.{key}", "bad", with_(put(["gateways"], [copy.deepcopy(g)])) | {
                "gateways": [{**g, where: {k: v for k, v in g[where].items() if k != key}}]}))
            CASES.append((f"{g['kind']} {where}.{key} blank", "bad", with_(put(["gateways"], [
                {**g, where: {**g[where], key: "" if where == "secrets" else "  "}}]))))
            CASES.append((f"{g['kind']} without {where}.{key}, disabled", "ok", with_(put(["gateways"], [
                {**g, "enabled": False, where: {k: v for k, v in g[where].items() if k != key}}]))))
# Settings and secrets that satisfy every kind, so only the spelling is under test.
EVERYTHING = {"settings": {k: "v" for k in ("base_url", "default", "model", "endpoint", "deployment", "api_version")},
              "secrets": {"api_key": "${KEY}"}}
for spelling in spellings:
    CASES.append((f"LLM kind {spelling!r}", "ok", with_(put(["llm_provider"], {**EVERYTHING, "kind": spelling}))))
    CASES.append((f"LLM kind {spelling.upper()!r} with blanks", "ok",
                  with_(put(["llm_provider"], {**EVERYTHING, "kind": f" {spelling.upper()}\t"}))))
# The same requirement table for every spelling of a kind: "gemini" needs what google needs.
CASES.append(("gemini without api_key", "bad", with_(put(["llm_provider"], {"kind": "Gemini", "settings": {"model": "m"}}))))
CASES.append(("compatible without model", "bad", with_(put(["llm_provider"], {"kind": "compatible", "settings": {"base_url": "u"}}))))

checks = failed = 0


def fail(message):
    global failed
    failed += 1
    print("FAIL " + message)


def program_reads(path):
    r = subprocess.run([program, "validate", "--file", path], env=ENV, capture_output=True, text=True, timeout=30)
    if r.returncode not in (0, 1):
        fail(f"{path}: validate exited {r.returncode}: {r.stderr.strip()}")
    return r.returncode == 0, r.stderr.strip()


with tempfile.TemporaryDirectory() as tmp:
    for i, (name, verdict, doc) in enumerate(CASES):
        checks += 1
        if isinstance(doc, str) and doc.startswith("yaml:"):
            text = doc[len("yaml:"):]
            path = os.path.join(tmp, f"case{i}.yaml")
            data = yaml.safe_load(text)
        else:
            text = json.dumps(doc)
            path = os.path.join(tmp, f"case{i}.json")
            data = doc
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(path, 0o600)
        schema_ok = validator.is_valid(data)
        program_ok, stderr = program_reads(path)
        want_schema = verdict in ("ok", "env")
        want_program = verdict in ("ok", "flagged", "quote")
        if schema_ok != want_schema or program_ok != want_program:
            fail(f"{name} ({verdict}): schema {'accepts' if schema_ok else 'refuses'}, "
                 f"validate {'accepts' if program_ok else 'refuses: ' + stderr}")

    # Every example names the installed schema and satisfies it; the program reads it too.
    modeline = re.compile(r"^# yaml-language-server: \$schema=/usr/share/zefra-setup/setup-file\.schema\.json$")
    for entry in sorted(os.listdir(examples_dir)):
        path = os.path.join(examples_dir, entry)
        if not entry.endswith((".yaml", ".json")):
            continue
        checks += 1
        with open(path, encoding="utf-8") as f:
            text = f.read()
        if entry.endswith(".yaml"):
            if not modeline.match(text.splitlines()[0]):
                fail(f"{entry}: first line is not the schema modeline")
            data = yaml.safe_load(text)
        else:
            data = json.loads(text)
        errors = [e.message for e in validator.iter_errors(data)]
        if errors:
            fail(f"{entry}: schema refuses: {errors[0]}")
        env_names = set(re.findall(r"\$\{([A-Za-z0-9_]+)\}", text))
        for n in env_names:
            ENV.setdefault(n, "example-value")
        ok, stderr = program_reads(path)
        if not ok:
            fail(f"{entry}: validate refuses: {stderr}")

print(f"checks {checks} failed {failed}")
sys.exit(1 if failed else 0)
