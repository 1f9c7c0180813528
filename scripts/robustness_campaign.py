"""A longer random-argument campaign than the test suite's fixed one.

Runs tests/python/test_robustness.py with many examples per function and a
seed of its own (random unless given), records every call in a trace file,
and afterwards prints how the calls ended per function. When the process
dies (a crash, or a hang ended by the watchdog), the last call of the trace
is the one that did it.

    .venv/bin/python scripts/robustness_campaign.py --examples 2000 --module-path build/dev
    .venv/bin/python scripts/robustness_campaign.py --seed 7 -k "int64-inv or solve_mod"
    .venv/bin/python scripts/robustness_campaign.py --module-path build/sanitize --asan
"""

import argparse
import os
import random
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "python"))

import robustness_trace  # the test's settings and trace format, from the folder just added


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--examples", type=int, default=1000, help="examples per function (default 1000)")
    parser.add_argument("--seed", type=int, default=None, help="seed (default: a random one, printed)")
    parser.add_argument("--module-path", default="build/dev", help="directory holding the built modules")
    parser.add_argument("--asan", action="store_true", help="preload the ASan runtime (sanitizer build)")
    parser.add_argument("--trace", default=None, help="trace file (default: a new temporary file)")
    parser.add_argument("-k", dest="keyword", default=None, help="pytest -k expression, e.g. 'int64-gp'")
    args = parser.parse_args()

    seed = args.seed if args.seed is not None else random.randrange(2**32)
    trace = args.trace or tempfile.mkstemp(prefix="mvx-robustness-", suffix=".txt")[1]
    open(trace, "w").close()
    env = dict(os.environ, MVX_MODULE_PATH=args.module_path)
    env[robustness_trace.EXAMPLES] = str(args.examples)
    env[robustness_trace.SEED] = str(seed)
    env[robustness_trace.TRACE] = trace
    if args.asan:
        # The runtimes of the compiler that built the modules, as sanitize.sh preloads them.
        preload = subprocess.run(
            ["bash", os.path.join("scripts", "asan_preload.sh"), args.module_path],
            cwd=ROOT, stdout=subprocess.PIPE, text=True,
        )
        if preload.returncode:
            return preload.returncode
        env["LD_PRELOAD"] = preload.stdout.strip()
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    command = [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "tests/python/test_robustness.py"]
    if args.keyword:
        command += ["-k", args.keyword]
    print(f"seed {seed}, {args.examples} examples per function, trace {trace}", flush=True)
    code = subprocess.call(command, cwd=ROOT, env=env)

    outcomes, unfinished = robustness_trace.summarize(trace)
    for name, counts in outcomes.items():
        print(f"{name:60s} " + ", ".join(f"{k} {v}" for k, v in counts.most_common()))
    if unfinished is not None and code not in (0, 1):
        print(f"\nthe process ended (exit {code}) during:\n  {unfinished}")
    print(f"\nseed {seed}: pytest exit {code}")
    return code


if __name__ == "__main__":
    sys.exit(main())
