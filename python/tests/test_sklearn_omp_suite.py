"""scikit-learn's own test file for OMP (sklearn/linear_model/tests/test_omp.py,
as the installed scikit-learn ships it), run against zentrik: its
orthogonal_mp is zentrik.omp behind the small adapter below, its
orthogonal_mp_gram the same on a dictionary with the given Gram matrix, its
OrthogonalMatchingPursuit zentrik's estimator, and the cross-validated
OrthogonalMatchingPursuitCV takes its paths and its final fit from zentrik.

The tests that cannot pass are marked as expected failures (strict: one that
starts to pass fails the run), each with its reason, in CANNOT_PASS.
"""
import importlib.util
import pathlib

import numpy as np
import pytest
import sklearn
import sklearn.linear_model._omp as sklearn_omp

import zentrik
from zentrik._estimators import MAX_NONZERO_COEFS, omp_to_tolerance


def orthogonal_mp(X, y, *, n_nonzero_coefs=None, tol=None, precompute=False, copy_X=True, return_path=False,
                  return_n_iter=False):
    """sklearn's orthogonal_mp over zentrik.omp. n_nonzero_coefs: at most
    the features, as sklearn's; beyond the samples the fit is exact already,
    so the search stops there as sklearn's stops on linear dependence. tol:
    sklearn's squared residual norm, per target. Without tol the search runs
    to K atoms (eps = 0). precompute and copy_X change nothing here."""
    X = np.asarray(X)
    y = np.asarray(y)
    n_samples, n_features = X.shape
    if n_nonzero_coefs is None and tol is None:
        n_nonzero_coefs = max(int(0.1 * n_features), 1)
    if tol is not None and tol < 0:
        raise ValueError("Epsilon cannot be negative")
    if tol is None:
        K = n_nonzero_coefs if n_nonzero_coefs > n_features or n_nonzero_coefs < 1 else min(n_nonzero_coefs,
                                                                                              n_samples)
        coef, stats = zentrik.omp(X, y, K, eps=0.0, return_stats=True, return_path=return_path)
    else:
        K = min(n_samples, n_features, MAX_NONZERO_COEFS)
        coef, stats = omp_to_tolerance(X, y, K, tol, return_path=return_path)
    if return_path and coef.shape[-1] == 1:
        coef = coef[..., 0]  # sklearn's np.squeeze drops a one-step axis too
    if return_n_iter:
        n_iter = stats["nonzeros"]
        return coef, (int(n_iter[0]) if y.ndim == 1 or y.shape[1] == 1 else list(n_iter))
    return coef


def orthogonal_mp_gram(Gram, Xy, *, n_nonzero_coefs=None, tol=None, norms_squared=None, copy_Gram=True,
                       copy_Xy=True, return_path=False, return_n_iter=False):
    """OMP depends on X and y only through X.T X and X.T y (and ||y|| for
    tol): a dictionary D = sqrt(w) V.T from Gram = V w V.T, and targets with
    D.T t = Xy, give the same choices and coefficients."""
    if tol is not None:
        raise NotImplementedError("tol with a Gram matrix: the residual norm needs norms_squared per target")
    Gram = np.asarray(Gram)
    Xy = np.asarray(Xy)
    dtype = np.result_type(Gram, Xy)
    w, V = np.linalg.eigh(Gram.astype(np.float64))
    keep = w > w.max() * len(w) * np.finfo(np.float64).eps
    root = np.sqrt(w[keep])
    D = root[:, None] * V[:, keep].T
    t = (V[:, keep].T @ Xy.astype(np.float64)) / (root if Xy.ndim == 1 else root[:, None])
    return orthogonal_mp(D.astype(dtype), t.astype(dtype), n_nonzero_coefs=n_nonzero_coefs,
                         return_path=return_path, return_n_iter=return_n_iter)


LINEAR_DEPENDENCE = ("zentrik gives no RuntimeWarning on linear dependence: sklearn's Cholesky update warns when a "
                     "new atom is (numerically) a combination of the chosen ones; zentrik's search never selects "
                     "such an atom (its residual correlation is zero) and stops by its eps or K rule")
CANNOT_PASS = {
    "test_unreachable_accuracy": LINEAR_DEPENDENCE,
    "test_identical_regressors": LINEAR_DEPENDENCE,
}


def _load_sklearn_tests():
    path = pathlib.Path(sklearn.__file__).parent / "linear_model" / "tests" / "test_omp.py"
    found = importlib.util.spec_from_file_location("sklearn_test_omp_on_zentrik", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    module.orthogonal_mp = orthogonal_mp
    module.orthogonal_mp_gram = orthogonal_mp_gram
    module.OrthogonalMatchingPursuit = zentrik.OrthogonalMatchingPursuit
    return module


_SKLEARN_TESTS = _load_sklearn_tests()
for _name in dir(_SKLEARN_TESTS):
    if _name.startswith("test_"):
        _test = getattr(_SKLEARN_TESTS, _name)
        if _name in CANNOT_PASS:
            _test = pytest.mark.xfail(strict=True, reason=CANNOT_PASS[_name])(_test)
        globals()[_name] = _test


@pytest.fixture(autouse=True)
def sklearn_cv_on_zentrik(monkeypatch):
    """OrthogonalMatchingPursuitCV computes its paths with the module's
    orthogonal_mp and refits with its OrthogonalMatchingPursuit."""
    monkeypatch.setattr(sklearn_omp, "orthogonal_mp", orthogonal_mp)
    monkeypatch.setattr(sklearn_omp, "OrthogonalMatchingPursuit", zentrik.OrthogonalMatchingPursuit)


def test_the_suite_is_all_there():
    # The file as shipped with scikit-learn 1.2: every test found, and the
    # ones that cannot pass still in it.
    names = {name for name in dir(_SKLEARN_TESTS) if name.startswith("test_")}
    assert len(names) >= 20, sorted(names)
    assert set(CANNOT_PASS) <= names
    assert {"test_omp_path", "test_omp_return_path_prop_with_gram", "test_omp_cv"} <= names


def test_cross_validation_takes_its_paths_from_zentrik(monkeypatch):
    calls = []

    def counted(*args, **kwargs):
        calls.append(kwargs.get("return_path", False))
        return orthogonal_mp(*args, **kwargs)

    monkeypatch.setattr(sklearn_omp, "orthogonal_mp", counted)
    X, y = _SKLEARN_TESTS.X, _SKLEARN_TESTS.y[:, 0]
    cv = sklearn.linear_model.OrthogonalMatchingPursuitCV(fit_intercept=False, max_iter=10, cv=3).fit(X, y)
    assert calls == [True, True, True]  # one path per fold; the refit is zentrik's estimator's
    assert cv.n_nonzero_coefs_ == 5
    assert np.flatnonzero(cv.coef_).tolist() == np.flatnonzero(_SKLEARN_TESTS.gamma[:, 0]).tolist()
