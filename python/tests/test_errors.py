"""Bad input raises ValueError with a message that names what was wrong and
what was expected; nothing takes the interpreter down."""
import re

import numpy as np
import pytest

import zentrik

N, M, K = 12, 8, 3
RNG = np.random.default_rng(3)
X = RNG.standard_normal((M, N)).astype(np.float32)
Y = RNG.standard_normal((M, 4)).astype(np.float32)


def with_value(a, index, value):
    a = np.array(a, dtype=np.float64)
    a[index] = value
    return a


# (name, X, y, keyword arguments, pattern the message must match)
BAD_INPUT = [
    # shapes
    ("X 1-D", X[:, 0], Y, {}, r"^X must be a 2-D array of shape \(n_measurements, n_atoms\).*got shape \(8,\)$"),
    ("X 3-D", X[None], Y, {}, r"got shape \(1, 8, 12\)$"),
    ("X scalar", 1.0, Y, {}, r"got shape \(\)$"),
    ("y transposed", X, Y.T, {},
     r"^y must have shape \(8,\) or \(8, n_targets\) to match X of shape \(8, 12\); got shape \(4, 8\) "
     r"\(one target per column: pass y\.T\)$"),
    ("y too short", X, Y[:5], {}, r"^y must have shape \(8,\) or \(8, n_targets\).*got shape \(5, 4\)$"),
    ("y 1-D wrong length", X, np.ones(N), {}, r"got shape \(12,\)$"),
    ("y 3-D", X, Y[..., None], {}, r"got shape \(8, 4, 1\)$"),
    ("X empty", np.zeros((M, 0)), Y, {}, r"\bN = 0 is out of range"),
    ("X no rows", np.zeros((0, N)), np.zeros((0, 2)), {}, r"\bM = 0 is out of range"),
    # values that are not finite, before or after the conversion to float32
    ("NaN in X", with_value(X, (2, 5), np.nan), Y, {}, r"^X must hold finite numbers.*X\[2, 5\] is not \(1 in all\)$"),
    ("inf in X", with_value(X, (0, 0), -np.inf), Y, {}, r"X\[0, 0\] is not"),
    ("X overflows float32", with_value(X, (7, 11), 1e39), Y, {}, r"X\[7, 11\] is not"),
    ("NaN in y", X, with_value(Y, (3, 2), np.nan), {}, r"^y must hold finite numbers.*y\[3, 2\] is not$"),
    ("inf in 1-D y", X, with_value(Y[:, 0], 6, np.inf), {}, r"y\[6\] is not$"),
    ("complex X", X.astype(np.complex64), Y, {}, r"^X must be real"),
    ("strings in y", X, np.full((M,), "a"), {}, r"could not convert|could not be converted"),
    # sparsity out of range
    ("K zero", X, Y, {"n_nonzero_coefs": 0}, r"^K = 0 is out of range \(accepted: .*\)$"),
    ("K negative", X, Y, {"n_nonzero_coefs": -2}, r"^K = -2 is out of range"),
    ("K above M", X, Y, {"n_nonzero_coefs": M + 1}, r"^K = 9 is out of range"),
    ("K beyond int32", X, Y, {"n_nonzero_coefs": 2 ** 40}, r"^K = 1099511627776 is out of range"),
    # the other settings
    ("unknown mode", X, Y, {"mode": "mul"}, r"^Invalid mode: mul \(should be ADAP, MUL or ADAPMUL\)$"),
    ("empty mode", X, Y, {"mode": ""}, r"^Invalid mode:  \(should be"),
    ("I zero", X, Y, {"initial_paths": 0}, r"^I = 0 is out of range"),
    ("B above N", X, Y, {"branches": N + 1}, r"^B = 13 is out of range"),
    ("P zero", X, Y, {"max_paths": 0}, r"^P = 0 is out of range"),
    ("InitPL above K", X, Y, {"initial_path_length": 2, "n_nonzero_coefs": 1}, r"^InitPL = 2 is out of range"),
    ("alpha NaN", X, Y, {"alpha": float("nan")}, r"^alpha = .* is out of range"),
    ("beta negative", X, Y, {"mode": "ADAP", "beta": -1.0}, r"^beta = -1 is out of range"),
    ("eps infinite", X, Y, {"eps": float("inf")}, r"^Eps = .* is out of range"),
    ("every rule at once", X, Y, {"n_nonzero_coefs": 0, "initial_paths": 0, "max_paths": 0},
     r"^K = 0 is out of range.*\nI = 0 is out of range.*\nP = 0 is out of range"),
    ("n_jobs zero", X, Y, {"n_jobs": 0}, r"^n_jobs = 0 is out of range"),
    ("n_jobs -2", X, Y, {"n_jobs": -2}, r"^n_jobs = -2 is out of range"),
]


