#!/usr/bin/python3
"""scripts/check_sources.py on small CMake projects of its own, built by
Ninja and by make: each named file is compiled alone by the real compiler, a
name it cannot check is an error, never a pass that checked nothing, a
folder it cannot use says so in a line, and the build is left as it was."""

import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                      "check_sources.py")

FILES = {
    # Includes its header first, which its own check thus compiles alone.
    "src/fine.cpp": '#include "fine.h"\nstd::string f() { return "f"; }\n',
    "src/fine.h": "#pragma once\n#include <string>\nstd::string f();\n",
    # Compiles only after fine.cpp in the batch, which brought <string>.
    "src/leaning.cpp": 'std::string g() { return "g"; }\n',
    # Uses the header the build generates.
    "src/uses_generated.cpp": '#include "generated.h"\nint k() { return GENERATED_VALUE; }\n',
    "src/generated.h.in": "#define GENERATED_VALUE 1\n",
    # Compiles alone only with its target's precompiled header.
    "src/precompiled.cpp": "std::vector<int> v() { return {}; }\n",
    # A file of the tree that no compile command of the build includes.
    "src/unbuilt.cpp": "int h() { return 0; }\n",
    # A header of a folder the build compiles no source of, nor near it.
    "extra/unbuilt.h": "#pragma once\nint e();\n",
    # fine.cpp, leaning.cpp and uses_generated.cpp in one unity batch.
    "CMakeLists.txt": """cmake_minimum_required(VERSION 3.20)
project(t CXX)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
# Checked again before every build, as the project's own globs are.
file(GLOB notes CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.txt)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/generated.h
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/src/generated.h.in generated.h
  COMMAND ${CMAKE_COMMAND} -E touch generated.h
  DEPENDS src/generated.h.in)
add_library(t STATIC src/fine.cpp src/leaning.cpp src/uses_generated.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/generated.h)
target_include_directories(t PRIVATE src ${CMAKE_CURRENT_BINARY_DIR})
set_target_properties(t PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
add_library(p STATIC src/precompiled.cpp)
target_precompile_headers(p PRIVATE <vector>)
""",
}

GENERATORS = {"ninja": "Ninja", "make": "Unix Makefiles"}


def run(arguments, **keywords):
    return subprocess.run(arguments, check=True, capture_output=True, text=True, timeout=120,
                          **keywords)


def make_tree():
    """A tree of the files above under git, with the check's script, whose
    source folder is the tree."""
    tree = tempfile.mkdtemp(prefix="check-sources-test.")
    os.mkdir(os.path.join(tree, "scripts"))
    shutil.copy(SCRIPT, os.path.join(tree, "scripts"))
    for name, text in FILES.items():
        os.makedirs(os.path.join(tree, os.path.dirname(name)), exist_ok=True)
        with open(os.path.join(tree, name), "w") as file:
            file.write(text)
    run(["git", "init", "-q", tree])
    run(["git", "-C", tree, "add", "."])
    return tree


def configure(tree, folder, generator):
    run(["cmake", "-S", tree, "-B", os.path.join(tree, folder), "-G", GENERATORS[generator]])


def build(tree, folder):
    run(["cmake", "--build", os.path.join(tree, folder)])


def check(tree, folder, *arguments):
    return subprocess.run([sys.executable, os.path.join(tree, "scripts", "check_sources.py"),
                           folder, *arguments, "--jobs", "2"],
                          cwd=tree, capture_output=True, text=True, timeout=120)


def snapshot(folder):
    """Every file of a folder with its modification time and size."""
    files = {}
    for directory, _, names in os.walk(folder):
        for name in names:
            status = os.stat(os.path.join(directory, name))
            files[os.path.relpath(os.path.join(directory, name), folder)] = (
                status.st_mtime_ns, status.st_size)
    return files


def setUpModule():
    global TREE
    TREE = make_tree()
    with concurrent.futures.ThreadPoolExecutor(len(GENERATORS)) as pool:
        for done in [pool.submit(lambda g: (configure(TREE, g, g), build(TREE, g)), generator)
                     for generator in GENERATORS]:
            done.result()


def tearDownModule():
    shutil.rmtree(TREE)


