"""A worst case beyond the memory limit is refused with MemoryError naming the
estimate and the limit before any search; a search that runs out of memory
all the same raises MemoryError naming the vector, and the interpreter goes
on. Run in a child interpreter whose address space is capped at 1 GiB, so
that a failure comes quickly and harms nothing else.

The child's BLAS runs on one thread: a threaded OpenBLAS (Debian's pthreads
build, the system BLAS once Octave is installed) gives each of its threads a
buffer of its own, and inside the cap its threads retry those mappings for
ever, so that the child never exits."""
import os
import re
import subprocess
import sys
import textwrap

import pytest

CHILD = textwrap.dedent("""
    import resource
    resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
    import zentrik
    X, Y, _ = zentrik.make_problem(1000, 500, 250, 4, seed=1)
    try:
        # Up to a million open paths of up to 250 atoms: far beyond 1 GiB.
        # max_memory=0: no refusal up front, so the search itself runs out.
        zentrik.recover(X, Y, 250, max_paths=10 ** 6, branches=50, n_jobs={n_jobs}, max_memory=0)
        print("finished")
    except MemoryError as error:
        print("MemoryError:", str(error).split(" (")[0])
    print(zentrik.omp(X, Y, 5).shape)
""")


# Whichever BLAS NumPy loads: OpenBLAS, an OpenMP one, or MKL.
ONE_BLAS_THREAD = {"OPENBLAS_NUM_THREADS": "1", "OMP_NUM_THREADS": "1", "MKL_NUM_THREADS": "1"}


@pytest.mark.parametrize("n_jobs", [1, 3])
def test_out_of_memory_raises_memory_error(n_jobs):
    process = subprocess.run([sys.executable, "-c", CHILD.format(n_jobs=n_jobs)], capture_output=True, text=True,
                             timeout=240, env={**os.environ, **ONE_BLAS_THREAD})
    assert process.returncode == 0, process.stderr
    assert process.stdout == "MemoryError: out of memory while searching vector 0\n(1000, 4)\n"


REFUSAL_CHILD = textwrap.dedent("""
    import resource
    resource.setrlimit(resource.RLIMIT_AS, ({cap}, {cap}))
    import time
    import zentrik
    X, Y, _ = zentrik.make_problem(1000, 500, 250, 4, seed=1)
    start = time.monotonic()
    try:
        zentrik.recover(X, Y, 250, max_paths=10 ** 8, n_jobs={n_jobs}{extra})
        print("finished")
    except MemoryError as error:
        print("MemoryError:", error)
    print("seconds:", time.monotonic() - start)
    print(zentrik.omp(X, Y, 5).shape)
""")

REFUSAL = re.compile(r"^MemoryError: worst-case search memory ([0-9.e+]+) bytes \((\d+) workers? x (\d+) paths "
                     r"of up to K = 250 rows of M = 500 floats, (\d+) bytes each\) exceeds the memory limit of "
                     r"(\d+) bytes: lower max_paths, n_nonzero_coefs or n_jobs$")

CAP = 1 << 30


# An impossible max_paths under a capped address space: refused before any
# search with the estimate and the limit, the cap by default (as the console
# finds it) or the caller's figure. The time taken is printed, never judged.
@pytest.mark.parametrize("n_jobs,extra,limit", [(1, "", CAP), (3, "", CAP), (1, ", max_memory=123456789", 123456789)])
def test_an_impossible_worst_case_is_refused_before_searching(n_jobs, extra, limit):
    process = subprocess.run([sys.executable, "-c", REFUSAL_CHILD.format(cap=CAP, n_jobs=n_jobs, extra=extra)],
                             capture_output=True, text=True, timeout=240, env={**os.environ, **ONE_BLAS_THREAD})
    assert process.returncode == 0, process.stderr
    lines = process.stdout.splitlines()
    assert len(lines) == 3, process.stdout
    found = REFUSAL.match(lines[0])
    assert found, lines[0]
    bytes_, workers, paths, per_path, limit_found = found.groups()
    assert int(workers) == n_jobs
    assert int(paths) == 10 ** 8 + 2  # max(P, I) paths and the B branches under way
    assert float(bytes_) == float(int(workers) * int(paths) * int(per_path))
    assert int(per_path) >= 250 * 500 * 4
    assert int(limit_found) == limit
    assert lines[1].startswith("seconds: ")
    assert lines[2] == "(1000, 4)"


def test_a_negative_limit_is_refused_by_name():
    import zentrik
    X, Y, _ = zentrik.make_problem(20, 10, 2, 1, seed=1)
    with pytest.raises(ValueError, match=r"^max_memory = -1 is out of range \(accepted: None for the system's limit, "
                                         r"0 for none, or bytes\)$"):
        zentrik.recover(X, Y, 2, max_memory=-1)
    assert zentrik.recover(X, Y, 2, max_memory=0).shape == (20,)  # one column, one target
