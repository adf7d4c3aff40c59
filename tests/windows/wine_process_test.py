#!/usr/bin/env python3
"""The Windows programs whole, under wine: kernelsim.exe plays the kernel in the named mapping
"Orlimbex.dat", Orlimbex.exe polls the Linux devsim over loopback TCP and over a wine COM port
linked to devsim's pseudo-terminal, and the kernel's commands and run flag reach the driver.

Needs a wine prefix of the run's own (WINEPREFIX, made by scripts/wine-test), the Windows
programs' folder and devsim:
    wine_process_test.py --win-bin build-win32/bin --devsim build/bin/devsim [unittest options]
Without a prefix or devsim it reports itself skipped (exit status 77)."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

SKIPPED = 77
WIN_BIN = ""
DEVSIM = ""
OBJDUMP = "i686-w64-mingw32-objdump"
# Far from COM1-4, which a prefix points at the host's own serial ports, and from the pair the
# platform tests use.
COM_PORT = 8
DEADLINE = 30.0

# DLLs that every 32-bit Windows has; nothing else may be needed by what goes to a plant.
SYSTEM_DLLS = {"advapi32.dll", "comctl32.dll", "comdlg32.dll", "gdi32.dll", "iphlpapi.dll",
               "kernel32.dll", "msvcrt.dll", "shell32.dll", "user32.dll", "winmm.dll",
               "ws2_32.dll"}

# Holding registers 0 and 1 (the second doubled on the way), and a command that writes register
# 10 and then holds the exchange for a second and a half, long enough to see it taken.
DESCRIPTION = """<EDDV3_Quorvantis>
 <device name="pump">
  <requestlist>
   <request name="holding" address="0" size="2" function="3">
    <datablock>
     <item type="word" proc="value" qvaddress="0"/>
     <item type="word" proc="value" qvaddress="1" expression="%VALUE%*2"/>
    </datablock>
   </request>
  </requestlist>
  <commands>
   <command type="word" qvaddress="50">
    <action address="10" function="6" sleep="1500"/>
   </command>
  </commands>
 </device>
</EDDV3_Quorvantis>
"""

TAGS = """name,address,lower,upper,divisor,discrete,kind
Pump.Speed,PLANT:DEVICE=1;ADDRESS=0,0,100000,0,0,0
Pump.Level,PLANT:DEVICE=1;ADDRESS=1,0,100000,0,0,0
Pump.Setpoint,PLANT:DEVICE=1;ADDRESS=50,0,100000,0,0,1
Line.Speed,LINE:DEVICE=3;ADDRESS=0,0,100000,0,0,0
Line.Level,LINE:DEVICE=3;ADDRESS=1,0,100000,0,0,0
"""


def session(name, unit, prefix, connection, command_state=""):
    return (f'   <device>\r\n      <session DeviceName="{name}" DeviceAddress="{unit}" '
            f'RoutingPrefix="{prefix}" ICMPOnConnect="FALSE" ReqwestInterval="100" '
            f'TimeOut="1000" RetryCount="3" Enabled="TRUE" RequestType="pump" '
            f'VarConnectStateName="" CommandStateName="{command_state}" VarBlockCommand="" '
            f'{connection} />\r\n'
            f'   </device>\r\n')


def device_list(tcp_port):
    return ('<Varnuxel ThreadOnPort="True" ErrorMngrDisabled="True" '
            'GeneralCommandInterval="6000" AutoRunServer="False" CheckServerInterval="60" >\r\n' +
            session("Pump", 1, "PLANT",
                    f'TypeOfConnection="TCP/IP" DeviceIPAddress="127.0.0.1" IPPort="{tcp_port}" '
                    'RS232Port="TCP"') +
            session("Line", 3, "LINE",
                    f'TypeOfConnection="RS232" RS232Port="COM{COM_PORT}" RS232BaudRate="9600" '
                    'RS232ByteSize="8" RS232Parity="0" RS232StopBits="0" DeviceIPAddress="" '
                    'IPPort="0"') +
            '</Varnuxel>\r\n')


# Two units on one RS-485 line: Pump answers, Mute carries writes out but never answers.
ECHO_TAGS = """name,address,lower,upper,divisor,discrete,kind
Pump.Speed,PLANT:DEVICE=1;ADDRESS=0,0,100000,0,0,0
Pump.Level,PLANT:DEVICE=1;ADDRESS=1,0,100000,0,0,0
Pump.Setpoint,PLANT:DEVICE=1;ADDRESS=50,0,100000,0,0,1
Mute.Setpoint,PLANT:DEVICE=2;ADDRESS=50,0,100000,0,0,1
"""


def echo_device_list():
    serial = (f'TypeOfConnection="RS232" RS232Port="COM{COM_PORT}" RS232BaudRate="9600" '
              'RS232ByteSize="8" RS232Parity="0" RS232StopBits="0" DeviceIPAddress="" IPPort="0"')
    return ('<Varnuxel ThreadOnPort="True" ErrorMngrDisabled="True" '
            'GeneralCommandInterval="6000" AutoRunServer="False" CheckServerInterval="60" >\r\n' +
            session("Pump", 1, "PLANT", serial, "PumpAck") +
            session("Mute", 2, "PLANT", serial, "MuteAck") + '</Varnuxel>\r\n')


def crlf(text):
    return text.replace("\n", "\r\n")


def text_of(output):
    """A Windows program's output as text: it ends its lines with CR LF."""
    return output.decode("utf-8", "replace").replace("\r\n", "\n")


