#!/usr/bin/env python3
"""The Microsoft C++ ABI suite: what Microsoft's compiler and the host's ABI
demand of the product sources, checked on a Linux desk.

Nothing here can link a Microsoft-ABI DLL (Debian has no C++ runtime built for
Windows), so the suite compiles and reads objects:

  compile   every product source compiles to an object for
            x86_64-pc-windows-msvc with clang-14, libc++-14's headers, Wine's
            Windows and CRT headers (without the POSIX headers Wine adds) and
            our stand-ins in msvc-abi/include, with -Werror and the warnings
            that catch what Microsoft's compiler or LLP64 rejects;
  scan      the preprocessed text of each source holds no GNU-only token on a
            line from our own files (clang accepts __attribute__ silently in
            this mode; Microsoft's compiler does not);
  fixtures  each fixture in msvc-abi/fixtures makes the check above fail, with
            a message that names the fixture's file and line;
  slots     the vftables of the host classes and of our device and factory
            list their operations in the host's slot order (read from the
            objects' relocations with llvm-readobj-14);
  sdk       the plug-in configures and links (mingw-w64) against a folder laid
            out as the host's SDK, made here from our stand-in's headers and
            an import library of its exports, without building analogsystem;
            the stand-in's handcast-host.exe runs it for a second under
            Wine; its release ZIP is the plug-in package (Handcast.dll,
            lz4.dll);
  workflow  .github/workflows/windows.yml parses (yamllint), every preset,
            script and file it names exists in this repository, and it runs
            no apt and no shell script of ours (vcpkg.json brings the
            libraries).

Prints one line per failure naming the file and line, and closes with
"msvc-abi: N passed, M failed". Exit status 0 when nothing failed.

    python3 msvc-abi/check.py [--build DIR] [--jobs N] [--only STEP,...]
"""

import argparse
import concurrent.futures
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
HERE = os.path.join(ROOT, "msvc-abi")
STAND_INS = os.path.join(HERE, "include")

# The product: what goes into the plug-in, its host stand-in and lz4 library.
PRODUCT_DIRS = ["util", "platform", "host", "frame", "pose", "stream", "hub", "plugin", "lz4"]
# Definitions the build gives a folder's sources (see its CMakeLists.txt).
DEFINES_BY_DIR = {"host": ["-DANALOGSYSTEM_BUILDING"]}

CLANG = "clang++-14"
READOBJ = "llvm-readobj-14"
UNDNAME = "llvm-undname-14"
LIBCXX = "/usr/lib/llvm-14/include/c++/v1"
WINE_WINDOWS = "/usr/include/wine/wine/windows"
WINE_CRT = "/usr/include/wine/wine/msvcrt"
# Wine's CRT folder has these; Microsoft's does not.
POSIX_ONLY = {"unistd.h", "dirent.h", os.path.join("sys", "unistd.h")}

# Headers of the Debian packages the product uses (those installed are linked).
THIRD_PARTY = ["nlohmann", "lz4.h", "lz4frame.h", "lz4hc.h", "simdjson.h"]

# What Microsoft's compiler or LLP64 rejects, on top of the project's list.
MSVC_WARNINGS = ["-Wgnu", "-Wmicrosoft", "-Wvla", "-Wc++20-designator",
                 "-Wlanguage-extension-token", "-Wshorten-64-to-32"]

# GNU-only tokens; __builtin_va_* (stdarg) and __builtin_offsetof (offsetof)
# are Microsoft's too.
GNU_TOKENS = re.compile(
    r"\b(__attribute__|__attribute|__typeof__|__typeof|__extension__|__thread|__int128"
    r"|__PRETTY_FUNCTION__|__asm__|__asm|__builtin_(?!va_|offsetof\b)\w+)\b")


def project_warnings():
    """HANDCAST_WARNINGS from cmake/HandcastHelpers.cmake, the one list."""
    text = open(os.path.join(ROOT, "cmake", "HandcastHelpers.cmake")).read()
    match = re.search(r"set\(HANDCAST_WARNINGS\s+(.*?)\)", text, re.S)
    if not match:
        raise SystemExit("msvc-abi: HANDCAST_WARNINGS not found in cmake/HandcastHelpers.cmake")
    return [flag for flag in match.group(1).split() if flag.startswith("-W")]


