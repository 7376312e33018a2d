"""scikit-learn estimators over zentrik.recover and zentrik.omp.

Both fit y = X coef + intercept as sklearn.linear_model.OrthogonalMatchingPursuit
does: X of shape (n_samples, n_features) is the dictionary (one atom per
feature), y of shape (n_samples,) or (n_samples, n_targets) the measurements,
one target per column. With fit_intercept, X and y are centred first and the
intercept is the offset the coefficients leave. coef_ has shape
(n_features,) or (n_targets, n_features).
"""
import numbers
import warnings

import numpy as np
from sklearn.base import BaseEstimator, MultiOutputMixin, RegressorMixin
from sklearn.utils.validation import check_is_fitted

from . import omp as _omp
from . import recover as _recover

try:  # scikit-learn 1.6 and later
    from sklearn.utils.validation import validate_data as _validate_data
except ImportError:  # scikit-learn 1.2 (Debian 12) to 1.5
    def _validate_data(estimator, *args, **kwargs):
        return estimator._validate_data(*args, **kwargs)

# The library's bound on n_nonzero_coefs: a search holds at most this many atoms.
MAX_NONZERO_COEFS = 64


def _check_count(name, value, low, high=None):
    if value is None:
        return
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise ValueError(f"{name} must be an integer, not {value!r}")
    if value < low or (high is not None and value > high):
        accepted = f"{low} to {high}" if high is not None else f"at least {low}"
        raise ValueError(f"{name} = {value} is out of range (accepted: {accepted})")


class _Pursuit(MultiOutputMixin, RegressorMixin, BaseEstimator):
    """What both estimators share: validation, centring, the linear model."""

    def _sparsity(self, n_samples, n_features):
        """K for this fit: n_nonzero_coefs, by default 10% of the features
        (at least 1), as sklearn's OMP chooses; at most the features. More
        atoms than samples cannot be told apart (the fit is exact with as
        many atoms as samples), so K stops there, as sklearn's OMP stops on
        linear dependence."""
        _check_count("n_nonzero_coefs", self.n_nonzero_coefs, 1)
        if self.n_nonzero_coefs is None:
            K = max(int(0.1 * n_features), 1)
        else:
            K = int(self.n_nonzero_coefs)
            if K > n_features:
                raise ValueError(f"n_nonzero_coefs = {K} is more than the {n_features} features")
        self.n_nonzero_coefs_ = K
        K = min(K, n_samples)
        if K > MAX_NONZERO_COEFS:
            raise ValueError(f"n_nonzero_coefs = {K} is more than the {MAX_NONZERO_COEFS} atoms a search holds")
        return K

    def _normalize(self):
        return False

    def fit(self, X, y):
        """Fit the model to X (n_samples, n_features) and y (n_samples,) or
        (n_samples, n_targets). Returns self."""
        normalize = self._normalize()
        X, y = _validate_data(self, X, y, multi_output=True, y_numeric=True, dtype=[np.float64, np.float32])
        dtype = np.float32 if X.dtype == np.float32 and y.dtype == np.float32 else np.float64
        if y.ndim == 2 and y.shape[1] == 1:
            y = y[:, 0]  # as sklearn's OMP: one column, one target
        n_samples, n_features = X.shape
        K = self._sparsity(n_samples, n_features)
        X = X.astype(dtype, copy=False)
        y = y.astype(dtype, copy=False)
        if self.fit_intercept:
            X_offset = X.mean(axis=0)
            y_offset = y.mean(axis=0)
            X = X - X_offset
            y = y - y_offset
        else:
            X_offset = np.zeros(n_features, dtype=dtype)
            y_offset = np.zeros(y.shape[1:], dtype=dtype) if y.ndim == 2 else dtype(0)
        X_scale = np.ones(n_features, dtype=dtype)
        if normalize and self.fit_intercept:
            norms = np.sqrt(np.sum(X * X, axis=0))
            X_scale[norms != 0] = norms[norms != 0]
            X = X / X_scale
        coef, stats = self._solve(X, y, K)  # (n_features,) or (n_features, n_targets)
        coef = (coef.T / X_scale).astype(dtype, copy=False)
        self.coef_ = coef
        self.stats_ = stats
        self.n_iter_ = self._iterations(stats, y.ndim)
        if self.fit_intercept:
            self.intercept_ = y_offset - X_offset @ coef.T
        else:
            self.intercept_ = 0.0
        return self

    def predict(self, X):
        """X @ coef_.T + intercept_: shape (n_samples,) or (n_samples, n_targets)."""
        check_is_fitted(self, "coef_")
        X = _validate_data(self, X, reset=False, dtype=[np.float64, np.float32])
        return X @ self.coef_.T + self.intercept_


