#!/usr/bin/env python3
"""Builds the release ZIP of a configured and built Windows build (cpack),
lists its files and checks it: the files its kind of package must hold; every
file its INSTALL.txt names, and every section of README.md it sends the
reader to, in the ZIP; the licence text of every library that
package/licences.json says is linked or compiled into one of its files (the
list the build stages them from); for the desk tools, that every link and file of its
GUIDE.md resolves inside the ZIP; and the version resource of each DLL in it (product
name, the project's version, a file description, which for Handcast.dll says
whether it is the desk build or the plug-in Motive loads).

    python3 scripts/package-windows.py [--build build/windows] [--output build/packages]
    python3 scripts/package-windows.py [--build build/windows] --zip FILE.zip   (check a ZIP only)

Closes with "package: NAME.zip, N files" or the problems found; exit status 0
when there are none.
"""

import argparse
import glob
import json
import os
import re
import subprocess
import sys
import zipfile

ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))

DESK_TOOLS = ["Handcast.dll", "analogsystem.dll", "lz4.dll", "handcast-host.exe", "handcast-stream.exe",
              "INSTALL.txt", "GUIDE.md"]
MOTIVE = ["Handcast.dll", "lz4.dll", "INSTALL.txt", "README.md"]
# What is linked or compiled into each packaged file, with its licence text:
# the list the package build stages from.
LICENCE_LIST = os.path.join(ROOT, "package", "licences.json")
VERSIONED = ["Handcast.dll", "lz4.dll"]
# The desk tools' INSTALL.txt shows how to record the raw stream, also while
# Motive holds port 14043.
CAPTURE_COMMANDS = ["handcast-stream.exe --capture", "--listen 0.0.0.0:14044", "--port 14044"]
# Handcast.dll's file description, by kind of package: words it must hold,
# words it must not. The desk build's DLL loads only into handcast-host.exe
# and must not pass for the plug-in Motive loads.
PLUGIN_DESCRIPTION = {True: ("desk build", "for Motive"), False: ("for Motive", "desk")}
# In INSTALL.txt: a file (or folder, with a backslash) of the package, and
# a section of the README, named as "Section" in README.md.
NAMED_FILE = re.compile(r"(?<![\\\w.-])([\w-]+\.(?:dll|exe|txt|md)|[\w-]+\\)(?![\w.-])")
NAMED_SECTION = re.compile(r'"([^"]+)"\s+in\s+README\.md')
HEADING = re.compile(r"^#{1,6}\s+(.+?)\s*#*\s*$", re.M)


def project_version():
    text = open(os.path.join(ROOT, "CMakeLists.txt")).read()
    return re.search(r"project\(Handcast VERSION (\S+)", text).group(1)


def version_strings(data):
    """The StringFileInfo values of a PE file's version resource, read from
    the raw bytes: each value follows its UTF-16 key, aligned to 4 bytes."""
    start = data.find("VS_VERSION_INFO".encode("utf-16-le"))
    if start < 0:
        return {}
    values = {}
    for key in ("ProductName", "ProductVersion", "FileVersion", "FileDescription", "OriginalFilename"):
        at = data.find(key.encode("utf-16-le") + b"\0\0", start)
        if at < 0:
            continue
        at += len(key) * 2 + 2
        at += (-at) % 4
        end = at
        while end + 1 < len(data) and data[end:end + 2] != b"\0\0":
            end += 2
        values[key] = data[at:end].decode("utf-16-le")
    return values


def build_toolchain(build):
    """The key of package/licences.json that says where this build takes each
    text from: "mingw" for the mingw-w64 build, else "vcpkg"."""
    for found in glob.glob(os.path.join(build, "CMakeFiles", "*", "CMakeCXXCompiler.cmake")):
        compiler = re.search(r'^set\(CMAKE_CXX_COMPILER "([^"]*)"\)', open(found, errors="replace").read(), re.M)
        if compiler:
            return "mingw" if "mingw" in os.path.basename(compiler.group(1)) else "vcpkg"
    return "mingw"