def end_process(process):
    """Ends a process this test started, by its pid: politely, then firmly."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def wait_for(condition, seconds=DEADLINE):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        result = condition()
        if result:
            return result
        time.sleep(0.1)
    return condition()


class TPlant:
    """A run folder with the driver beside its project, devsim for a TCP unit and a serial
    unit, and kernelsim.exe; everything ended and removed by close()."""

    def __init__(self):
        self.processes = []
        self.folder = tempfile.mkdtemp(prefix="orlimbex-wine-")
        self.com_link = os.path.join(os.environ["WINEPREFIX"], "dosdevices", f"com{COM_PORT}")
        try:
            self._lay_out()
        except BaseException:
            self.close()
            raise

    def _lay_out(self):
        self._copy_programs()
        line = os.path.join(self.folder, "line")
        self.devsim = self.start([DEVSIM, "--tcp", "127.0.0.1:0", "--pty", line, "--dump",
                                  "--unit", "1", "--set", "holding:0=1450", "--set",
                                  "holding:1=21", "--unit", "3", "--set", "holding:0=77",
                                  "--set", "holding:1=5"])
        port = int(self.devsim_line(r"^listening on 127\.0\.0\.1:(\d+)$").group(1))
        self.devsim_line(r"^pty ")
        os.symlink(line, self.com_link)
        self.write("Orlimbex.cfg", device_list(port))
        self.write("Orlimbex.edd", crlf(DESCRIPTION))
        self.write("Orlimbex.ini", "[server]\r\ndelay_on_start=0\r\n")
        self.write("tags.csv", TAGS)
        self._start_kernel()

    def _copy_programs(self):
        for name in ("Orlimbex.exe", "kernelsim.exe", "orlimbex-tool.exe", "Zentrivo.dll"):
            shutil.copy(os.path.join(WIN_BIN, name), self.folder)

    def _start_kernel(self):
        self.kernel = self.start_windows("kernelsim.exe", "run", "--tags", "tags.csv",
                                         log="kernelsim.log")
        if not wait_for(lambda: "Orlimbex.dat" in self.run_windows("kernelsim.exe", "show")[1]):
            raise AssertionError("kernelsim.exe did not create its memory")

    def write(self, name, text):
        with open(os.path.join(self.folder, name), "w", encoding="cp1251", newline="") as out:
            out.write(text)

    def start(self, command, log=None):
        """Output to a pipe for the test to read, or (for programs that talk on and on) to the
        log file of that name in the run folder."""
        output = open(os.path.join(self.folder, log), "wb") if log else subprocess.PIPE
        process = subprocess.Popen(command, cwd=self.folder, stdin=subprocess.DEVNULL,
                                   stdout=output, stderr=subprocess.STDOUT)
        if log:
            output.close()
        self.processes.append(process)
        return process

    def start_windows(self, program, *arguments, log=None):
        # wine runs the program in place: the pid is the Windows program's own.
        return self.start(["wine", os.path.join(self.folder, program), *arguments], log)

    def run_windows(self, program, *arguments, timeout=DEADLINE):
        done = subprocess.run(["wine", os.path.join(self.folder, program), *arguments],
                              cwd=self.folder, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=timeout)
        return done.returncode, text_of(done.stdout)

    def devsim_line(self, pattern):
        """The next line of devsim's output that matches, skipping others."""
        expression = re.compile(pattern)
        while True:
            line = text_of(self.devsim.stdout.readline()).rstrip("\n")
            if not line and self.devsim.poll() is not None:
                raise AssertionError(f"devsim ended before printing /{pattern}/")
            match = expression.search(line)
            if match:
                return match

    def show(self):
        return self.run_windows("kernelsim.exe", "show")[1]

    def value(self, tag):
        match = re.search(rf"^{re.escape(tag)}\s+\S+\s+(\S+)\s", self.show(), re.MULTILINE)
        return match.group(1) if match else None

    def close(self):
        for process in reversed(self.processes):
            end_process(process)
            if process.stdout:
                process.stdout.close()
        if os.path.islink(self.com_link):
            os.unlink(self.com_link)
        shutil.rmtree(self.folder, ignore_errors=True)


class TEchoingLinePlant(TPlant):
    """devsim's two units of echo_device_list() on a pseudo-terminal that returns every
    request (--echo), as a 2-wire RS-485 line does, reached as a COM port."""

    def __init__(self, settings):
        self.settings = settings
        super().__init__()

    def _lay_out(self):
        self._copy_programs()
        line = os.path.join(self.folder, "line")
        self.devsim = self.start([DEVSIM, "--pty", line, "--echo", "--dump", "--unit", "1",
                                  "--set", "holding:0=1450", "--set", "holding:1=21",
                                  "--unit", "2", "--silent"])
        self.devsim_line(r"^pty ")
        os.symlink(line, self.com_link)
        self.write("Orlimbex.cfg", echo_device_list())
        self.write("Orlimbex.edd", crlf(DESCRIPTION))
        self.write("Orlimbex.ini", self.settings)
        self.write("tags.csv", ECHO_TAGS)
        self._start_kernel()

    def errors(self):
        return self.run_windows("kernelsim.exe", "errors")[1]

    def dynamic(self, name):
        match = re.search(rf"^  {re.escape(name)} = (-?\d+) ", self.show(), re.MULTILINE)
        return int(match.group(1)) if match else None


