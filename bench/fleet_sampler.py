"""Samples the memory of a process tree until its root ends: the peak of the summed PSS of
the Ansible controller processes (ansible-playbook and its forks) and of everything else in
the tree (module runs and zefra-setup, which on a real fleet run on the devices).
Usage: fleet_sampler.py ROOT_PID OUT_JSON [INTERVAL_SECONDS] [MAX_SECONDS]"""
import json
import os
import sys
import time


def children_map():
    kids = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as handle:
                stat = handle.read()
        except OSError:
            continue
        ppid = int(stat.rsplit(")", 1)[1].split()[1])
        kids.setdefault(ppid, []).append(int(entry))
    return kids


def tree(root):
    kids, todo, seen = children_map(), [root], []
    while todo:
        pid = todo.pop()
        seen.append(pid)
        todo.extend(kids.get(pid, []))
    return seen


def pss_kb(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as handle:
            for line in handle:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def is_controller(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as handle:
            return b"ansible-playbook" in handle.read()
    except OSError:
        return False


def main():
    root, out = int(sys.argv[1]), sys.argv[2]
    interval = float(sys.argv[3]) if len(sys.argv) > 3 else 0.2
    deadline = time.monotonic() + (float(sys.argv[4]) if len(sys.argv) > 4 else 1800)
    peak = {"controller_pss_kb": 0, "controller_processes": 0, "total_pss_kb": 0}
    while os.path.exists("/proc/%d" % root) and time.monotonic() < deadline:
        controller = total = count = 0
        for pid in tree(root):
            kb = pss_kb(pid)
            total += kb
            if is_controller(pid):
                controller += kb
                count += 1
        peak["controller_pss_kb"] = max(peak["controller_pss_kb"], controller)
        peak["controller_processes"] = max(peak["controller_processes"], count)
        peak["total_pss_kb"] = max(peak["total_pss_kb"], total)
        time.sleep(interval)
    with open(out, "w") as handle:
        json.dump(peak, handle)


if __name__ == "__main__":
    main()
