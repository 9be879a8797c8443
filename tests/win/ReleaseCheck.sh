#!/bin/bash
# What a Windows user downloads, checked as released: the program's header asks for the Windows
# its imports need (and README.txt names that Windows), it may use 4 GiB and is terminal-server
# aware, it needs no DLL beyond Windows' own; every program in the archive is stripped of every
# symbol; README.txt and the licence, LICENSE.txt, have Windows' line endings; the program's
# version information names the licence's holder; the SHA-256 file beside the archive is right.
# The command, wendrel-watch.exe, is a console program with an identity of its own: its own
# manifest (no controls or resolution of the window's, the UTF-8 code page, long paths), its own
# version information naming the same holder, and the program's icon.
#
#   ReleaseCheck.sh PROGRAM.exe ARCHIVE.zip OBJDUMP COMMAND.exe ICON.ico
#   exit 0 passed, 77 skipped, else failed
set -uo pipefail
program=$1
archive=$2
objdump=$3
command=$4
icon=$5
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
for f in "$program" "$archive" "$archive.sha256" "$command" "$icon"; do
  [ -f "$f" ] || { echo "FAIL: no $f" >&2; exit 1; }
done
exec python3 - "$program" "$archive" "$objdump" "$command" "$icon" <<'PY'
import hashlib, os, re, struct, subprocess, sys, tempfile, zipfile

program, archive, objdump, command, icon = sys.argv[1:6]
failures = []

def fail(what):
    failures.append(what)

# The Windows whose version the header asks for, as README.txt must name it.
WINDOWS = {(6, 0): "Windows Vista", (6, 1): "Windows 7", (6, 2): "Windows 8", (10, 0): "Windows 10"}
# What Windows itself has: a program that needs more does not start on a bare system.
SYSTEM_DLLS = {"advapi32.dll", "comctl32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll",
               "ole32.dll", "shell32.dll", "user32.dll"}

def header(path):
    text = subprocess.run([objdump, "-p", path], check=True, capture_output=True, text=True).stdout
    def field(name):
        m = re.search(rf"^{name}\s+(?:0x)?([0-9a-fA-F]+)", text, re.M)
        return int(m.group(1), 16) if m else None
    return {
        "os": (field("MajorOSystemVersion"), field("MinorOSystemVersion")),
        "subsystem version": (field("MajorSubsystemVersion"), field("MinorSubsystemVersion")),
        "subsystem": field("Subsystem"),
        "characteristics": field("Characteristics"),
        "dll characteristics": field("DllCharacteristics"),
        "imports": {m.lower() for m in re.findall(r"DLL Name: (\S+)", text)},
        "symbols": bool(re.search(r"^\[\s*\d+\]\(sec", subprocess.run(
            [objdump, "-t", path], check=True, capture_output=True, text=True).stdout, re.M)),
    }

def check_program(path, name):
    h = header(path)
    if h["os"] != (6, 0):
        fail(f"{name}: operating-system version {h['os']}, not (6, 0)")
    if h["subsystem version"] != (6, 0):
        fail(f"{name}: subsystem version {h['subsystem version']}, not (6, 0)")
    if h["subsystem"] not in (2, 3):
        fail(f"{name}: subsystem {h['subsystem']}, neither a window nor a console program")
    if not (h["characteristics"] or 0) & 0x0020:
        fail(f"{name}: not large-address aware")
    for bit, what in ((0x8000, "terminal-server aware"), (0x0100, "NX compatible"),
                      (0x0040, "relocatable (dynamic base)")):
        if not (h["dll characteristics"] or 0) & bit:
            fail(f"{name}: not {what}")
    if h["imports"] - SYSTEM_DLLS:
        fail(f"{name}: needs {sorted(h['imports'] - SYSTEM_DLLS)}, which Windows does not have")
    return h

built = check_program(program, os.path.basename(program))
if built["subsystem"] != 2:
    fail(f"{program}: not a window program")
if check_program(command, os.path.basename(command))["subsystem"] != 3:
    fail(f"{command}: not a console program")

