"""Unit tests of how the zefra_setup module runs the program and turns its documents into
results. The fixtures are --json documents recorded from zefra-setup against the
simulator (fixtures/), so the module is tested against what the program really prints."""

import json
import os
import subprocess
import sys
import types
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
COLLECTIONS = os.path.join(ROOT, "ansible")
MODULE_PATH = os.path.join(COLLECTIONS, "ansible_collections", "zefra", "setup", "plugins",
                           "modules", "zefra_setup.py")

# The module is a plain file, not an installed package: load it straight from its path.
zs = types.ModuleType("zefra_setup")
zs.__file__ = MODULE_PATH
with open(MODULE_PATH, encoding="utf-8") as _source:
    exec(compile(_source.read(), MODULE_PATH, "exec"), zs.__dict__)  # noqa: S102
sys.modules["zefra_setup"] = zs


def fixture(name):
    with open(os.path.join(HERE, "fixtures", name + ".json"), encoding="utf-8") as handle:
        return json.load(handle)


class ReplayProgram:
    """Answers each command with a recorded (exit status, document) and records the calls."""

    def __init__(self, replies):
        self.replies = list(replies)
        self.calls = []

    def run(self, args, statuses=(0,)):
        self.calls.append(list(args))
        rc, doc = self.replies.pop(0)
        if rc not in statuses:
            raise zs.ProgramError("zefra-setup %s failed (exit status %d)" % (args[0], rc))
        return rc, doc


def converger(replies, force=False, resume=True, timeout=60):
    program = ReplayProgram(replies)
    params = {"wait_timeout_seconds": timeout, "force": force, "resume": resume}
    return zs.Converger(program, "/etc/zefra/setup.yaml", params), program


class ConvergeTest(unittest.TestCase):
    def test_the_program_decides_force_and_resume_are_passed_on(self):
        cases = [
            (False, True, []),
            (True, True, ["--force"]),
            (False, False, ["--no-resume"]),
            (True, False, ["--force", "--no-resume"]),
        ]
        for force, resume, flags in cases:
            with self.subTest(force=force, resume=resume):
                conv, program = converger([(0, fixture("converge_none"))], force, resume, timeout=60)
                conv.converge()
                self.assertEqual(program.calls, [
                    ["apply", "--converge", "--file", "/etc/zefra/setup.yaml"] + flags +
                    ["--wait-timeout-seconds", "60"]])

    def test_the_document_becomes_the_result(self):
        cases = [
            # (fixture, exit status, changed, action, state, resume_from, checkpoints)
            ("converge_none", 0, False, "none", "completed", None, False),
            ("converge_apply_completed", 0, True, "apply", "completed", None, False),
            ("converge_follow_completed", 0, False, "follow", "completed", None, False),
            ("converge_resume_completed", 0, True, "resume", "completed", "install_runtime", False),
            ("converge_apply_failed", 2, True, "apply", "failed", None, True),
            ("converge_apply_blocked", 2, True, "apply", "blocked", None, True),
            ("converge_apply_timeout", 3, True, "apply", "running", None, True),
        ]
        for name, rc, changed, action, state, resume_from, checkpoints in cases:
            with self.subTest(name):
                doc = fixture(name)
                conv, _ = converger([(rc, doc)])
                result, failure = conv.converge()
                self.assertEqual((result["changed"], result["action"], result["install"]["state"]),
                                 (changed, action, state))
                self.assertEqual(result.get("resume_from"), resume_from)
                self.assertEqual(result["claim"], doc["claim"])
                self.assertEqual("checkpoints" in result, checkpoints)
                self.assertEqual(failure is None, rc == 0)
                self.assertEqual(set(result["install"]), {"state", "step", "detail"})

    def test_an_install_that_does_not_complete_fails_naming_the_step(self):
        cases = [
            ("converge_apply_failed", 2, "install failed at step install_runtime: "),
            ("converge_apply_blocked", 2, "install blocked at step write_config: "),
            ("converge_apply_timeout", 3, "install did not end within 7 s: still running at step "),
        ]
        for name, rc, message in cases:
            with self.subTest(name):
                conv, _ = converger([(rc, fixture(name))], timeout=7)
                result, failure = conv.converge()
                self.assertTrue(failure.startswith(message), failure)
                self.assertTrue(result["checkpoints"], "checkpoints belong in a failed result")

    def test_a_program_error_is_not_a_result(self):
        conv, _ = converger([(1, None)])
        with self.assertRaises(zs.ProgramError):
            conv.converge()


