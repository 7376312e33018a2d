"""A search that runs out of memory raises MemoryError naming the vector, and
the interpreter goes on. Run in a child interpreter whose address space is
capped at 1 GiB, so that the failure comes quickly and harms nothing else.

The child's BLAS runs on one thread: a threaded OpenBLAS (Debian's pthreads
build, the system BLAS once Octave is installed) gives each of its threads a
buffer of its own, and inside the cap its threads retry those mappings for
ever, so that the child never exits."""
import os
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
        zentrik.recover(X, Y, 250, max_paths=10 ** 6, branches=50, n_jobs={n_jobs})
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