@pytest.mark.parametrize("name,X_in,y_in,kwargs,pattern", BAD_INPUT, ids=[b[0] for b in BAD_INPUT])
def test_recover_raises_value_error(name, X_in, y_in, kwargs, pattern):
    arguments = {"n_nonzero_coefs": K, **kwargs}
    with pytest.raises(ValueError) as raised:
        zentrik.recover(X_in, y_in, **arguments)
    assert re.search(pattern, str(raised.value), re.S), str(raised.value)


OMP_BAD_INPUT = [b for b in BAD_INPUT if set(b[3]) <= {"n_nonzero_coefs", "eps", "n_jobs"}]


@pytest.mark.parametrize("name,X_in,y_in,kwargs,pattern", OMP_BAD_INPUT, ids=[b[0] for b in OMP_BAD_INPUT])
def test_omp_raises_value_error(name, X_in, y_in, kwargs, pattern):
    arguments = {"n_nonzero_coefs": K, **kwargs}
    with pytest.raises(ValueError) as raised:
        zentrik.omp(X_in, y_in, **arguments)
    assert re.search(pattern, str(raised.value), re.S), str(raised.value)


MAKE_PROBLEM_BAD = [
    ("no atoms", (0, 8, 2, 3), {}, r"^n_atoms must be at least 1"),
    ("no vectors", (10, 8, 2, 0), {}, r"^n_vectors must be at least 1"),
    ("K above N", (10, 20, 11, 3), {}, r"^n_nonzero_coefs 11 exceeds n_atoms 10"),
    ("K above M", (10, 8, 9, 3), {}, r"^n_nonzero_coefs 9 exceeds n_measurements 8"),
    ("negative seed", (10, 8, 2, 3), {"seed": -1}, r"^seed = -1 is out of range"),
    ("seed beyond 64 bits", (10, 8, 2, 3), {"seed": 2 ** 64}, r"^seed = 18446744073709551616 is out of range"),
    ("unknown dictionary", (10, 8, 2, 3), {"dictionary": "normal"}, r"^Invalid dictionary: normal"),
    ("unknown coefficients", (10, 8, 2, 3), {"coefficients": "ones"}, r"^Invalid coefficients: ones"),
    ("snr not finite", (10, 8, 2, 3), {"snr_db": float("inf")}, r"^snr_db must be a finite number"),
    ("snr too large", (10, 8, 2, 3), {"snr_db": 400.0}, r"^snr_db 400 is outside"),
    ("too large to hold", (2 ** 30, 2 ** 30, 1, 1), {}, r"would hold .* values"),
]


@pytest.mark.parametrize("name,sizes,kwargs,pattern", MAKE_PROBLEM_BAD, ids=[b[0] for b in MAKE_PROBLEM_BAD])
def test_make_problem_raises_value_error(name, sizes, kwargs, pattern):
    arguments = {"seed": 1, **kwargs}
    with pytest.raises(ValueError) as raised:
        zentrik.make_problem(*sizes, **arguments)
    assert re.search(pattern, str(raised.value)), str(raised.value)


@pytest.mark.parametrize("coef,coef_true,pattern", [
    (np.zeros((3, 2)), np.zeros((3, 3)), r"^coef_true must have the shape of coef, \(3, 2\); got shape \(3, 3\)$"),
    (np.zeros(3), np.zeros((3, 1)), r"got shape \(3, 1\)$"),
    (np.zeros((2, 2, 2)), np.zeros((2, 2, 2)), r"^coef must have shape \(n_atoms,\) or \(n_atoms, n_targets\)"),
    (np.zeros((0, 2)), np.zeros((0, 2)), r"^coef must hold at least one atom"),
])
def test_evaluate_raises_value_error(coef, coef_true, pattern):
    with pytest.raises(ValueError) as raised:
        zentrik.evaluate(coef, coef_true)
    assert re.search(pattern, str(raised.value)), str(raised.value)


def test_module_still_works_after_the_errors():
    coef = zentrik.recover(X, X[:, [1, 4]] @ np.array([[1.0, 0.0], [0.0, -2.0]], dtype=np.float32), 2)
    assert np.count_nonzero(coef, axis=0).tolist() == [1, 1]
