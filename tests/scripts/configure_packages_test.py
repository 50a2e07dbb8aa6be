#!/usr/bin/python3
"""A configure of the tree that asks for the benchmarks where packages they
need are missing stops with one line that names every missing Debian package
and the command that installs them, not with CMake's message about the first
one it looked for. The packages are hidden from CMake and pkg-config, not
removed."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
HIDDEN_MODULES = {"umockdev-1.0", "libcrypto++", "libzmq", "fftw3", "fftw3f", "kissfft-float",
                  "volk"}


class ConfigureWithoutBenchmarkPackages(unittest.TestCase):
    def test_one_line_names_every_missing_package(self):
        build = tempfile.mkdtemp(prefix="configure-packages-test.")
        self.addCleanup(shutil.rmtree, build)
        # pkg-config sees every module it knows but those of the benchmarks'
        # packages.
        modules = os.path.join(build, "pkg-config-modules")
        os.mkdir(modules)
        search = subprocess.run(["pkg-config", "--variable", "pc_path", "pkg-config"],
                                check=True, capture_output=True, text=True).stdout.strip()
        for folder in filter(os.path.isdir, search.split(":")):
            for name in os.listdir(folder):
                target = os.path.join(modules, name)
                if name[:-len(".pc")] not in HIDDEN_MODULES and not os.path.exists(target):
                    os.symlink(os.path.join(folder, name), target)
        environment = dict(os.environ, PKG_CONFIG_LIBDIR=modules, PKG_CONFIG_PATH="")
        result = subprocess.run(
            ["cmake", "-S", SOURCE_DIR, "-B", os.path.join(build, "build"), "-G", "Ninja",
             "-DZORVAN_BUILD_TESTS=OFF", "-DZORVAN_BUILD_BENCH=ON",
             "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"],
            env=environment, capture_output=True, text=True, timeout=300)
        self.assertNotEqual(result.returncode, 0, result.stdout)
        # CMake puts the message between its own lines, indented.
        lines = [line.strip() for line in result.stderr.splitlines()
                 if line.strip() and not line.startswith("CMake Error")]
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertTrue(lines[0].startswith("the benchmarks need the Debian packages "), lines[0])
        named = re.search(r"packages ([^,]*),", lines[0]).group(1).split()
        self.assertEqual(sorted(named), sorted([
            "libumockdev-dev", "libcrypto++-dev", "libbenchmark-dev", "libzmq3-dev",
            "libfftw3-dev", "libkissfft-dev", "libvolk2-dev"]))
        self.assertIn("`scripts/setup.sh test` installs", lines[0])
        self.assertIn("-DZORVAN_BUILD_BENCH=OFF", lines[0])


if __name__ == "__main__":
    unittest.main()
