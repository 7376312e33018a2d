"""Sparse recovery by best-first search over supports.

Orientation as sklearn.linear_model.orthogonal_mp: X is the dictionary, shape
(M, N), one atom per column; y has shape (M,) or (M, n_targets); results have
shape (N,) or (N, n_targets). The search runs in single precision: X and y are
rounded once to float32, and a float64 result is the float32 one widened
exactly.

Functions: recover, omp, make_problem, evaluate, l1_phase_transition.
Estimators (they need scikit-learn): BestFirstPursuit,
OrthogonalMatchingPursuit. Figures (they need matplotlib): zentrik.plot.
"""
import sys

from ._build_info import CACHE_TAG as _BUILT_CACHE_TAG
from ._build_info import INTERPRETER as _BUILT_INTERPRETER
from ._build_info import PYTHON_VERSION as _BUILT_VERSION


def _running():
    version = "%d.%d.%d" % sys.version_info[:3]
    return f"{sys.executable or 'this interpreter'} (Python {version}, {sys.implementation.cache_tag})"


# The compiled module loads only into the interpreter (implementation and
# minor version) it was built for; say so here rather than let the import
# fail on a file name or a symbol.
if sys.implementation.cache_tag != _BUILT_CACHE_TAG:
    raise ImportError(
        f"zentrik was built for {_BUILT_INTERPRETER} (Python {_BUILT_VERSION}, {_BUILT_CACHE_TAG}) and cannot be "
        f"loaded by {_running()}: run it with {_BUILT_INTERPRETER}, or build it for this interpreter "
        f"({sys.executable} -m pip install . in the source folder, or cmake -DPython_EXECUTABLE={sys.executable})")

try:
    import numpy as _np
except ImportError as _error:
    raise ImportError(
        f"zentrik needs NumPy, which {_running()} cannot import ({_error}); the module was built for "
        f"{_BUILT_INTERPRETER} (Python {_BUILT_VERSION}): run it with that interpreter, or install NumPy for "
        f"this one") from None

from . import _zentrik
from ._zentrik import __version__, evaluate, l1_phase_transition, make_problem

__all__ = ["recover", "omp", "make_problem", "evaluate", "l1_phase_transition", "BestFirstPursuit",
           "OrthogonalMatchingPursuit", "__version__"]


def _prepared(X, y):
    """X and y as arrays, the dtype of the result, and whether a one-column
    2-D y is to be handed back as one target."""
    X = _np.asarray(X)
    y = _np.asarray(y)
    kinds = [a.dtype for a in (X, y) if a.dtype.kind in "biuf"]
    # float32 stays float32 (so do smaller floats and integers that fit it);
    # anything wider gives float64.
    dtype = _np.float32 if _np.result_type(_np.float32, *kinds) == _np.float32 else _np.float64
    squeeze = y.ndim == 2 and y.shape[1] == 1
    return X, (y[:, 0] if squeeze else y), dtype


def _widened(coef, dtype):
    return coef if dtype == _np.float32 else coef.astype(dtype)


def _finish(result, dtype, return_stats):
    if return_stats:
        coef, stats = result
        return _widened(coef, dtype), stats
    return _widened(result, dtype)


def _tolerances(X, y, n_nonzero_coefs, eps, tol):
    """The eps to search with (a number, or one float32 per target) and K:
    eps as given (1e-6 when None), or from scikit-learn's tol (||r||^2 <= tol:
    eps_v = sqrt(tol_v) / ||y_v||, 0 for a zero target, whose answer is 0
    anyway), with K = min(M, N) when n_nonzero_coefs is None."""
    if tol is None:
        return (1e-6 if eps is None else eps), n_nonzero_coefs
    if eps is not None:
        raise ValueError("eps and tol are exclusive: give one (eps: ||r|| / ||y||; tol: ||r||^2, as scikit-learn)")
    if isinstance(tol, bool):
        raise TypeError("tol must be a number or an array of one per target")
    targets = _np.asarray(y, dtype=_np.float32)
    targets = targets[:, None] if targets.ndim == 1 else targets
    tol = _np.asarray(tol, dtype=_np.float64)
    if tol.ndim > 1 or (tol.ndim == 1 and tol.shape[0] != targets.shape[1]):
        raise ValueError(f"tol must be a number or hold one value per target ({targets.shape[1]}); got shape "
                         f"{tol.shape}")
    if not _np.all(tol >= 0) or not _np.all(_np.isfinite(tol)):
        raise ValueError(f"tol = {tol!r} is out of range (accepted: finite, 0 or above)")
    norms = _np.linalg.norm(targets.astype(_np.float64), axis=0)
    roots = _np.sqrt(_np.broadcast_to(tol, norms.shape))
    eps = _np.where(norms > 0, roots / _np.where(norms > 0, norms, 1.0), 0.0)
    eps = _np.minimum(eps, _np.finfo(_np.float32).max).astype(_np.float32)
    if n_nonzero_coefs is None:
        n_nonzero_coefs = min(_np.shape(X)[0], _np.shape(X)[1])
    return (eps if _np.ndim(y) == 2 else float(eps[0])), n_nonzero_coefs


