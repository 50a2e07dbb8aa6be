#!/usr/bin/python3
"""Compiles every source of the tree on its own and every header alone.

    scripts/check_sources.py BUILD_DIR [FILE...] [--jobs N]
    scripts/check_sources.py BUILD_DIR --as-built [--jobs N]

BUILD_DIR is any configured build of CMake's Ninja or Makefile generator,
built or not; a folder that is none is named in a line, with the command
that configures one, and nothing is checked. Each of its compile commands
runs again with -fsyntax-only, a unity batch's once for each source it
includes, that source alone with the batch's flags; and each header the
tree holds is compiled alone as a translation unit that includes nothing
else, with the flags of a source that includes it (unless some source
includes it first, which compiled it alone already). A file that uses a
name it neither includes nor spells with its namespace compiles in a build
only while another file comes before it in its batch; here it fails,
whatever the batches are. Any diagnostic fails, so the build is best
configured with the warnings it is checked for. A header near no source of
the build (in a folder it leaves out, such as the benchmarks of a build
without them) has no flags to be compiled with: a note counts those left
out.

Named FILEs are checked alone; one that is no file, or that the build
compiles nowhere (not configured there), or a header near no source of it,
is an error, never a pass that checked nothing.

With --as-built each compile command runs as the build has it, a unity
batch as one translation unit, and no header alone: what a second
compiler's front end says of every function, at a fraction of the cost of
each file alone.

With --built-alone OTHER_BUILD the sources that OTHER_BUILD, already built,
compiles as translation units of their own (outside any unity batch: the
fuzz targets, sources with flags of their own, programs of one file) are
not compiled again: that build has compiled each of them alone, and the
header each includes first with it. A source whose object there is missing
or older than the source is checked here as any other.

The files the build generates (parsers, images) and the precompiled
headers of a clang build are made first where they are missing or out of
date, as the build judges, and without building anything else; a file the
build holds up to date is left as it is, so a build that follows does what
it would have done without the check. The test programs' precompiled header
holds only standard and third-party headers: with it a test file that
forgets one of those still compiles here, as it does in every clang build,
while everything else costs a third of the time.
"""

import argparse
import collections
import concurrent.futures
import glob
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

SOURCE_DIR = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
HEADER_SUFFIXES = (".h", ".hpp")
# The files the build generates that a compile command may read.
GENERATED_SUFFIXES = HEADER_SUFFIXES + (".inc", ".cpp", ".c")
PRECOMPILED_SUFFIXES = (".pch", ".gch")
# Flags of a compile command that name its output or dependency files.
FLAGS_WITH_FILE = {"-o", "-MF", "-MT", "-MQ"}
FLAGS_ALONE = {"-c", "-MD", "-MMD"}
# Flags of the commands that build a precompiled header.
PRECOMPILING = {"-emit-pch", "c++-header", "c-header"}
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"]+)[>"]', re.M)


def prepare(build_dir):
    """Brings the sources and headers that the build generates, and the
    precompiled headers that its compile commands name, up to date where they
    are missing or out of date, by the build's own rules: a build run later
    does what it would have done without the check, and nothing more."""
    if not os.path.isfile(os.path.join(build_dir, "compile_commands.json")):
        stop("%s: no configured build here (no compile_commands.json): configure one first, "
             "e.g. cmake -S %s -B %s -G Ninja"
             % (build_dir, os.path.relpath(SOURCE_DIR), build_dir))
    if os.path.isfile(os.path.join(build_dir, "build.ninja")):
        prepare_ninja(build_dir)
    elif os.path.isfile(os.path.join(build_dir, "Makefile")):
        prepare_make(build_dir)
    else:
        stop("%s: neither a Ninja build nor a Makefile build, the two this check reads"
             % build_dir)


