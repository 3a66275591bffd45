"""Unit tests of the zefra_setup module's converging decision and of how it reads the
program's documents. The fixtures are --json documents recorded from zefra-setup against the
simulator (fixtures/), so the module is tested against what the program really prints."""

import importlib.util
import json
import os
import subprocess
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
COLLECTIONS = os.path.join(ROOT, "ansible")
MODULE_PATH = os.path.join(COLLECTIONS, "ansible_collections", "zefra", "setup", "plugins",
                           "modules", "zefra_setup.py")

_loader = importlib.util.spec_from_file_location("zefra_setup", MODULE_PATH)
zs = importlib.util.module_from_spec(_loader)
_loader.loader.exec_module(zs)


def fixture(name):
    with open(os.path.join(HERE, "fixtures", name + ".json"), encoding="utf-8") as handle:
        return json.load(handle)


class ReplayProgram:
    """Answers each command with a recorded (exit status, document) and records the calls."""

    def __init__(self, replies):
        self.replies = replies
        self.calls = []

    def run(self, args, statuses=(0,)):
        self.calls.append(list(args))
        key = " ".join(args[:2]) if " ".join(args[:2]) in self.replies else args[0]
        rc, doc = self.replies[key]
        if rc not in statuses:
            raise zs.ProgramError("zefra-setup %s failed (exit status %d)" % (args[0], rc))
        return rc, doc


def converger(replies, force=False, resume=True, timeout=60):
    program = ReplayProgram(replies)
    params = {"wait_timeout_seconds": timeout, "force": force, "resume": resume}
    return zs.Converger(program, "/etc/zefra/setup.yaml", params), program


class DecisionTest(unittest.TestCase):
    def test_action_for_each_recorded_state(self):
        cases = [
            # (status document, force, resume, action)
            ("status_idle", False, True, "apply"),
            ("status_queued", False, True, "follow"),
            ("status_running", False, True, "follow"),
            ("status_running", True, True, "follow"),  # force cannot start over a running install
            ("status_completed", False, True, "none"),
            ("status_completed", True, True, "apply"),
            ("status_failed", False, True, "resume"),
            ("status_failed", False, False, "apply"),
            ("status_blocked", False, True, "resume"),
            ("status_blocked", True, False, "apply"),
        ]
        for name, force, resume, expected in cases:
            with self.subTest(status=name, force=force, resume=resume):
                self.assertEqual(zs.decide(fixture(name), force, resume), expected)

    def test_resume_starts_at_the_first_unfinished_checkpoint(self):
        cases = [
            ("failed at install_runtime", fixture("checkpoints_failed"), "install_runtime"),
            ("blocked at write_config", fixture("checkpoints_blocked"), "write_config"),
            ("all done", [dict(c, completed=True) for c in fixture("checkpoints_failed")], None),
            ("none recorded", [], None),
        ]
        for label, checkpoints, expected in cases:
            with self.subTest(label):
                self.assertEqual(zs.resume_step(checkpoints), expected)

    def test_plan_applies_when_a_failed_install_has_nothing_left_to_resume(self):
        done = [dict(c, completed=True) for c in fixture("checkpoints_failed")]
        conv, _ = converger({"status": (0, fixture("status_failed")), "checkpoints": (0, done)})
        self.assertEqual(conv.plan(fixture("status_failed")), ("apply", None))


