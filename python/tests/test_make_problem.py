"""make_problem() draws what zentrik-gen draws, and evaluate() scores as the
console's report does."""
import numpy as np
import pytest

import zentrik
from conftest import generate

# (keyword arguments of make_problem, the same options of zentrik-gen)
OPTIONS = [
    ({}, []),
    ({"dictionary": "bernoulli"}, ["--dict", "bernoulli"]),
    ({"unit_norm": True}, ["--unit-norm"]),
    ({"coefficients": "uniform"}, ["--coeffs", "uniform"]),
    ({"coefficients": "binary", "dictionary": "bernoulli"}, ["--coeffs", "binary", "--dict", "bernoulli"]),
    ({"snr_db": 20.0}, ["--snr", "20"]),
    ({"snr_db": -3.5, "unit_norm": True}, ["--snr", "-3.5", "--unit-norm"]),
]


@pytest.mark.parametrize("sizes,seed", [((50, 30, 4, 7), 1), ((17, 17, 17, 1), 2 ** 64 - 1), ((1, 1, 1, 3), 0)])
@pytest.mark.parametrize("kwargs,gen_options", OPTIONS, ids=[" ".join(o[1]) or "defaults" for o in OPTIONS])
def test_same_bytes_as_zentrik_gen(tmp_path, gen_binary, sizes, seed, kwargs, gen_options):
    N, M, K, count = sizes
    folder = generate(gen_binary, tmp_path / "gen", "--N", str(N), "--M", str(M), "--K", str(K),
                      "--count", str(count), "--seed", str(seed), *gen_options)
    X, Y, coef_true = zentrik.make_problem(N, M, K, count, seed=seed, **kwargs)
    assert (X.shape, Y.shape, coef_true.shape) == ((M, N), (M, count), (N, count))
    assert X.dtype == Y.dtype == coef_true.dtype == np.float32
    assert X.T.tobytes() == (folder / "dict.bin").read_bytes()
    assert Y.T.tobytes() == (folder / "meas.bin").read_bytes()
    assert coef_true.T.tobytes() == (folder / "target.bin").read_bytes()
    assert (np.count_nonzero(coef_true, axis=0) == K).all()


def test_seed_changes_the_draw_and_numpy_integers_are_seeds():
    first = zentrik.make_problem(20, 10, 3, 2, seed=np.uint64(9))
    again = zentrik.make_problem(20, 10, 3, 2, seed=9)
    other = zentrik.make_problem(20, 10, 3, 2, seed=10)
    assert all(a.tobytes() == b.tobytes() for a, b in zip(first, again))
    assert all(a.tobytes() != b.tobytes() for a, b in zip(first, other))


# The report's scoring: (target, reconstruction, NMSE as the report prints
# it, exact).
SCORES = [
    ([1, 0, -1], [0.5, 0, -3], "2.125", True),       # support and signs agree
    ([1, 0, -1], [1, 3e-6, -1], None, False),         # a zero entry above 2e-6
    ([1, 0], [1e-6, 0], None, False),                 # a positive entry below 2e-6
    ([1, 0], [-1, 0], "4", False),                    # wrong sign
    ([1.5e-6, 0], [0, 0], "1", True),                 # entries of 1e-6 .. 2e-6 are not tested
    ([0.25, -4, 0, 1], [0.25, -4, 0, 1], "0", True),  # equal
]


def test_evaluate_scores_like_the_report():
    targets = np.array([np.pad(np.array(t, dtype=np.float32), (0, 4 - len(t))) for t, _, _, _ in SCORES]).T
    recs = np.array([np.pad(np.array(r, dtype=np.float32), (0, 4 - len(r))) for _, r, _, _ in SCORES]).T
    nmse, exact = zentrik.evaluate(recs, targets)
    assert nmse.dtype == np.float32 and exact.dtype == np.bool_
    assert exact.tolist() == [e for _, _, _, e in SCORES]
    for v, (t, r, expected, _) in enumerate(SCORES):
        # The report's rounding: q = ||x - x^|| / ||x|| in float32, then q * q.
        t32, r32 = np.array(t, dtype=np.float32), np.array(r, dtype=np.float32)
        q = np.float32(norm32(t32 - r32) / norm32(t32))
        assert nmse[v] == np.float32(q * q), v
        if expected is not None:
            assert f"{float(nmse[v]):g}" == expected, v
        one_nmse, one_exact = zentrik.evaluate(r, t)
        assert one_nmse == nmse[v] and bool(one_exact) == exact[v]


