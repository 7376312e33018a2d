"""Per-target tolerances: eps as an array (one per target), and tol in
scikit-learn's meaning (the squared residual norm), exclusive with eps."""
import numpy as np
import pytest
from sklearn.linear_model import orthogonal_mp

import zentrik


@pytest.mark.parametrize("solver", ["recover", "omp"])
@pytest.mark.parametrize("n_jobs", [1, 3])
def test_per_target_eps_gives_the_bytes_of_separate_calls(solver, n_jobs):
    X, Y, _ = zentrik.make_problem(96, 40, 10, 24, seed=7, snr_db=25.0)
    # Loose, tight, negative (run to K) and zero, mixed across the targets.
    eps = np.array([(0.2, 1e-6, -1.0, 0.0, 0.05, 0.01)[v % 6] for v in range(Y.shape[1])], dtype=np.float32)
    call = getattr(zentrik, solver)
    coef, stats = call(X, Y, 10, eps=eps, n_jobs=n_jobs, return_stats=True)
    for v in range(Y.shape[1]):
        one, one_stats = call(X, Y[:, v], 10, eps=float(eps[v]), return_stats=True)
        assert coef[:, v].tobytes() == one.tobytes(), v
        for key in ("iterations", "residual_norm", "nonzeros", "stop_reason"):
            assert stats[key][v] == one_stats[key][0], (v, key)
    # The stops differ with eps: the array is not read as one value.
    assert len(set(stats["nonzeros"].tolist())) > 1


@pytest.mark.parametrize("algorithm", ["sp", "cosamp", "iht"])
def test_per_target_eps_of_the_competitors_gives_the_bytes_of_separate_calls(algorithm):
    X, Y, _ = zentrik.make_problem(96, 40, 8, 12, seed=8, snr_db=25.0)
    eps = np.array([(0.2, 1e-6, 0.0, 0.05)[v % 4] for v in range(Y.shape[1])], dtype=np.float32)
    coef, stats = zentrik.recover(X, Y, 8, algorithm=algorithm, eps=eps, n_jobs=3, return_stats=True)
    for v in range(Y.shape[1]):
        one, one_stats = zentrik.recover(X, Y[:, v], 8, algorithm=algorithm, eps=float(eps[v]), return_stats=True)
        assert coef[:, v].tobytes() == one.tobytes(), v
        for key in ("iterations", "residual_norm", "nonzeros", "stop_reason"):
            assert stats[key][v] == one_stats[key][0], (v, key)


@pytest.mark.parametrize("N,M,K,count,seed,snr", [(128, 64, 8, 30, 3, 20.0), (200, 60, 12, 30, 4, 30.0),
                                                  (64, 32, 6, 30, 5, None)])
def test_tol_finds_the_supports_of_orthogonal_mp(N, M, K, count, seed, snr):
    X, Y, _ = zentrik.make_problem(N, M, K, count, seed=seed, unit_norm=True, snr_db=snr)
    X64, Y64 = X.astype(np.float64), Y.astype(np.float64)
    # A tolerance between the residual after K - 2 atoms and the noise: each
    # target stops at its own number of atoms.
    noise = np.linalg.norm(Y64 - X64 @ orthogonal_mp(X64, Y64, n_nonzero_coefs=K), axis=0) ** 2
    for tol in (float(np.median(noise)) * 1.5 + 1e-6, noise * 1.5 + 1e-6):
        ours = zentrik.omp(X, Y, None, tol=tol)
        if np.ndim(tol) == 0:
            theirs = orthogonal_mp(X64, Y64, tol=tol)
        else:  # orthogonal_mp takes one tol for all: one call per target
            theirs = np.stack([orthogonal_mp(X64, Y64[:, v], tol=float(tol[v])) for v in range(count)], axis=1)
        for v in range(count):
            assert np.flatnonzero(ours[:, v]).tolist() == np.flatnonzero(theirs[:, v]).tolist(), v
        residual = np.linalg.norm(Y64 - X64 @ ours.astype(np.float64), axis=0) ** 2
        assert np.all(residual <= np.broadcast_to(tol, residual.shape) * (1 + 1e-4))
    # One target: tol a number, the result 1-D.
    one = zentrik.omp(X, Y[:, 0], None, tol=float(noise[0]) * 1.5 + 1e-6)
    assert one.shape == (N,)
    assert np.flatnonzero(one).tolist() == np.flatnonzero(orthogonal_mp(X64, Y64[:, 0], tol=float(noise[0]) * 1.5 + 1e-6)).tolist()


def test_tol_is_the_same_search_as_the_eps_it_stands_for():
    X, Y, _ = zentrik.make_problem(80, 40, 6, 10, seed=2, snr_db=20.0)
    tol = 0.05
    eps = np.sqrt(tol) / np.linalg.norm(Y.astype(np.float64), axis=0)
    assert zentrik.recover(X, Y, 12, tol=tol).tobytes() == zentrik.recover(X, Y, 12, eps=eps.astype(np.float32)).tobytes()


def test_bad_tolerances_are_refused():
    X, Y, _ = zentrik.make_problem(40, 20, 3, 4, seed=1)
    with pytest.raises(ValueError, match="exclusive"):
        zentrik.recover(X, Y, 3, eps=1e-3, tol=1e-3)
    with pytest.raises(ValueError, match="one value per target"):
        zentrik.recover(X, Y, 3, eps=np.ones(3, dtype=np.float32))
    with pytest.raises(ValueError, match=r"eps\[1\]"):
        zentrik.omp(X, Y, 3, eps=np.array([0.1, np.nan, 0.1, 0.1]))
    with pytest.raises(ValueError, match="one value per target"):
        zentrik.omp(X, Y, 3, tol=np.ones(5))
    with pytest.raises(ValueError, match="out of range"):
        zentrik.omp(X, Y, 3, tol=-1.0)
    with pytest.raises(TypeError):
        zentrik.omp(X, Y, 3, tol=True)


@pytest.mark.parametrize("snr", [10.0, 20.0, 30.0])
def test_the_noise_level_reaches_the_nmse_of_the_best_fixed_k(snr):
    # K guessed three times too large, stopped at the noise's expected
    # relative norm (the sweep's default for --snr), against the best K.
    X, Y, T = zentrik.make_problem(128, 64, 10, 60, seed=4, snr_db=snr)
    level = 1 / np.sqrt(1 + 10 ** (snr / 10))

    def nmse(coef):
        return float(np.mean(zentrik.evaluate(coef, T)[0]))

    best = min(nmse(zentrik.recover(X, Y, k)) for k in (6, 8, 9, 10, 11, 12, 15, 20, 30))
    at_noise = nmse(zentrik.recover(X, Y, 30, eps=float(level)))
    assert at_noise <= 1.5 * best, (at_noise, best)
    assert nmse(zentrik.recover(X, Y, 30)) > 2 * at_noise  # what a tiny eps does with that K


def test_a_warning_when_most_targets_stall_at_k():
    import warnings
    X, Y, _ = zentrik.make_problem(64, 32, 4, 20, seed=3, snr_db=10.0)
    with pytest.warns(RuntimeWarning, match=r"20 of 20 vectors ended at K atoms .* try ADAP or a smaller alpha"):
        zentrik.recover(X, Y, 4)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        # Stopped at the noise level, and on noiseless data: no warning.
        zentrik.recover(X, Y, 4, eps=float(1 / np.sqrt(1 + 10 ** 1.0)) * 1.2)
        X0, Y0, _ = zentrik.make_problem(64, 32, 4, 20, seed=3)
        zentrik.recover(X0, Y0, 4)