class EchoingLineUnderWineTest(unittest.TestCase):
    """The Windows serial path on a line that returns every request: told nothing the driver
    delivers no value and says to set echo=1; with it every value is right, a write the device
    answers completes and one only the line echoes fails, in both ways of ending a reply."""

    def start(self, reply_end, echo):
        settings = f"[server]\r\ndelay_on_start=0\r\nreply_end={reply_end}\r\n"
        if echo:
            settings += f"[port com{COM_PORT}]\r\necho=1\r\n"
        plant = TEchoingLinePlant(settings)
        self.addCleanup(plant.close)
        driver = plant.start_windows("Orlimbex.exe", log="driver.log")
        return plant, driver

    def stop(self, plant, driver):
        self.assertEqual(plant.run_windows("kernelsim.exe", "stop")[0], 0)
        self.assertEqual(driver.wait(DEADLINE), 0)
        plant.close()

    def test_without_the_setting_no_value_is_delivered_and_the_driver_says_why(self):
        hint = f"echo=1 в разделе [port COM{COM_PORT}]"
        for reply_end in ("silence", "frame"):
            with self.subTest(reply_end=reply_end):
                plant, driver = self.start(reply_end, echo=False)
                self.assertTrue(wait_for(lambda: hint in plant.errors()), plant.errors())
                self.assertEqual(plant.errors().count(hint), 1)
                self.assertRegex(plant.show(), r"(?m)^Pump\.Speed\s+\S+\s+0\s+-$")
                self.stop(plant, driver)

    def test_with_the_setting_values_are_right_and_only_answered_writes_complete(self):
        for reply_end in ("silence", "frame"):
            with self.subTest(reply_end=reply_end):
                plant, driver = self.start(reply_end, echo=True)
                self.assertTrue(wait_for(lambda: plant.value("Pump.Speed") == "1450" and
                                         plant.value("Pump.Level") == "42"), plant.show())
                done = plant.run_windows("kernelsim.exe", "write", "Pump.Setpoint", "321")
                self.assertEqual(done[0], 0)
                self.assertEqual(plant.devsim_line(r"^write .*").group(0),
                                 "write unit 1 function 6 address 10 values 321")
                self.assertTrue(wait_for(lambda: plant.dynamic("PUMPACK") == 1), plant.show())
                # Mute carries the write out but never answers: only the echo comes back.
                plant.run_windows("kernelsim.exe", "write", "Mute.Setpoint", "5")
                self.assertEqual(plant.devsim_line(r"^write .*").group(0),
                                 "write unit 2 function 6 address 10 values 5")
                self.assertTrue(wait_for(lambda: plant.dynamic("MUTEACK") == 2), plant.show())
                self.assertRegex(plant.errors(), r"(?m)^\s+-8 ")
                self.stop(plant, driver)