def prepare_include_dirs(build):
    """Wine's CRT without its POSIX headers, and the third-party headers the
    product includes, each as a folder of links (a system folder such as
    /usr/include would bring glibc's headers in)."""
    crt = os.path.join(build, "crt")
    deps = os.path.join(build, "deps")
    for folder in (crt, deps):
        shutil.rmtree(folder, ignore_errors=True)
    for base, _, files in os.walk(WINE_CRT):
        relative = os.path.relpath(base, WINE_CRT)
        for name in files:
            path = os.path.normpath(os.path.join(relative, name))
            if path in POSIX_ONLY:
                continue
            os.makedirs(os.path.join(crt, relative), exist_ok=True)
            os.symlink(os.path.join(base, name), os.path.join(crt, path))
    os.makedirs(deps)
    for name in THIRD_PARTY:
        if os.path.exists(os.path.join("/usr/include", name)):
            os.symlink(os.path.join("/usr/include", name), os.path.join(deps, name))
    return crt, deps


class Compiler:
    def __init__(self, build):
        self.build = build
        crt, deps = prepare_include_dirs(build)
        # Order matters: libc++'s <math.h> includes the next one, our shim,
        # which includes Wine's.
        self.flags = [
            "--target=x86_64-pc-windows-msvc", "-std=c++17", "-nostdinc++", "-nostdlibinc",
            "-isystem", LIBCXX, "-isystem", STAND_INS, "-isystem", crt, "-isystem", WINE_WINDOWS,
            "-isystem", deps, "-I", ROOT,
            # WCHAR is wchar_t, as on Windows.
            "-DWINE_UNICODE_NATIVE", "-D_UCRT", "-D_LIBCPP_NO_AUTO_LINK",
            # The build gives it to every target that links the platform library.
            "-DWIN32_LEAN_AND_MEAN",
            # winnt.h defines a function of this name, which is clang's builtin.
            "-D_InterlockedCompareExchange128=__wine_InterlockedCompareExchange128",
        ] + project_warnings() + MSVC_WARNINGS + ["-Werror"]

    def object_path(self, source):
        relative = os.path.relpath(source, ROOT)
        return os.path.join(self.build, "obj", os.path.splitext(relative)[0] + ".obj")

    def check(self, source, defines=()):
        """Compiles `source` and scans its preprocessed text; returns the
        failure messages (empty when it passed)."""
        obj = self.object_path(source)
        os.makedirs(os.path.dirname(obj), exist_ok=True)
        if os.path.exists(obj):
            os.remove(obj)
        compiled = subprocess.run([CLANG] + self.flags + list(defines) + ["-c", source, "-o", obj],
                                  capture_output=True, text=True)
        failures = []
        if compiled.returncode != 0:
            lines = [line for line in compiled.stderr.splitlines() if re.search(r": (fatal )?error:", line)]
            failures += [relative_message(line) for line in lines[:20]] or \
                [relative_path(source) + ": does not compile: " + compiled.stderr.strip()[:2000]]
        preprocessed = subprocess.run([CLANG] + self.flags + list(defines) + ["-E", source],
                                      capture_output=True, text=True)
        if preprocessed.returncode == 0:
            failures += scan_gnu_tokens(preprocessed.stdout)
        elif not failures:
            failures.append(relative_path(source) + ": does not preprocess: " +
                            preprocessed.stderr.strip()[:2000])
        return failures


def relative_path(path):
    path = os.path.realpath(path)
    return os.path.relpath(path, ROOT) if path.startswith(ROOT + os.sep) else path


def relative_message(line):
    file, _, rest = line.partition(":")
    return relative_path(file) + ":" + rest if os.path.exists(file) else line


def ours(path):
    """A file of this repository other than the runtime stand-ins."""
    path = os.path.realpath(path)
    return path.startswith(ROOT + os.sep) and not path.startswith(STAND_INS + os.sep)


MARKER = re.compile(r'^# (\d+) "((?:[^"\\]|\\.)*)"')