class PlanTest(unittest.TestCase):
    def test_check_mode_runs_the_dry_run_and_reports_what_would_happen(self):
        cases = [
            # (fixture, changed, action, resume_from)
            ("dry_run_apply", True, "apply", None),
            ("dry_run_resume", True, "resume", "install_runtime"),
            ("dry_run_none", False, "none", None),
        ]
        for name, changed, action, resume_from in cases:
            with self.subTest(name):
                conv, program = converger([(0, fixture(name))], force=True)
                result = conv.plan()
                self.assertEqual(program.calls, [
                    ["apply", "--converge", "--file", "/etc/zefra/setup.yaml", "--force", "--dry-run"]])
                self.assertEqual((result["changed"], result["action"]), (changed, action))
                self.assertEqual(result.get("resume_from"), resume_from)
                self.assertEqual(result["claim"], fixture(name)["claim"])
                self.assertNotIn("diff", result)

    def test_diff_shows_the_planned_changes_with_secrets_as_words(self):
        conv, _ = converger([(0, fixture("dry_run_apply"))])
        diff = conv.plan(diff=True)["diff"]
        self.assertEqual(diff["before"], "")
        self.assertEqual(diff["after"], "".join(line + "\n" for line in [
            "device_name: kitchen-agent",
            "timezone: Europe/Berlin",
            "llm_provider.kind: ollama",
            "llm_provider.settings.base_url: http://127.0.0.1:11434",
            "llm_provider.settings.default: llama3.2",
            "gateways: tg1 (telegram)",
            "cloud.api_base_url: https://api.zefra.cloud",
            "cloud.access_key: set",
        ]))

        conv, _ = converger([(0, fixture("dry_run_resume"))])
        diff = conv.plan(diff=True)["diff"]
        secrets = "gateways.tg1.secrets.bot_token: set\ncloud.access_key: set\n"
        self.assertEqual((diff["before"], diff["after"]), (secrets, secrets))

    def test_changes_in_both_directions(self):
        changes = [{"path": "device_name", "from": "kitchen", "to": "lab-pi"},
                   {"path": "gateways", "from": "old (webhook)", "to": None},
                   {"path": "llm_provider.secrets.api_key", "from": "set", "to": "removed"}]
        diff = zs.plan_diff(changes)
        self.assertEqual(diff["before"],
                         "device_name: kitchen\ngateways: old (webhook)\nllm_provider.secrets.api_key: set\n")
        self.assertEqual(diff["after"], "device_name: lab-pi\nllm_provider.secrets.api_key: removed\n")


class FakeModule:
    def __init__(self, replies):
        self.replies = list(replies)
        self.commands = []

    def run_command(self, args, environ_update=None, expand_user_and_vars=True):
        self.commands.append((args, dict(environ_update or {}), expand_user_and_vars))
        return self.replies.pop(0)


