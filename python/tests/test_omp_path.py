"""zentrik.omp(return_path=True): the coefficients after each added atom, in
the shape of sklearn's orthogonal_mp(return_path=True); and the dtype and
shape rules every result follows."""
import numpy as np
import pytest
from sklearn.linear_model import orthogonal_mp

import zentrik

N, M, K = 70, 35, 6


@pytest.fixture(scope="module")
def problem():
    X, Y, _ = zentrik.make_problem(N, M, K, 5, seed=11, unit_norm=True)
    return X, Y


@pytest.mark.parametrize("eps", [0.0, 1e-6])
def test_each_step_is_the_search_with_that_many_atoms(problem, eps):
    X, Y = problem
    path = zentrik.omp(X, Y, K, eps=eps, return_path=True)
    assert path.shape == (N, 5, K) and path.dtype == np.float32
    for k in range(1, K + 1):
        assert path[:, :, k - 1].tobytes() == zentrik.omp(X, Y, k, eps=eps).tobytes(), k
    # One atom more at each step, the earlier ones kept.
    for v in range(5):
        supports = [set(np.flatnonzero(path[:, v, k])) for k in range(K)]
        assert [len(s) for s in supports] == list(range(1, K + 1))
        assert all(a < b for a, b in zip(supports, supports[1:]))


def test_path_matches_sklearns_path(problem):
    X, Y = problem
    ours = zentrik.omp(X, Y, K, eps=0.0, return_path=True)
    theirs = orthogonal_mp(X.astype(np.float64), Y.astype(np.float64), n_nonzero_coefs=K, return_path=True)
    assert ours.shape == theirs.shape
    assert ((ours != 0) == (theirs != 0)).all()
    np.testing.assert_allclose(ours, theirs, rtol=1e-3, atol=1e-4)


def test_path_ends_where_every_target_stopped():
    # Exactly sparse targets of 3 atoms are fitted after 3 steps (eps), and
    # a target of 1 atom keeps its coefficients in the later steps.
    X, Y, coef_true = zentrik.make_problem(40, 20, 3, 2, seed=4, unit_norm=True)
    Y[:, 1] = 2.0 * X[:, 7]
    path, stats = zentrik.omp(X, Y, 10, return_path=True, return_stats=True)
    assert path.shape == (40, 2, 3)
    assert path[:, :, -1].tobytes() == zentrik.omp(X, Y, 10).tobytes()
    assert (path[:, 1, 0] == path[:, 1, 2]).all() and np.flatnonzero(path[:, 1, 0]).tolist() == [7]
    assert stats["stop_reason"].tolist() == ["eps", "eps"]


def test_one_target_path_and_float64(problem):
    X, Y = problem
    path32 = zentrik.omp(X, Y[:, 2], K, eps=0.0, return_path=True)
    assert path32.shape == (N, K)
    path64 = zentrik.omp(X.astype(np.float64), Y[:, 2:3].astype(np.float64), K, eps=0.0, return_path=True)
    assert path64.shape == (N, K) and path64.dtype == np.float64
    assert path64.tobytes() == path32.astype(np.float64).tobytes()
    single = zentrik.omp(X, Y[:, 2], 1, return_path=True)
    assert single.shape == (N, 1)


# (X dtype, y dtype, result dtype): float32 stays float32, anything wider is float64.
DTYPES = [(np.float32, np.float32, np.float32), (np.float64, np.float64, np.float64),
          (np.float32, np.float64, np.float64), (np.float16, np.float32, np.float32),
          (np.int64, np.float32, np.float64)]


@pytest.mark.parametrize("x_dtype,y_dtype,expected", DTYPES)
@pytest.mark.parametrize("method", ["recover", "omp"])
def test_result_dtype_follows_the_input_and_float64_is_float32_widened(problem, method, x_dtype, y_dtype,
                                                                        expected):
    X, Y = problem
    X = (X * 8).astype(x_dtype) if x_dtype in (np.int64, np.float16) else X.astype(x_dtype)
    run = getattr(zentrik, method)
    coef = run(X, Y.astype(y_dtype), K)
    assert coef.dtype == expected
    single = run(X.astype(np.float32), Y.astype(y_dtype).astype(np.float32), K)
    assert coef.tobytes() == single.astype(expected).tobytes()


@pytest.mark.parametrize("method", ["recover", "omp"])
def test_one_column_y_gives_one_target(problem, method):
    X, Y = problem
    run = getattr(zentrik, method)
    coef, stats = run(X, Y[:, 1:2], K, return_stats=True)
    assert coef.shape == (N,) and stats["iterations"].shape == (1,)
    assert coef.tobytes() == run(X, Y[:, 1], K).tobytes()
    assert run(X, Y[:, 1:3], K).shape == (N, 2)