licence = None
with zipfile.ZipFile(archive) as z, tempfile.TemporaryDirectory() as tmp:
    names = z.namelist()
    top = os.path.basename(archive)[:-len(".zip")]
    if any(not n.startswith(top + "/") for n in names):
        fail(f"the archive's entries are not all in its folder {top}/: {names}")
    files = [n[len(top) + 1:] for n in names if not n.endswith("/")]
    for needed in ("README.txt", "LICENSE.txt", os.path.basename(program),
                   os.path.basename(command)):
        if needed not in files:
            fail(f"the archive has no {needed}: {files}")
    for name in files:
        data = z.read(f"{top}/{name}")
        if name.lower().endswith(".exe"):
            path = os.path.join(tmp, name)
            with open(path, "wb") as f:
                f.write(data)
            if check_program(path, f"{name} in the archive")["symbols"]:
                fail(f"{name} in the archive still has symbols")
        elif name == "README.txt":
            if b"\n" in data.replace(b"\r\n", b""):
                fail("README.txt has lines that end in a bare line feed")
            if not data.endswith(b"\r\n"):
                fail("README.txt does not end with CR LF")
            if re.search(rb"@[A-Z_]+@", data):
                fail("README.txt has a placeholder left in it")
            for said in (b"[Console]::OutputEncoding", b"Get-Content -Encoding utf8", b"chcp 65001",
                         b"LongPathsEnabled", b"Ctrl+Break", b"only on a real Windows"):
                if said not in data:
                    fail(f"README.txt does not say {said.decode()}")
            wanted = WINDOWS.get(built["os"], "")
            if wanted.encode() + b" or later" not in data:
                fail(f"README.txt does not say it needs {wanted or built['os']} or later")
        elif name == "LICENSE.txt":
            if b"\n" in data.replace(b"\r\n", b""):
                fail("LICENSE.txt has lines that end in a bare line feed")
            if b"Permission is hereby granted" not in data:
                fail("LICENSE.txt does not hold the licence's terms")
            licence = data.decode("utf-8", "replace")
        else:
            fail(f"the archive holds {name}, which belongs to no release")

# Each program's version information names the licence's copyright holder as its company and in
# its copyright line, and the program by its file's name. A version resource's strings are UTF-16,
# each value after its key.
holder = re.search(r"^Copyright \(c\) ([0-9, -]+) (.+?)\r?$", licence, re.M) if licence else None

def value_of(resources, key):
    at = resources.find(key.encode("utf-16-le") + b"\0\0")
    if at < 0:
        return None
    rest = resources[at + 2 * len(key) + 2:at + 2 * len(key) + 400]
    start = len(rest) - len(rest.lstrip(b"\0"))
    start -= start % 2
    return rest[start:].decode("utf-16-le", "replace").split("\0")[0]

def manifest_of(resources):
    m = re.search(rb"<assembly .*?</assembly>", resources, re.S)
    return m.group(0).decode("utf-8", "replace") if m else ""

# The icon's images as the .ico file holds them, each stored whole among the program's resources.
ico = open(icon, "rb").read()
images = []
for i in range(struct.unpack_from("<H", ico, 4)[0]):
    size, offset = struct.unpack_from("<II", ico, 6 + 16 * i + 8)
    images.append(ico[offset:offset + size])

# Per program: its identity in the manifest, what the manifest must say and must not.
IDENTITIES = {
    program: ("Norlith.Wendrel.Demo", ["Microsoft.Windows.Common-Controls", "<dpiAware"], []),
    command: ("Norlith.Wendrel.Watch", [], ["Common-Controls", "dpiAware", "dpiAwareness"]),
}
if not holder:
    fail("LICENSE.txt names no copyright holder")
for path, (identity, needs, lacks) in IDENTITIES.items():
    name = os.path.basename(path)
    resources = open(path, "rb").read()
    if holder:
        expected = {"CompanyName": holder.group(2),
                    "LegalCopyright": f"Copyright (c) {holder.group(1)} {holder.group(2)}",
                    "OriginalFilename": name}
        for key, wanted in expected.items():
            if value_of(resources, key) != wanted:
                fail(f"{name}: its {key} is {value_of(resources, key)!r}, not {wanted!r}")
    manifest = manifest_of(resources)
    m = re.search(r'<assemblyIdentity [^>]*name="([^"]+)"', manifest)
    if not m or m.group(1) != identity:
        fail(f"{name}: its manifest's identity is {m.group(1) if m else None!r}, not {identity!r}")
    for said in needs + [">UTF-8</activeCodePage>", ">true</longPathAware>"]:
        if said not in manifest:
            fail(f"{name}: its manifest does not have {said}")
    for said in lacks:
        if said in manifest:
            fail(f"{name}: its manifest has {said}, which is the window's")
    if not images or any(image not in resources for image in images):
        fail(f"{name}: does not hold the program's icon {os.path.basename(icon)}")

digest = hashlib.sha256(open(archive, "rb").read()).hexdigest()
expected = f"{digest}  {os.path.basename(archive)}\n"
got = open(archive + ".sha256").read()
if got != expected:
    fail(f"{archive}.sha256 says {got!r}, not {expected!r}")

for f in failures:
    print("FAIL:", f, file=sys.stderr)
sys.exit(1 if failures else 0)
PY
