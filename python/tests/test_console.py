"""The module against the console tool on the same files: the same bytes of
every reconstruction (transposed per the orientation rule), the same
per-vector statistics as `zentrik --stats`, and the same rule texts for
settings the console refuses."""
import csv
import re

import numpy as np
import pytest

import zentrik
from conftest import generate, read_config, read_floats, rewrite_config, run_zentrik

# (name, keyword arguments of zentrik.recover, the configuration keys that
# ask the console for the same search). "omp" calls zentrik.omp instead.
SETTINGS = [
    ("defaults", {}, {}),
    ("adap", {"mode": "ADAP", "beta": 0.5}, {"myAuxiliaryFunctionMode": "ADAP", "beta": "0.5"}),
    ("adapmul", {"mode": "ADAPMUL", "alpha": 0.9}, {"myAuxiliaryFunctionMode": "ADAPMUL", "alpha": "0.9"}),
    ("wide", {"initial_paths": 5, "branches": 3, "max_paths": 20}, {"I": "5", "B": "3", "P": "20"}),
    ("pairs", {"initial_path_length": 2, "alpha": 0.7}, {"InitPL": "2", "alpha": "0.7"}),
    ("loose-eps", {"eps": 0.05}, {"Eps": "0.05"}),
    ("negative-eps", {"eps": -1.0}, {"Eps": "-1"}),  # never stop on the residual: K atoms each
    ("omp", None, {"I": "1", "B": "1", "P": "1", "alpha": "1", "myAuxiliaryFunctionMode": "MUL"}),
]

# A generated problem of many vectors, Bernoulli atoms and uniform
# coefficients, besides the committed Gaussian example.
GENERATED = ["--N", "96", "--M", "48", "--K", "6", "--count", "30", "--seed", "11",
             "--dict", "bernoulli", "--coeffs", "uniform"]


@pytest.fixture(params=["gaussian", "generated", "zero-measurement"])
def problem_folder(request, tmp_path, gaussian_folder, gen_binary):
    if request.param == "gaussian":
        return gaussian_folder
    if request.param == "zero-measurement":
        # Vector 3 measured as all zeros: no residual to divide by.
        meas = np.fromfile(gaussian_folder / "meas.bin", dtype="<f4").reshape(100, 64)
        meas[3] = 0.0
        meas.tofile(gaussian_folder / "meas.bin")
        return gaussian_folder
    return generate(gen_binary, tmp_path / "generated", *GENERATED)


def load(folder):
    """X, Y, coef_true and K of a problem folder, in the module's orientation."""
    config = read_config(folder / "Config.txt")
    M, N, count = int(config["M"]), int(config["N"]), int(config["NoVectors"])
    X = read_floats(folder / config["DictFileName"], N, M).T
    Y = read_floats(folder / config["MeasurementsFileName"], count, M).T
    coef_true = read_floats(folder / config["TargetFileName"], count, N).T
    return X, Y, coef_true, int(config["K"])


def read_stats(path):
    with open(path, newline="") as f:
        # The "# config" line ahead of the header names the run's configuration.
        return list(csv.DictReader(line for line in f if not line.startswith("# config ")))


@pytest.mark.parametrize("name,kwargs,keys", SETTINGS, ids=[s[0] for s in SETTINGS])
def test_same_bytes_and_stats_as_console(problem_folder, zentrik_binary, name, kwargs, keys):
    X, Y, coef_true, K = load(problem_folder)
    if keys:
        rewrite_config(problem_folder / "Config.txt", **keys)
    console = run_zentrik(zentrik_binary, problem_folder, "--stats", "stats.csv")
    assert console.returncode == 0, console.stdout + console.stderr

    if kwargs is None:
        coef, stats = zentrik.omp(X, Y, K, return_stats=True)
    else:
        coef, stats = zentrik.recover(X, Y, K, return_stats=True, **kwargs)
    assert coef.dtype == np.float32 and coef.shape == coef_true.shape
    assert coef.T.tobytes() == (problem_folder / "rec.bin").read_bytes()

    rows = read_stats(problem_folder / "stats.csv")
    assert len(rows) == Y.shape[1]
    nmse, exact = zentrik.evaluate(coef, coef_true)
    for v, row in enumerate(rows):
        assert int(row["vector"]) == v
        for field in ("iterations", "added", "replaced", "equivalent", "ignored", "nonzeros"):
            assert int(row[field]) == stats[field][v], (v, field)
        for field in ("residual_norm", "relative_residual"):
            assert np.float32(row[field]) == stats[field][v], (v, field, row[field])
        assert row["stop_reason"] == stats["stop_reason"][v]
        assert np.float32(row["nmse"]) == nmse[v], v
        assert int(row["exact"]) == int(exact[v]), v


# Settings both sides refuse: the keyword arguments, the configuration keys.
REFUSED = [
    ("K zero", {"n_nonzero_coefs": 0}, {"K": "0"}),
    ("K above M", {"n_nonzero_coefs": 65}, {"K": "65"}),
    ("I zero", {"initial_paths": 0}, {"I": "0"}),
    ("B above N", {"branches": 129}, {"B": "129"}),
    ("P zero", {"max_paths": 0}, {"P": "0"}),
    ("InitPL 3", {"initial_path_length": 3}, {"InitPL": "3"}),
    ("alpha zero", {"alpha": 0.0}, {"alpha": "0"}),
    ("beta negative in ADAP", {"mode": "ADAP", "beta": -1.0}, {"beta": "-1", "myAuxiliaryFunctionMode": "ADAP"}),
    ("eps infinite", {"eps": float("inf")}, {"Eps": "inf"}),
    ("two rules", {"n_nonzero_coefs": 0, "max_paths": 0}, {"K": "0", "P": "0"}),
]


@pytest.mark.parametrize("name,kwargs,keys", REFUSED, ids=[r[0] for r in REFUSED])
def test_refused_settings_use_the_console_rule_texts(gaussian_folder, zentrik_binary, name, kwargs, keys):
    X, Y, _, K = load(gaussian_folder)
    rewrite_config(gaussian_folder / "Config.txt", **keys)
    console = run_zentrik(zentrik_binary, gaussian_folder)
    assert console.returncode != 0
    console_rules = [line for line in (console.stdout + console.stderr).splitlines() if line.startswith("Invalid ")]

    arguments = {"n_nonzero_coefs": K, **kwargs}
    with pytest.raises(ValueError) as raised:
        zentrik.recover(X, Y, **arguments)
    # Each line "KEY = VALUE is out of range (accepted: RULE)" is the
    # console's "Invalid KEY in config file: VALUE (accepted: RULE)".
    ours = []
    for line in str(raised.value).splitlines():
        match = re.fullmatch(r"(\S+) = (.*) is out of range \(accepted: (.*)\)", line)
        assert match, line
        ours.append("Invalid {} in config file: {} (accepted: {})".format(*match.groups()))
    assert ours == console_rules