def licence_problems(files, read, toolchain, listing=LICENCE_LIST):
    """Every licence text the list asks of a package with these files, and
    texts the package carries that the list does not name."""
    entries = json.load(open(listing))["licences"]
    problems = []
    for entry in entries:
        held = [f for f in entry["in"] if f in files]
        if toolchain not in entry or not held:
            continue
        name = "licences/" + entry["file"]
        if name not in files:
            problems.append("missing licence text %s (%s, in %s)" % (name, entry["library"], ", ".join(held)))
        elif entry["words"] not in read(name):
            problems.append("%s lacks \"%s\"" % (name, entry["words"]))
    listed = {"licences/" + entry["file"] for entry in entries}
    for name in sorted(f for f in files if f.startswith("licences/") and f not in listed):
        problems.append("%s is not in package/licences.json" % name)
    return problems


def install_text_problems(files, read):
    """What INSTALL.txt names that the package lacks: files, folders, README
    sections, and a README named other than README.md."""
    if "INSTALL.txt" not in files:
        return []
    text = read("INSTALL.txt")
    problems = []
    for name in sorted(set(NAMED_FILE.findall(text))):
        if name.endswith("\\"):
            folder = name[:-1] + "/"
            if not any(f.startswith(folder) for f in files):
                problems.append("INSTALL.txt names the folder %s, which the package lacks (or is empty)" % name)
        elif name not in files:
            problems.append("INSTALL.txt names %s, which the package lacks" % name)
    if re.search(r"README(?!\.md)", text):
        problems.append("INSTALL.txt names a README other than README.md")
    sections = NAMED_SECTION.findall(re.sub(r"\s+", " ", text))
    if sections and "README.md" in files:
        headings = set(HEADING.findall(read("README.md")))
        for section in sections:
            if section not in headings:
                problems.append("INSTALL.txt sends the reader to \"%s\" in README.md, which has no such section"
                                % section)
    return problems


