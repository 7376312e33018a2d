"""Block compressed sensing of scikit-image's "camera" picture.

Every 8 x 8 block (N = 64 pixels) is measured by one Gaussian matrix Phi with
M = 32 rows and recovered as a K-sparse vector in a 2-D DCT or a Haar basis
Psi: the dictionary is Phi @ Psi. OMP, MUL, ADAP and ADAPMUL at K = 8, 10, 12;
prints the PSNR of each reconstruction and the mean relative residual
||y - Phi Psi x|| / ||y|| of its fit to the measurements, and saves a figure of
the original beside the reconstructions at one K and basis (each with a
zoomed inset of the most detailed region, an error map under it on one
colour scale, PSNR and SSIM in the titles) into a folder of its own: --out DIR,
by default a new folder image_blocks-N in the working directory. It never
replaces a file that is already there.

    python3 examples/python/image_blocks.py [--crop 64] [--out DIR]
"""
import argparse
import pathlib
import time

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from skimage import data  # noqa: E402
from skimage.metrics import peak_signal_noise_ratio, structural_similarity  # noqa: E402

import zentrik  # noqa: E402

B = 8            # block side
N = B * B        # pixels per block = atoms
M = 32           # measurements per block
SPARSITIES = (8, 10, 12)
METHODS = ("OMP", "MUL", "ADAP", "ADAPMUL")


def dct_matrix(n):
    """Orthonormal DCT-II: row k is the k-th cosine."""
    k = np.arange(n)[:, None]
    i = np.arange(n)[None, :]
    c = np.cos(np.pi * (2 * i + 1) * k / (2 * n)) * np.sqrt(2.0 / n)
    c[0] /= np.sqrt(2.0)
    return c


def haar_matrix(n):
    """Orthonormal Haar transform of size n (a power of two), coarse to fine."""
    h = np.ones((1, 1))
    while h.shape[0] < n:
        h = np.vstack([np.kron(h, [1.0, 1.0]), np.kron(np.eye(h.shape[0]), [1.0, -1.0])]) / np.sqrt(2.0)
    return h


def basis_2d(t):
    """Columns: the 2-D basis images of the separable transform t, each
    flattened row by row like the blocks."""
    return np.kron(t, t).T


def to_blocks(image):
    rows, cols = image.shape[0] // B, image.shape[1] // B
    return image.reshape(rows, B, cols, B).transpose(0, 2, 1, 3).reshape(rows * cols, N).T


def from_blocks(columns, shape):
    rows, cols = shape[0] // B, shape[1] // B
    return columns.T.reshape(rows, cols, B, B).transpose(0, 2, 1, 3).reshape(shape)


def psnr(original, reconstruction):
    return peak_signal_noise_ratio(original, np.clip(reconstruction, 0.0, 1.0), data_range=1.0)


def recover(method, D, y, K):
    if method == "OMP":
        return zentrik.omp(D, y, K, n_jobs=-1, return_stats=True)
    return zentrik.recover(D, y, K, mode=method, n_jobs=-1, return_stats=True)


def figure_path(parser, out):
    """The figure's path in `out`, or in a new folder image_blocks-N of the working directory."""
    if out is None:
        n = 1
        while True:
            folder = pathlib.Path(f"image_blocks-{n}")
            try:
                folder.mkdir()
                break
            except FileExistsError:
                n += 1
    else:
        folder = pathlib.Path(out)
        folder.mkdir(parents=True, exist_ok=True)
    figure = folder / "image_blocks.png"
    if figure.exists():
        parser.error(f"{figure} already exists; give --out a folder without image_blocks.png")
    return figure


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--crop", type=int, default=0,
                        help="use only the central CROP x CROP pixels (a multiple of 8; 0: the whole image)")
    parser.add_argument("--out", default=None,
                        help="folder for the figure image_blocks.png (default: a new folder image_blocks-N "
                             "in the working directory); an existing figure there is never replaced")
    parser.add_argument("--figure-k", type=int, default=12, help="the sparsity shown in the figure")
    parser.add_argument("--figure-basis", choices=("DCT", "Haar"), default="DCT", help="the basis shown in the figure")
    args = parser.parse_args()
    figure = figure_path(parser, args.out)

    image = data.camera().astype(np.float64) / 255.0
    if args.crop:
        if args.crop % B or not 0 < args.crop <= min(image.shape):
            parser.error(f"--crop must be a multiple of {B} between {B} and {min(image.shape)}")
        top, left = (image.shape[0] - args.crop) // 2, (image.shape[1] - args.crop) // 2
        image = image[top:top + args.crop, left:left + args.crop]
    image = image.astype(np.float32).astype(np.float64)  # the pixels as the search sees them
    blocks = to_blocks(image)

    rng = np.random.default_rng(0)
    phi = rng.standard_normal((M, N)) / np.sqrt(M)
    y = phi @ blocks
    bases = {"DCT": basis_2d(dct_matrix(B)), "Haar": basis_2d(haar_matrix(B))}

    print(f"camera {image.shape[0]} x {image.shape[1]}: {blocks.shape[1]} blocks of {B} x {B}, "
          f"N = {N}, M = {M} Gaussian measurements per block")
    psnrs, residuals, pictures = {}, {}, {}
    start = time.perf_counter()
    for basis_name, psi in bases.items():
        D = phi @ psi
        for method in METHODS:
            for K in SPARSITIES:
                coef, stats = recover(method, D, y, K)
                picture = from_blocks(psi @ coef.astype(np.float64), image.shape)
                psnrs[basis_name, method, K] = psnr(image, picture)
                residuals[basis_name, method, K] = float(np.mean(stats["relative_residual"]))
                if K == args.figure_k:
                    pictures[basis_name, method] = picture
    seconds = time.perf_counter() - start

    header = f"{'basis':<6} {'method':<8}" + "".join(f"{'K = ' + str(K):>10}" for K in SPARSITIES)
    for title, table, form in (("PSNR (dB)", psnrs, "{:>10.2f}"),
                               ("mean ||y - D x|| / ||y||", residuals, "{:>10.4f}")):
        print()
        print(title)
        print(header)
        for basis_name in bases:
            for method in METHODS:
                print(f"{basis_name:<6} {method:<8}" +
                      "".join(form.format(table[basis_name, method, K]) for K in SPARSITIES))
    print(f"\n{len(bases) * len(METHODS) * len(SPARSITIES)} recoveries in {seconds:.1f} s")

    if args.figure_k in SPARSITIES:
        draw_figure(figure, image, pictures, psnrs, args.figure_k, args.figure_basis)
        print(f"figure: {figure}")