class CheckSourcesOnAUnityBuild(unittest.TestCase):
    def test_named_files(self):
        cases = [
            # names, exit status, texts of the output
            (["src/fine.cpp"], 0, ["1 files compiled alone, 0 with diagnostics"]),
            (["src/fine.h"], 0, ["1 files compiled alone, 0 with diagnostics"]),
            (["src/uses_generated.cpp"], 0, ["1 files compiled alone, 0 with diagnostics"]),
            (["src/precompiled.cpp"], 0, ["1 files compiled alone, 0 with diagnostics"]),
            (["src/leaning.cpp"], 1,
             ["src/leaning.cpp:\n", "string", "1 files compiled alone, 1 with diagnostics"]),
            (["src/fine.cpp", "src/leaning.cpp"], 1, ["2 files compiled alone, 1 with diagnostics"]),
            (["src/no_such.cpp"], 2, ["src/no_such.cpp: no such file"]),
            (["src/unbuilt.cpp"], 2, ["src/unbuilt.cpp: %s compiles no such source"]),
            (["src/fine.cpp", "src/unbuilt.cpp"], 2, ["src/unbuilt.cpp: %s compiles no such"]),
            (["extra/unbuilt.h"], 2, ["extra/unbuilt.h: %s compiles no source near it"]),
        ]
        # Only how the files the build generates are made differs by generator.
        for generator, rows in (("ninja", cases), ("make", cases[2:5])):
            for names, status, texts in rows:
                with self.subTest(generator=generator, names=names):
                    result = check(TREE, generator, *names)
                    output = result.stdout + result.stderr
                    self.assertEqual(result.returncode, status, output)
                    self.assertNotIn("Traceback", output)
                    for text in texts:
                        self.assertIn(text.replace("%s", generator), output)

    def test_without_names_every_source_and_header_not_included_first_leaving_the_build(self):
        for generator in GENERATORS:
            with self.subTest(generator=generator):
                before = snapshot(os.path.join(TREE, generator))
                result = check(TREE, generator)
                output = result.stdout + result.stderr
                self.assertEqual(result.returncode, 1, output)
                self.assertIn("4 files compiled alone, 1 with diagnostics", result.stdout)
                # A header near no source of the build: a note, not a stop.
                self.assertIn("1 headers not checked, as %s compiles no source near them: "
                              "extra/ (1)" % generator, result.stdout)
                # Nothing generated again, so a build that follows has nothing to do.
                after = snapshot(os.path.join(TREE, generator))
                self.assertEqual([name for name in sorted(before.keys() | after.keys())
                                  if before.get(name) != after.get(name)], [])

    def test_built_alone_leaves_out_what_another_build_compiled_alone(self):
        # The build itself is the other build: it compiled precompiled.cpp as a
        # unit of its own, and the batch's sources only in their batch.
        for generator in GENERATORS:
            with self.subTest(generator=generator):
                folder = os.path.join(TREE, generator)
                result = check(TREE, generator, "--built-alone", folder)
                output = result.stdout + result.stderr
                self.assertEqual(result.returncode, 1, output)
                self.assertIn("1 sources not compiled again, as %s compiled each alone" % folder,
                              result.stdout)
                self.assertIn("src/leaning.cpp:\n", result.stdout)
                self.assertIn("3 files compiled alone, 1 with diagnostics", result.stdout)
                # An object older than its source was compiled before the source
                # changed: the source is compiled here again.
                source = os.path.join(TREE, "src", "precompiled.cpp")
                status = os.stat(source)
                os.utime(source, ns=(status.st_atime_ns, status.st_mtime_ns + 10**12))
                try:
                    result = check(TREE, generator, "--built-alone", folder)
                finally:
                    os.utime(source, ns=(status.st_atime_ns, status.st_mtime_ns))
                self.assertIn("4 files compiled alone, 1 with diagnostics", result.stdout,
                              result.stdout + result.stderr)
                self.assertEqual(check(TREE, generator, "--built-alone", folder,
                                       "src/fine.cpp").returncode, 2)

    def test_as_built_compiles_the_batch_as_one(self):
        for generator in GENERATORS:
            with self.subTest(generator=generator):
                result = check(TREE, generator, "--as-built")
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertIn("2 translation units, 0 with diagnostics", result.stdout)
                self.assertEqual(check(TREE, generator, "--as-built", "src/fine.cpp").returncode, 2)

    def test_a_folder_that_is_no_configured_build_is_named_in_a_line(self):
        os.makedirs(os.path.join(TREE, "empty"), exist_ok=True)
        for folder in ("missing", "empty"):
            with self.subTest(folder=folder):
                result = check(TREE, folder, "src/fine.cpp")
                self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertRegex(result.stderr, r"^%s: [^\n]*cmake -S [^\n]* -B %s[^\n]*\n$"
                                 % (folder, folder))


class CheckSourcesGeneratesWhatTheBuildHasNotYet(unittest.TestCase):
    """A folder configured and not built, as the test command checks one, and
    a built folder whose generated header is out of date: the check compiles
    with what the build would generate now."""

    @classmethod
    def setUpClass(cls):
        cls.tree = make_tree()
        with concurrent.futures.ThreadPoolExecutor(len(GENERATORS)) as pool:
            for done in [pool.submit(configure, cls.tree, generator, generator)
                         for generator in GENERATORS]:
                done.result()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tree)

    def test_configured_then_built_and_changed(self):
        for generator in GENERATORS:
            with self.subTest(generator=generator, folder="configured only"):
                result = check(self.tree, generator, "src/uses_generated.cpp", "src/precompiled.cpp")
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            build(self.tree, generator)
        # Changed after the builds, with a time stamp a second past theirs,
        # whatever the file system's resolution.
        source = os.path.join(self.tree, "src", "generated.h.in")
        with open(source, "w") as file:
            file.write("#define GENERATED_VALUE undeclared_name\n")
        later = max(os.stat(os.path.join(self.tree, generator, "generated.h")).st_mtime_ns
                    for generator in GENERATORS) + 10**9
        os.utime(source, ns=(later, later))
        for generator in GENERATORS:
            with self.subTest(generator=generator, folder="changed after its build"):
                result = check(self.tree, generator, "src/uses_generated.cpp")
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn("undeclared_name", result.stdout)


if __name__ == "__main__":
    unittest.main()