class WindowsProgramsTest(unittest.TestCase):
    # Every function the programs may import, by DLL: what Windows XP SP3's system DLLs export
    # already, and apart from it what only Vista brought. GetTickCount64 is the one such import,
    # from the static winpthreads' timed waits, and so Vista is the minimum README-Windows.txt
    # states; the programs' own newer calls are looked up at run time instead. A new import
    # fails here until its minimum Windows has been checked and it is added to the right list.
    SINCE_XP_SP3 = {
        "advapi32.dll": """
            AddAccessAllowedAce GetLengthSid GetTokenInformation InitializeAcl
            InitializeSecurityDescriptor LookupAccountNameA OpenProcessToken
            SetSecurityDescriptorDacl
        """,
        "comctl32.dll": """
            DefSubclassProc InitCommonControlsEx RemoveWindowSubclass SetWindowSubclass
        """,
        "comdlg32.dll": """
            GetSaveFileNameA
        """,
        "gdi32.dll": """
            CreateFontA CreateSolidBrush DeleteObject GetDeviceCaps SetBkColor SetTextColor
        """,
        "iphlpapi.dll": """
            IcmpCloseHandle IcmpCreateFile IcmpSendEcho
        """,
        "kernel32.dll": """
            AddVectoredExceptionHandler ClearCommError CloseHandle CreateEventA CreateFileA
            CreateFileMappingA CreateFileW CreateHardLinkW CreateSemaphoreA DeleteCriticalSection
            DeleteFileW DuplicateHandle EnterCriticalSection FileTimeToSystemTime FindFirstVolumeW
            FindNextVolumeW FindVolumeClose FormatMessageA FreeLibrary GetACP GetCommandLineW
            GetCommState GetCommTimeouts GetConsoleMode GetCurrentProcess GetCurrentProcessId
            GetCurrentThread GetCurrentThreadId GetDiskFreeSpaceExW GetFileAttributesW
            GetFileInformationByHandle GetFileSizeEx GetFileType GetFullPathNameW
            GetHandleInformation GetLastError GetLocalTime GetModuleFileNameA GetModuleFileNameW
            GetModuleHandleA GetModuleHandleW GetProcAddress GetProcessAffinityMask GetProcessTimes
            GetProcessVersion GetShortPathNameW GetStartupInfoA GetStdHandle GetSystemTimeAdjustment
            GetSystemTimeAsFileTime GetTempPathW GetThreadContext GetThreadPriority GetThreadTimes
            GetTickCount GetVolumeInformationW InitializeCriticalSection IsDBCSLeadByteEx
            IsDebuggerPresent LeaveCriticalSection LoadLibraryA LoadLibraryW LocalFree MapViewOfFile
            MoveFileExW MulDiv MultiByteToWideChar OpenFileMappingA OpenProcess OutputDebugStringA
            PurgeComm QueryPerformanceCounter QueryPerformanceFrequency RaiseException ReadFile
            ReleaseSemaphore RemoveDirectoryW RemoveVectoredExceptionHandler ResetEvent ResumeThread
            SetCommMask SetCommState SetCommTimeouts SetConsoleCtrlHandler SetEndOfFile SetErrorMode
            SetEvent SetFilePointer SetHandleInformation SetLastError SetProcessAffinityMask
            SetSystemTime SetThreadContext SetThreadPriority SetUnhandledExceptionFilter Sleep
            SuspendThread TerminateProcess TlsAlloc TlsGetValue TlsSetValue TryEnterCriticalSection
            UnmapViewOfFile VirtualProtect VirtualQuery WaitForMultipleObjects WaitForSingleObject
            WideCharToMultiByte WriteConsoleW WriteFile
        """,
        "msvcrt.dll": """
            __getmainargs __initenv __mb_cur_max __p__acmdln __p__commode __p__fmode __set_app_type
            __setusermatherr _amsg_exit _beginthreadex _cexit _close _endthreadex _errno _fdopen
            _fileno _findclose _fstat64 _get_osfhandle _initterm _iob _lock _lseeki64 _onexit _read
            _setjmp3 _strdup _telli64 _ultoa _unlock _wchdir _wchmod _wfindfirst _wfindnext _wfopen
            _wfullpath _wgetcwd _wmkdir _wopen _write _wstat64 _wutime abort acos asin atan atoi
            calloc cosh exit fclose fflush fopen fprintf fputc fputs free fwrite iswctype localeconv
            log10 longjmp malloc memchr memcmp memcpy memmove memset printf realloc setlocale
            setvbuf signal sinh strchr strcmp strcoll strerror strftime strlen strncmp strncpy
            strxfrm tan tanh towlower towupper vfprintf wcscat wcscmp wcscoll wcscpy wcsftime wcslen
            wcsxfrm
        """,
        "shell32.dll": """
            CommandLineToArgvW Shell_NotifyIconA
        """,
        "user32.dll": """
            AdjustWindowRectEx AppendMenuA CallNextHookEx CreatePopupMenu CreateWindowExA
            DefWindowProcA DestroyIcon DestroyMenu DestroyWindow DispatchMessageA EnableWindow
            FillRect GetClientRect GetDC GetParent GetSysColorBrush GetSystemMetrics GetWindowLongA
            GetWindowRect RegisterWindowMessageA
            GetWindowTextA GetWindowTextLengthA InSendMessage IsDialogMessageA IsWindow
            IsWindowVisible KillTimer LoadCursorA LoadIconA LoadImageA MapWindowPoints
            MsgWaitForMultipleObjects PeekMessageA PostMessageA PostQuitMessage RegisterClassA
            ReleaseDC SendMessageA SetForegroundWindow SetTimer SetWindowLongA SetWindowPos
            SetWindowsHookExA SetWindowTextA ShowWindow TrackPopupMenu TranslateMessage
            UnhookWindowsHookEx UpdateWindow WaitMessage
        """,
        "winmm.dll": """
            timeBeginPeriod timeEndPeriod
        """,
        "ws2_32.dll": """
            __WSAFDIsSet closesocket connect freeaddrinfo getaddrinfo getsockopt inet_addr
            ioctlsocket recv select send setsockopt socket WSACleanup WSAGetLastError WSAStartup
        """,
    }
    SINCE_VISTA = {"kernel32.dll": ["GetTickCount64"]}

    def imports(self, program):
        """{dll: set of function names} from the program's import tables."""
        dump = subprocess.run([OBJDUMP, "-p", os.path.join(WIN_BIN, program)],
                              capture_output=True, text=True, check=True).stdout
        self.assertIn("file format pei-i386", dump)
        tables = {}
        for table in re.split(r"\n\s*DLL Name: ", dump.split("The Import Tables", 1)[-1])[1:]:
            lines = table.split("\n\n", 1)[0].splitlines()
            # After the name and a heading line: address, hint or ordinal, name (none for an
            # import by ordinal, which the ordinal stands for then).
            functions = {line.split()[-1] for line in lines[2:] if line.strip()}
            tables[lines[0].strip().lower()] = functions
        return tables

    def test_what_goes_to_a_plant_is_32_bit_and_needs_only_system_dlls(self):
        for program in ("Orlimbex.exe", "orlimbex-tool.exe", "Zentrivo.dll", "kernelsim.exe"):
            with self.subTest(program=program):
                imports = self.imports(program)
                self.assertIn("CloseHandle", imports.get("kernel32.dll", set()))
                self.assertLessEqual(set(imports), SYSTEM_DLLS)

    def test_the_programs_import_nothing_newer_than_vista_and_only_the_known_from_it(self):
        for program in ("Orlimbex.exe", "orlimbex-tool.exe", "Zentrivo.dll", "kernelsim.exe"):
            for dll, functions in self.imports(program).items():
                with self.subTest(program=program, dll=dll):
                    allowed = set(self.SINCE_XP_SP3.get(dll, "").split())
                    allowed |= set(self.SINCE_VISTA.get(dll, []))
                    self.assertEqual(functions - allowed, set(),
                                     "check on which Windows each first appeared, then list it")