class ProgramTest(unittest.TestCase):
    def test_setup_token_travels_in_the_environment_never_on_the_command_line(self):
        module = FakeModule([(0, json.dumps(fixture("dry_run_apply")), "")])
        program = zs.Program(module, "/usr/bin/zefra-setup", "http://127.0.0.1:9", "tok-secret",
                             None, {"AK": "ak-secret", "N": 5})
        rc, doc = program.run(["apply", "--dry-run"])
        args, environ, expand = module.commands[0]
        self.assertEqual(args, ["/usr/bin/zefra-setup", "--json", "--api-base", "http://127.0.0.1:9",
                                "apply", "--dry-run"])
        self.assertEqual(environ, {"AK": "ak-secret", "N": "5", "ZEFRA_FERROX_SETUP_TOKEN": "tok-secret"})
        self.assertFalse(expand, "a $ in a path or value must reach the program as written")
        self.assertEqual((rc, doc["progress"]["state"]), (0, "idle"))

    def test_unexpected_exit_or_output_is_an_error_with_the_programs_error_line(self):
        cases = [
            ("error status", (1, "", "warning: x\nerror: GET /healthz failed: Connection refused\n"),
             "zefra-setup status failed (exit status 1): GET /healthz failed: Connection refused"),
            ("usage error", (2, "", "status: unknown option --bogus\n"),
             "zefra-setup status failed (exit status 2)"),
            ("no document", (0, "Local API: x\n", ""),
             "zefra-setup status printed no JSON document (exit status 0)"),
        ]
        for label, reply, message in cases:
            with self.subTest(label):
                program = zs.Program(FakeModule([reply]), "zefra-setup", None, None, None, {})
                with self.assertRaises(zs.ProgramError) as caught:
                    program.run(["status"])
                self.assertEqual(str(caught.exception), message)

    def test_awaited_statuses_two_and_three_carry_documents(self):
        module = FakeModule([(2, json.dumps(fixture("converge_apply_failed")), "")])
        program = zs.Program(module, "zefra-setup", None, None, "/run/token", {})
        rc, doc = program.run(["apply", "--file", "f", "--converge"], statuses=(0, 2, 3))
        self.assertEqual((rc, doc["outcome"]), (2, "failed"))
        self.assertEqual(module.commands[0][0][:4], ["zefra-setup", "--json", "--setup-token-file", "/run/token"])


class SecretLiteralsTest(unittest.TestCase):
    def test_literal_secrets_are_found_and_references_skipped(self):
        setup = {
            "device_name": "kitchen",
            "llm_provider": {"kind": "openai", "secrets": {"api_key": "sk-literal"}},
            "gateways": [{"id": "tg", "secrets": {"bot_token": "${TG}"}},
                         {"id": "mail", "secrets": {"password": "pw-literal", "empty": ""}}],
            "cloud": {"api_base_url": "https://x", "access_key": "ak-literal"},
        }
        self.assertEqual(sorted(zs.secret_literals(setup)), ["ak-literal", "pw-literal", "sk-literal"])

    def test_a_value_with_text_around_a_reference_counts_as_literal(self):
        setup = {"cloud": {"access_key": "prefix-${AK}"}}
        self.assertEqual(zs.secret_literals(setup), ["prefix-${AK}"])


class DocumentationTest(unittest.TestCase):
    def test_every_option_is_documented_with_its_type_and_default(self):
        env = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=COLLECTIONS)
        out = subprocess.run(["ansible-doc", "--json", "zefra.setup.zefra_setup"], env=env,
                             check=True, capture_output=True, text=True, timeout=120).stdout
        doc = json.loads(out)["zefra.setup.zefra_setup"]
        options = doc["doc"]["options"]
        arguments = zs.module_arguments()
        self.assertEqual(sorted(options), sorted(arguments))
        for name, entry in arguments.items():
            with self.subTest(option=name):
                self.assertEqual(options[name]["type"], entry["type"])
                self.assertEqual(options[name].get("default"), entry.get("default"))
                self.assertEqual(options[name].get("choices"), entry.get("choices"))
        self.assertIn("zefra.setup.zefra_setup:", doc["examples"])
        for key in ("changed", "action", "install", "claim", "checkpoints"):
            self.assertIn(key, doc["return"])


if __name__ == "__main__":
    unittest.main()
