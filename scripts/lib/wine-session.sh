# Sourced by the scripts that run the Windows programs under wine (scripts/test, scripts/demo
# windows): a wine prefix of their own, created for the run and removed after it.
#   wine_session_start DIR [x11]  creates the prefix DIR (which must not exist) and starts its
#                            server; with x11 its windows go to the X display of $DISPLAY
#   wine_com_link N PATH     makes COMn of the prefix the serial line (or pty) at PATH
#   wine_session_stop        ends every program of the prefix and removes it
# During a session TMPDIR is a folder beside the prefix, removed with it.
# Windows programs started with `wine X.exe &` are the process $! itself: end them by that pid.

# Quiet and without the dialogs and helpers a desktop prefix would bring: no .NET or HTML
# engines to offer, no menu entries, no debug output.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEARCH=win32
wine_session_prefix=""
wine_session_keeper=""
wine_session_tmpdir=""  # TMPDIR as it was before the session ("unset": none)

wine_session_start() {
  if [ -e "$1" ]; then
    # Another session's server of that prefix would keep this one waiting for ever.
    echo "wine session: $1 exists already; a session makes its prefix itself" >&2
    return 1
  fi
  wine_session_prefix=$1
  export WINEPREFIX=$wine_session_prefix
  # wine names Linux files in the locale's character set: in the C locale (a bare root, a
  # service) a Windows name beyond ASCII, such as a Russian folder, cannot be made at all.
  if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then export LC_ALL=C.UTF-8; fi
  # Debian's wine keeps its server's socket in a folder of its own under TMPDIR, which stays
  # behind when the server is ended: beside the prefix for the whole session, so that it goes
  # with the prefix. Every wine program of the session looks for the server there.
  mkdir "$1.server"
  wine_session_tmpdir=${TMPDIR-unset}
  export TMPDIR=$1.server
  # A prefix of its own: programs of another prefix (an integrator's own wine) see none of the
  # named objects this one creates, and it goes away completely afterwards.
  wineboot -i >/dev/null 2>&1 </dev/null
  if [ "${2:-null}" = null ]; then
    # The null display driver: windows, messages and timers work without X, and the system
    # tray refuses every icon, which is the path a headless kernel machine takes.
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 </dev/null
  fi
  wineserver -w
  # One server kept alive for the whole run, warmed by a first program: otherwise every
  # program waits for wine's services to start, and those services inherit (and hold open)
  # the output pipe of whichever program started them first.
  wineserver -p >/dev/null 2>&1 </dev/null
  wine wineboot >/dev/null 2>&1 </dev/null
  # Likewise wine's desktop process, which the first program to make a window starts: it keeps
  # that program's error output open for as long as some program uses the desktop, and a test
  # runner waits for the end of that output. A program of the session's own starts it quietly
  # and keeps it in use until the session ends.
  wine notepad.exe >/dev/null 2>&1 </dev/null &
  wine_session_keeper=$!
  local _
  for _ in $(seq 100); do
    wine_session_has_desktop && break
    sleep 0.1
  done
}

# True once the prefix's desktop process runs.
wine_session_has_desktop() {
  local process
  for process in /proc/[0-9]*; do
    [[ "$(tr '\0' ' ' 2>/dev/null <"$process/cmdline")" == *'explorer.exe /desktop'* ]] || continue
    if tr '\0' '\n' 2>/dev/null <"$process/environ" | grep -qxF "WINEPREFIX=$wine_session_prefix"; then
      return 0
    fi
  done
  return 1
}

wine_com_link() {
  ln -sfn "$2" "$WINEPREFIX/dosdevices/com$1"
}

wine_session_stop() {
  [ -n "$wine_session_prefix" ] || return 0
  if [ -n "$wine_session_keeper" ]; then
    kill "$wine_session_keeper" 2>/dev/null || true
    wait "$wine_session_keeper" 2>/dev/null || true
    wine_session_keeper=""
  fi
  WINEPREFIX=$wine_session_prefix wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX=$wine_session_prefix wineserver -w >/dev/null 2>&1 || true
  rm -rf "$wine_session_prefix" "$wine_session_prefix.server"
  if [ "$wine_session_tmpdir" = unset ]; then unset TMPDIR; else export TMPDIR=$wine_session_tmpdir; fi
  wine_session_prefix=""
}