NAN, INF = float("nan"), float("inf")


@pytest.mark.parametrize("target,rec", [
    ([1, 0, -1], [NAN, NAN, NAN]),  # all-NaN reconstruction
    ([NAN, NAN, NAN], [1, 0, -1]),  # all-NaN truth
    ([NAN, NAN, NAN], [NAN, NAN, NAN]),
    ([1, 0, -1], [1, 0, NAN]),      # one NaN where a zero belongs
    ([1, 0, -1], [INF, 0, -1]),
    ([-INF, 0, 0], [-1, 0, 0]),
], ids=["nan-rec", "nan-truth", "nan-both", "one-nan", "inf-rec", "inf-truth"])
def test_evaluate_never_marks_a_non_finite_entry_exact(target, rec):
    t, r = np.array(target, dtype=np.float32), np.array(rec, dtype=np.float32)
    nmse, exact = zentrik.evaluate(r, t)
    assert not exact
    # Among finite columns the others keep their verdicts.
    good = np.array([1, 0, -1], dtype=np.float32)
    _, exacts = zentrik.evaluate(np.stack([good, r], axis=1), np.stack([good, t], axis=1))
    assert exacts.tolist() == [True, False]


def norm32(v):
    """sqrt of the float32 sum of squares, in index order."""
    s = np.float32(0)
    for value in v:
        s = np.float32(s + np.float32(value * value))
    return np.float32(np.sqrt(s))


@pytest.mark.parametrize("criterion", ["support", 1e-4])
def test_scale_free_criteria_hold_when_x_and_y_are_scaled_together(criterion):
    X, Y, coef_true = zentrik.make_problem(64, 32, 5, 40, seed=3)
    reference = None
    for scale in (1.0, 1e-7, 1e6):
        # Scaling the coefficients scales y alike; the search sees the same
        # problem up to rounding.
        t = (coef_true * np.float32(scale)).astype(np.float32)
        y = (Y * np.float32(scale)).astype(np.float32)
        coef = zentrik.recover(X, y, 5)
        _, success = zentrik.evaluate(coef, t, criterion=criterion)
        if reference is None:
            reference = success.tolist()
            assert 0 < sum(reference) <= 40
        assert success.tolist() == reference, scale
    # The fixed thresholds do not hold: at 1e-7 an all-zero answer is "exact".
    zeros = np.zeros_like(coef_true)
    assert zentrik.evaluate(zeros, coef_true * np.float32(1e-7))[1].all()
    assert not zentrik.evaluate(zeros, coef_true * np.float32(1e-7), criterion=criterion)[1].any()


def test_evaluate_criterion_edges_and_errors():
    t = np.array([1, 0, -2, 0], dtype=np.float32)
    leaky = np.array([1, 1e-3, -2, 0], dtype=np.float32)
    assert zentrik.evaluate(leaky, t, criterion="support")[1]
    assert not zentrik.evaluate(leaky, t)[1]
    assert zentrik.evaluate(leaky, t, criterion=1e-3)[1]
    assert not zentrik.evaluate(leaky, t, criterion=1e-4)[1]
    zero = np.zeros(4, dtype=np.float32)
    for criterion in ("exact", "support", 0.0):
        assert zentrik.evaluate(zero, zero, criterion=criterion)[1], criterion
        assert not zentrik.evaluate(np.array([1, NAN, -2, 0], dtype=np.float32), t, criterion=criterion)[1]
    for bad, error in (("Support", ValueError), (-1.0, ValueError), (NAN, ValueError), (True, TypeError),
                       (None, TypeError)):
        with pytest.raises(error, match="criterion"):
            zentrik.evaluate(leaky, t, criterion=bad)
    with pytest.raises(TypeError):
        zentrik.evaluate(leaky, t, "support")  # keyword only
