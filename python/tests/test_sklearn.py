"""zentrik.omp as a drop-in for sklearn.linear_model.orthogonal_mp where the
dictionary's columns have unit norm."""
import numpy as np
import pytest
from sklearn.linear_model import orthogonal_mp

import zentrik


# (N, M, K, targets, seed, dictionary, coefficients): easy and hard problems,
# so that the comparison covers wrong supports as well as right ones.
PROBLEMS = [
    (128, 64, 8, 40, 3, "gaussian", "gaussian"),
    (200, 60, 20, 30, 4, "bernoulli", "uniform"),
    (64, 32, 12, 30, 5, "gaussian", "binary"),
]


@pytest.mark.parametrize("N,M,K,count,seed,dictionary,coefficients", PROBLEMS)
def test_omp_finds_the_supports_of_orthogonal_mp(N, M, K, count, seed, dictionary, coefficients):
    X, Y, _ = zentrik.make_problem(N, M, K, count, seed=seed, dictionary=dictionary, unit_norm=True,
                                   coefficients=coefficients)
    ours = zentrik.omp(X, Y, K, eps=0.0)
    theirs = orthogonal_mp(X.astype(np.float64), Y.astype(np.float64), n_nonzero_coefs=K)
    assert ours.shape == theirs.shape
    for v in range(count):
        assert np.flatnonzero(ours[:, v]).tolist() == np.flatnonzero(theirs[:, v]).tolist(), v
    np.testing.assert_allclose(ours, theirs, rtol=1e-3, atol=1e-4)


def test_omp_one_target_matches_orthogonal_mp():
    X, Y, _ = zentrik.make_problem(50, 25, 4, 1, seed=8, unit_norm=True)
    y = Y[:, 0]
    ours = zentrik.omp(X, y, 4)
    theirs = orthogonal_mp(X.astype(np.float64), y.astype(np.float64), n_nonzero_coefs=4)
    assert ours.shape == theirs.shape == (50,)
    assert np.flatnonzero(ours).tolist() == np.flatnonzero(theirs).tolist()


def test_omp_does_not_depend_on_column_norms():
    # Scaling a column scales its coefficient inversely and changes nothing
    # else; sklearn's orthogonal_mp would prefer the longer column instead.
    X, Y, _ = zentrik.make_problem(60, 30, 5, 10, seed=6, unit_norm=True)
    scales = np.linspace(0.25, 4.0, 60).astype(np.float32)
    unit = zentrik.omp(X, Y, 5)
    scaled = zentrik.omp(X * scales, Y, 5)
    for v in range(10):
        assert np.flatnonzero(unit[:, v]).tolist() == np.flatnonzero(scaled[:, v]).tolist(), v
    np.testing.assert_allclose(scaled * scales[:, None], unit, rtol=1e-4, atol=1e-5)
