#!/usr/bin/env bash
# The Windows package as a whole: runs scripts/package-windows into a folder of its own (which
# builds build-win32 first when needed) and checks the archive: its name with the version of
# CMakeLists.txt, its entries and their order, the time stamps, CR LF in every text, the Windows
# device list, that the programs are the build's and carry that version in their version
# resource, that SHA256SUMS holds every other entry's right hash (sha256sum --check agrees),
# that packing again gives the same bytes and replaces an older archive instead of adding to it.
# Made once with zip (when installed) and once with Python's zipfile. Also checks that a sample
# device list the package cannot adapt stops it. Ends with "package_test: passed", or exit 1.
#   ORLIMBEX_WIN32_BUILD_DIR   as for scripts/package-windows (default: build-win32)
#   ORLIMBEX_BUILD_DIR         a Linux build whose orlimbex-tool also loads the packaged project
#                              (default: build; that check is left out when it is not built)
set -euo pipefail
cd "$(dirname "$0")/../.."
win32_bin=${ORLIMBEX_WIN32_BUILD_DIR:-build-win32}/bin
linux_tool=${ORLIMBEX_BUILD_DIR:-build}/bin/orlimbex-tool

scratch=$(mktemp -d "${TMPDIR:-/tmp}/orlimbex-package-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# 2023-11-14 22:13:20 UTC: an even second, as a zip time stamp needs.
export SOURCE_DATE_EPOCH=1700000000
export ORLIMBEX_DIST_DIR=$scratch/dist
# The one place the version is set.
version=$(sed -n 's/^project(Orlimbex VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)
archive=$ORLIMBEX_DIST_DIR/Orlimbex-win32-$version.zip

fail() {
  printf 'package_test: FAILED: %s\n' "$*" >&2
  exit 1
}
[ -n "$version" ] || fail "CMakeLists.txt has no project(Orlimbex VERSION ...)"

# Every check on one archive; prints each failure and exits 1 after all of them.
check_archive() {
  python3 - "$1" "$win32_bin" "$SOURCE_DATE_EPOCH" "$version" <<'EOF'
import hashlib, re, struct, sys, time, zipfile

archive_path, win32_bin, epoch, version = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
project = "examples/project"
failures = []

def check(condition, what):
    if not condition:
        failures.append(what)

def source(path):
    with open(path, "rb") as file:
        return file.read()

expected_names = [
    "Orlimbex.exe", "orlimbex-tool.exe", "Orlimbex.cfg", "Orlimbex.edd", "Orlimbex.ini",
    "Orlimbex.ico", "README-Windows.txt", "tools/kernelsim.exe", "tools/Zentrivo.dll",
    "tools/tags.csv", "tools/README.txt", "SHA256SUMS",
]
archive = zipfile.ZipFile(archive_path)
names = archive.namelist()
check(names == expected_names, f"entries {names}, expected {expected_names}")
check(archive.testzip() is None, "an entry's CRC does not match")
stamp = time.gmtime(epoch)[:6]
for info in archive.infolist():
    check(info.date_time == stamp, f"{info.filename}: time {info.date_time}, expected {stamp}")
entry = {name: archive.read(name) for name in names if name in expected_names}

# Programs: the build's own files, 32-bit x86 PE images.
for name, built in [("Orlimbex.exe", "Orlimbex.exe"), ("orlimbex-tool.exe", "orlimbex-tool.exe"),
                    ("tools/kernelsim.exe", "kernelsim.exe"), ("tools/Zentrivo.dll", "Zentrivo.dll")]:
    data = entry.get(name, b"")
    check(data == source(f"{win32_bin}/{built}"), f"{name} is not {win32_bin}/{built}")
    pe = struct.unpack_from("<I", data, 0x3C)[0] if len(data) > 0x40 else 0
    check(data[:2] == b"MZ" and data[pe:pe + 6] == b"PE\0\0\x4c\x01", f"{name}: not a PE32 x86 image")
    # The version resource's fixed part: its signature, then file and product version as
    # major<<16|minor, patch<<16|build.
    fixed = data.find(struct.pack("<I", 0xFEEF04BD))
    numbers = struct.unpack_from("<6I", data, fixed)[2:] if fixed >= 0 else ()
    parts = [int(part) for part in version.split(".")] + [0, 0, 0]
    wanted = (parts[0] << 16 | parts[1], parts[2] << 16) * 2
    check(numbers == wanted, f"{name}: version resource {numbers}, expected {version}")

# SHA256SUMS: every other entry in order, as sha256sum writes it, with the entry's hash.
listed = []
for line in entry.get("SHA256SUMS", b"").decode("ascii", "replace").split("\r\n")[:-1]:
    match = re.fullmatch(r"([0-9a-f]{64})  (\S+)", line)
    check(match is not None, f"SHA256SUMS: not a sha256sum line: {line!r}")
    if match:
        listed.append(match.group(2))
        digest = hashlib.sha256(entry.get(match.group(2), b"")).hexdigest()
        check(match.group(1) == digest, f"SHA256SUMS: wrong hash for {match.group(2)}")
check(listed == expected_names[:-1], f"SHA256SUMS lists {listed}")

# Texts: CR LF only, never a bare CR or LF, and the last line ended too.
texts = ["Orlimbex.cfg", "Orlimbex.edd", "Orlimbex.ini", "README-Windows.txt", "tools/tags.csv",
         "tools/README.txt", "SHA256SUMS"]
for name in texts:
    data = entry.get(name, b"")
    check(data.endswith(b"\r\n"), f"{name}: does not end with CR LF")
    check(data.count(b"\n") == data.count(b"\r\n") == data.count(b"\r"),
          f"{name}: a line end other than CR LF")
for name in ["README-Windows.txt", "tools/README.txt"]:
    check(entry.get(name, b"").isascii(), f"{name}: not plain ASCII")

def unix(name):
    return entry.get(name, b"").replace(b"\r\n", b"\n")

check(entry.get("Orlimbex.edd") == source(f"{project}/Orlimbex.edd"), "Orlimbex.edd changed")
check(unix("Orlimbex.ini") == source(f"{project}/Orlimbex.ini"), "Orlimbex.ini changed")
check(unix("tools/tags.csv") == source(f"{project}/tags.csv"), "tools/tags.csv changed")
check(entry.get("Orlimbex.ico") == source("shell/resources/Orlimbex.ico"), "Orlimbex.ico changed")

# The device list: the sample's lines, Line3 on COM1, and no Linux path left anywhere.
cfg, sample = entry.get("Orlimbex.cfg", b""), source(f"{project}/Orlimbex.cfg")
ports = [part.split(b'"')[0] for part in cfg.split(b'RS232Port="')[1:]]
check(ports == [b"PLANT-TCP", b"PLANT-TCP", b"COM1"], f"Orlimbex.cfg: RS232Port values {ports}")
check(cfg.count(b"\r\n") == sample.count(b"\r\n"), "Orlimbex.cfg: not the sample's lines")
for linux_text in [b"/dev/", b"/tmp/", b"CAP_NET_RAW", b"scripts/demo"]:
    check(linux_text not in cfg, f"Orlimbex.cfg still says {linux_text.decode()}")

# What the READMEs must tell an integrator.
readme = entry.get("README-Windows.txt", b"").decode("ascii", "replace")
for needed in ["Orlimbex.cfg", "Orlimbex.edd", "Orlimbex.ini", "Zentrivo.dll", "check-cfg",
               "check-edd", "COM1", "\\\\.\\COM10", "ICMPOnConnect", "administrator", "32-bit",
               "Windows Vista", "SHA256SUMS"]:
    check(needed in readme, f"README-Windows.txt does not mention {needed}")
tools_readme = entry.get("tools/README.txt", b"").decode("ascii", "replace")
for needed in ["simulator", "kernel supplies the real Zentrivo.dll", "Never copy"]:
    check(needed in tools_readme, f"tools/README.txt does not mention {needed!r}")

for failure in failures:
    print(f"   {archive_path}: {failure}", file=sys.stderr)
sys.exit(1 if failures else 0)
EOF
}

# Packs into the test's folder, over a stale archive, checks the result, and packs again.
pack_and_check() {
  local how=$1
  shift
  rm -rf "$ORLIMBEX_DIST_DIR"
  mkdir -p "$ORLIMBEX_DIST_DIR"
  python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1], "w").writestr("stale.txt", "old")' \
    "$archive"
  env "$@" scripts/package-windows >"$scratch/package.log" 2>&1 ||
    fail "scripts/package-windows ($how) failed: $(tail -n 5 "$scratch/package.log")"
  [ "$(ls "$ORLIMBEX_DIST_DIR")" = "${archive##*/}" ] ||
    fail "$how: the package is not named ${archive##*/}: $(ls "$ORLIMBEX_DIST_DIR")"
  check_archive "$archive" || fail "the archive made with $how is wrong (above)"
  cp "$archive" "$scratch/first.zip"
  env "$@" scripts/package-windows >"$scratch/package.log" 2>&1 ||
    fail "scripts/package-windows ($how) failed the second time"
  cmp -s "$archive" "$scratch/first.zip" || fail "packing again with $how gave other bytes"
  cp "$archive" "$scratch/$how.zip"
  echo "package_test: the archive made with $how is right, and again the same"
}

