"""zentrik.BestFirstPursuit and zentrik.OrthogonalMatchingPursuit as
scikit-learn estimators: scikit-learn's own estimator checks, the fit of
sklearn's OrthogonalMatchingPursuit on problems where the two choose alike,
centring, dtypes, pipelines and grid search."""
import warnings

import numpy as np
import pytest
import sklearn.linear_model
from sklearn.base import clone
from sklearn.model_selection import GridSearchCV
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler
from sklearn.utils.estimator_checks import check_estimator

import zentrik

ESTIMATORS = [zentrik.BestFirstPursuit(), zentrik.OrthogonalMatchingPursuit(),
              zentrik.BestFirstPursuit(mode="ADAP", fit_intercept=False, n_jobs=2)]


def _check_id(value):
    if hasattr(value, "get_params"):
        return type(value).__name__
    return getattr(value, "func", value).__name__


@pytest.mark.parametrize("estimator,check", [pair for e in ESTIMATORS for pair in
                                             check_estimator(e, generate_only=True)], ids=_check_id)
def test_sklearn_estimator_checks(estimator, check):
    # Every check holds for both estimators; none is listed as failing.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # all-zero dictionaries in the checks' data
        check(estimator)


def problem(n_targets, seed, offset=0.0):
    """Unit-norm atoms as rows of a design matrix of samples x features."""
    X, Y, coef_true = zentrik.make_problem(90, 45, 6, n_targets, seed=seed, unit_norm=True)
    return X.astype(np.float64), Y.astype(np.float64) + offset, coef_true


@pytest.mark.parametrize("n_targets", [1, 4])
def test_omp_fits_as_sklearns_without_intercept(n_targets):
    X, Y, _ = problem(n_targets, 3)
    y = Y[:, 0] if n_targets == 1 else Y
    ours = zentrik.OrthogonalMatchingPursuit(n_nonzero_coefs=6, fit_intercept=False).fit(X, y)
    theirs = sklearn.linear_model.OrthogonalMatchingPursuit(n_nonzero_coefs=6, fit_intercept=False).fit(X, y)
    assert ours.coef_.shape == theirs.coef_.shape and ours.coef_.dtype == np.float64
    assert (ours.coef_ != 0).tolist() == (theirs.coef_ != 0).tolist()
    np.testing.assert_allclose(ours.coef_, theirs.coef_, rtol=1e-4, atol=1e-5)
    np.testing.assert_allclose(ours.predict(X), theirs.predict(X), rtol=1e-4, atol=1e-5)
    assert ours.intercept_ == 0.0
    assert np.array_equal(np.atleast_1d(ours.n_iter_), np.atleast_1d(theirs.n_iter_))


@pytest.mark.parametrize("estimator", [zentrik.OrthogonalMatchingPursuit(n_nonzero_coefs=6),
                                       zentrik.BestFirstPursuit(6)], ids=["omp", "best-first"])
def test_intercept_is_the_offset_of_centred_data(estimator):
    # A constant added to every measurement is the intercept; the
    # coefficients are those of the centred problem.
    X, Y, _ = problem(3, 5)
    shifted = clone(estimator).fit(X, Y + 2.5)
    Xc, Yc = X - X.mean(axis=0), Y - Y.mean(axis=0)
    solve = zentrik.omp if isinstance(estimator, zentrik.OrthogonalMatchingPursuit) else zentrik.recover
    coef = solve(Xc, Yc, 6, **({"eps": 1e-6} if solve is zentrik.omp else {}))
    np.testing.assert_array_equal(shifted.coef_, coef.T)
    np.testing.assert_allclose(shifted.intercept_, Y.mean(axis=0) + 2.5 - X.mean(axis=0) @ coef, rtol=1e-12)
    assert shifted.intercept_.shape == (3,)
    one = clone(estimator).fit(X, Y[:, 0] + 2.5)
    assert one.coef_.shape == (90,) and one.intercept_.shape == ()
    np.testing.assert_array_equal(one.coef_, shifted.coef_[0])