class DriverUnderWineTest(unittest.TestCase):
    def setUp(self):
        self.plant = TPlant()
        self.addCleanup(self.plant.close)
        self.driver = self.plant.start_windows("Orlimbex.exe", log="driver.log")

    def end_by_the_run_flag(self):
        """The kernel's way: the driver ends cleanly once its run flag is cleared."""
        self.assertEqual(self.plant.run_windows("kernelsim.exe", "stop")[0], 0)
        self.assertEqual(self.driver.wait(DEADLINE), 0)

    def heartbeat(self):
        match = re.search(r"^driver: .*, heartbeat (\d+), ", self.plant.show(), re.MULTILINE)
        return int(match.group(1)) if match else -1

    def registration(self):
        match = re.search(r"^driver: process (\d+), window (\d+) \(alive\), heartbeat \d+, "
                          r"run flag 1$", self.plant.show(), re.MULTILINE)
        return match

    def test_values_over_tcp_and_a_com_port_a_command_and_the_run_flag(self):
        self.assertTrue(self.registration() or wait_for(self.registration),
                        "the driver did not register:\n" + self.plant.show())
        expected = {"Pump.Speed": "1450", "Pump.Level": "42", "Line.Speed": "77",
                    "Line.Level": "10"}
        wait_for(lambda: all(self.plant.value(tag) == value for tag, value in expected.items()))
        for tag, value in expected.items():
            self.assertEqual(self.plant.value(tag), value, tag)

        # The command: posted (1) by the kernel, taken (2) while the action's sleep holds the
        # exchange, done (3) at the end.
        write = self.plant.start_windows("kernelsim.exe", "write", "Pump.Setpoint", "321")
        taken = wait_for(lambda: "command block: state 2 (taken)" in self.plant.show())
        self.assertEqual(write.wait(DEADLINE), 0)
        lines = text_of(write.stdout.read()).splitlines()
        self.assertEqual(lines, ["posted Pump.Setpoint = 321 for PLANT device 1 address 50",
                                 "state 3 (done)"])
        self.assertTrue(taken, "the command was never seen taken")
        self.assertEqual(self.plant.devsim_line(r"^write .*").group(0),
                         "write unit 1 function 6 address 10 values 321")

        # The run flag ends the driver, which clears its registration on the way out.
        self.end_by_the_run_flag()
        self.assertIn("driver: not registered", self.plant.show())

    def test_a_second_instance_ends_silently(self):
        first = wait_for(self.registration)
        self.assertTrue(first, "the driver did not register:\n" + self.plant.show())
        second = subprocess.run(["wine", os.path.join(self.plant.folder, "Orlimbex.exe")],
                                cwd=self.plant.folder, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=DEADLINE)
        self.assertEqual((second.returncode, second.stdout, second.stderr), (0, b"", b""))
        self.assertEqual(self.registration().groups(), first.groups())
        self.end_by_the_run_flag()

    def test_the_tray_takes_the_icon_only_where_there_is_a_desktop(self):
        """wine's null display driver has no tray: the driver reports that and shows its
        window; on an X display (ORLIMBEX_WINE_DISPLAY=1) the tray takes the icon."""
        self.assertTrue(wait_for(self.registration), "the driver did not register")
        refusal = r"(?m)^\s+-16  .*  Ошибка загрузки пиктограммы главного окна\.$"
        if os.environ.get("ORLIMBEX_WINE_DISPLAY") == "1":
            # The icon is added before the window's timer runs, and every tick beats.
            self.assertTrue(wait_for(lambda: self.heartbeat() >= 1), "no heartbeat")
            self.assertNotRegex(self.plant.run_windows("kernelsim.exe", "errors")[1], refusal)
        else:
            errors = self.plant.run_windows("kernelsim.exe", "errors")[1]
            self.assertRegex(errors, refusal)
        self.end_by_the_run_flag()

    def test_the_tag_library_finds_the_tag_database_while_kernelsim_runs(self):
        # A Windows name lasts only while a handle on it does: kernelsim.exe must hold the tag
        # database open, or Zentrivo.dll finds nothing and the driver reports its tag library
        # failed (before it registers, so the entry is there by now).
        self.assertTrue(wait_for(self.registration), "the driver did not register:\n" +
                        self.plant.show())
        self.assertEqual(self.plant.run_windows("kernelsim.exe", "tagdb", "Pump.Level", "7"),
                         (0, "Pump.Level = 7 in the tag database\n"))
        errors = self.plant.run_windows("kernelsim.exe", "errors")[1]
        self.assertNotIn("Ошибка инициализации API доступа к проекту.", errors)
        self.end_by_the_run_flag()