def scan_gnu_tokens(text):
    """GNU-only tokens on lines that come from our files, as "file:line"."""
    failures = []
    file, line, own = "", 0, False
    for row in text.split("\n"):
        marker = MARKER.match(row)
        if marker:
            line = int(marker.group(1))
            file = marker.group(2).encode().decode("unicode_escape")
            own = ours(file)
            continue
        if own:
            for token in sorted(set(GNU_TOKENS.findall(row))):
                origin = "" if token in source_line(file, line) else " (from a macro used on this line)"
                failures.append("%s:%d: GNU-only token %s%s, which Microsoft's compiler rejects: %s"
                                % (relative_path(file), line, token, origin, row.strip()[:160]))
        line += 1
    return failures


_lines = {}


def source_line(file, number):
    if file not in _lines:
        try:
            _lines[file] = open(file, encoding="utf-8", errors="replace").read().split("\n")
        except OSError:
            _lines[file] = []
    rows = _lines[file]
    return rows[number - 1] if 0 < number <= len(rows) else ""


def product_sources():
    """Every product source a Windows build compiles: a `_posix.cpp` file is
    the other half of a pair that the build chooses by system (see
    platform/CMakeLists.txt), so it is left out."""
    sources = []
    for folder in PRODUCT_DIRS:
        for name in sorted(os.listdir(os.path.join(ROOT, folder))):
            if name.endswith(".cpp") and not name.endswith("_posix.cpp"):
                sources.append(os.path.join(ROOT, folder, name))
    return sources


# ---- vftables ----------------------------------------------------------------