if command -v zip >/dev/null; then
  pack_and_check zip ORLIMBEX_ZIP=zip
else
  echo "package_test: zip is not installed; only Python's zipfile is tried"
fi
pack_and_check python ORLIMBEX_ZIP=

mkdir "$scratch/unpacked"
python3 -m zipfile -e "$scratch/python.zip" "$scratch/unpacked"
(cd "$scratch/unpacked" && sha256sum --check --strict --quiet SHA256SUMS) ||
  fail "sha256sum --check refuses the package's SHA256SUMS"
echo "package_test: sha256sum --check accepts SHA256SUMS"

# The packaged project loads as the driver loads it.
if [ -x "$linux_tool" ]; then
  listing=$("$linux_tool" check-cfg "$scratch/unpacked") || fail "check-cfg refused the package"
  grep -q '^device 2 "Line3" .* port "COM1" .* loaded$' <<<"$listing" ||
    fail "check-cfg does not list Line3 on COM1: $listing"
  [ "$(grep -c ' loaded$' <<<"$listing")" = 3 ] || fail "check-cfg lists: $listing"
  echo "package_test: orlimbex-tool check-cfg loads the packaged project"
else
  echo "package_test: $linux_tool is not built; the packaged project was not loaded"
fi

# A sample whose serial line reads otherwise than the package expects stops the package,
# instead of shipping a Linux device path to Windows.
tree=$scratch/tree
mkdir -p "$tree/examples/project" "$tree/out"
cp examples/project/Orlimbex.* "$tree/examples/project/"
sed -i 's|RS232Port="/tmp/orlimbex-demo-line"|RS232Port="/dev/ttyUSB0"|' \
  "$tree/examples/project/Orlimbex.cfg"
source scripts/lib/windows.sh
if message=$(cd "$tree" && windows_project out COM1 2>&1); then
  fail "a sample with Line3 on /dev/ttyUSB0 was packaged"
fi
grep -q 'RS232Port="/tmp/orlimbex-demo-line"' <<<"$message" ||
  fail "the refusal does not name what it missed: $message"
[ ! -e "$tree/out/Orlimbex.cfg" ] || fail "a refused device list was written all the same"
echo "package_test: a sample the package cannot adapt stops it"

echo "package_test: passed"
