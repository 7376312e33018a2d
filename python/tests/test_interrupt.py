"""The GIL during a search: released, so other Python threads run; taken
back briefly to see Ctrl-C, which raises KeyboardInterrupt from recover() and
leaves the interpreter working. The Ctrl-C runs are in a child interpreter
that sends itself SIGINT, so a late signal cannot stop the test session."""
import os
import subprocess
import sys
import textwrap

import pytest

CHILD = textwrap.dedent("""
    import os, signal, threading, time
    import zentrik
    X, Y, _ = zentrik.make_problem(400, 120, 40, 4000, seed=1)
    threading.Timer(0.5, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
    try:
        zentrik.recover(X, Y, 40, n_jobs={n_jobs})
        print("finished")
    except KeyboardInterrupt:
        print("interrupted")
    # The interpreter and the module still work.
    coef = zentrik.omp(X[:, :50], Y[:, :2], 3)
    print(coef.shape)
""")


@pytest.mark.parametrize("n_jobs", [1, 3])
def test_ctrl_c_raises_keyboard_interrupt(n_jobs):
    process = subprocess.run([sys.executable, "-c", CHILD.format(n_jobs=n_jobs)], capture_output=True, text=True,
                             timeout=240, env=os.environ)
    assert process.returncode == 0, process.stderr
    assert process.stdout == "interrupted\n(50, 2)\n"


def test_other_python_threads_run_during_a_search():
    import threading
    import time

    import zentrik
    X, Y, _ = zentrik.make_problem(400, 120, 40, 40, seed=2)
    steps = [0]
    done = threading.Event()

    def count():
        while not done.is_set():
            steps[0] += 1

    def steps_while(action):
        before, start = steps[0], time.perf_counter()
        result = action()
        return steps[0] - before, time.perf_counter() - start, result

    worker = threading.Thread(target=count)
    worker.start()
    try:
        # The counter's pace while this thread sleeps (and so lets it run) ...
        free, free_seconds, _ = steps_while(lambda: time.sleep(0.2))
        # ... and while it searches.
        during, seconds, coef = steps_while(lambda: zentrik.recover(X, Y, 40))
    finally:
        done.set()
        worker.join()
    assert coef.shape == (400, 40)
    # With the GIL held for the search the counter would stand still but for
    # a switch interval or two.
    assert during / seconds > 0.25 * free / free_seconds, (during, seconds, free, free_seconds)
