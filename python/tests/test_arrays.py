"""How recover() and omp() take NumPy arrays and what they hand back: any
dtype, memory order or strides give the same bits; results do not depend on
n_jobs; shapes, dtypes and the stats dict are as documented."""
import numpy as np
import pandas
import pytest

import zentrik

N, M, K, COUNT = 80, 40, 5, 24


@pytest.fixture(scope="module")
def problem():
    X, Y, coef_true = zentrik.make_problem(N, M, K, COUNT, seed=5)
    return X, Y, coef_true


@pytest.fixture(scope="module")
def reference(problem):
    """The result for C-ordered float32 arrays on one thread."""
    X, Y, _ = problem
    return zentrik.recover(np.ascontiguousarray(X), np.ascontiguousarray(Y), K, return_stats=True)


def strided(a):
    """The values of `a` in a view with gaps between its entries and its
    columns laid out in reverse (a negative stride)."""
    big = np.zeros((a.shape[0] * 2, a.shape[1] * 3), dtype=a.dtype)
    view = big[::2, ::-3]
    view[...] = a
    return view


# The same values in other forms: each must give the bits of the reference.
LAYOUTS = [
    ("C float32", lambda a: np.ascontiguousarray(a, dtype=np.float32)),
    ("Fortran float32", lambda a: np.asfortranarray(a, dtype=np.float32)),
    ("C float64", lambda a: np.ascontiguousarray(a, dtype=np.float64)),
    ("Fortran float64", lambda a: np.asfortranarray(a, dtype=np.float64)),
    ("strided float32", lambda a: strided(a.astype(np.float32))),
    ("nested lists", lambda a: a.astype(np.float64).tolist()),
]


@pytest.mark.parametrize("name,form", LAYOUTS, ids=[l[0] for l in LAYOUTS])
def test_layout_and_dtype_do_not_change_the_bits(problem, reference, name, form):
    X, Y, _ = problem
    expected, _ = reference
    coef = zentrik.recover(form(X), form(Y), K)
    # float64 input (nested lists are float64) gives the float32 bits widened.
    wide = np.asarray(form(X)).dtype == np.float64
    assert coef.dtype == (np.float64 if wide else np.float32)
    assert coef.tobytes() == expected.astype(coef.dtype).tobytes()


def test_float64_input_is_rounded_to_float32_once(problem, reference):
    X, Y, _ = problem
    expected, _ = reference
    # A relative change of 2**-30, far below half a float32 step, changes the
    # doubles but not what they round to.
    coef = zentrik.recover(X.astype(np.float64) * (1 + 2.0 ** -30), Y.astype(np.float64), K)
    assert coef.dtype == np.float64
    assert coef.tobytes() == expected.astype(np.float64).tobytes()


@pytest.mark.parametrize("n_jobs", [None, 1, 3, -1])
@pytest.mark.parametrize("method", ["recover", "omp"])
def test_results_do_not_depend_on_n_jobs(problem, n_jobs, method):
    X, Y, _ = problem
    run = getattr(zentrik, method)
    one_coef, one_stats = run(X, Y, K, n_jobs=1, return_stats=True)
    coef, stats = run(X, Y, K, n_jobs=n_jobs, return_stats=True)
    assert coef.tobytes() == one_coef.tobytes()
    for field, values in one_stats.items():
        if field != "seconds":
            assert np.array_equal(stats[field], values), field


def test_one_target_gives_one_column(problem, reference):
    X, Y, _ = problem
    expected, expected_stats = reference
    for v in (0, COUNT - 1):
        coef, stats = zentrik.recover(X, Y[:, v], K, return_stats=True)
        assert coef.shape == (N,) and coef.dtype == np.float32
        assert coef.tobytes() == expected[:, v].tobytes()
        assert all(values.shape == (1,) for values in stats.values())
        assert stats["iterations"][0] == expected_stats["iterations"][v]


