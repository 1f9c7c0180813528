"""The settings and the trace file of the random-argument robustness test.

test_robustness.py takes its settings from these environment variables and,
when TRACE names a file, writes each call to it before the call runs and how
the call ended after; scripts/robustness_campaign.py sets the variables, runs
the test and sums up the trace.
"""

import collections

EXAMPLES = "MVX_ROBUSTNESS_EXAMPLES"  # examples per callable
SEED = "MVX_ROBUSTNESS_SEED"  # replaces the fixed derandomized seed
TRACE = "MVX_ROBUSTNESS_TRACE"  # the trace file

_OUTCOME = "  -> "


def call_line(call):
    """The line written before a call runs: the call's repr."""
    return f"{call!r}\n"


def outcome_line(failure):
    """The line written after it: ok, or the exception type and the start of its message's first line."""
    message = str(failure).split("\n", 1)[0][:120] if failure else ""
    return f"{_OUTCOME}{type(failure).__name__ if failure else 'ok'}: {message}\n"


def summarize(trace):
    """Outcome counts per callable, and the last call (None if it ended)."""
    outcomes = collections.defaultdict(collections.Counter)
    last_call, last_call_open = None, False
    with open(trace) as lines:
        for line in lines:
            line = line.rstrip("\n")
            if line.startswith(_OUTCOME):
                outcomes[last_call.split("(", 1)[0]][line[len(_OUTCOME):].split(":", 1)[0]] += 1
                last_call_open = False
            else:
                last_call, last_call_open = line, True
    unfinished = last_call if last_call is not None and last_call_open else None
    return outcomes, unfinished
