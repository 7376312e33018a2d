"""zentrik against NumPy itself: arrays written by np.save in every accepted
dtype, byte order, memory order and format version give the same
reconstructions as the raw files written with ndarray.tofile, and rec.npy
loads with np.load as an (N, NoVectors) float32 array.

Usage: npy_numpy_test.py ZENTRIK_BINARY
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

ZENTRIK = os.path.abspath(sys.argv[1])
N, M, K, V = 32, 24, 3, 20

CONFIG = """[Zentrik_Parameters]
alpha = 0.8
beta = 1.25
I = 3
B = 2
P = 200
K = {K}
Eps = 1e-6
InitPL = 1
myAuxiliaryFunctionMode = MUL
[Data_Parameters]
M = {M}
N = {N}
NoVectors = {V}
DictFileName = {dict}
MeasurementsFileName = {meas}
TargetFileName = {target}
DictMode = {mode}
ReadTargetVectors = 1
[OutputFiles]
RecVectorsFileName = {rec}
ResultFile = result.txt
"""

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def run(folder, mode="single", ext="npy", rec="rec.npy"):
    with open(os.path.join(folder, "Config.txt"), "w") as f:
        f.write(CONFIG.format(K=K, M=M, N=N, V=V, mode=mode, rec=rec, dict="dict." + ext,
                              meas="meas." + ext, target="target." + ext))
    return subprocess.run([ZENTRIK, "-nW"], cwd=folder, capture_output=True, text=True)


def problem(seed, multi=False):
    rng = np.random.default_rng(seed)
    shape = (V, M, N) if multi else (M, N)
    D = (rng.standard_normal(shape) / np.sqrt(M)).astype(np.float32)
    X = np.zeros((N, V), np.float32)
    for v in range(V):
        atoms = rng.choice(N, K, replace=False)
        values = rng.standard_normal(K)
        X[atoms, v] = values + np.sign(values) * 0.5
    if multi:
        Y = np.stack([D[v].astype(np.float64) @ X[:, v] for v in range(V)], axis=1).astype(np.float32)
    else:
        Y = (D.astype(np.float64) @ X).astype(np.float32)
    return D, Y, X


def save(path, array, dtype, order="C", version=None):
    a = np.asarray(array, dtype=dtype)
    a = np.asfortranarray(a) if order == "F" else np.ascontiguousarray(a)
    if version is None:
        np.save(path, a)
    else:
        with open(path, "wb") as f:
            np.lib.format.write_array(f, a, version=version)


def single_mode():
    D, Y, X = problem(1)
    with tempfile.TemporaryDirectory() as raw:
        # The raw layout: atom after atom, vector after vector, float32.
        D.T.astype("<f4").tofile(os.path.join(raw, "dict.bin"))
        Y.T.astype("<f4").tofile(os.path.join(raw, "meas.bin"))
        X.T.astype("<f4").tofile(os.path.join(raw, "target.bin"))
        result = run(raw, ext="bin", rec="rec.bin")
        check(result.returncode == 0, "raw run status " + str(result.returncode) + result.stderr)
        rec_raw = np.fromfile(os.path.join(raw, "rec.bin"), "<f4").reshape(-1, N).T
    check(np.allclose(rec_raw, X, atol=1e-4), "raw run recovers the targets")

    variants = [
        ("float32 C", "<f4", "C", None, 0),
        ("float64 Fortran", "<f8", "F", None, 0),
        ("big-endian float32", ">f4", "C", None, 0),
        ("big-endian float64 Fortran", ">f8", "F", None, 0),
        ("format 2.0", "<f4", "C", (2, 0), 0),
        ("format 3.0 Fortran", "<f8", "F", (3, 0), 0),
        ("surplus columns", "<f4", "C", None, 4),
    ]
    for name, dtype, order, version, extra in variants:
        with tempfile.TemporaryDirectory() as folder:
            Yx = np.concatenate([Y, np.ones((M, extra), np.float32)], axis=1)
            Xx = np.concatenate([X, np.ones((N, extra), np.float32)], axis=1)
            save(os.path.join(folder, "dict.npy"), D, dtype, order, version)
            save(os.path.join(folder, "meas.npy"), Yx, dtype, order, version)
            save(os.path.join(folder, "target.npy"), Xx, dtype, order, version)
            result = run(folder)
            check(result.returncode == 0 and result.stderr == "", name + ": status and stderr " + result.stderr)
            rec = np.load(os.path.join(folder, "rec.npy"))
            check(rec.shape == (N, V) and rec.dtype == np.float32, name + ": rec.npy is (N, NoVectors) float32")
            check(rec.tobytes(order="F") == rec_raw.tobytes(order="F"), name + ": same bytes as the raw run")
            check("Exact Reconstruction Rate: %100" in result.stdout, name + ": exact recovery")

    # Every header zentrik writes is the one NumPy writes for that array.
    with tempfile.TemporaryDirectory() as folder:
        save(os.path.join(folder, "dict.npy"), D, "<f4")
        save(os.path.join(folder, "meas.npy"), Y, "<f4")
        save(os.path.join(folder, "target.npy"), X, "<f4")
        run(folder)
        written = open(os.path.join(folder, "rec.npy"), "rb").read()
        expected = os.path.join(folder, "expected.npy")
        np.save(expected, np.asfortranarray(np.load(os.path.join(folder, "rec.npy"))))
        check(written == open(expected, "rb").read(), "rec.npy is byte for byte what np.save writes")

        # The transposed dictionary a NumPy user might save by mistake.
        np.save(os.path.join(folder, "dict.npy"), D.T)
        result = run(folder)
        check(result.returncode == 1, "transposed dictionary fails the set-up")
        check(result.stderr.startswith(
            "Error reading dict.npy: shape (32, 24) found, (24, 32) = (M, N) expected; "
            "the array looks transposed: save D, not D.T\n"), "transposed message: " + result.stderr)

        # An integer array.
        np.save(os.path.join(folder, "dict.npy"), np.zeros((M, N), np.int64))
        result = run(folder)
        check(result.stderr.startswith("Error reading dict.npy: dtype <i8 found"), "dtype message: " + result.stderr)


def multi_mode():
    D, Y, X = problem(2, multi=True)
    with tempfile.TemporaryDirectory() as raw:
        D.transpose(0, 2, 1).astype("<f4").tofile(os.path.join(raw, "dict.bin"))
        Y.T.astype("<f4").tofile(os.path.join(raw, "meas.bin"))
        X.T.astype("<f4").tofile(os.path.join(raw, "target.bin"))
        result = run(raw, mode="multi", ext="bin", rec="rec.bin")
        check(result.returncode == 0, "raw multi run")
        rec_raw = np.fromfile(os.path.join(raw, "rec.bin"), "<f4").reshape(-1, N).T
    check(np.allclose(rec_raw, X, atol=1e-4), "raw multi run recovers the targets")
    for name, dtype, order in [("multi float32 C", "<f4", "C"), ("multi float64 Fortran", ">f8", "F")]:
        with tempfile.TemporaryDirectory() as folder:
            save(os.path.join(folder, "dict.npy"), D, dtype, order)
            save(os.path.join(folder, "meas.npy"), Y, dtype, order)
            save(os.path.join(folder, "target.npy"), X, dtype, order)
            result = run(folder, mode="multi")
            check(result.returncode == 0 and result.stderr == "", name + ": status and stderr " + result.stderr)
            rec = np.load(os.path.join(folder, "rec.npy"))
            check(rec.tobytes(order="F") == rec_raw.tobytes(order="F"), name + ": same bytes as the raw run")


single_mode()
multi_mode()
if failures:
    print(len(failures), "failure(s)")
    sys.exit(1)
print("all NumPy round trips agree")
