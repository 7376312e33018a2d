"""Recovery on coherent dictionaries: the table of docs/guide.md, "Coherent
dictionaries".

    python3 examples/python/coherent_dictionaries.py [--count 100] [--seed 1]

Two dictionaries where atoms resemble each other, M = 64 measurements:
  dct    an overcomplete DCT, N = 128 atoms (cos(pi (m + 1/2) a / N),
         unit norm), K = 12;
  pairs  near-duplicate atom pairs: 64 Gaussian atoms, each followed by a
         copy perturbed by 0.25 times another Gaussian vector (unit norm,
         so the pair's correlation is about 0.97), N = 128, K = 4.
Supports uniform, coefficients N(0, 1), no noise. Each configuration
searches every vector; a vector counts as recovered when
zentrik.evaluate(..., criterion="support") says so. "stalled" is the share of
vectors that ended at K atoms with ||r|| / ||y|| above 0.01 (the note the
front ends print when it is most of them).
"""
import argparse
import sys
import time

import numpy as np

import zentrik

CONFIGURATIONS = [
    ("OMP", dict(initial_paths=1, branches=1, max_paths=1, alpha=1.0)),
    ("MUL alpha=0.8", dict(mode="MUL", alpha=0.8)),
    ("MUL alpha=0.6", dict(mode="MUL", alpha=0.6)),
    ("MUL alpha=0.4", dict(mode="MUL", alpha=0.4)),
    ("MUL alpha=0.8 I=6 B=4 P=800", dict(mode="MUL", alpha=0.8, initial_paths=6, branches=4, max_paths=800)),
    ("ADAP beta=1.25", dict(mode="ADAP", beta=1.25)),
]


def dct_dictionary(M, N):
    m = np.arange(M)[:, None] + 0.5
    a = np.arange(N)[None, :]
    X = np.cos(np.pi * m * a / N)
    return (X / np.linalg.norm(X, axis=0)).astype(np.float32)


def pair_dictionary(M, N, rng):
    base = rng.standard_normal((M, N // 2))
    twin = base + 0.25 * rng.standard_normal((M, N // 2))
    X = np.empty((M, N))
    X[:, 0::2], X[:, 1::2] = base, twin
    return (X / np.linalg.norm(X, axis=0)).astype(np.float32)


def problem(X, K, count, rng):
    N = X.shape[1]
    T = np.zeros((N, count), dtype=np.float32)
    for v in range(count):
        T[rng.choice(N, K, replace=False), v] = rng.standard_normal(K)
    Y = (X.astype(np.float64) @ T.astype(np.float64)).astype(np.float32)
    return Y, T


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--count", type=int, default=100)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args(argv)
    rng = np.random.default_rng(args.seed)
    M, N = 64, 128
    cases = [("overcomplete DCT, K = 12", dct_dictionary(M, N), 12),
             ("near-duplicate pairs, K = 4", pair_dictionary(M, N, rng), 4)]
    print("| dictionary | configuration | recovered (support) | average NMSE | stalled | seconds |")
    print("|---|---|---|---|---|---|")
    for name, X, K in cases:
        Y, T = problem(X, K, args.count, rng)
        for label, keys in CONFIGURATIONS:
            start = time.perf_counter()
            with np.errstate(all="ignore"):
                import warnings
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore", RuntimeWarning)
                    coef, stats = zentrik.recover(X, Y, K, return_stats=True, n_jobs=-1, **keys)
            seconds = time.perf_counter() - start
            nmse, ok = zentrik.evaluate(coef, T, criterion="support")
            stalled = np.mean([(s == "K") and r > 0.01 for s, r in zip(stats["stop_reason"],
                                                                        stats["relative_residual"])])
            print(f"| {name} | {label} | {100 * ok.mean():.0f}% | {float(np.mean(nmse)):.3g} | "
                  f"{100 * stalled:.0f}% | {seconds:.2f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
