"""Ctrl-C during a long batch raises KeyboardInterrupt from recover() and
leaves the interpreter working. Run in a child interpreter that sends itself
SIGINT, so a late signal cannot stop the test session."""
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