def prepare_ninja(build_dir):
    outputs = []
    for line in tool(["ninja", "-C", build_dir, "-t", "targets", "all"]).splitlines():
        output, _, rule = line.rpartition(": ")
        if not os.path.isabs(output) and (output.endswith(PRECOMPILED_SUFFIXES) or (
                rule == "CUSTOM_COMMAND" and output.endswith(GENERATED_SUFFIXES))):
            outputs.append(output)
    if not outputs:
        return
    commands = {}
    for output in outputs:
        command = tool(["ninja", "-C", build_dir, "-t", "commands", "-s", output]).strip()
        commands.setdefault(command, output.endswith(PRECOMPILED_SUFFIXES))
    # Ninja's dry run names the steps that are due, by the build's log and
    # recorded dependencies. Through a manifest that only includes the
    # build's, since build.ninja is itself an output: CMake's check of its
    # file globs always looks due to a dry run, which then plans the
    # manifest's regeneration and nothing else.
    with tempfile.TemporaryDirectory(prefix="check-sources.") as folder:
        manifest = os.path.join(folder, "check.ninja")
        with open(manifest, "w") as file:
            file.write("include build.ninja\n")
        planned = tool(["ninja", "-C", build_dir, "-f", manifest, "-n", "-v"] + outputs,
                       env=dict(os.environ, NINJA_STATUS="")).splitlines()
    due = sorted(dict.fromkeys(line for line in planned if line in commands),
                 key=lambda command: commands[command])
    # Each by its own command, generated files before the precompiled
    # headers: through ninja a generated header or a library's precompiled
    # one would wait for every library they are ordered after to be built.
    # Ninja's log does not hear of them, so a later build runs them again, as
    # it would have anyway.
    for command in due:
        tool(command, cwd=build_dir)


# A rule's target at the start of a line of a Makefile, not a variable.
MAKE_TARGET = re.compile(r"^([^\s#:][^:\n]*):(?![:=])", re.M)


def prepare_make(build_dir):
    # Each target's rules are in its build.make, which make reads alone, as
    # the build's own Makefiles have it do, bringing the files it is named
    # up to date without waiting for other targets.
    pattern = os.path.join(glob.escape(build_dir), "**", "CMakeFiles", "*.dir", "build.make")
    for rules in sorted(glob.glob(pattern, recursive=True)):
        with open(rules, errors="replace") as file:
            targets = MAKE_TARGET.findall(file.read())
        outputs = sorted({target for target in targets
                          if target.endswith(GENERATED_SUFFIXES + PRECOMPILED_SUFFIXES)})
        if outputs:
            tool(["make", "-C", build_dir, "-f", os.path.relpath(rules, build_dir)] + outputs)


def tool(command, cwd=None, env=None):
    """What a build tool or a build's command line prints; an end that says
    what it said, when it fails."""
    line = command if isinstance(command, str) else shlex.join(command)
    try:
        result = subprocess.run(command, shell=isinstance(command, str), cwd=cwd, env=env,
                                capture_output=True, text=True)
    except OSError as error:
        sys.exit("%s: %s" % (line, error.strerror))
    if result.returncode != 0:
        sys.exit("%s\n%s%s" % (line, result.stdout, result.stderr))
    return result.stdout


def stop(message):
    """An end for a build or a name the check cannot use: nothing checked."""
    print(message, file=sys.stderr)
    sys.exit(2)


# The batches CMake writes for a unity build; each includes its sources by
# their full paths, and CMake batches only sources without flags of their
# own, so the batch's flags are each source's.
UNITY_BATCH = re.compile(r"^unity_[0-9]+_(c|cxx)\.(c|cxx)$")


def batch_sources(batch):
    with open(batch, errors="replace") as file:
        text = file.read()
    return [os.path.realpath(name) for form, name in INCLUDE.findall(text) if form == '"']


