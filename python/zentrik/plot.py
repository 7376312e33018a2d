"""Figures of zentrik's results with matplotlib, for notebooks and papers.

    import zentrik.plot as zplot
    fig = zplot.k_sweep("sweep")              # a zentrik-sweep folder or its results.csv
    fig = zplot.phase_diagram("docs/phase")   # a --phase folder
    fig = zplot.stats("stats.csv")            # zentrik --stats FILE, or the stats of recover(..., return_stats=True)
    fig.savefig("figure.pdf")

Each function takes the tool's CSV (a path to the file or to the folder that
holds results.csv) or the same columns as arrays (a mapping of column name to
sequence: a dict, a pandas DataFrame), draws in the style of the tool's SVG
figures (the Okabe-Ito colours, one marker and dash pattern per curve, so
curves stay apart in grey scale) and returns the matplotlib Figure to restyle
and save as PDF, PNG or SVG. `ax=` draws into axes of your own figure instead.
matplotlib is imported when a function is first called, not with zentrik.
"""
import csv
import math
import pathlib

__all__ = ["k_sweep", "phase_diagram", "stats", "read_table", "wilson_interval", "half_crossing"]

COLOURS = ("#000000", "#e69f00", "#0072b2", "#009e73", "#d55e00", "#56b4e9", "#cc79a7", "#f0e442")
MARKERS = ("o", "s", "^", "D")
DASHES = ("-", "--", ":", "-.")
REFERENCE_STYLE = {"color": "#444444", "linestyle": (0, (7, 3, 1.5, 3)), "linewidth": 1.5}
WILSON_Z = 1.959963984540054


def _pyplot():
    import matplotlib.pyplot as plt
    return plt


def _style(k, lines=True):
    style = {"color": COLOURS[k % len(COLOURS)], "marker": MARKERS[k % len(MARKERS)]}
    style["linestyle"] = DASHES[k % len(DASHES)] if lines else "none"
    return style


def read_table(source, name="results.csv"):
    """The columns of a CSV as a dict of lists of strings: `source` is the
    file, or a folder holding `name`. Lines starting with '#' (the --stats
    file's "# config" line) are skipped."""
    path = pathlib.Path(source)
    if path.is_dir():
        path = path / name
    with open(path, newline="") as f:
        rows = list(csv.reader(line for line in f if not line.startswith("#")))
    if not rows:
        raise ValueError(f"{path}: no header line")
    header, body = rows[0], rows[1:]
    columns = {key: [] for key in header}
    for number, row in enumerate(body, start=2):
        if len(row) != len(header):
            raise ValueError(f"{path}: line {number} has {len(row)} fields, the header {len(header)}")
        for key, value in zip(header, row):
            columns[key].append(value)
    return columns


def _columns(source, name="results.csv"):
    if isinstance(source, (str, pathlib.PurePath)):
        return read_table(source, name)
    return {key: list(source[key]) for key in source.keys()}


def _floats(values):
    return [float(v) if v not in ("", None) else math.nan for v in values]


def _figure(ax, size):
    if ax is not None:
        return ax.figure, ax
    plt = _pyplot()
    fig, ax = plt.subplots(figsize=size, constrained_layout=True)
    return fig, ax


def wilson_interval(successes, trials, z=WILSON_Z):
    """The Wilson score interval (low, high) of successes / trials."""
    if trials <= 0:
        return (0.0, 1.0)
    p = successes / trials
    denominator = 1.0 + z * z / trials
    centre = (p + z * z / (2 * trials)) / denominator
    half = z * math.sqrt(p * (1 - p) / trials + z * z / (4 * trials * trials)) / denominator
    return (max(0.0, centre - half), min(1.0, centre + half))


def half_crossing(rhos, rates):
    """Where rates (ascending rho) first fall below 1/2, linear between the
    neighbours, as (rho, where): where is "crossed", "above" (never below
    1/2: the largest rho) or "below" (below from the first: the smallest)."""
    if rates[0] < 0.5:
        return rhos[0], "below"
    for i in range(1, len(rates)):
        if rates[i] < 0.5:
            r0, r1, v0, v1 = rhos[i - 1], rhos[i], rates[i - 1], rates[i]
            return r0 + (v0 - 0.5) / (v0 - v1) * (r1 - r0), "crossed"
    return rhos[-1], "above"


def _by_label(labels):
    order = []
    for label in labels:
        if label not in order:
            order.append(label)
    return order


