#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: zefra-setup contributors
# Apache License 2.0 (see https://www.apache.org/licenses/LICENSE-2.0)
# SPDX-License-Identifier: Apache-2.0

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: zefra_setup
short_description: Converge the setup of a zefra device with zefra-setup
version_added: "0.1.0"
description:
  - Runs C(zefra-setup) on the device and brings its installation to C(completed) with the
    given setup, re-running safely and recovering from failures.
  - Reads only the program's C(--json) documents and exit statuses, never its human text.
  - "The module decides nothing itself: it runs C(zefra-setup --json apply --converge), which
    reads the device's status and does what the device needs. An install that is C(completed)
    (and C(force) is false) is left alone (C(changed=false)); one that is C(queued) or
    C(running) is followed to its end (C(changed=false)); one that is C(blocked) or
    C(failed) with C(resume) true is resumed from its first unfinished checkpoint, after the
    current setup is stored as the draft, and followed (C(changed=true)); anything else
    (idle, C(force), or C(resume) false) applies the setup and follows the install
    (C(changed=true))."
  - A blocked, failed or timed-out install fails the task with a message naming the step;
    the checkpoints are in the result.
  - In check mode the setup is validated offline and C(zefra-setup apply --converge --dry-run)
    reports what a run would do; nothing is written to the device. With C(--diff) the planned
    changes to the device's stored setup are returned as the diff, secrets as the words
    C(set) or C(removed), never their values.
  - Secrets stay out of results, messages and verbose output. Put them in the setup as
    C(${NAME}) references and pass their values in C(env) or in a setup token parameter.