class BestFirstPursuit(_Pursuit):
    """Sparse linear regression by best-first search over supports
    (zentrik.recover), a scikit-learn regressor.

    Parameters: n_nonzero_coefs (K; default 10% of the features, at least 1;
    at most the samples and 64), mode ("MUL", "ADAP" or "ADAPMUL"), alpha,
    beta, initial_paths, branches, max_paths, eps, initial_path_length: the
    search's settings as zentrik.recover takes them; fit_intercept: centre X
    and y first; n_jobs, max_memory: as zentrik.recover (results do not
    depend on n_jobs).

    Attributes: coef_ ((n_features,) or (n_targets, n_features); float32 when
    X and y are float32, else float64), intercept_, n_nonzero_coefs_ (K asked
    for), n_iter_ (the search's iterations, expansions of the best path, per
    target: an int for one target), stats_ (the per-target dict of
    zentrik.recover's return_stats), n_features_in_.
    """

    def __init__(self, n_nonzero_coefs=None, *, mode="MUL", alpha=0.8, beta=1.25, initial_paths=3, branches=2,
                 max_paths=200, eps=1e-6, initial_path_length=1, fit_intercept=True, n_jobs=None, max_memory=None):
        self.n_nonzero_coefs = n_nonzero_coefs
        self.mode = mode
        self.alpha = alpha
        self.beta = beta
        self.initial_paths = initial_paths
        self.branches = branches
        self.max_paths = max_paths
        self.eps = eps
        self.initial_path_length = initial_path_length
        self.fit_intercept = fit_intercept
        self.n_jobs = n_jobs
        self.max_memory = max_memory

    def _solve(self, X, y, K):
        # More initial paths or branches than there are atoms is every atom,
        # so a fit to few features takes them all rather than fail; values
        # below 1 (and every other setting) are the library's to refuse.
        n_features = X.shape[1]
        initial_paths, branches = self.initial_paths, self.branches
        if isinstance(initial_paths, numbers.Integral) and initial_paths > n_features:
            initial_paths = n_features
        if isinstance(branches, numbers.Integral) and branches > n_features:
            branches = n_features
        return _recover(X, y, K, mode=self.mode, alpha=self.alpha, beta=self.beta, initial_paths=initial_paths,
                        branches=branches, max_paths=self.max_paths, eps=self.eps,
                        initial_path_length=self.initial_path_length, n_jobs=self.n_jobs, return_stats=True,
                        max_memory=self.max_memory)

    @staticmethod
    def _iterations(stats, ndim):
        iterations = stats["iterations"]
        return int(iterations[0]) if ndim == 1 else iterations