WM_CLOSE, WM_NOTIFY, WM_COPYDATA = 0x10, 0x4E, 0x4A
TRAY, REPORT, REFRESH = 1359, 1246, 1357
NOWHERE = 0x10  # no object of the driver's lies at this address
PEER = "win32_peer.exe"
# The driver window's control ids (shell/win32/Win32ServerWindow.cpp) and its tray icon's id.
REQUESTS_MEMO_ID, TRAY_ICON_ID = 106, 1

# What another program on the desktop posts or sends to the driver's window, the window hidden
# or shown; a tray double click (1359 with 1 and 515) shows it in between. None of these may
# have an effect.
FOREIGN_MESSAGES = [
    # what, window, how, message, wParam, lParam
    ("tray: right button", "hidden", "post", TRAY, 1, 516),
    ("tray: another icon's double click", "hidden", "post", TRAY, 2, 515),
    ("tray: every bit set", "hidden", "post", TRAY, 0xFFFFFFFF, 0xFFFFFFFF),
    ("tray: left button up, sent", "hidden", "send", TRAY, 1, 514),
    ("notification pointing nowhere", "hidden", "post", WM_NOTIFY, 0, NOWHERE),
    ("notification pointing nowhere", "hidden", "send", WM_NOTIFY, 0, NOWHERE),
    ("report pointing nowhere", "shown", "post", REPORT, 7, NOWHERE),
    ("report pointing nowhere", "shown", "send", REPORT, 7, NOWHERE),
    ("notification pointing nowhere", "shown", "post", WM_NOTIFY, 0, NOWHERE),
    ("notification pointing nowhere", "shown", "send", WM_NOTIFY, 0, NOWHERE),
    ("terminal refresh of no terminal", "shown", "send", REFRESH, 9, NOWHERE),
    ("terminal refresh pointing nowhere", "shown", "post", REFRESH, 0, NOWHERE),
    ("copied data", "shown", "send", WM_COPYDATA, 1246, 0),
    ("copied data pointing nowhere", "shown", "post", WM_COPYDATA, 0, NOWHERE),
]


class ForeignMessagesUnderWineTest(unittest.TestCase):
    """Any program can post or send to the driver's window: only a close (16) and a tray double
    click (1359 with 1 and 515) act; nothing else can end the driver or stop its heartbeat.
    One driver run for the whole table; win32_peer.exe (beside the test programs) plays the
    other program."""

    setUp = DriverUnderWineTest.setUp
    heartbeat = DriverUnderWineTest.heartbeat
    registration = DriverUnderWineTest.registration

    def peer(self, *arguments):
        code, output = self.plant.run_windows(PEER, *(str(argument) for argument in arguments))
        self.assertEqual(code, 0, output)
        return output

    def visible(self):
        return self.peer("visible", self.window) == "visible 1\n"

    def meet_the_driver(self):
        """The peer beside the driver, and the driver's registered window (self.window)."""
        peer = os.path.join(os.path.dirname(os.path.abspath(WIN_BIN)), "tests", PEER)
        if not os.path.exists(peer):
            self.skipTest(f"no {PEER} at {peer}")
        shutil.copy(peer, self.plant.folder)
        registered = wait_for(self.registration)
        self.assertTrue(registered, "the driver did not register:\n" + self.plant.show())
        self.window = registered.group(2)

    def deliver(self, window_state):
        rows = [row for row in FOREIGN_MESSAGES if row[1] == window_state]
        arguments = [field for row in rows for field in row[2:]]
        output = self.peer("message", self.window, *arguments)
        # Timer ticks come only once no posted message waits: two more beats mean the driver
        # has taken every one of them, and is still beating.
        beat = self.heartbeat()
        served = wait_for(lambda: self.driver.poll() is not None or self.heartbeat() >= beat + 2)
        what = "\n".join(f"{row[0]} ({row[2]})" for row in rows) + "\npeer:\n" + output
        self.assertIsNone(self.driver.poll(), "the driver ended on one of:\n" + what)
        self.assertTrue(served, "the heartbeat stopped after:\n" + what)
        self.assertEqual(self.visible(), window_state == "shown", what)

    def test_only_a_close_and_a_tray_double_click_act(self):
        self.meet_the_driver()

        # Without a tray (wine's null display) the window shows itself at start.
        self.assertEqual(self.peer("hide", self.window), "hidden\n")
        self.deliver("hidden")
        self.peer("message", self.window, "post", TRAY, 1, 515)
        self.assertTrue(wait_for(self.visible), "a tray double click did not show the window")
        self.deliver("shown")

        self.peer("message", self.window, "post", WM_CLOSE, 0, 0)
        self.assertEqual(self.driver.wait(DEADLINE), 0)
        self.assertIn("driver: not registered", self.plant.show())

    def test_the_terminal_opens_the_driver_menu_and_a_new_taskbar_gets_the_icon_back(self):
        """A right click on the requests terminal opens the driver's own menu ("Сохранить в
        файл..."), not the edit control's; a restarted taskbar ("TaskbarCreated") gets the tray
        icon back, where there is a tray (an X display)."""
        self.meet_the_driver()
        # The driver's menu has its one row; the edit control's own has eight (Undo ... Select
        # All), and no menu at all shows none.
        self.assertEqual(self.peer("menu", self.window, REQUESTS_MEMO_ID), "menu rows 1\n")
        if os.environ.get("ORLIMBEX_WINE_DISPLAY") == "1":
            tray = ("tray", self.window, TRAY_ICON_ID)
            self.assertTrue(wait_for(lambda: self.peer(*tray) == "tray 1\n"), "no tray icon")
            self.assertEqual(self.peer("untray", self.window, TRAY_ICON_ID), "untrayed\n")
            self.assertEqual(self.peer(*tray), "tray 0\n")
            self.peer("taskbar", self.window)
            self.assertTrue(wait_for(lambda: self.peer(*tray) == "tray 1\n"),
                            "the icon did not come back to the new taskbar")
        self.peer("message", self.window, "post", WM_CLOSE, 0, 0)
        self.assertEqual(self.driver.wait(DEADLINE), 0)