def read_vftable(obj, symbol):
    """The functions in the slots of vftable `symbol` of object `obj`, as
    demangled names ("_purecall" for a pure virtual slot); None when the
    object has no such vftable."""
    symbols = subprocess.run([READOBJ, "--symbols", obj], capture_output=True, text=True,
                             check=True).stdout
    found = re.search(r"Name: " + re.escape(symbol) + r"\n\s+Value: (\d+)\n\s+Section: \S+ \((\d+)\)",
                      symbols)
    if not found:
        return None
    start, section = int(found.group(1)), int(found.group(2))
    relocations = subprocess.run([READOBJ, "--relocations", obj], capture_output=True, text=True,
                                 check=True).stdout
    block = re.search(r"Section \(%d\) \S+ \{\n(.*?)\n  \}" % section, relocations, re.S)
    entries = {}
    for row in (block.group(1).splitlines() if block else []):
        offset, _, target = row.split()[:3]
        offset = int(offset, 16)
        if offset >= start:
            entries[(offset - start) // 8] = target
    slots = [entries.get(index, "(empty)") for index in range(len(entries))]
    mangled = [name for name in slots if name.startswith("?")]
    demangled = dict(zip(mangled, undecorate(mangled)))
    return [demangled.get(name, name) for name in slots]


def undecorate(names):
    if not names:
        return []
    out = subprocess.run([UNDNAME] + names, capture_output=True, text=True, check=True).stdout
    result = [row for row in out.splitlines() if row and not row.startswith("?")]
    return result if len(result) == len(names) else names


SLOT = re.compile(r"__cdecl (?P<qualified>.*?)(?P<params>\([^()]*\))(?: const)?$")


def describe(entry):
    """(implementing class, operation with its parameters) of a vftable entry;
    the operation is "~" for the deleting destructor, "pure" for _purecall."""
    if entry == "_purecall":
        return None, "pure"
    match = SLOT.search(entry)
    if not match:
        return None, entry
    qualified = match.group("qualified")
    if qualified.endswith("`scalar deleting dtor'") or qualified.endswith("`vector deleting dtor'"):
        return qualified.rsplit("::", 1)[0], "~"
    owner, _, name = qualified.rpartition("::")
    return owner, name + match.group("params")


def expected_slots(operations, implementers, owner):
    """[(class, operation)] for each slot: `implementers` maps an operation to
    its class (None: pure virtual); the rest belong to `owner`."""
    return [(implementers.get(op, owner), op) for op in operations]


def operation_matches(expected, actual):
    want_class, want_op = expected
    have_class, have_op = actual
    if want_class is None:
        return have_op == "pure"
    if have_class != want_class:
        return False
    if want_op == "~":
        return have_op == "~"
    # An operation without parameters in the table matches any overload.
    return have_op == want_op if "(" in want_op else have_op.split("(")[0] == want_op


H = "AnalogSystem::"
PLUGIN = "VaviVaduzPluginDevices::"
EXAMPLE = PLUGIN + "ExampleDevice::"

MANAGER_OPS = ["~", "InterfaceVersion", "AddFactory", "FactoryCount", "Factory",
               "PostDeviceMessage", "LogMessage", "HostTimeMs", "ReadIntSetting",
               "WriteStringSetting", "RemoveSetting", "ReadStringSetting"]
FACTORY_OPS = ["~", "DeviceClassName", "DeviceName", "CreateDevice"]
DEVICE_OPS = [
    "~", "Configure", "Deconfigure", "Zero", "PrepareForSync", "PreCapture", "StartCapture",
    "StopCapture", "PostCapture", "IsCapturing", "ChannelDescriptorCount",
    "ChannelDescriptor(char const *)", "ChannelDescriptor(int)", "ActiveChannelCount", "ChannelID",
    "ActiveChannelDescriptor", "BeginFrameUpdate", "EndFrameUpdate", "UpdateDriftCorrection",
    "GetFrameByDeviceFrameID", "GetFrameByBufferIndex", "GetMostRecentFrameIndex",
    "GetMostRecentFrameID", "MocapFrameIDToDeviceFrameIDs", "OnPropertyChanged",
    "OnChannelPropertyChanged", "ValidatePropertyChange", "ProfileTypeName", "ProfileLabel",
    "ProfileDescription", "SaveToProfile", "LoadFromProfile", "SetDeviceManager", "DeviceManager",
    "LastError", "MessageFromHost", "RegisterFactory", "AllocateFrame", "RunCollectionLoop"]
FRAME_OPS = ["~", "Clone", "ChannelCount", "SetID", "ID", "SetDeviceID", "DeviceID",
             "SetTimestamp", "Timestamp", "SetFlag", "Flag"]

DEVICE_BASE = H + "cPluginDeviceBase"
DEVICE_T = H + "cPluginDevice<float>"
FLOAT_FRAME_OPS = {"BeginFrameUpdate": DEVICE_T, "GetFrameByDeviceFrameID": DEVICE_T,
                   "AllocateFrame": DEVICE_T}
EXAMPLE_DEVICE = EXAMPLE + "ExampleGloveDevice"
EXAMPLE_OVERRIDES = {op: EXAMPLE_DEVICE for op in
                     ["~", "Configure", "Deconfigure", "StartCapture", "StopCapture",
                      "OnPropertyChanged", "RunCollectionLoop"]}


def pure_except(operations, kept):
    return {op: None for op in operations if op not in kept}


# (vftable symbol, class, expected [(class, operation)] per slot). A class
# with a second base (cPropertySet) has one vftable per base; the host's
# slots are those of the IDevice one.
def vftable_table():
    return [
        ("??_7IDeviceManager@AnalogSystem@@6B@", "IDeviceManager",
         expected_slots(MANAGER_OPS, pure_except(MANAGER_OPS, ["~"]), H + "IDeviceManager")),
        ("??_7SimpleDeviceManager@AnalogSystem@@6B@", "SimpleDeviceManager (the stand-in host's manager)",
         expected_slots(MANAGER_OPS, {}, H + "SimpleDeviceManager")),
        ("??_7IDeviceFactory@AnalogSystem@@6B@", "IDeviceFactory",
         expected_slots(FACTORY_OPS, pure_except(FACTORY_OPS, ["~"]), H + "IDeviceFactory")),
        ("??_7PluginDeviceFactory@AnalogSystem@@6B@", "PluginDeviceFactory",
         expected_slots(FACTORY_OPS, {"DeviceClassName": None, "CreateDevice": None},
                        H + "PluginDeviceFactory")),
        ("??_7GloveDeviceFactoryBase@VaviVaduzPluginDevices@@6B@", "GloveDeviceFactoryBase",
         expected_slots(FACTORY_OPS, {"DeviceClassName": None, "CreateDevice": None,
                                      "DeviceName": H + "PluginDeviceFactory"},
                        PLUGIN + "GloveDeviceFactoryBase")),
        ("??_7ExampleGloveDeviceFactory@ExampleDevice@VaviVaduzPluginDevices@@6B@",
         "ExampleGloveDeviceFactory",
         expected_slots(FACTORY_OPS, {"DeviceName": H + "PluginDeviceFactory"},
                        EXAMPLE + "ExampleGloveDeviceFactory")),
        ("??_7cPluginDeviceBase@AnalogSystem@@6BIDevice@1@@", "cPluginDeviceBase",
         expected_slots(DEVICE_OPS[:-1], {"AllocateFrame": None}, DEVICE_BASE)),
        ("??_7?$cPluginDevice@M@AnalogSystem@@6BIDevice@1@@", "cPluginDevice<float>",
         expected_slots(DEVICE_OPS[:-1], dict(FLOAT_FRAME_OPS, **{"~": DEVICE_T}), DEVICE_BASE)),
        ("??_7GloveDeviceBase@VaviVaduzPluginDevices@@6BIDevice@AnalogSystem@@@", "GloveDeviceBase",
         expected_slots(DEVICE_OPS, dict(FLOAT_FRAME_OPS, **{"~": PLUGIN + "GloveDeviceBase",
                                                             "RunCollectionLoop": None}),
                        DEVICE_BASE)),
        ("??_7ExampleGloveDevice@ExampleDevice@VaviVaduzPluginDevices@@6BIDevice@AnalogSystem@@@",
         "ExampleGloveDevice",
         expected_slots(DEVICE_OPS, dict(FLOAT_FRAME_OPS, **EXAMPLE_OVERRIDES), DEVICE_BASE)),
        ("??_7AnalogFrameBase@AnalogSystem@@6B@", "AnalogFrameBase",
         expected_slots(FRAME_OPS, {"Clone": None}, H + "AnalogFrameBase")),
        ("??_7?$AnalogFrame@M@AnalogSystem@@6B@", "AnalogFrame<float>",
         expected_slots(FRAME_OPS, {"~": H + "AnalogFrame<float>", "Clone": H + "AnalogFrame<float>"},
                        H + "AnalogFrameBase")),
    ]


def check_vftable(objects, symbol, name, expected):
    """Failure messages for one class: where its slots differ from the table."""
    for obj in objects:
        slots = read_vftable(obj, symbol)
        if slots is not None:
            break
    else:
        return ["%s: no object holds its vftable %s" % (name, symbol)]
    where = relative_path(obj)
    failures = []
    if len(slots) != len(expected):
        failures.append("%s: %s has %d slots, the host's order has %d"
                        % (where, name, len(slots), len(expected)))
    for index, want in enumerate(expected):
        if index >= len(slots):
            break
        have = describe(slots[index])
        if not operation_matches(want, have):
            wanted = "pure virtual " + want[1] if want[0] is None else "%s::%s" % want
            failures.append("%s: %s slot %d holds %s; the host's order puts %s there"
                            % (where, name, index, slots[index], wanted))
    return failures


# ---- workflow ----------------------------------------------------------------

WORKFLOW = os.path.join(ROOT, ".github", "workflows", "windows.yml")
# Programs that the runner provides rather than this repository.
RUNNER_TOOLS = {"cmake", "ctest", "cpack", "git", "vcpkg", "echo", "cd"}


def check_workflow():
    failures = []
    if not os.path.exists(WORKFLOW):
        return [relative_path(WORKFLOW) + ": missing"]
    lint = subprocess.run(["yamllint", "-f", "parsable", "-d",
                           "{extends: default, rules: {truthy: {check-keys: false}}}",
                           WORKFLOW], capture_output=True, text=True)
    if lint.returncode != 0:
        failures += [relative_message(row) for row in lint.stdout.splitlines() if row.strip()] or \
            [relative_path(WORKFLOW) + ": yamllint failed: " + lint.stderr.strip()]
        return failures
    import yaml  # yamllint's own dependency
    document = yaml.safe_load(open(WORKFLOW))
    presets = json.load(open(os.path.join(ROOT, "CMakePresets.json")))
    names = {kind: {p["name"] for p in presets.get(kind + "Presets", [])}
             for kind in ("configure", "build", "test", "package")}
    for job_name, job in (document.get("jobs") or {}).items():
        for step in job.get("steps", []):
            for command in split_commands(step.get("run", "")):
                failures += check_command(job_name, command, names)
    return failures


def split_commands(script):
    commands = []
    for row in script.replace("\\\n", " ").replace("`\n", " ").splitlines():
        for part in re.split(r"&&|\|\||;", row):
            if part.strip() and not part.strip().startswith("#"):
                commands.append(part.strip())
    return commands


def check_command(job, command, presets):
    where = "%s: job %s: `%s`" % (relative_path(WORKFLOW), job, command)
    words = shlex.split(command, posix=True)
    program = words[0]
    failures = []
    if program not in RUNNER_TOOLS and not os.path.exists(os.path.join(ROOT, program)):
        failures.append(where + ": %s is neither in this repository nor a runner's tool" % program)
    if program in ("apt", "apt-get", "sudo") or any(word.endswith(".sh") for word in words):
        failures.append(where + ": the Windows runner takes its libraries from vcpkg.json, "
                        "with no apt and no shell script of ours")
    kind = {"ctest": "test", "cpack": "package"}.get(program, "configure")
    if program == "cmake" and "--build" in words:
        kind = "build"
    for index, word in enumerate(words):
        if word == "--preset" and index + 1 < len(words):
            if words[index + 1] not in presets[kind]:
                failures.append(where + ": no %s preset %s in CMakePresets.json" % (kind, words[index + 1]))
        elif word.startswith("--preset="):
            if word.split("=", 1)[1] not in presets[kind]:
                failures.append(where + ": no %s preset %s in CMakePresets.json" % (kind, word))
        elif index > 0 and re.match(r"^(\./)?(scripts|cmake|msvc-abi|\.ci|tests|tools)/", word):
            if not os.path.exists(os.path.join(ROOT, word)):
                failures.append(where + ": %s is not in this repository" % word)
    return failures


# ---- a build against the host's SDK --------------------------------------------

TOOLCHAIN = os.path.join(ROOT, "cmake", "mingw-w64-x86_64.cmake")
WINE = "/usr/lib/wine/wine64"
# Our stand-in's headers that a plug-in includes, and what they include.
SDK_HEADERS = ["host/analogsystem_api.h", "host/analog_frame.h", "host/channel_descriptor.h",
               "host/device.h", "host/device_factory.h", "host/device_manager.h",
               "host/property_set.h", "platform/export.h"]
SDK_UMBRELLA = """// The SDK's header (a stand-in made by msvc-abi/check.py).
#pragma once
#include "device.h"
#include "device_factory.h"
#include "device_manager.h"
"""


def run(command, log, cwd=None):
    with open(log, "a") as out:
        out.write("$ " + " ".join(command) + "\n")
        out.flush()
        return subprocess.run(command, stdout=out, stderr=subprocess.STDOUT, cwd=cwd).returncode == 0


def configure_windows(source_build, build, log, extra, tools=False):
    """Configures a mingw-w64 build; the lz4 and simdjson sources already
    fetched by `source_build` are reused rather than fetched again."""
    for folder, marker in (("lz4-src", os.path.join("lib", "lz4frame.c")),
                           ("simdjson-src", os.path.join("singleheader", "simdjson.cpp"))):
        fetched = os.path.join(source_build, "third_party", folder) if source_build else None
        if fetched and os.path.exists(os.path.join(fetched, marker)):
            os.makedirs(os.path.join(build, "third_party"), exist_ok=True)
            link = os.path.join(build, "third_party", folder)
            if not os.path.exists(link):
                os.symlink(fetched, link)
    return run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_TOOLCHAIN_FILE=" + TOOLCHAIN,
                "-DCMAKE_BUILD_TYPE=Release", "-DHANDCAST_BUILD_TESTS=OFF",
                "-DHANDCAST_BUILD_TOOLS=" + ("ON" if tools else "OFF")] + extra, log)