options:
  setup_file:
    description:
      - Path on the device of a setup file (YAML, or JSON when the name ends in C(.json)).
      - Exactly one of C(setup_file) and C(setup) is required.
    type: path
  setup:
    description:
      - The setup as data, in the setup file format (C(device_name), C(timezone),
        C(llm_provider), C(gateways), C(cloud), ...).
      - Written to a private temporary file (mode C(0600)) for the run and removed afterwards.
      - Secret values should be C(${NAME}) references filled from C(env); a literal value
        under a C(secrets) map or C(cloud.access_key) is still masked in every output.
    type: dict
  env:
    description:
      - Environment variables for the program, typically the secrets that the setup
        references as C(${NAME}). Values are never logged or returned.
    type: dict
    default: {}
  api_base:
    description:
      - Base URL of the device's local setup API. When unset, the program's own default
        applies (C(ZEFRA_SETUP_API_BASE), else C(http://127.0.0.1:8081)).
    type: str
  setup_token:
    description:
      - Setup token, for a device that requires one. Handed to the program through its
        environment, never on its command line. Never logged or returned.
    type: str
  setup_token_file:
    description:
      - Path on the device of a file that holds the setup token.
    type: path
  wait_timeout_seconds:
    description:
      - How long to follow an install before the task fails as timed out. The install keeps
        running on the device; the next run follows it again.
    type: int
    default: 3600
  executable:
    description:
      - The C(zefra-setup) program, as a name looked up in C(PATH) or as a path.
    type: str
    default: zefra-setup
  state:
    description:
      - C(installed) converges the device as described above.
      - C(validated) only validates the setup offline and never contacts the device.
    type: str
    choices: [installed, validated]
    default: installed
  resume:
    description:
      - Resume a C(blocked) or C(failed) install from its first unfinished checkpoint.
        When false, such an install is started afresh with the setup.
    type: bool
    default: true
  force:
    description:
      - Apply the setup and run the install again even when it is C(completed).
    type: bool
    default: false
notes:
  - Runs on the device itself; the local setup API only listens on loopback.
  - Check mode reads what the device holds (GET requests only) and sends no write; it supports
    C(--diff).
  - When the program fails with status 1 its error line is passed on in the task's message
    for the operator; decisions never depend on it.
requirements:
  - zefra-setup on the device
author:
  - zefra-setup contributors
"""

EXAMPLES = r"""
- name: Converge the device from a setup file, secrets from Ansible Vault
  zefra.setup.zefra_setup:
    setup_file: /etc/zefra/setup.yaml
    env:
      ZEFRA_CLOUD_ACCESS_KEY: "{{ vault_zefra_cloud_access_key }}"
      TELEGRAM_BOT_TOKEN: "{{ vault_telegram_bot_token }}"
  register: zefra

- name: Show the claim code
  ansible.builtin.debug:
    msg: "{{ zefra.claim.claim_url | default(zefra.claim.claim_code, true) }}"
  when: zefra.claim is not none

- name: Converge from inline data on a device that wants a setup token
  zefra.setup.zefra_setup:
    setup:
      device_name: "{{ inventory_hostname }}"
      timezone: Europe/Berlin
      llm_provider:
        kind: openai
        settings:
          default: gpt-4o-mini
        secrets:
          api_key: ${OPENAI_API_KEY}
    env:
      OPENAI_API_KEY: "{{ lookup('ansible.builtin.env', 'OPENAI_API_KEY') }}"
    setup_token: "{{ vault_zefra_setup_token }}"
    wait_timeout_seconds: 1800

- name: Only check the setup file, offline
  zefra.setup.zefra_setup:
    setup_file: /etc/zefra/setup.yaml
    state: validated

- name: Install again although the device is already set up
  zefra.setup.zefra_setup:
    setup_file: /etc/zefra/setup.yaml
    force: true

- name: Start a failed install afresh instead of resuming it
  zefra.setup.zefra_setup:
    setup_file: /etc/zefra/setup.yaml
    resume: false
"""

RETURN = r"""
changed:
  description: Whether the setup was applied or an install resumed (or, in check mode, would be).
  returned: always
  type: bool
  sample: true
action:
  description:
    - What was done, or in check mode what would be done.
    - C(none) the install was already completed; C(follow) an install in progress was
      followed; C(resume) a blocked or failed install was resumed; C(apply) the setup was
      applied and the install started; C(validate) the setup was only validated.
  returned: always
  type: str
  sample: apply
install:
  description: The install's last progress, or null when the device was not contacted.
  returned: always
  type: dict
  contains:
    state:
      description: One of idle, queued, running, blocked, completed, failed.
      type: str
      sample: completed
    step:
      description: The step the install is at.
      type: str
      sample: done
    detail:
      description: The service's line about that step.
      type: str
      sample: Setup complete
claim:
  description: The claim information with which a user attaches the device to a zefra Cloud
    account, or null when the device reports none or was not contacted.
  returned: always
  type: dict
  contains:
    claim_code:
      description: The code to enter in the cloud dashboard, or null.
      type: str
      sample: ZF-3K7Q-M2XD
    claim_url:
      description: A URL that opens the claim flow with the code filled in, or null.
      type: str
      sample: https://zefra.cloud/claim?code=ZF-3K7Q-M2XD&name=kitchen-agent
    already_registered:
      description: The device serial is already registered in zefra Cloud.
      type: bool
      sample: false
    claim_state:
      description: The cloud link's claim state as the device reports it.
      type: str
      sample: unclaimed
    last_error:
      description: The cloud link's last error, or null.
      type: str
      sample: null
resume_from:
  description: The checkpoint from which a blocked or failed install was (or would be) resumed.
  returned: when C(action) is C(resume)
  type: str
  sample: install_runtime
checkpoints:
  description: The install's steps and which of them are done, in the device's order.
  returned: when the install ended blocked or failed, or timed out
  type: list
  elements: dict
  contains:
    name:
      description: The step's identifier; the value a resume starts from.
      type: str
      sample: install_runtime
    label:
      description: Human-readable name of the step.
      type: str
      sample: Installing the runtime
    completed:
      description: Whether the step is done.
      type: bool
      sample: false
    completed_at_unix:
      description: Unix time of completion, or null.
      type: int
      sample: null
validation:
  description: The offline validation's summary of the setup.
  returned: always
  type: dict
  contains:
    device_name:
      description: The setup's device name, or null.
      type: str
      sample: kitchen-agent
    gateway_count:
      description: The number of messaging gateways.
      type: int
      sample: 1
    llm_kind:
      description: The LLM provider kind.
      type: str
      sample: ollama
"""

import json
import os
import tempfile

from ansible.module_utils.basic import AnsibleModule


def install_summary(progress):
    if progress is None:
        return None
    return {key: progress[key] for key in ("state", "step", "detail")}


def failure_message(progress, timeout_seconds=None):
    """Names the step so the operator knows where the install stopped."""
    if timeout_seconds is not None:
        return "install did not end within %d s: still %s at step %s (%s)" % (
            timeout_seconds, progress["state"], progress["step"], progress["detail"])
    return "install %s at step %s: %s; the next run resumes from the first unfinished checkpoint" % (
        progress["state"], progress["step"], progress["detail"])


def plan_diff(changes):
    """Ansible's diff of a plan: one "path: value" line per change on each side. Secrets are
    the words the program uses (set, removed); their values never reach it."""
    def side(key):
        return "".join("%s: %s\n" % (c["path"], c[key]) for c in changes if c[key] is not None)
    return {"before": side("from"), "after": side("to"),
            "before_header": "device (now)", "after_header": "device (after apply)"}


def secret_literals(setup):
    """Literal values in a setup's secret positions; ${NAME} references are not secrets."""
    found = []

    def take(secrets):
        if isinstance(secrets, dict):
            for value in secrets.values():
                if isinstance(value, str) and value and not is_reference(value):
                    found.append(value)

    if not isinstance(setup, dict):
        return found
    provider = setup.get("llm_provider")
    if isinstance(provider, dict):
        take(provider.get("secrets"))
    for gateway in setup.get("gateways") or []:
        if isinstance(gateway, dict):
            take(gateway.get("secrets"))
    cloud = setup.get("cloud")
    if isinstance(cloud, dict):
        take({"access_key": cloud.get("access_key")})
    return found


def is_reference(value):
    return value.startswith("${") and value.endswith("}") and value.count("${") == 1


class ProgramError(Exception):
    pass


class Program:
    """Runs zefra-setup with --json; secrets travel only in its environment."""

    def __init__(self, module, executable, api_base, setup_token, setup_token_file, env):
        self.module = module
        self.executable = executable
        self.globals = ["--json"]
        if api_base:
            self.globals += ["--api-base", api_base]
        if setup_token_file:
            self.globals += ["--setup-token-file", setup_token_file]
        self.environ = {str(k): str(v) for k, v in env.items()}
        if setup_token:
            # The highest-ranked variable the program reads, so an inherited one cannot win.
            self.environ["ZEFRA_FERROX_SETUP_TOKEN"] = setup_token

    def argv(self, args):
        return [self.executable] + self.globals + list(args)

    def run(self, args, statuses=(0,)):
        """(exit status, document) for one command; any other status is a ProgramError."""
        rc, out, err = self.module.run_command(
            self.argv(args), environ_update=self.environ, expand_user_and_vars=False)
        if rc not in statuses:
            raise ProgramError("zefra-setup %s failed (exit status %d)%s" % (
                args[0], rc, error_suffix(err)))
        try:
            return rc, json.loads(out)
        except ValueError:
            raise ProgramError("zefra-setup %s printed no JSON document (exit status %d)%s" % (
                args[0], rc, error_suffix(err)))


def error_suffix(stderr):
    # Only the program's own error line, for the operator; it never carries a secret.
    lines = [line for line in (stderr or "").splitlines() if line.startswith("error: ")]
    return ": " + lines[-1][len("error: "):] if lines else ""


class Converger:
    """Hands the device to `zefra-setup apply --converge` and reports its documents."""

    def __init__(self, program, setup_path, params):
        self.program = program
        self.setup_path = setup_path
        self.timeout = params["wait_timeout_seconds"]
        self.force = params["force"]
        self.resume = params["resume"]

    def converge_args(self):
        args = ["apply", "--converge", "--file", self.setup_path]
        if self.force:
            args.append("--force")
        if not self.resume:
            args.append("--no-resume")
        return args

    def validate(self):
        return self.program.run(["validate", "--file", self.setup_path])[1]

    def plan(self, diff=False):
        """What a run would do, nothing written: the result, with the diff when asked."""
        doc = self.program.run(self.converge_args() + ["--dry-run"])[1]
        result = {"changed": bool(doc["writes"]), "action": doc["action"],
                  "install": install_summary(doc["progress"]), "claim": doc.get("claim")}
        if doc.get("resume_from") is not None:
            result["resume_from"] = doc["resume_from"]
        if diff:
            result["diff"] = plan_diff(doc["changes"])
        return result

    def converge(self):
        """Runs the device to the install's end: (result, failure message or None)."""
        rc, doc = self.program.run(
            self.converge_args() + ["--wait-timeout-seconds", str(self.timeout)],
            statuses=(0, 2, 3))
        result = {"changed": doc["changed"], "action": doc["action"],
                  "install": install_summary(doc["progress"]), "claim": doc.get("claim")}
        if doc.get("resume_from") is not None:
            result["resume_from"] = doc["resume_from"]
        if "checkpoints" in doc:
            result["checkpoints"] = doc["checkpoints"]
        if rc == 0:
            return result, None
        return result, failure_message(doc["progress"], self.timeout if rc == 3 else None)


def write_setup(module, setup):
    fd, path = tempfile.mkstemp(prefix="zefra-setup-", suffix=".json", dir=module.tmpdir)
    with os.fdopen(fd, "w") as handle:
        os.fchmod(handle.fileno(), 0o600)
        json.dump(setup, handle)
    return path


def resolve_executable(module, executable):
    if os.sep in executable:
        if not os.access(executable, os.X_OK):
            module.fail_json(msg="zefra-setup executable not found or not executable: %s" % executable)
        return executable
    return module.get_bin_path(executable, required=True)


def module_arguments():
    return dict(
        setup_file=dict(type="path"),
        setup=dict(type="dict"),
        env=dict(type="dict", default={}, no_log=True),
        api_base=dict(type="str"),
        setup_token=dict(type="str", no_log=True),
        setup_token_file=dict(type="path"),
        wait_timeout_seconds=dict(type="int", default=3600),
        executable=dict(type="str", default="zefra-setup"),
        state=dict(type="str", choices=["installed", "validated"], default="installed"),
        resume=dict(type="bool", default=True),
        force=dict(type="bool", default=False),
    )


def main():
    module = AnsibleModule(
        module_arguments(),  # the options: the constructor's first argument
        mutually_exclusive=[("setup_file", "setup"), ("setup_token", "setup_token_file")],
        required_one_of=[("setup_file", "setup")],
        supports_check_mode=True,
    )
    params = module.params
    if params["wait_timeout_seconds"] < 0:
        module.fail_json(msg="wait_timeout_seconds must not be negative")
    for value in secret_literals(params["setup"]):
        module.no_log_values.add(value)

    executable = resolve_executable(module, params["executable"])
    program = Program(module, executable, params["api_base"], params["setup_token"],
                      params["setup_token_file"], params["env"])
    temp_path = write_setup(module, params["setup"]) if params["setup"] is not None else None
    setup_path = temp_path or params["setup_file"]
    result = {"changed": False, "action": "validate", "install": None, "claim": None}
    try:
        converger = Converger(program, setup_path, params)
        result["validation"] = {k: v for k, v in converger.validate().items()
                                if k in ("device_name", "gateway_count", "llm_kind")}
        if params["state"] == "validated":
            module.exit_json(**result)
        if module.check_mode:
            result.update(converger.plan(diff=module._diff))
            module.exit_json(**result)
        outcome, failure = converger.converge()
        result.update(outcome)
    except ProgramError as error:
        module.fail_json(msg=str(error), **result)
    finally:
        if temp_path is not None and os.path.exists(temp_path):
            os.unlink(temp_path)
    if failure:
        module.fail_json(msg=failure, **result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
