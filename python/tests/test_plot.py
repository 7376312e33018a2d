"""zentrik.plot draws the tool's CSVs and arrays into matplotlib figures with
a curve per configuration, the legend texts, the above/below-grid markers and
the reference curves, and saves them as PDF; every SVG the tools write, and
every committed one, is well-formed XML."""
import os
import pathlib
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

import matplotlib
import numpy as np
import pytest

import zentrik
import zentrik.plot as zplot
from conftest import generate, run_zentrik

SVG = "{http://www.w3.org/2000/svg}"


@pytest.fixture(scope="module")
def sweep_binary():
    path = pathlib.Path(os.environ["ZENTRIK_BUILD_DIR"]) / "tools" / "zentrik-sweep"
    assert path.exists(), path
    return path


@pytest.fixture(scope="module")
def k_folder(tmp_path_factory, sweep_binary):
    folder = tmp_path_factory.mktemp("k") / "sweep"
    subprocess.run([str(sweep_binary), "--N", "40", "--M", "20", "--K", "2:8:2", "--count", "8", "--search",
                    "mode=MUL,alpha=0.8", "--search", "mode=ADAP", "--jobs", "2", "--out", str(folder)],
                   check=True, capture_output=True)
    return folder


@pytest.fixture(scope="module")
def phase_folder(tmp_path_factory, sweep_binary):
    folder = tmp_path_factory.mktemp("phase") / "phase"
    subprocess.run([str(sweep_binary), "--phase", "--N", "40", "--delta", "0.3:0.9:0.3", "--rho", "0.1:0.5:0.2",
                    "--count", "6", "--search", "mode=MUL", "--jobs", "2", "--out", str(folder)],
                   check=True, capture_output=True)
    return folder


def saves_pdf(fig, tmp_path):
    path = tmp_path / "figure.pdf"
    fig.savefig(path)
    assert path.read_bytes()[:5] == b"%PDF-"


def legend_texts(ax):
    return [t.get_text() for t in ax.get_legend().get_texts()]


def test_matplotlib_is_imported_only_when_a_figure_is_drawn():
    code = ("import sys, zentrik, zentrik.plot; assert 'matplotlib' not in sys.modules, 'imported early'; "
            "zentrik.plot.phase_diagram({'label': ['a'], 'delta': [0.5], 'rho': [0.1], 'vectors': [2], "
            "'exact': [1]}); assert 'matplotlib' in sys.modules; "
            "import importlib; assert importlib.import_module('zentrik').plot is zentrik.plot")
    subprocess.run([sys.executable, "-c", code], check=True, env=dict(os.environ, MPLBACKEND="Agg"))
    lazy = "import sys, zentrik; assert zentrik.plot.k_sweep; assert 'matplotlib' not in sys.modules"
    subprocess.run([sys.executable, "-c", lazy], check=True, env=dict(os.environ, MPLBACKEND="Agg"))


def test_k_sweep_from_the_tools_folder(k_folder, tmp_path):
    fig = zplot.k_sweep(k_folder)
    assert isinstance(fig, matplotlib.figure.Figure)
    rate, nmse = fig.axes
    labels = ["OMP", "MUL alpha=0.8", "ADAP"]
    assert legend_texts(rate) == labels
    assert legend_texts(nmse) == labels
    assert len(rate.containers) == 3  # one error-bar curve per configuration
    assert [line.get_label() for line in nmse.lines] == labels
    assert len(nmse.collections) == 3  # the interquartile bands
    assert nmse.get_yscale() == "log"
    # Curves moved apart: the three curves' x values at one K differ.
    xs = [container.lines[0].get_xdata()[0] for container in rate.containers]
    assert len(set(xs)) == 3 and max(xs) - min(xs) < 2
    saves_pdf(fig, tmp_path)


def test_k_sweep_from_arrays_without_quartiles(tmp_path):
    fig = zplot.k_sweep({"label": ["a", "a", "b", "b"], "K": [2, 4, 2, 4], "exact": [10, 5, 10, 9],
                         "vectors": [10, 10, 10, 10], "median_nmse": [1e-14, 1e-3, 1e-14, 1e-12]},
                        labels={"a": "first"}, dodge=False)
    rate, nmse = fig.axes
    assert legend_texts(rate) == ["first", "b"]
    assert len(nmse.collections) == 0
    low, high = zplot.wilson_interval(5, 10)
    bar = rate.containers[0].lines[2][0].get_segments()[1]  # the bar at K = 4
    assert bar[0][1] == pytest.approx(100 * low) and bar[1][1] == pytest.approx(100 * high)
    assert list(rate.containers[0].lines[0].get_xdata()) == [2, 4]
    saves_pdf(fig, tmp_path)


