"""The examples write only into folders of their own and never replace a file."""
import subprocess
import sys


def run_image_blocks(source_dir, cwd, *args):
    return subprocess.run([sys.executable, str(source_dir / "examples" / "python" / "image_blocks.py"), *args],
                          capture_output=True, text=True, timeout=120, cwd=cwd)


def test_image_blocks_refuses_a_folder_that_holds_its_figure(source_dir, tmp_path):
    figure = tmp_path / "image_blocks.png"
    figure.write_bytes(b"a figure of someone's")
    process = run_image_blocks(source_dir, tmp_path, "--out", str(tmp_path))
    assert process.returncode == 2
    assert f"{figure} already exists" in process.stderr
    assert figure.read_bytes() == b"a figure of someone's"


def test_image_blocks_by_default_makes_a_new_folder_each_run(source_dir, tmp_path):
    (tmp_path / "image_blocks-1").mkdir()
    process = run_image_blocks(source_dir, tmp_path, "--crop", "16", "--figure-k", "8")
    assert process.returncode == 0, process.stderr
    assert (tmp_path / "image_blocks-2" / "image_blocks.png").stat().st_size > 0
    assert list((tmp_path / "image_blocks-1").iterdir()) == []
