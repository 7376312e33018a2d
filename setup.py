"""pip install . / python3 -m build --wheel: the package python/zentrik with
its compiled module zentrik._zentrik, which the project's CMake build makes
for the interpreter running this file (the module target alone: no tests,
benchmarks or MPI programs).

ZENTRIK_WHEEL_BUILD_DIR chooses the folder of the build (default:
build/wheel); CMAKE_BUILD_PARALLEL_LEVEL the compile jobs (default: the
cores); CMAKE the cmake to run.
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent
BUILD_BASE = pathlib.Path(os.environ.get("ZENTRIK_WHEEL_BUILD_DIR") or ROOT / "build" / "wheel").resolve()
BUILD_BASE.mkdir(parents=True, exist_ok=True)


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(Zentrik VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    """Builds the module target with CMake and puts the module and the build's
    _build_info.py into the package."""

    def build_extension(self, ext):
        cmake = os.environ.get("CMAKE") or shutil.which("cmake")
        if not cmake:
            raise RuntimeError("zentrik: cmake (3.20 or later) is needed to build the module and is not on PATH")
        build_dir = BUILD_BASE / "cmake"
        configure = [cmake, "-S", str(ROOT), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
                     "-DZENTRIK_BUILD_TESTS=OFF", "-DZENTRIK_BUILD_BENCH=OFF", "-DZENTRIK_BUILD_MPI=OFF",
                     "-DZENTRIK_BUILD_PYTHON=ON", "-DZENTRIK_BUILD_TOOLS=ON", f"-DPython_EXECUTABLE={sys.executable}"]
        try:  # pybind11 from the index, in an isolated build
            import pybind11
            configure.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        except ImportError:
            pass
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run([cmake, "--build", str(build_dir), "--target", "zentrik_python", "-j", jobs], check=True)
        package = build_dir / "python" / "zentrik"
        built = sorted(package.glob("_zentrik*" + ext_suffix()))
        if len(built) != 1:
            raise RuntimeError(f"zentrik: expected one compiled module in {package}, found {built}")
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)
        shutil.copymode(built[0], target)
        shutil.copyfile(package / "_build_info.py", target.parent / "_build_info.py")


def ext_suffix():
    import sysconfig
    return sysconfig.get_config_var("EXT_SUFFIX")


setup(
    version=project_version(),
    packages=["zentrik"],
    package_dir={"": "python"},
    # Built by CMake; the empty source list only makes the wheel a platform one.
    ext_modules=[Extension("zentrik._zentrik", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": str(BUILD_BASE)}, "egg_info": {"egg_base": str(BUILD_BASE)}},
    zip_safe=False,
)