# Two configurations: "a" crosses at 0.3, stays above at 0.5; "b" is below at once at 0.3, crosses at 0.5.
PHASE = {
    "label": ["a"] * 6 + ["b"] * 6,
    "delta": [0.3, 0.3, 0.3, 0.5, 0.5, 0.5] * 2,
    "rho": [0.1, 0.2, 0.3] * 4,
    "vectors": [20] * 12,
    "exact": [20, 12, 2, 20, 19, 14, 8, 0, 0, 20, 10, 9],
    "status": ["searched"] * 12,
}


def test_phase_diagram_marks_exactly_the_curves_that_do_not_cross(tmp_path):
    fig = zplot.phase_diagram(PHASE, reference={"\u2113\u2081 (theory)": [(0.3, 0.15), (0.5, 0.2)]})
    ax = fig.axes[0]
    assert legend_texts(ax) == ["a", "b", "\u2113\u2081 (theory)"]
    above = [line for line in ax.lines if line.get_gid() == "above-grid"]
    below = [line for line in ax.lines if line.get_gid() == "below-grid"]
    assert [list(line.get_xdata()) for line in above] == [[0.5]]
    assert [list(line.get_ydata()) for line in above] == [[0.3]]
    assert [list(line.get_xdata()) for line in below] == [[0.3]]
    assert [list(line.get_ydata()) for line in below] == [[0.1]]
    curve_a = next(line for line in ax.lines if line.get_label() == "a")
    # a at 0.3: rates 1, 0.6, 0.1 cross at 0.2 + (0.6 - 0.5) / 0.5 * 0.1.
    assert curve_a.get_ydata()[0] == pytest.approx(0.22)
    reference = next(line for line in ax.lines if line.get_label().startswith("\u2113"))
    assert reference.get_linestyle() != "-" and reference.get_marker() in ("None", None, "")
    # The band of a at 0.3: where the Wilson lower and upper bounds cross 50%.
    low = [zplot.wilson_interval(e, 20)[0] for e in (20, 12, 2)]
    high = [zplot.wilson_interval(e, 20)[1] for e in (20, 12, 2)]
    band = ax.collections[0].get_paths()[0].vertices
    assert zplot.half_crossing([0.1, 0.2, 0.3], low)[0] == pytest.approx(band[:, 1].min(), abs=1e-12) or \
        np.isclose(band[:, 1], zplot.half_crossing([0.1, 0.2, 0.3], low)[0]).any()
    assert np.isclose(band[:, 1], zplot.half_crossing([0.1, 0.2, 0.3], high)[0]).any()
    saves_pdf(fig, tmp_path)

    every_crossing = {key: [v for v, label, delta in zip(values, PHASE["label"], PHASE["delta"])
                            if label == "a" and delta == 0.3] for key, values in PHASE.items()}
    ax = zplot.phase_diagram(every_crossing).axes[0]
    assert not [line for line in ax.lines if line.get_gid() in ("above-grid", "below-grid")]


def test_phase_diagram_from_the_tools_folder(phase_folder, tmp_path):
    fig = zplot.phase_diagram(phase_folder)
    assert legend_texts(fig.axes[0]) == ["OMP", "MUL"]
    saves_pdf(fig, tmp_path)


def test_stats_from_a_console_file_and_from_recover(tmp_path, gen_binary, zentrik_binary):
    folder = generate(gen_binary, tmp_path / "problem", "--N", "64", "--M", "32", "--K", "4", "--count", "12")
    run_zentrik(zentrik_binary, folder, "--stats", "stats.csv")
    fig = zplot.stats(folder / "stats.csv")
    assert len(fig.axes) == 4
    assert fig.axes[1].get_title().startswith("NMSE per vector (")
    assert [t.get_text() for t in fig.axes[3].get_xticklabels()] == ["K"] or fig.axes[3].patches
    saves_pdf(fig, tmp_path)

    X, y, _ = zentrik.make_problem(64, 32, 4, 5, seed=3)
    _, stats = zentrik.recover(X, y, 4, return_stats=True)
    fig = zplot.stats(stats)
    assert len(fig.axes[0].lines[0].get_xdata()) == 5
    assert fig.axes[1].get_title().startswith("processor time")
    saves_pdf(fig, tmp_path)


def svg_problem(path):
    root = ElementTree.parse(path).getroot()
    return None if root.tag == SVG + "svg" else f"root element {root.tag}"


def test_every_svg_is_well_formed(source_dir, k_folder, phase_folder):
    paths = sorted((source_dir / "docs").rglob("*.svg")) + sorted(k_folder.glob("*.svg")) + \
        sorted(phase_folder.glob("*.svg"))
    assert len(paths) >= 2 + 4 + 3
    for path in paths:
        assert svg_problem(path) is None, path