def without_times(text):
    """The terminal's text without the milliseconds each request took."""
    return re.sub(r"(Время обработки: )\d+", r"\1#", text)


class ToolUnderWineTest(unittest.TestCase):
    """orlimbex-tool.exe answers as the Linux orlimbex-tool does, byte for byte but the line
    ends and the time a request took, devsim's TCP unit polled included."""

    def test_every_command_answers_as_on_linux(self):
        plant = TPlant()
        self.addCleanup(plant.close)
        linux_tool = os.path.join(os.path.dirname(DEVSIM), "orlimbex-tool")
        if not os.access(linux_tool, os.X_OK):
            self.skipTest(f"no Linux orlimbex-tool beside devsim ({linux_tool})")
        commands = [
            ("check-cfg", "."),
            ("check-edd", "Orlimbex.edd"),
            ("eval", "%VALUE%*2+1", "--value", "20.5"),
            ("frame", "read", "1", "3", "0", "2"),
            ("frame", "check", ":0103040005000AEA\r\n"),
            ("poll", ".", "Pump", "--cycles", "2"),
        ]
        for command in commands:
            with self.subTest(command=" ".join(command)):
                code, windows = plant.run_windows("orlimbex-tool.exe", *command)
                linux = subprocess.run([linux_tool, *command], cwd=plant.folder,
                                       stdin=subprocess.DEVNULL, capture_output=True,
                                       timeout=DEADLINE)
                self.assertEqual((code, without_times(windows)),
                                 (linux.returncode, without_times(text_of(linux.stdout))))


RUSSIAN_LOCALE = "ru_RU.UTF-8"


class TRussianLocale:
    """The environment of a Russian Windows for wine's programs: LC_ALL=ru_RU.UTF-8 makes code
    page 1251 their ANSI code page. The system's locale when it has one, else one generated
    into a folder of the test's own (LOCPATH), which needs no root and goes with close()."""

    def __init__(self):
        self.folder = None
        self.environment = {"LC_ALL": RUSSIAN_LOCALE}
        names = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
        if any(name.lower().replace("-", "") == "ru_ru.utf8" for name in names):
            return
        self.folder = tempfile.mkdtemp(prefix="orlimbex-locale-")
        target = os.path.join(self.folder, RUSSIAN_LOCALE)
        done = subprocess.run(["localedef", "-i", "ru_RU", "-f", "UTF-8", target],
                              capture_output=True, text=True)
        if not os.path.isdir(target):
            self.close()
            raise AssertionError("cannot generate ru_RU.UTF-8 (Debian package locales; "
                                 "scripts/setup installs it): " + done.stderr)
        self.environment["LOCPATH"] = self.folder

    def close(self):
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)


class TFolderPlant(TPlant):
    """TPlant with the programs and the project in a folder of the given name, as an
    integrator installs them."""

    def __init__(self, name):
        self.name = name
        super().__init__()

    def _lay_out(self):
        self.top = self.folder
        self.folder = os.path.join(self.top, self.name)
        os.mkdir(self.folder)
        super()._lay_out()

    def windows_folder(self):
        return "Z:" + self.folder.replace("/", "\\")

    def close(self):
        super().close()
        shutil.rmtree(getattr(self, "top", self.folder), ignore_errors=True)


