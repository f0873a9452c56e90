#!/usr/bin/env python3
"""Runs a command many times, several at once, and fails unless every run exits with status 0.

A fault in the way a process ends may show in a few runs of a hundred only; each failed run is
listed with how it ended and the end of its standard error.

usage: many_exits.py RUNS AT_ONCE COMMAND [ARG...]
"""
import concurrent.futures
import subprocess
import sys


def run(command):
    finished = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, check=False)
    return finished.returncode, finished.stderr.decode("utf-8", "replace")


def describe(status):
    return f"signal {-status}" if status < 0 else f"status {status}"


def main():
    if len(sys.argv) < 4:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    runs, at_once, command = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
    with concurrent.futures.ThreadPoolExecutor(max_workers=at_once) as pool:
        results = list(pool.map(lambda _: run(command), range(runs)))
    failed = [(index, status, errors) for index, (status, errors) in enumerate(results) if status]
    for index, status, errors in failed:
        print(f"run {index + 1} ended with {describe(status)}:", errors[-2000:], file=sys.stderr)
    print(f"{runs - len(failed)} of {runs} runs exited with status 0")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