MARKDOWN_LINK = re.compile(r"!?\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
NAMED_GUIDE_SECTION = re.compile(r'"([^"]+)"\s+in\s+GUIDE\.md')


def heading_anchor(heading):
    """The anchor a Markdown viewer gives a heading: lower case, punctuation
    dropped, spaces as hyphens."""
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def guide_problems(files, read):
    """What the desk tools' GUIDE.md, and INSTALL.txt's pointers into it,
    name that the ZIP lacks: each link (a file or folder of the ZIP, or a
    heading of the guide), each file it names, each section INSTALL.txt
    sends the reader to. The developer README, whose links lead into the
    repository, must not be there instead."""
    if "GUIDE.md" not in files:
        return []
    problems = []
    if "README.md" in files:
        problems.append("the desk tools hold the developer README.md beside GUIDE.md")
    text = read("GUIDE.md")
    anchors = {heading_anchor(h) for h in HEADING.findall(text)}
    for target in MARKDOWN_LINK.findall(text):
        if re.match(r"[a-z][a-z0-9+.-]*:", target, re.I):
            problems.append("GUIDE.md links to %s, outside the ZIP" % target)
            continue
        path, _, anchor = target.partition("#")
        if not path:
            if anchor not in anchors:
                problems.append("GUIDE.md links to #%s, which is none of its headings" % anchor)
            continue
        path = path[2:] if path.startswith("./") else path
        if path.endswith("/"):
            if not any(f.startswith(path) for f in files):
                problems.append("GUIDE.md links to the folder %s, which the ZIP lacks (or is empty)" % path)
        elif path not in files:
            problems.append("GUIDE.md links to %s, which the ZIP lacks" % path)
    for name in sorted(set(NAMED_FILE.findall(text))):
        if name.endswith("\\"):
            if not any(f.startswith(name[:-1] + "/") for f in files):
                problems.append("GUIDE.md names the folder %s, which the ZIP lacks (or is empty)" % name)
        elif name not in files:
            problems.append("GUIDE.md names %s, which the ZIP lacks" % name)
    if "INSTALL.txt" in files:
        headings = set(h.strip() for h in HEADING.findall(text))
        for section in NAMED_GUIDE_SECTION.findall(re.sub(r"\s+", " ", read("INSTALL.txt"))):
            if section not in headings:
                problems.append("INSTALL.txt sends the reader to \"%s\" in GUIDE.md, which has no such section"
                                % section)
    return problems


def check_zip(path, toolchain):
    """Lists the ZIP's files and returns the problems found in it."""
    name = os.path.basename(path)
    top = name[:-len(".zip")] + "/"
    problems = []
    with zipfile.ZipFile(path) as archive:
        entries = [info for info in archive.infolist() if not info.is_dir()]
        print("%s:" % name)
        for info in entries:
            print("  %10d  %s" % (info.file_size, info.filename))
        files = {info.filename[len(top):]: info for info in entries if info.filename.startswith(top)}
        if len(files) != len(entries):
            problems.append("not every file is inside the folder %s" % top)
        desk = "desk-tools" in name
        required = DESK_TOOLS if desk else MOTIVE
        missing = [f for f in required if f not in files]
        if missing:
            problems.append("missing: " + ", ".join(missing))
        read = lambda f: archive.read(files[f]).decode("utf-8", "replace")
        problems += install_text_problems(files, read)
        problems += guide_problems(files, read)
        if desk and "INSTALL.txt" in files:
            guide = read("INSTALL.txt")
            problems += ["INSTALL.txt lacks the capture command \"%s\"" % c for c in CAPTURE_COMMANDS if c not in guide]
        problems += licence_problems(files, read, toolchain)
        version = project_version()
        for dll in VERSIONED:
            if dll not in files:
                continue
            values = version_strings(archive.read(files[dll]))
            want = {"ProductName": "Handcast", "ProductVersion": version, "FileVersion": version,
                    "OriginalFilename": dll}
            wrong = ["%s is %r (not %r)" % (k, values.get(k), v) for k, v in want.items() if values.get(k) != v]
            description = values.get("FileDescription", "")
            if not description:
                wrong.append("no FileDescription")
            elif dll == "Handcast.dll":
                holds, lacks = PLUGIN_DESCRIPTION[desk]
                if holds not in description or lacks in description:
                    wrong.append("FileDescription %r is not that of the %s" %
                                 (description, "desk build" if desk else "plug-in Motive loads"))
            if wrong:
                problems.append("%s version resource: %s" % (dll, "; ".join(wrong)))
            else:
                print("  %s: %s %s, \"%s\"" % (dll, values["ProductName"], values["FileVersion"],
                                               values["FileDescription"]))
    for problem in problems:
        print("package: " + problem)
    print("package: %s, %d files%s" % (name, len(entries), ", %d problems" % len(problems) if problems else ""))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "windows"))
    parser.add_argument("--output", default=os.path.join(ROOT, "build", "packages"))
    parser.add_argument("--zip", help="check this ZIP of the build instead of making one")
    args = parser.parse_args()
    # cpack runs in the build folder: paths given relative to the caller's.
    args.build = os.path.abspath(args.build)
    args.output = os.path.abspath(args.output)
    if args.zip:
        return 1 if check_zip(args.zip, build_toolchain(args.build)) else 0
    config = os.path.join(args.build, "CPackConfig.cmake")
    if not os.path.exists(config):
        print("package: %s is missing; configure and build the Windows build first" % config)
        return 1
    for old in glob.glob(os.path.join(args.output, "Handcast-*.zip")):
        os.remove(old)
    made = subprocess.run(["cpack", "--config", config, "-B", args.output], cwd=args.build,
                          capture_output=True, text=True)
    zips = glob.glob(os.path.join(args.output, "Handcast-*.zip"))
    if made.returncode != 0 or len(zips) != 1:
        print(made.stdout + made.stderr)
        print("package: cpack failed")
        return 1
    return 1 if check_zip(zips[0], build_toolchain(args.build)) else 0


if __name__ == "__main__":
    sys.exit(main())
