"""Quick start: make a random problem, recover it with the best-first search
(MUL) and with orthogonal matching pursuit, and compare with scikit-learn's
orthogonal_mp on the same data.

    python3 examples/python/quickstart.py [--small]

Orientation as in sklearn: X is (M, N) with one atom per column, Y is
(M, n_targets), coefficients are (N, n_targets).
"""
import argparse
import time

import numpy as np
from sklearn.linear_model import orthogonal_mp

import zentrik


def timed(function, *args, **kwargs):
    start = time.perf_counter()
    result = function(*args, **kwargs)
    return result, time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--small", action="store_true", help="a problem small enough for CI")
    args = parser.parse_args()
    N, M, K, count = (128, 48, 12, 100) if args.small else (256, 100, 30, 500)

    # Unit-norm atoms, so that OMP here and in sklearn choose alike.
    X, Y, coef_true = zentrik.make_problem(N, M, K, count, seed=1, unit_norm=True)
    print(f"zentrik {zentrik.__version__}: N = {N} atoms, M = {M} measurements, K = {K}, {count} targets")

    mul, mul_time = timed(zentrik.recover, X, Y, K, mode="MUL", n_jobs=-1)
    omp, omp_time = timed(zentrik.omp, X, Y, K)
    sk, sk_time = timed(orthogonal_mp, X.astype(np.float64), Y.astype(np.float64), n_nonzero_coefs=K)

    print(f"{'method':<33} {'exact recovery':>15} {'mean NMSE':>11} {'seconds':>9}")
    for name, coef, seconds in [("zentrik.recover (MUL, all cores)", mul, mul_time),
                                ("zentrik.omp", omp, omp_time),
                                ("sklearn orthogonal_mp", sk, sk_time)]:
        nmse, exact = zentrik.evaluate(coef, coef_true)
        print(f"{name:<33} {100 * exact.mean():>14.1f}% {nmse.mean():>11.3g} {seconds:>9.3f}")

    same = sum(np.array_equal(np.flatnonzero(omp[:, v]), np.flatnonzero(sk[:, v])) for v in range(count))
    print(f"zentrik.omp and orthogonal_mp chose the same support for {same} of {count} targets")
    print(f"speed: zentrik.omp / orthogonal_mp = {sk_time / omp_time:.1f}x faster")


if __name__ == "__main__":
    main()