def make_standin_sdk(build, jobs, log):
    """An SDK folder as the host's would be laid out: include/ with the headers
    a plug-in compiles against (copies of our stand-in's, flat), lib/ with an
    import library of the stand-in host's exports made with dlltool from
    analogsystem.dll's export table. Returns (include, library) or None."""
    host = os.path.join(build, "stand-in-host")
    windows = os.path.join(ROOT, "build", "windows")
    if not configure_windows(windows, host, log, [], tools=True):
        return None
    if not run(["cmake", "--build", host, "--target", "analogsystem", "handcast-host", "-j", str(jobs)], log):
        return None
    dll = os.path.join(host, "bin", "analogsystem.dll")
    table = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", dll], capture_output=True, text=True,
                           check=True).stdout
    pointers = table.split("[Ordinal/Name Pointer] Table", 1)[-1]
    names = re.findall(r"^\t\[\s*\d+\] (\S+)$", pointers, re.M)
    if not names:
        return None
    sdk = os.path.join(build, "host-sdk")
    shutil.rmtree(sdk, ignore_errors=True)
    include, lib = os.path.join(sdk, "include"), os.path.join(sdk, "lib")
    os.makedirs(include)
    os.makedirs(lib)
    for header in SDK_HEADERS:
        text = open(os.path.join(ROOT, header)).read()
        text = re.sub(r'#include "(?:host|platform)/([^"]+)"', r'#include "\1"', text)
        open(os.path.join(include, os.path.basename(header)), "w").write(text)
    open(os.path.join(include, "AnalogSystem.h"), "w").write(SDK_UMBRELLA)
    definition = os.path.join(sdk, "analogsystem.def")
    open(definition, "w").write("LIBRARY analogsystem.dll\nEXPORTS\n" + "".join("  %s\n" % n for n in names))
    library = os.path.join(lib, "analogsystem.lib")
    if not run(["x86_64-w64-mingw32-dlltool", "-d", definition, "-D", "analogsystem.dll", "-l", library], log):
        return None
    return include, library