def k_sweep(results, *, ax=None, nmse_ax=None, labels=None, dodge=True):
    """The K sweep of `zentrik-sweep`: exact-recovery rate in percent with
    Wilson 95% error bars (curves moved apart sideways by `dodge`, a fraction
    of the K step) and, where the table has median_nmse, the median NMSE
    with the band between q1_nmse and q3_nmse on a log axis beside it.
    Columns used: label, K, exact, vectors; median_nmse, q1_nmse, q3_nmse.
    `labels` maps a table label to the legend's text."""
    table = _columns(results)
    has_nmse = "median_nmse" in table
    if ax is None:
        plt = _pyplot()
        fig, axes = plt.subplots(1, 2 if has_nmse else 1, figsize=(12 if has_nmse else 6.4, 4.4),
                                 constrained_layout=True, squeeze=False)
        ax = axes[0, 0]
        nmse_ax = axes[0, 1] if has_nmse else None
    fig = ax.figure
    names = _by_label(table["label"])
    Ks = _floats(table["K"])
    step = min((b - a for a, b in zip(sorted(set(Ks)), sorted(set(Ks))[1:])), default=1.0)
    spread = (0.5 * step / max(1, len(names))) if dodge and len(names) > 1 else 0.0
    for k, name in enumerate(names):
        rows = [i for i, label in enumerate(table["label"]) if label == name]
        rows.sort(key=lambda i: Ks[i])
        x = [Ks[i] + spread * (k - (len(names) - 1) / 2) for i in rows]
        exact = [int(table["exact"][i]) for i in rows]
        vectors = [int(table["vectors"][i]) for i in rows]
        rate = [100.0 * e / v for e, v in zip(exact, vectors)]
        bounds = [wilson_interval(e, v) for e, v in zip(exact, vectors)]
        below = [max(0.0, r - 100.0 * lo) for r, (lo, _) in zip(rate, bounds)]
        above = [max(0.0, 100.0 * hi - r) for r, (_, hi) in zip(rate, bounds)]
        text = (labels or {}).get(name, name)
        style = _style(k)
        ax.errorbar(x, rate, yerr=[below, above], label=text, capsize=2.5, elinewidth=1, markersize=4.5,
                    linewidth=1.8, **style)
        if nmse_ax is not None:
            median = _floats(table["median_nmse"][i] for i in rows)
            nmse_ax.plot([Ks[i] for i in rows], median, label=text, markersize=4.5, linewidth=1.8, **style)
            if "q1_nmse" in table and "q3_nmse" in table:
                nmse_ax.fill_between([Ks[i] for i in rows], _floats(table["q1_nmse"][i] for i in rows),
                                     _floats(table["q3_nmse"][i] for i in rows), color=style["color"], alpha=0.16,
                                     linewidth=0.8)
    ax.set_xlabel("K (non-zeros per vector)")
    ax.set_ylabel("exactly recovered vectors (%)")
    ax.set_ylim(-4, 104)
    ax.set_title("Exact recovery rate with Wilson 95% intervals")
    ax.grid(True, color="#dddddd")
    ax.legend(loc="best")
    if nmse_ax is not None:
        nmse_ax.set_yscale("log")
        nmse_ax.set_xlabel("K (non-zeros per vector)")
        nmse_ax.set_ylabel("median NMSE")
        nmse_ax.set_title("Median NMSE with the interquartile range")
        nmse_ax.grid(True, color="#dddddd")
        nmse_ax.legend(loc="best")
    return fig