def compile_entries(build_dir, alone=True):
    """The build's compile commands, deduplicated, each as (directory,
    source, arguments without outputs): the tree's sources, those of a
    unity batch each on its own (or, not alone, the batch), and the
    generated sources."""
    with open(os.path.join(build_dir, "compile_commands.json")) as file:
        database = json.load(file)
    entries, seen = [], set()
    for entry in database:
        source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        words = entry.get("arguments") or shlex.split(entry["command"])
        if PRECOMPILING.intersection(words):
            continue  # built by prepare()
        arguments, skip = [], False
        for word in words:
            if skip:
                skip = False
            elif word in FLAGS_WITH_FILE:
                skip = True
            elif word not in FLAGS_ALONE and os.path.realpath(
                    os.path.join(entry["directory"], word)) != source:
                arguments.append(word)
        sources = (batch_sources(source)
                   if alone and UNITY_BATCH.match(os.path.basename(source)) else [source])
        for source in sources:
            key = (source, tuple(arguments))
            if key not in seen:
                seen.add(key)
                entries.append((entry["directory"], source, arguments))
    return entries


def built_alone(build_dir):
    """The sources that a built build compiled as translation units of their
    own, outside a unity batch, whose objects are there and not older than
    the source."""
    with open(os.path.join(build_dir, "compile_commands.json")) as file:
        database = json.load(file)
    sources = set()
    for entry in database:
        source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        words = entry.get("arguments") or shlex.split(entry["command"])
        if UNITY_BATCH.match(os.path.basename(source)) or PRECOMPILING.intersection(words):
            continue
        objects = [os.path.join(entry["directory"], words[index + 1])
                   for index, word in enumerate(words[:-1]) if word == "-o"]
        if objects and all(os.path.isfile(name) and
                           os.path.getmtime(name) >= os.path.getmtime(source) for name in objects):
            sources.add(source)
    return sources


def tree_headers():
    listed = subprocess.run(["git", "-C", SOURCE_DIR, "ls-files", "--"]
                            + ["*" + suffix for suffix in HEADER_SUFFIXES],
                            check=True, capture_output=True, text=True).stdout
    return [os.path.join(SOURCE_DIR, name) for name in listed.split()]


def include_directories(arguments, directory):
    directories = []
    for index, word in enumerate(arguments):
        if word in ("-I", "-isystem") and index + 1 < len(arguments):
            directories.append(arguments[index + 1])
        elif word.startswith("-I"):
            directories.append(word[2:])
    return [os.path.realpath(os.path.join(directory, folder)) for folder in directories]


def includes_of(path, directories):
    """The files a file includes, in order, found as the compiler finds
    them in the file's folder and the include folders; None for one found
    in neither (a system header)."""
    with open(path, errors="replace") as file:
        text = file.read()
    found = []
    for form, name in INCLUDE.findall(text):
        folders = ([os.path.dirname(path)] if form == '"' else []) + directories
        candidates = (os.path.realpath(os.path.join(folder, name)) for folder in folders)
        found.append(next((candidate for candidate in candidates if os.path.isfile(candidate)),
                          None))
    return found


def header_owners(entries):
    """For each header of the tree, the first compile entry that includes
    it, directly or through other headers, whose flags it is checked with;
    and the headers that some source includes first, which its own check has
    already compiled alone."""
    owners, included_first = {}, set()
    for entry in entries:
        directories = include_directories(entry[2], entry[0])
        included = includes_of(entry[1], directories)
        if included and included[0]:
            included_first.add(included[0])
        pending = [entry[1]]
        while pending:
            for header in includes_of(pending.pop(), directories):
                if header and header.startswith(SOURCE_DIR + "/") and header not in owners:
                    owners[header] = entry
                    pending.append(header)
    return owners, included_first


def nearest_entry(header, entries):
    """For a header that no source includes: a source in its folder or the
    nearest folder above."""
    folder = os.path.dirname(header)
    while folder.startswith(SOURCE_DIR + "/"):
        for entry in entries:
            if os.path.dirname(entry[1]) == folder:
                return entry
        folder = os.path.dirname(folder)
    return None


def language_of(source):
    return "c" if source.endswith(".c") else "c++"