def check_host_sdk(build, jobs):
    """Configures and links the plug-in against a stand-in SDK folder; the
    build must not build (or link) our `analogsystem`, nor read a header of
    host/."""
    build = os.path.join(build, "sdk")
    os.makedirs(build, exist_ok=True)
    log = os.path.join(build, "sdk.log")
    open(log, "w").close()
    where = "build against the host's SDK (log: %s)" % relative_path(log)
    made = make_standin_sdk(build, jobs, log)
    if made is None:
        return [where + ": could not make the stand-in SDK folder"]
    include, library = made
    plugin = os.path.join(build, "plugin")
    if not configure_windows(os.path.join(build, "stand-in-host"), plugin, log,
                             ["-DHANDCAST_HOST_SDK_INCLUDE=" + include,
                              "-DHANDCAST_HOST_SDK_LIBRARY=" + library]):
        return [where + ": configuring with HANDCAST_HOST_SDK_INCLUDE and HANDCAST_HOST_SDK_LIBRARY failed"]
    if not run(["cmake", "--build", plugin, "--target", "Handcast", "lz4", "-j", str(jobs)], log):
        return [where + ": building Handcast against the SDK failed"]
    failures = []
    targets = subprocess.run(["ninja", "-C", plugin, "-t", "targets", "all"], capture_output=True,
                             text=True).stdout
    if "analogsystem" in targets.replace(os.path.basename(library), ""):
        failures.append(where + ": the build still has an analogsystem target")
    deps = subprocess.run(["ninja", "-C", plugin, "-t", "deps"], capture_output=True, text=True).stdout
    stand_in = sorted({row.strip() for row in deps.splitlines()
                       if os.path.realpath(row.strip()).startswith(os.path.join(ROOT, "host") + os.sep)})
    if stand_in:
        failures.append(where + ": sources read our stand-in's headers: " + ", ".join(stand_in[:5]))
    commands = subprocess.run(["ninja", "-C", plugin, "-t", "commands", "Handcast"], capture_output=True,
                              text=True).stdout
    link = [row for row in commands.splitlines() if "Handcast.dll" in row and " -o " in row]
    if not link or library not in link[-1]:
        failures.append(where + ": Handcast.dll was not linked with the SDK's library")
    imports = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", os.path.join(plugin, "bin", "Handcast.dll")],
                             capture_output=True, text=True).stdout
    if "DLL Name: analogsystem.dll" not in imports:
        failures.append(where + ": Handcast.dll does not import the host's exports")
    # The stand-in host's simulator loads it: the import library resolves.
    hosted = subprocess.run([WINE, os.path.join(build, "stand-in-host", "bin", "handcast-host.exe"),
                             "--duration", "1", "--quiet", os.path.join(plugin, "bin", "Handcast.dll")],
                            capture_output=True, text=True, timeout=120,
                            env=dict(os.environ, WINEDEBUG="-all"))
    # No stream plays here, so the run ends with "no stream data arrived" (5).
    if hosted.returncode not in (0, 5) or "summary: Handcast.dll 1.0.0" not in hosted.stdout:
        failures.append(where + ": handcast-host.exe could not run the plug-in built against the SDK "
                        "(exit status %d):" % hosted.returncode)
        failures += ["  " + row for row in (hosted.stdout + hosted.stderr).splitlines()[-20:]]
    # The same CPack set-up makes the plug-in package of this kind of build.
    packaged = subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "package-windows.py"),
                               "--build", plugin, "--output", os.path.join(build, "packages")],
                              capture_output=True, text=True)
    if packaged.returncode != 0 or "Handcast-%s-win64.zip" % project_version() not in packaged.stdout:
        failures.append(where + ": the plug-in package is not right:")
        failures += ["  " + row for row in packaged.stdout.splitlines()]
    return failures