def phase_diagram(results, *, ax=None, labels=None, reference=None):
    """The 50% transition of a `zentrik-sweep --phase` table over the grid's
    nominal delta and rho: one curve per configuration with the band between
    where the Wilson 95% bounds cross 50%; a curve still at or above 50% at
    the grid's largest rho ends in an up triangle, one below 50% at the
    smallest rho in a down triangle. `reference`: (delta, rho) points, or a
    dict of label to such points, drawn as dashed grey reference curves
    (e.g. a theoretical transition). Columns used: label, delta, rho,
    vectors, exact, status (a skipped point counts as no recovery)."""
    table = _columns(results)
    fig, ax = _figure(ax, (7.2, 4.8))
    names = _by_label(table["label"])
    deltas = _floats(table["delta"])
    rhos = _floats(table["rho"])
    status = table.get("status", ["searched"] * len(deltas))
    marks = {"above": False, "below": False}
    for k, name in enumerate(names):
        points, lows, highs, ends = [], [], [], []
        for delta in sorted({deltas[i] for i, label in enumerate(table["label"]) if label == name}):
            rows = sorted((i for i, label in enumerate(table["label"]) if label == name and deltas[i] == delta),
                          key=lambda i: rhos[i])
            column_rhos = [rhos[i] for i in rows]
            rates, low, high = [], [], []
            for i in rows:
                if status[i] == "skipped":
                    rates.append(0.0), low.append(0.0), high.append(0.0)
                    continue
                exact, vectors = int(table["exact"][i]), int(table["vectors"][i])
                lo, hi = wilson_interval(exact, vectors)
                rates.append(exact / vectors), low.append(lo), high.append(hi)
            rho, where = half_crossing(column_rhos, rates)
            points.append((delta, rho))
            ends.append(where)
            lows.append(half_crossing(column_rhos, low)[0])
            highs.append(half_crossing(column_rhos, high)[0])
        style = _style(k)
        xs = [p[0] for p in points]
        ax.fill_between(xs, lows, highs, color=style["color"], alpha=0.16, linewidth=0.8)
        ax.plot(xs, [p[1] for p in points], label=(labels or {}).get(name, name), markersize=5, linewidth=1.8,
                markevery=[i for i, e in enumerate(ends) if e == "crossed"], **style)
        for where, marker in (("above", "^"), ("below", "v")):
            at = [p for p, e in zip(points, ends) if e == where]
            if at:
                marks[where] = True
                ax.plot([p[0] for p in at], [p[1] for p in at], linestyle="none", marker=marker, markersize=10,
                        color=style["color"], markeredgecolor="#000000", markeredgewidth=0.8, gid=f"{where}-grid")
    if reference is not None:
        curves = reference if isinstance(reference, dict) else {"reference": reference}
        for name, pts in curves.items():
            pts = list(pts)
            ax.plot([p[0] for p in pts], [p[1] for p in pts], label=name, **REFERENCE_STYLE)
    notes = ["bands: where the Wilson 95% bounds cross 50%"]
    if marks["above"]:
        notes.append("\u25b2: at or above 50% up to the grid's largest \u03c1")
    if marks["below"]:
        notes.append("\u25bc: below 50% at the grid's smallest \u03c1")
    ax.set_xlabel("\u03b4 = M / N (undersampling)\n" + "; ".join(notes))
    ax.set_ylabel("\u03c1 = K / M where half the vectors are recovered")
    ax.set_ylim(0, math.ceil(max(rhos) * 10 - 1e-9) / 10 + 0.02)
    ax.set_title("Phase transition: 50% exact recovery")
    ax.grid(True, color="#dddddd")
    ax.legend(loc="best")
    return fig


def stats(source, *, fig=None):
    """The per-vector results of `zentrik --stats FILE` (or the stats dict of
    zentrik.recover / zentrik.omp with return_stats=True): relative residual
    and, with targets, NMSE per vector (log axes; exact reconstructions
    marked), iterations per vector, and how many vectors ended for each
    stop reason. Returns the Figure."""
    table = _columns(source, name="stats.csv")
    plt = _pyplot()
    if fig is None:
        fig = plt.figure(figsize=(12, 7.2), constrained_layout=True)
    axes = fig.subplots(2, 2)
    count = len(table["relative_residual"])
    vectors = _floats(table["vector"]) if "vector" in table else list(range(count))
    residual = _floats(table["relative_residual"])
    axes[0, 0].plot(vectors, residual, label="relative residual", markersize=4, **_style(0, False))
    axes[0, 0].set_yscale("log")
    axes[0, 0].set_title("\u2016y \u2212 D x\u2016 / \u2016y\u2016 per vector")
    nmse = _floats(table["nmse"]) if "nmse" in table else []
    if any(not math.isnan(v) for v in nmse):
        exact = [v in ("1", 1, True) for v in table.get("exact", [])]
        ax = axes[0, 1]
        ax.plot(vectors, nmse, label="NMSE", markersize=4, **_style(1, False))
        hits = [(x, v) for x, v, e in zip(vectors, nmse, exact) if e and v > 0]
        if hits:
            ax.plot([h[0] for h in hits], [h[1] for h in hits], linestyle="none", marker="o", fillstyle="none",
                    markersize=9, color=COLOURS[2], label="exact")
        ax.set_yscale("log")
        ax.set_title(f"NMSE per vector ({sum(exact)} of {count} exact)")
        ax.legend(loc="best")
    else:
        seconds = _floats(table["seconds"])
        axes[0, 1].plot(vectors, seconds, label="seconds", markersize=4, **_style(1, False))
        axes[0, 1].set_title("processor time per vector (s)")
    axes[1, 0].plot(vectors, _floats(table["iterations"]), label="iterations", markersize=4, **_style(2, False))
    axes[1, 0].set_title("iterations per vector")
    reasons = [str(r) for r in table["stop_reason"]]
    kinds = _by_label(reasons)
    bars = axes[1, 1].bar(kinds, [reasons.count(k) for k in kinds], color=[COLOURS[(3 + i) % len(COLOURS)]
                                                                          for i in range(len(kinds))])
    axes[1, 1].bar_label(bars)
    axes[1, 1].set_title("why the searches stopped")
    for ax in axes.ravel():
        ax.grid(True, color="#dddddd")
    for ax in (axes[0, 0], axes[0, 1], axes[1, 0]):
        ax.set_xlabel("vector")
    fig.suptitle(f"{count} vectors")
    return fig