class OrthogonalMatchingPursuit(_Pursuit):
    """Orthogonal matching pursuit (zentrik.omp) with the interface of
    sklearn.linear_model.OrthogonalMatchingPursuit.

    Parameters, as sklearn's: n_nonzero_coefs (default 10% of the features,
    at least 1; at most the samples and 64); tol (sklearn's: stop a target
    when ||y - X coef||^2 <= tol, overriding n_nonzero_coefs; checked in
    single precision); fit_intercept; normalize (scikit-learn 1.2's
    deprecated option: any value but "deprecated" gives a FutureWarning as
    sklearn's does; with fit_intercept, True scales the centred columns to
    unit norm before the fit, which changes no choice here, atoms being
    chosen by |<x_a, r>| / ||x_a||); precompute (accepted and ignored: the
    search never forms the Gram matrix, and sklearn's results do not depend
    on it either). n_jobs (not sklearn's): threads, as zentrik.omp.

    Attributes: coef_, intercept_, n_iter_ (atoms in the support per target,
    as sklearn's: an int for one target), n_nonzero_coefs_, stats_,
    n_features_in_.

    Where the columns of X do not have a common norm the supports can differ
    from sklearn's, which chooses by |<x_a, r>|.
    """

    def __init__(self, *, n_nonzero_coefs=None, tol=None, fit_intercept=True, normalize="deprecated",
                 precompute="auto", n_jobs=None):
        self.n_nonzero_coefs = n_nonzero_coefs
        self.tol = tol
        self.fit_intercept = fit_intercept
        self.normalize = normalize
        self.precompute = precompute
        self.n_jobs = n_jobs

    def _normalize(self):
        if isinstance(self.normalize, str) and self.normalize == "deprecated":
            return False
        warnings.warn("'normalize' was deprecated in version 1.2 of scikit-learn and will be removed in 1.4; "
                      "zentrik's choice of atoms does not depend on the columns' norms", FutureWarning)
        return bool(self.normalize)

    def _sparsity(self, n_samples, n_features):
        if self.tol is None:
            return super()._sparsity(n_samples, n_features)
        if isinstance(self.tol, bool) or not isinstance(self.tol, numbers.Real) or not self.tol >= 0:
            raise ValueError(f"tol = {self.tol!r} is out of range (accepted: 0 or above)")
        self.n_nonzero_coefs_ = self.n_nonzero_coefs
        return min(n_samples, n_features, MAX_NONZERO_COEFS)

    def _solve(self, X, y, K):
        if self.tol is None:
            return _omp(X, y, K, eps=1e-6, n_jobs=self.n_jobs, return_stats=True)
        return omp_to_tolerance(X, y, K, self.tol, n_jobs=self.n_jobs)

    @staticmethod
    def _iterations(stats, ndim):
        nonzeros = stats["nonzeros"]
        return int(nonzeros[0]) if ndim == 1 else nonzeros


def omp_to_tolerance(X, y, K, tol, *, n_jobs=None, return_path=False):
    """zentrik.omp stopping each target where ||y - X coef||^2 <= tol
    (sklearn's tol), at most K atoms: one search per target, its eps
    sqrt(tol) / ||y||. Returns (coef, stats) (or (path, stats))."""
    y = np.asarray(y)
    targets = y[:, None] if y.ndim == 1 else y
    columns, stats = [], []
    for v in range(targets.shape[1]):
        norm = float(np.linalg.norm(targets[:, v].astype(np.float64)))
        eps = np.sqrt(tol) / norm if norm > 0 else 0.0
        eps = min(eps, np.finfo(np.float32).max)
        coef, s = _omp(X, targets[:, v], K, eps=eps, n_jobs=n_jobs, return_stats=True, return_path=return_path)
        columns.append(coef)
        stats.append(s)
    if return_path:
        steps = max(c.shape[-1] for c in columns) if columns else 1
        columns = [np.concatenate([c, np.repeat(c[:, -1:], steps - c.shape[-1], axis=1)], axis=1) for c in columns]
    if y.ndim == 1:
        return columns[0], stats[0]
    coef = np.stack(columns, axis=1) if columns else np.zeros((X.shape[1], 0) + ((1,) if return_path else ()))
    merged = {key: np.concatenate([s[key] for s in stats]) if stats else np.zeros(0) for key in
              (stats[0] if stats else {})}
    return coef, merged