class InstallFolderUnderWineTest(unittest.TestCase):
    """A Russian Windows (ANSI code page 1251) with the driver installed in a folder whose name
    is not ASCII: the driver finds its files there, registers and delivers values, and
    orlimbex-tool checks the project by that folder's path."""

    @classmethod
    def setUpClass(cls):
        locale = TRussianLocale()
        cls.addClassCleanup(locale.close)
        saved = dict(os.environ)
        cls.addClassCleanup(cls.restore_environment, saved)
        os.environ.update(locale.environment)

    @staticmethod
    def restore_environment(saved):
        os.environ.clear()
        os.environ.update(saved)

    def test_the_driver_and_the_tool_find_their_files_there(self):
        cases = [
            # what, folder
            ("Russian letters, which the code page holds", "Проект Насосная"),
            ("a letter it lacks, reached by the folder's short name", "Насосная \u0f00"),
        ]
        for what, folder in cases:
            with self.subTest(what=what):
                # Closed before the next folder: the plants share one COM port.
                plant = TFolderPlant(folder)
                try:
                    self.check_plant(plant)
                finally:
                    plant.close()

    def check_plant(self, plant):
        driver = plant.start_windows("Orlimbex.exe", log="driver.log")
        self.assertTrue(wait_for(lambda: plant.value("Pump.Speed") == "1450"), plant.show())
        self.assertRegex(plant.show(), r"(?m)^driver: process \d+, window \d+ \(alive\)")
        code, output = plant.run_windows("orlimbex-tool.exe", "check-cfg", plant.windows_folder())
        self.assertEqual(code, 0, output)
        self.assertIn('device 0 "Pump" prefix "PLANT"', output)
        self.assertEqual(plant.run_windows("kernelsim.exe", "stop")[0], 0)
        self.assertEqual(driver.wait(DEADLINE), 0)


RUSSIAN_TAGS = """name,address,lower,upper,divisor,discrete,kind
Насос.Скорость,PLANT:DEVICE=1;ADDRESS=0,0,100000,0,0,0
Насос.Уровень,PLANT:DEVICE=1;ADDRESS=1,0,100000,0,0,0
"""


class TRussianNamesPlant(TPlant):
    """devsim's TCP unit as the device "Насос", and kernel tags of Russian names."""

    def _lay_out(self):
        self._copy_programs()
        self.devsim = self.start([DEVSIM, "--tcp", "127.0.0.1:0", "--unit", "1", "--set",
                                  "holding:0=1450", "--set", "holding:1=21"])
        port = int(self.devsim_line(r"^listening on 127\.0\.0\.1:(\d+)$").group(1))
        self.write("Orlimbex.cfg",
                   '<Varnuxel ThreadOnPort="True" ErrorMngrDisabled="True">\r\n' +
                   session("Насос", 1, "PLANT",
                           f'TypeOfConnection="TCP/IP" DeviceIPAddress="127.0.0.1" '
                           f'IPPort="{port}" RS232Port="TCP"') + '</Varnuxel>\r\n')
        self.write("Orlimbex.edd", crlf(DESCRIPTION))
        self.write("Orlimbex.ini", "[server]\r\ndelay_on_start=0\r\n")
        # The tag list is UTF-8, unlike the driver's own files.
        with open(os.path.join(self.folder, "tags.csv"), "w", encoding="utf-8") as out:
            out.write(RUSSIAN_TAGS)
        self._start_kernel()


class RussianArgumentsUnderWineTest(unittest.TestCase):
    """Russian names typed on the command line reach kernelsim.exe and orlimbex-tool.exe as
    the characters they are, whatever the ANSI code page."""

    def test_a_tag_and_a_device_are_found_by_their_russian_names(self):
        plant = TRussianNamesPlant()
        self.addCleanup(plant.close)
        cases = [
            # what, program and arguments, a line of the expected output
            ("kernelsim sets a tag of the tag database",
             ["kernelsim.exe", "tagdb", "Насос.Уровень", "7"],
             "Насос.Уровень = 7 in the tag database"),
            ("orlimbex-tool polls a device", ["orlimbex-tool.exe", "poll", ".", "Насос"],
             "PLANT 1 0 1450"),
        ]
        for what, command, line in cases:
            with self.subTest(what=what):
                code, output = plant.run_windows(*command)
                self.assertEqual(code, 0, output)
                self.assertIn(line, output.splitlines())


def main():
    global WIN_BIN, DEVSIM
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--win-bin", required=True)
    parser.add_argument("--devsim", default=os.environ.get("ORLIMBEX_DEVSIM", ""))
    options, rest = parser.parse_known_args()
    WIN_BIN, DEVSIM = options.win_bin, options.devsim
    if "WINEPREFIX" not in os.environ or not os.path.isdir(os.environ["WINEPREFIX"]):
        print("skipped: no wine prefix of this run's own (WINEPREFIX); scripts/wine-test makes one")
        return SKIPPED
    if not os.access(DEVSIM, os.X_OK):
        print(f"skipped: no devsim at '{DEVSIM}' (build the Linux programs first)")
        return SKIPPED
    # A pass that only needs some of the tests (the display's: what a tray changes) names them.
    chosen = os.environ.get("ORLIMBEX_WINE_TESTS", "").split()
    program = unittest.main(argv=[sys.argv[0], *rest, *chosen], exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