def recover(X, y, n_nonzero_coefs, *, algorithm="best-first", mode=None, alpha=None, beta=None, initial_paths=None,
            branches=None, max_paths=None, eps=None, initial_path_length=None, max_iter=None, n_jobs=None,
            return_stats=False, max_memory=None, engine="exact", tol=None):
    X, y, dtype = _prepared(X, y)
    eps, n_nonzero_coefs = _tolerances(X, y, n_nonzero_coefs, eps, tol)
    result = _zentrik.recover(X, y, n_nonzero_coefs, algorithm=algorithm, mode=mode, alpha=alpha, beta=beta,
                              initial_paths=initial_paths, branches=branches, max_paths=max_paths, eps=eps,
                              initial_path_length=initial_path_length, max_iter=max_iter, n_jobs=n_jobs,
                              return_stats=return_stats, max_memory=max_memory, engine=engine)
    return _finish(result, dtype, return_stats)


# The compiled function's text (after pybind11's signature line), with the
# dtype rule of this layer.
recover.__doc__ = _zentrik.recover.__doc__.split("\n\n", 1)[1].replace(
    "X and y are converted once to float32; the search is single precision and\n"
    "the result is float32, shape (n_atoms,) or (n_atoms, n_targets).",
    "X and y are converted once to float32 and the search is single precision.\n"
    "The result has shape (n_atoms,) for y of shape (n_measurements,) or\n"
    "(n_measurements, 1), else (n_atoms, n_targets); it is float32 when X and y\n"
    "are float32 (or narrower), else float64: the float32 result widened\n"
    "exactly.")


def omp(X, y, n_nonzero_coefs, *, eps=None, n_jobs=None, return_stats=False, max_memory=None, return_path=False,
        engine="exact", tol=None):
    """Orthogonal matching pursuit: recover() with one path, one branch.

    A drop-in for sklearn.linear_model.orthogonal_mp(X, y, n_nonzero_coefs=K)
    when X's columns have unit norm. Atoms are chosen by |<x_a, r>| / ||x_a||,
    so unlike sklearn's choice (by |<x_a, r>|) it does not depend on the
    columns' norms; the coefficients are for X as given. eps is a relative
    residual ||r|| / ||y|| (default 1e-6; a number or one per target); tol
    is sklearn's squared residual norm (||r||^2 <= tol; a number or one per
    target), exclusive with eps; with tol, n_nonzero_coefs may be None
    (min(M, N)), as orthogonal_mp(X, y, tol=tol) takes it.

    The result has shape (n_atoms,) for y of shape (n_measurements,) or
    (n_measurements, 1), else (n_atoms, n_targets); float32 when X and y are
    float32 (or narrower), else float64, the float32 result widened exactly.

    return_path: return the coefficients after each added atom instead,
    shape (n_atoms, n_steps) for one target or (n_atoms, n_targets, n_steps),
    as orthogonal_mp(..., return_path=True) gives them: step k holds the
    coefficients of the first k + 1 atoms, exactly what omp() with
    n_nonzero_coefs = k + 1 returns. n_steps is the most atoms any target
    took; a target that stopped earlier (eps) keeps its last coefficients in
    the later steps. Unlike orthogonal_mp, the step axis is kept when there
    is one step. With return_stats, the stats are those of the last step.
    """
    X, y, dtype = _prepared(X, y)
    eps, n_nonzero_coefs = _tolerances(X, y, n_nonzero_coefs, eps, tol)
    if not return_path:
        result = _zentrik.omp(X, y, n_nonzero_coefs, eps=eps, n_jobs=n_jobs, return_stats=return_stats,
                              max_memory=max_memory, engine=engine)
        return _finish(result, dtype, return_stats)
    last, stats = _zentrik.omp(X, y, n_nonzero_coefs, eps=eps, n_jobs=n_jobs, return_stats=True,
                               max_memory=max_memory, engine=engine)
    # OMP adds one atom at a time and never looks at K, so the search with k
    # atoms is the first k steps of the search with K: each step is that
    # search's own result. The path ends at the first step that is the last.
    steps = []
    for k in range(1, int(n_nonzero_coefs) if last.size > 0 else 1):
        coef = _zentrik.omp(X, y, k, eps=eps, n_jobs=n_jobs, max_memory=max_memory, engine=engine)
        steps.append(coef)
        if _np.array_equal(coef, last):
            break
    else:
        steps.append(last)
    path = _widened(_np.stack(steps, axis=-1), dtype)
    return (path, stats) if return_stats else path


_ESTIMATORS = ("BestFirstPursuit", "OrthogonalMatchingPursuit")


def __getattr__(name):
    # The estimators import scikit-learn, which the functions do not need.
    if name in _ESTIMATORS:
        from . import _estimators
        return getattr(_estimators, name)
    # zentrik.plot imports matplotlib when it draws, not here.
    if name == "plot":
        import importlib
        return importlib.import_module(__name__ + ".plot")
    raise AttributeError(f"module 'zentrik' has no attribute {name!r}")


def __dir__():
    return sorted(list(globals()) + list(_ESTIMATORS))