def test_result_and_stats_types(problem, reference):
    X, Y, coef_true = problem
    coef, stats = reference
    assert coef.shape == (N, COUNT) and coef.dtype == np.float32 and coef.flags.c_contiguous
    assert list(stats) == ["iterations", "added", "replaced", "equivalent", "ignored", "seconds",
                           "residual_norm", "relative_residual", "nonzeros", "stop_reason"]
    kinds = {"iterations": np.int32, "added": np.int32, "replaced": np.int32, "equivalent": np.int32,
             "ignored": np.int32, "seconds": np.float64, "residual_norm": np.float32,
             "relative_residual": np.float32, "nonzeros": np.int32}
    for field, dtype in kinds.items():
        assert stats[field].dtype == dtype and stats[field].shape == (COUNT,), field
    assert set(stats["stop_reason"]) <= {"eps", "K", "exhausted", "no-initial-path", "not-started"}
    assert np.array_equal(stats["nonzeros"], np.count_nonzero(coef, axis=0))
    norms = np.linalg.norm(Y.astype(np.float64), axis=0)
    np.testing.assert_allclose(stats["relative_residual"], stats["residual_norm"] / norms, rtol=1e-5)
    # An easy problem: every target found, which the stop reasons show.
    _, exact = zentrik.evaluate(coef, coef_true)
    assert exact.all()
    frame = pandas.DataFrame(stats)
    assert frame.shape == (COUNT, len(stats))
    assert frame["stop_reason"].iloc[0] == stats["stop_reason"][0]


def test_no_targets_gives_an_empty_result(problem):
    X, _, _ = problem
    coef, stats = zentrik.recover(X, np.zeros((M, 0), dtype=np.float32), K, return_stats=True)
    assert coef.shape == (N, 0) and coef.dtype == np.float32
    assert all(values.shape == (0,) for values in stats.values())


def test_inputs_are_not_changed(problem):
    X, Y, _ = problem
    X64, Y64 = X.astype(np.float64), Y.astype(np.float64)
    before = (X.tobytes(), Y.tobytes(), X64.tobytes(), Y64.tobytes())
    zentrik.recover(X, Y, K)
    zentrik.omp(X64, Y64, K)
    assert (X.tobytes(), Y.tobytes(), X64.tobytes(), Y64.tobytes()) == before


def test_omp_is_recover_with_one_path_and_branch(problem):
    X, Y, _ = problem
    coef = zentrik.omp(X, Y, K, eps=1e-4)
    same = zentrik.recover(X, Y, K, initial_paths=1, branches=1, max_paths=1, alpha=1.0, eps=1e-4)
    assert coef.tobytes() == same.tobytes()


def test_degenerate_targets_and_dictionaries_give_zeros_not_crashes():
    X, Y, _ = zentrik.make_problem(20, 10, 3, 4, seed=2)
    Y[:, 1] = 0.0
    coef, stats = zentrik.recover(X, Y, 3, return_stats=True)
    assert not coef[:, 1].any()
    assert stats["relative_residual"][1] == 0.0 and stats["residual_norm"][1] == 0.0
    # A dictionary of zeros leaves nothing to search; the engine's words come
    # back as warnings, five at most and one for the rest.
    with pytest.warns(RuntimeWarning) as warned:
        coef, stats = zentrik.recover(np.zeros_like(X), np.tile(Y[:, :1], 8), 3, return_stats=True)
    assert not coef.any()
    assert set(stats["stop_reason"]) == {"no-initial-path"}
    texts = [str(w.message) for w in warned]
    assert len(texts) == 6 and texts[0].startswith("target 0: ") and texts[5].endswith(" 3 more targets")


@pytest.mark.parametrize("method", ["recover", "omp"])
def test_gram_engine_agrees_and_does_not_depend_on_n_jobs(problem, method):
    X, Y, coef_true = problem
    run = getattr(zentrik, method)
    exact = run(X, Y, K)
    gram = run(X, Y, K, engine="gram")
    assert np.array_equal(exact != 0, gram != 0)
    assert np.allclose(exact, gram, rtol=1e-4, atol=1e-5)
    assert run(X, Y, K, engine="gram", n_jobs=3).tobytes() == gram.tobytes()
    with pytest.raises(ValueError, match="Invalid engine: fast"):
        run(X, Y, K, engine="fast")