def test_one_column_y_is_one_target():
    X, Y, _ = problem(1, 6)
    column = zentrik.OrthogonalMatchingPursuit(n_nonzero_coefs=6).fit(X, Y)
    flat = zentrik.OrthogonalMatchingPursuit(n_nonzero_coefs=6).fit(X, Y[:, 0])
    assert column.coef_.shape == flat.coef_.shape == (90,)
    assert isinstance(column.n_iter_, int) and column.n_iter_ == 6
    np.testing.assert_array_equal(column.coef_, flat.coef_)


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_coefficients_follow_the_dtype(dtype):
    X, Y, _ = problem(2, 7)
    fitted = zentrik.BestFirstPursuit(6).fit(X.astype(dtype), Y.astype(dtype))
    assert fitted.coef_.dtype == dtype and fitted.predict(X.astype(dtype)).dtype == dtype
    single = zentrik.BestFirstPursuit(6).fit(X.astype(np.float32), Y.astype(np.float32))
    np.testing.assert_allclose(fitted.coef_, single.coef_, rtol=1e-5, atol=1e-6)


def test_tol_stops_each_target_at_its_squared_residual():
    X, Y, _ = zentrik.make_problem(90, 45, 6, 3, seed=8, unit_norm=True, snr_db=20)
    Y = Y.astype(np.float64) * np.array([1.0, 10.0, 0.1])  # one tol, different norms
    tol = 0.02
    fitted = zentrik.OrthogonalMatchingPursuit(tol=tol, fit_intercept=False).fit(X, Y)
    residual = ((Y - X @ fitted.coef_.T) ** 2).sum(axis=0)
    assert (residual <= tol * (1 + 1e-5)).all(), residual
    # One atom fewer would not have been enough.
    for v in range(3):
        k = int(fitted.n_iter_[v])
        fewer = zentrik.omp(X, Y[:, v], k - 1, eps=0.0) if k > 1 else np.zeros(90)
        assert ((Y[:, v] - X @ fewer) ** 2).sum() > tol


def test_parameters_pipelines_and_grid_search():
    X, Y, coef_true = problem(1, 9)
    y = Y[:, 0]
    estimator = zentrik.BestFirstPursuit(4, mode="ADAPMUL", max_paths=50)
    assert estimator.get_params()["mode"] == "ADAPMUL" and estimator.get_params()["n_nonzero_coefs"] == 4
    assert estimator.set_params(max_paths=60) is estimator and estimator.max_paths == 60
    pipeline = make_pipeline(StandardScaler(with_std=False), zentrik.OrthogonalMatchingPursuit(fit_intercept=False))
    search = GridSearchCV(pipeline, {"orthogonalmatchingpursuit__n_nonzero_coefs": [2, 4, 6, 8]}, cv=3)
    search.fit(X, y)
    assert search.best_params_ == {"orthogonalmatchingpursuit__n_nonzero_coefs": 6}
    assert search.score(X, y) > 0.99
    grid = GridSearchCV(zentrik.BestFirstPursuit(6), {"mode": ["MUL", "ADAP"], "alpha": [0.7, 0.9]}, cv=3)
    assert grid.fit(X, y).best_estimator_.coef_.shape == (90,)


def test_bad_settings_are_refused_when_fitting():
    X, Y, _ = problem(1, 2)
    cases = [(zentrik.BestFirstPursuit(0), "n_nonzero_coefs = 0 is out of range"),
             (zentrik.BestFirstPursuit(91), "n_nonzero_coefs = 91 is more than the 90 features"),
             (zentrik.BestFirstPursuit(4, mode="FAST"), "Invalid mode: FAST"),
             (zentrik.BestFirstPursuit(4, max_paths=0), "P = 0 is out of range"),
             (zentrik.OrthogonalMatchingPursuit(tol=-1.0), "tol = -1.0 is out of range"),
             (zentrik.OrthogonalMatchingPursuit(n_nonzero_coefs=2.5), "n_nonzero_coefs must be an integer")]
    for estimator, message in cases:
        with pytest.raises(ValueError, match=message):
            estimator.fit(X, Y[:, 0])


@pytest.mark.parametrize("normalize,warned", [("deprecated", 0), (True, 1), (False, 1)])
def test_normalize_warns_as_sklearn_1_2_and_changes_no_choice(normalize, warned):
    X, Y, _ = problem(2, 4)
    X = X * np.linspace(0.5, 3.0, 90)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        fitted = zentrik.OrthogonalMatchingPursuit(n_nonzero_coefs=6, normalize=normalize).fit(X, Y)
    assert [w.category for w in caught] == [FutureWarning] * warned
    plain = zentrik.OrthogonalMatchingPursuit(n_nonzero_coefs=6).fit(X, Y)
    assert ((fitted.coef_ != 0) == (plain.coef_ != 0)).all()
    np.testing.assert_allclose(fitted.coef_, plain.coef_, rtol=1e-4, atol=1e-6)