def project_version():
    text = open(os.path.join(ROOT, "CMakeLists.txt")).read()
    return re.search(r"project\(Handcast VERSION (\S+)", text).group(1)


# ---- the suite ---------------------------------------------------------------

FIXTURES = [
    # (fixture, what its failure message must name)
    ("posix_include.cpp", "unistd.h"),
    ("variable_length_array.cpp", "variable length array"),
    ("designated_initializer.cpp", "designated initializer"),
    ("gnu_attribute.cpp", "__attribute__"),
]


class Suite:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def record(self, name, failures):
        if failures:
            self.failed += 1
            print("FAIL %s" % name)
            for failure in failures:
                print("  " + failure)
        else:
            self.passed += 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "msvc-abi"))
    parser.add_argument("--jobs", type=int, default=int(os.environ.get("HANDCAST_JOBS", os.cpu_count() or 4)))
    parser.add_argument("--only", default="compile,fixtures,slots,sdk,workflow",
                        help="comma-separated steps: compile, fixtures, slots, sdk, workflow")
    args = parser.parse_args()
    # Later steps run tools in folders of their own: paths given relative to
    # the caller's folder.
    args.build = os.path.abspath(args.build)
    steps = set(args.only.split(","))
    os.makedirs(args.build, exist_ok=True)
    suite = Suite()
    compiler = Compiler(args.build)

    if "compile" in steps or "slots" in steps:
        sources = product_sources()
        with concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
            results = pool.map(lambda source: compiler.check(
                source, DEFINES_BY_DIR.get(os.path.relpath(source, ROOT).split(os.sep)[0], [])), sources)
            for source, failures in zip(sources, results):
                suite.record("compile " + relative_path(source), failures)

    if "fixtures" in steps:
        for fixture, named in FIXTURES:
            path = os.path.join(HERE, "fixtures", fixture)
            failures = compiler.check(path)
            located = [f for f in failures if re.match(re.escape(relative_path(path)) + r":\d+:", f)]
            problems = []
            if not failures:
                problems.append("%s: passed, but the suite must reject it" % relative_path(path))
            elif not any(named in f for f in located):
                problems.append("%s: rejected, but no message names %s at a line of the fixture:"
                                % (relative_path(path), named))
                problems += ["  " + f for f in failures]
            suite.record("fixture " + fixture, problems)

    if "slots" in steps:
        objects = [compiler.object_path(source) for source in product_sources()]
        objects = [obj for obj in objects if os.path.exists(obj)]
        for symbol, name, expected in vftable_table():
            suite.record("slots " + name, check_vftable(objects, symbol, name, expected))
        if "fixtures" in steps:
            # The check itself must catch a swapped pair of slots.
            path = os.path.join(HERE, "fixtures", "swapped_slots.cpp")
            failures = compiler.check(path)
            manager = [entry for entry in vftable_table() if entry[1].startswith("SimpleDeviceManager")][0]
            if not failures:
                failures = check_vftable([compiler.object_path(path)], *manager)
            caught = any("slot 5 " in f for f in failures) and any("slot 6 " in f for f in failures)
            suite.record("fixture swapped_slots.cpp", [] if caught else
                         ["msvc-abi/fixtures/swapped_slots.cpp: the slot check did not report slots 5 and 6"]
                         + ["  " + f for f in failures])

    if "sdk" in steps:
        suite.record("sdk: the plug-in against a stand-in SDK, without analogsystem",
                     check_host_sdk(args.build, args.jobs))

    if "workflow" in steps:
        suite.record("workflow " + relative_path(WORKFLOW), check_workflow())

    print("msvc-abi: %d passed, %d failed" % (suite.passed, suite.failed))
    return 0 if suite.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