def check(job):
    """Compiles one job; its diagnostics, empty when it compiled cleanly."""
    directory, name, arguments, text = job
    result = subprocess.run(arguments, cwd=directory, input=text, capture_output=True, text=True,
                            errors="replace")
    output = (result.stdout + result.stderr).strip()
    if result.returncode != 0 and not output:
        output = "failed with status %d" % result.returncode
    return name, output


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build_dir")
    parser.add_argument("files", nargs="*", help="check only these sources and headers")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--as-built", action="store_true",
                        help="compile the build's translation units as they are, a unity batch "
                        "as one, and no header alone")
    parser.add_argument("--built-alone", metavar="OTHER_BUILD",
                        help="leave out the sources that this built build compiled alone, "
                        "outside unity batches")
    options = parser.parse_intermixed_args()
    if options.as_built and options.files:
        parser.error("--as-built checks the whole build, not named files")
    if options.built_alone and (options.files or options.as_built):
        parser.error("--built-alone checks the whole build alone, not named files")
    if options.built_alone and not os.path.isfile(
            os.path.join(options.built_alone, "compile_commands.json")):
        stop("%s: no configured build here (no compile_commands.json)" % options.built_alone)
    chosen = [os.path.realpath(name) for name in options.files]
    unknown = [name for name, path in zip(options.files, chosen) if not os.path.isfile(path)]
    for name in unknown:
        print("%s: no such file" % name, file=sys.stderr)
    if unknown:
        return 2

    prepare(options.build_dir)
    entries = compile_entries(options.build_dir, alone=not options.as_built)
    if options.as_built:
        return compile_all([(directory, source, arguments + ["-fsyntax-only", source], None)
                            for directory, source, arguments in entries], options.jobs,
                           "translation units")
    owners, included_first = header_owners(entries)
    # A source compiled alone by the other build still counts for the header
    # it includes first, which that compile had alone too.
    elsewhere = built_alone(options.built_alone) if options.built_alone else set()
    jobs = [(directory, source, arguments + ["-fsyntax-only", source], None)
            for directory, source, arguments in entries
            if (not chosen or source in chosen) and source not in elsewhere]
    left_out = len({source for _, source, _ in entries if source in elsewhere})
    if left_out:
        print("%d sources not compiled again, as %s compiled each alone"
              % (left_out, options.built_alone))
    headers = [name for name in chosen if name.endswith(HEADER_SUFFIXES)] if chosen else [
        header for header in tree_headers() if header not in included_first]
    # A header no source of the build is near (a folder it leaves out, such
    # as the benchmarks') has no flags to be compiled with.
    far = []
    for header in headers:
        entry = owners.get(header) or nearest_entry(header, entries)
        if entry is None:
            far.append(header)
            continue
        directory, source, arguments = entry
        jobs.append((directory, header,
                     arguments + ["-fsyntax-only", "-x", language_of(source), "-"],
                     '#include "%s"\n' % header))
    checked = {job[1] for job in jobs}
    unchecked = [(name, path) for name, path in zip(options.files, chosen) if path not in checked]
    for name, path in unchecked:
        print("%s: %s compiles %s, so it cannot be checked there (is its target configured?)"
              % (name, options.build_dir, "no source near it" if path in far else "no such source"),
              file=sys.stderr)
    if unchecked:
        return 2
    if far:
        folders = collections.Counter(
            os.path.relpath(header, SOURCE_DIR).split(os.sep)[0] for header in far)
        print("%d headers not checked, as %s compiles no source near them: %s"
              % (len(far), options.build_dir,
                 ", ".join("%s/ (%d)" % folder for folder in sorted(folders.items()))))

    return compile_all(jobs, options.jobs, "files compiled alone")


def compile_all(jobs, parallel, what):
    failures = 0
    with concurrent.futures.ThreadPoolExecutor(parallel) as pool:
        for name, output in pool.map(check, jobs):
            if output:
                failures += 1
                print("%s:\n%s\n" % (os.path.relpath(name, SOURCE_DIR), output), flush=True)
    print("%d %s, %d with diagnostics" % (len(jobs), what, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