class ConvergeTest(unittest.TestCase):
    def test_completed_device_is_left_alone_without_running_anything(self):
        conv, program = converger({})
        status = fixture("status_completed")
        result, failure = conv.converge(status, "none", None)
        self.assertIsNone(failure)
        self.assertEqual(program.calls, [])
        self.assertFalse(result["changed"])
        self.assertEqual(result["install"]["state"], "completed")
        self.assertEqual(result["claim"], status["claim"])

    def test_apply_that_completes_reports_the_claim(self):
        conv, program = converger({"apply": (0, fixture("apply_completed"))})
        result, failure = conv.converge(fixture("status_idle"), "apply", None)
        self.assertIsNone(failure)
        self.assertEqual(program.calls, [
            ["apply", "--file", "/etc/zefra/setup.yaml", "--wait", "--wait-timeout-seconds", "60"]])
        self.assertTrue(result["changed"])
        self.assertEqual(result["install"], {"state": "completed", "step": "done", "detail": "Setup complete"})
        self.assertTrue(result["claim"]["claim_code"].startswith("ZF-"))
        self.assertNotIn("checkpoints", result)

    def test_install_that_does_not_complete_fails_naming_the_step(self):
        cases = [
            # (label, action, replies, state, step, checkpoints read separately)
            ("apply failed", "apply", {"apply": (2, fixture("apply_failed"))},
             "failed", "prepare_llm", False),
            ("apply blocked", "apply", {"apply": (2, fixture("apply_blocked"))},
             "blocked", "write_config", False),
            ("apply timed out", "apply",
             {"apply": (3, fixture("apply_timeout")), "checkpoints": (0, fixture("checkpoints_blocked"))},
             "running", "check_device", True),
            ("followed install failed", "follow",
             {"progress": (2, fixture("progress_follow_failed")),
              "checkpoints": (0, fixture("checkpoints_failed"))},
             "failed", "install_runtime", True),
        ]
        for label, action, replies, state, step, reads_checkpoints in cases:
            with self.subTest(label):
                conv, program = converger(replies)
                result, failure = conv.converge(fixture("status_running"), action, None)
                self.assertIn("at step %s" % step, failure)
                self.assertEqual(result["install"]["state"], state)
                self.assertTrue(result["checkpoints"], "checkpoints belong in a failed result")
                self.assertIsNone(result["claim"])
                self.assertEqual(["checkpoints"] in program.calls, reads_checkpoints)
                self.assertEqual(result["changed"], action == "apply")

    def test_timeout_message_gives_the_time_limit(self):
        conv, _ = converger({"apply": (3, fixture("apply_timeout")), "checkpoints": (0, [])}, timeout=7)
        _, failure = conv.converge(fixture("status_idle"), "apply", None)
        self.assertTrue(failure.startswith("install did not end within 7 s"), failure)

    def test_resume_stores_the_setup_then_resumes_from_the_step(self):
        conv, program = converger({
            "checkpoints": (0, fixture("checkpoints_failed")),
            "validate": (0, fixture("validate")),
            "resume": (0, fixture("resume_completed")),
            "status": (0, fixture("status_completed")),
        })
        status = fixture("status_failed")
        action, step = conv.plan(status)
        result, failure = conv.converge(status, action, step)
        self.assertIsNone(failure)
        self.assertEqual(program.calls, [
            ["checkpoints"],
            ["validate", "--file", "/etc/zefra/setup.yaml", "--push-draft"],
            ["resume", "--from", "install_runtime", "--wait", "--wait-timeout-seconds", "60"],
            ["status"],
        ])
        self.assertEqual((result["action"], result["resume_from"], result["changed"]),
                         ("resume", "install_runtime", True))
        self.assertEqual(result["install"]["state"], "completed")
        self.assertEqual(result["claim"], fixture("status_completed")["claim"])

    def test_followed_install_that_completes_is_not_a_change(self):
        progress = dict(fixture("progress_follow_failed"), state="completed", step="done")
        conv, _ = converger({"progress": (0, progress), "status": (0, fixture("status_completed"))})
        result, failure = conv.converge(fixture("status_running"), "follow", None)
        self.assertIsNone(failure)
        self.assertFalse(result["changed"])
        self.assertEqual(result["claim"], fixture("status_completed")["claim"])

    def test_a_failed_claim_read_does_not_fail_a_finished_install(self):
        conv, _ = converger({"resume": (0, fixture("resume_completed")), "validate": (0, {}),
                             "status": (1, None)})
        result, failure = conv.converge(fixture("status_failed"), "resume", "install_runtime")
        self.assertIsNone(failure)
        self.assertIsNone(result["claim"])


class FakeModule:
    def __init__(self, replies):
        self.replies = list(replies)
        self.commands = []

    def run_command(self, args, environ_update=None, expand_user_and_vars=True):
        self.commands.append((args, dict(environ_update or {}), expand_user_and_vars))
        return self.replies.pop(0)


class ProgramTest(unittest.TestCase):
    def test_setup_token_travels_in_the_environment_never_on_the_command_line(self):
        module = FakeModule([(0, json.dumps(fixture("status_idle")), "")])
        program = zs.Program(module, "/usr/bin/zefra-setup", "http://127.0.0.1:9", "tok-secret",
                             None, {"AK": "ak-secret", "N": 5})
        rc, doc = program.run(["status"])
        args, environ, expand = module.commands[0]
        self.assertEqual(args, ["/usr/bin/zefra-setup", "--json", "--api-base", "http://127.0.0.1:9", "status"])
        self.assertEqual(environ, {"AK": "ak-secret", "N": "5", "ZEFRA_FERROX_SETUP_TOKEN": "tok-secret"})
        self.assertFalse(expand, "a $ in a path or value must reach the program as written")
        self.assertEqual((rc, doc["status"]["install_progress"]["state"]), (0, "idle"))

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
        module = FakeModule([(2, json.dumps(fixture("apply_failed")), "")])
        program = zs.Program(module, "zefra-setup", None, None, "/run/token", {})
        rc, doc = program.run(["apply", "--file", "f", "--wait"], statuses=(0, 2, 3))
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
        arguments = zs.argument_spec()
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