def detail_window(image):
    """The square window (top, left, side) with the most edge energy: the
    region the insets zoom into. A sixth of the image's side, at least 16 px."""
    side = max(16, min(image.shape) // 6)
    gy, gx = np.gradient(image)
    energy = np.cumsum(np.cumsum(gx * gx + gy * gy, axis=0), axis=1)
    energy = np.pad(energy, ((1, 0), (1, 0)))
    sums = (energy[side:, side:] - energy[:-side, side:] - energy[side:, :-side] + energy[:-side, :-side])
    top, left = np.unravel_index(np.argmax(sums), sums.shape)
    return int(top), int(left), side


def draw_figure(path, image, pictures, psnrs, K, basis_name):
    """Original and one reconstruction per method (each with a zoomed inset
    of the detailed region), and under each its error map |x - x_hat| on one
    colour scale; PSNR and SSIM in the titles."""
    top, left, side = detail_window(image)
    errors = {m: np.abs(np.clip(pictures[basis_name, m], 0, 1) - image) for m in METHODS}
    scale = float(np.percentile(np.concatenate([e.ravel() for e in errors.values()]), 99.5))
    columns = 1 + len(METHODS)
    fig, axes = plt.subplots(2, columns, figsize=(4.0 * columns, 8.6), constrained_layout=True)
    plt.rcParams.update({"font.size": 13})

    def zoom(ax, picture, **style):
        inset = ax.inset_axes([0.56, 0.0, 0.44, 0.44])
        inset.imshow(picture, **style)
        inset.set_xlim(left - 0.5, left + side - 0.5)
        inset.set_ylim(top + side - 0.5, top - 0.5)
        inset.set_xticks([])
        inset.set_yticks([])
        for spine in inset.spines.values():
            spine.set_edgecolor("#e69f00")
            spine.set_linewidth(2)
        ax.indicate_inset_zoom(inset, edgecolor="#e69f00", linewidth=1.5, alpha=1.0)

    grey = {"cmap": "gray", "vmin": 0, "vmax": 1, "interpolation": "nearest"}
    axes[0, 0].imshow(image, **grey)
    zoom(axes[0, 0], image, **grey)
    axes[0, 0].set_title("original", fontsize=15)
    for col, method in enumerate(METHODS, start=1):
        picture = np.clip(pictures[basis_name, method], 0, 1)
        quality = structural_similarity(image, picture, data_range=1.0)
        axes[0, col].imshow(picture, **grey)
        zoom(axes[0, col], picture, **grey)
        axes[0, col].set_title(f"{method}: {psnrs[basis_name, method, K]:.2f} dB, SSIM {quality:.3f}", fontsize=14)
        shown = axes[1, col].imshow(errors[method], cmap="magma", vmin=0.0, vmax=scale, interpolation="nearest")
        axes[1, col].set_title(f"{method}: |error|, mean {np.mean(errors[method]):.4f}", fontsize=14)
    axes[1, 0].imshow(image[top:top + side, left:left + side], **grey)
    axes[1, 0].set_title("the zoomed region", fontsize=15)
    for ax in axes.ravel():
        ax.set_xticks([])
        ax.set_yticks([])
    bar = fig.colorbar(shown, ax=list(axes[1, 1:]), shrink=0.9, pad=0.01)
    bar.set_label("|error| (pixels in 0 ... 1)", fontsize=13)
    fig.suptitle(f"{image.shape[0]} \u00d7 {image.shape[1]} pixels in {B} \u00d7 {B} blocks, {basis_name} basis, "
                 f"M = {M} of N = {N}, K = {K}", fontsize=17)
    # "x": the figure is made only if no file of that name exists yet.
    with open(path, "xb") as out:
        fig.savefig(out, format="png", dpi=90)
    plt.close(fig)


if __name__ == "__main__":
    main()
