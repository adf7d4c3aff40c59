# shellcheck shell=bash
# Sourced by the scripts that build the Windows programs and hand them the sample project
# (scripts/demo windows, scripts/package-windows):
#   windows_build DIR          configures DIR for the 32-bit Windows programs (MinGW-w64,
#                              Release) unless it is, and brings the driver, orlimbex-tool,
#                              kernelsim and Zentrivo.dll up to date in DIR/bin
#   windows_project DIR PORT   writes examples/project's Orlimbex.cfg, .edd and .ini into DIR
#                              as a Windows driver takes them: the serial device Line3 on COM
#                              port PORT (e.g. COM1), the comments without Linux device paths,
#                              every file with CR LF line ends
#   windows_text FILE          writes standard input to FILE with CR LF line ends
# Run from the top of the repository.

windows_build() {
  local dir=$1
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    echo "configuring $dir for Windows (Release)"
    cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake \
      -DCMAKE_BUILD_TYPE=Release >/dev/null || return
  else
    if ! grep -q '^CMAKE_TOOLCHAIN_FILE:.*toolchain-mingw-i686\.cmake$' "$dir/CMakeCache.txt"; then
      echo "$dir is not configured with cmake/toolchain-mingw-i686.cmake" >&2
      return 1
    fi
    local build_type
    build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$dir/CMakeCache.txt")
    if [ "$build_type" != Release ]; then
      echo "configuring $dir again for Release (was ${build_type:-none})"
      cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null || return
    fi
  fi
  # Only these programs; the folder's tests are scripts/test's business.
  nice cmake --build "$dir" --target Orlimbex orlimbex-tool kernelsim Zentrivo
}

# CR LF is what every Windows editor shows as lines; the driver and kernelsim read either.
windows_text() {
  sed 's/\r*$/\r/' >"$1"
}

windows_project() {
  local dir=$1 port=$2
  # The device list's bytes stay as they are (code page 1251, CR LF); only these passages
  # change, each of which must occur exactly once, so that a reworded sample fails here loudly
  # instead of shipping a Linux path to Windows.
  python3 - examples/project/Orlimbex.cfg "$dir/Orlimbex.cfg" "$port" <<'EOF' || return
import sys

source, target, port = sys.argv[1], sys.argv[2], sys.argv[3].encode("ascii")
indent = b"\r\n" + b" " * 26
changes = [
    (b"COM1 is /dev/ttyS0, or a device path such as /dev/ttyUSB0)",
     b"COM1 to COM255, or a device name beginning with \\\\.\\)"),
    (b"(needs CAP_NET_RAW," + indent + b"see README);",
     b"(no administrator" + indent + b"rights needed);"),
    (b"scripts/demo links devsim's\r\n        pseudo-terminal at /tmp/orlimbex-demo-line;"
     b" on a plant write COM1 or /dev/ttyUSB0. -->",
     b"On a plant write\r\n        its COM port here, COM1 to COM255. -->"),
    (b'RS232Port="/tmp/orlimbex-demo-line"', b'RS232Port="' + port + b'"'),
]
with open(source, "rb") as file:
    text = file.read()
for old, new in changes:
    if text.count(old) != 1:
        sys.exit(f"{source}: expected once: {old.decode('cp1251')!r}; "
                 "scripts/lib/windows.sh needs updating")
    text = text.replace(old, new)
with open(target, "wb") as file:
    file.write(text)
EOF
  cp examples/project/Orlimbex.edd "$dir/"
  windows_text "$dir/Orlimbex.ini" <examples/project/Orlimbex.ini
}
