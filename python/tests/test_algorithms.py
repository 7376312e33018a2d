"""recover(algorithm=...): the competitors beside the best-first search, the
parameters each reads (others refused by name), their stats, scoring on the
K largest entries, and the theoretical l1 curve."""
import numpy as np
import pytest

import zentrik

N, M, K, COUNT = 128, 64, 6, 16


@pytest.fixture(scope="module")
def problem():
    return zentrik.make_problem(N, M, K, COUNT, seed=21)


@pytest.mark.parametrize("algorithm, stops", [
    ("best-first", {"eps", "K"}), ("sp", {"eps"}), ("cosamp", {"eps"}), ("iht", {"eps"}), ("bp", {"optimal"})])
def test_every_algorithm_recovers_an_easy_problem_the_same_for_any_n_jobs(problem, algorithm, stops):
    X, Y, coef_true = problem
    coef, stats = zentrik.recover(X, Y, K, algorithm=algorithm, return_stats=True)
    assert coef.shape == (N, COUNT) and coef.dtype == np.float32
    _, exact = zentrik.evaluate(coef, coef_true, n_nonzero_coefs=K)
    assert exact.all()
    assert set(stats["stop_reason"]) <= stops
    assert np.array_equal(stats["nonzeros"], np.count_nonzero(coef, axis=0))
    assert ("solver_status" in stats) == (algorithm == "bp")
    if algorithm == "bp":
        assert stats["solver_status"].dtype == np.int32 and not stats["solver_status"].any()
    else:
        assert (stats["nonzeros"] <= K).all()
    again, again_stats = zentrik.recover(X, Y, K, algorithm=algorithm, n_jobs=4, return_stats=True)
    assert coef.tobytes() == again.tobytes()
    assert np.array_equal(stats["iterations"], again_stats["iterations"])


def test_default_is_the_best_first_search_with_its_defaults(problem):
    X, Y, _ = problem
    plain = zentrik.recover(X, Y, K)
    spelled = zentrik.recover(X, Y, K, algorithm="best-first", mode="MUL", alpha=0.8, beta=1.25, initial_paths=3,
                              branches=2, max_paths=200, initial_path_length=1)
    assert plain.tobytes() == spelled.tobytes()


@pytest.mark.parametrize("algorithm, kwargs, message", [
    ("sp", {"branches": 3}, "branches does not apply to algorithm='sp'"),
    ("cosamp", {"mode": "ADAP", "beta": 1.0}, "mode, beta do not apply to algorithm='cosamp'"),
    ("iht", {"initial_paths": 1, "max_paths": 1, "initial_path_length": 1},
     "initial_paths, max_paths, initial_path_length do not apply to algorithm='iht'"),
    ("bp", {"max_iter": 10}, "max_iter does not apply to algorithm='bp'"),
    ("best-first", {"max_iter": -1}, "maxIterations = -1 is out of range (accepted: 0 (no limit) or more)"),
    ("sp", {"engine": "gram"}, "engine does not apply to algorithm='sp'"),
    ("omp", {}, "Invalid algorithm: omp (should be best-first, sp, cosamp, iht or bp)"),
    ("sp", {"max_iter": -1}, "maxIterations = -1 is out of range (accepted: 0 (the default) or above)"),
    ("iht", {"eps": -1.0}, "Eps = -1 is out of range (accepted: a finite number, 0 or above)"),
])
def test_parameters_an_algorithm_does_not_read_are_refused_by_name(problem, algorithm, kwargs, message):
    X, Y, _ = problem
    with pytest.raises(ValueError) as error:
        zentrik.recover(X, Y, K, algorithm=algorithm, **kwargs)
    assert str(error.value) == message


def test_max_iter_caps_the_iterations(problem):
    X, Y, _ = problem
    _, stats = zentrik.recover(X, Y, 20, algorithm="iht", max_iter=2, return_stats=True)
    assert (stats["iterations"] <= 2).all()
    assert "iteration-limit" in set(stats["stop_reason"])


def test_non_finite_measurement_is_refused_for_every_algorithm(problem):
    X, Y, _ = problem
    y = Y[:, 0].copy()
    y[3] = np.nan
    for algorithm in ("sp", "cosamp", "iht", "bp"):
        with pytest.raises(ValueError, match=r"y\[3\] is not"):
            zentrik.recover(X, y, K, algorithm=algorithm)


def test_evaluate_on_the_k_largest_entries_leaves_coef_alone():
    truth = np.array([1.0, 0.0, 0.0, -2.0], dtype=np.float32)
    coef = np.array([0.9, 1e-4, 0.0, -2.1], dtype=np.float32)
    before = coef.copy()
    assert zentrik.evaluate(coef, truth)[1] == False  # noqa: E712 (numpy bool)
    assert zentrik.evaluate(coef, truth, n_nonzero_coefs=2)[1] == True  # noqa: E712
    assert zentrik.evaluate(coef, truth, n_nonzero_coefs=3)[1] == False  # noqa: E712
    assert coef.tobytes() == before.tobytes()
    with pytest.raises(ValueError, match="n_nonzero_coefs = 5 is out of range"):
        zentrik.evaluate(coef, truth, n_nonzero_coefs=5)


def test_l1_phase_transition():
    # The Donoho-Tanner weak threshold of the cross-polytope.
    assert zentrik.l1_phase_transition(0.5) == pytest.approx(0.3848, abs=1e-3)
    assert zentrik.l1_phase_transition(0.0) == 0.0
    assert zentrik.l1_phase_transition(1.0) == 1.0
    rhos = [zentrik.l1_phase_transition(d) for d in np.linspace(0.05, 0.95, 19)]
    assert all(a < b for a, b in zip(rhos, rhos[1:]))
    for bad in (-0.1, 1.5, float("nan")):
        with pytest.raises(ValueError):
            zentrik.l1_phase_transition(bad)
