#!/usr/bin/env python3
"""Whole-process benchmarks: the real driver executable polling devsim, with kernelsim as the
kernel, measured from outside through /proc.

usage: process_bench.py BIN_DIR [tcp] [serial] [idle] [--runs N] [--seconds S]
                        [--idle-seconds S] [--baseline OLD_BIN_DIR]

  tcp     one device over TCP loopback, five reads of 10 registers, ReqwestInterval 0, the
          driver started once with each reply end (Orlimbex.ini [server] reply_end=silence,
          then =frame): requests per second, wall and CPU time per request of the driver
          process; in the same run and against the same devsim, bench_floor (the least a
          client does per request) with the same reply end and the pymodbus synchronous
          ASCII client doing the same cycle (connect, five reads, close).
  serial  the same cycle, ReqwestInterval 0, on a devsim pseudo-terminal paced at 9600 and
          at 115200 baud, both reply ends, the driver and bench_floor: time and CPU per
          request, and the time the frames take on the wire divided by the time per request.
          With --baseline, the Orlimbex of OLD_BIN_DIR (an older build) is measured in the
          same run with the silence rule, for its CPU per request against this one's.
  idle    eight devices on eight ports (ThreadOnPort), none of them due: CPU share of one
          core per polling thread.

Every figure is the median of --runs runs (default 5; idle 3). Each driver phase measures
--seconds (10); the floor client and pymodbus run half as long (at least 2 s) after a
one-second warm-up of their own. bench_floor comes from the build's bench folder beside
BIN_DIR (BIN_DIR/../bench/bench_floor). The driver only opens the kernel's one object,
/dev/shm/Orlimbex.dat, so this refuses to run while a live kernelsim owns it. Everything
started is ended by its pid, everything created is removed.
Needs Debian's python3-pymodbus for the tcp comparison (run it with /usr/bin/python3).
"""
import argparse
import os
import queue
import re
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

KERNEL_OBJECT = "/dev/shm/Orlimbex.dat"
TAGDB_OBJECT = "/dev/shm/Zentrivo.tags"
READS_PER_CYCLE = 5
REGISTERS_PER_READ = 10
REQUEST_CHARS = 17  # ":" unit function address quantity LRC CR LF
REPLY_CHARS = 1 + 2 + 2 + 2 + 4 * REGISTERS_PER_READ + 2 + 2
IDLE_THREADS = 8
CYCLE_STARTS = [i * REGISTERS_PER_READ for i in range(READS_PER_CYCLE)]  # unit 1, holding
REPLY_ENDS = ("silence", "frame")  # the driver's [server] reply_end settings
WITHIN_FLOOR = 1.3  # time and CPU per request at most this many times the floor client's
FRAME_SPEED_UP = 2  # TCP requests per second, frame over silence, at least
BASELINE_CPU_RATIO = 3  # serial CPU per request, older build over this one, at least
WIRE_EFFICIENCY = {9600: 0.95, 115200: 0.90}  # serial, frame: wire time / time per request


class BenchError(Exception):
    pass


def cdata(text):
    return text.replace("\n", "\r\n")


def ini_text(reply_end):
    return f"[server]\ndelay_on_start=0\nreply_end={reply_end}\n[debugger]\nimitator=0\n"


def project_files(devices, requests):
    """The device list, description, tag list and settings (reply_end=silence) for
    `devices`: (name, unit, port, connection settings) tuples; `requests`: start addresses of
    the 10-register reads."""
    sessions = []
    for name, unit, port, connection in devices:
        attributes = {
            "DeviceName": name, "DeviceAddress": str(unit), "TimeOut": "1000",
            "RetryCount": "3", "Enabled": "TRUE", "RoutingPrefix": "BENCH",
            "ReqwestInterval": connection.get("interval", "0"), "PINGTimeOut": "500",
            "ICMPOnConnect": "FALSE", "VarConnectStateName": "", "CommandStateName": "",
            "VarBlockCommand": "", "RS232Port": port,
            "RS232BaudRate": connection.get("baud", "9600"), "RS232StopBits": "0",
            "RS232ByteSize": "8", "RS232Parity": "0",
            "TypeOfConnection": connection["type"],
            "DeviceIPAddress": connection.get("host", ""),
            "IPPort": connection.get("port", "0"), "RequestType": "bench",
        }
        text = " ".join(f'{key}="{value}"' for key, value in attributes.items())
        sessions.append(f"   <device>\n      <session {text} />\n   </device>\n")
    cfg = ('<Varnuxel ThreadOnPort="True" ErrorMngrDisabled="True" '
           'GeneralCommandInterval="6000" AutoRunServer="-1" CheckServerInterval="60" '
           'RAPEnabled="False" RAPPort="6042" >\n' + "".join(sessions) + "</Varnuxel>\n")

    blocks = []
    for start in requests:
        items = "".join(
            f'     <item name="r{start + i}" type="word" proc="value" qvaddress="{start + i}"/>\n'
            for i in range(REGISTERS_PER_READ))
        blocks.append(f'   <request name="block {start}" address="{start}" '
                      f'size="{REGISTERS_PER_READ}" function="3">\n    <datablock>\n{items}'
                      "    </datablock>\n   </request>\n")
    edd = ("<EDDV3_Quorvantis>\n <device name=\"bench\">\n  <requestlist>\n" + "".join(blocks) +
           "  </requestlist>\n  <commands>\n  </commands>\n </device>\n</EDDV3_Quorvantis>\n")

    tags = ["name,address,lower,upper,divisor,discrete,kind"]
    for _, unit, _, _ in devices:
        for start in requests:
            for i in range(REGISTERS_PER_READ):
                tags.append(f"D{unit}.R{start + i},BENCH:DEVICE={unit};ADDRESS={start + i},"
                            "0,65535,0,0,0")
    return {"Orlimbex.cfg": cdata(cfg), "Orlimbex.edd": cdata(edd),
            "tags.csv": "\n".join(tags) + "\n", "Orlimbex.ini": ini_text("silence")}


def cpu_seconds(pid):
    """CPU time of every thread of `pid` so far: the scheduler's nanoseconds where the kernel
    keeps them, else the clock ticks of /proc/PID/stat."""
    try:
        total = 0
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/schedstat") as stat:
                total += int(stat.read().split()[0])
        return total / 1e9
    except (OSError, ValueError, IndexError):
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def status_field(pid, name):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(name + ":"):
                return line.split()[1]
    return "?"


class Workbench:
    """A run folder with the programs, kernelsim, devsim and the driver; ends them all. With
    `baseline_dir`, the programs of an older build wait in its subfolder "baseline", beside a
    copy of the project, since the driver reads its project from its own folder."""

    def __init__(self, bin_dir, baseline_dir=None):
        self.bin_dir = bin_dir
        self.folder = tempfile.mkdtemp(prefix="orlimbex-bench.")
        self.baseline = None
        copy_programs(bin_dir, self.folder)
        if baseline_dir is not None:
            self.baseline = os.path.join(self.folder, "baseline")
            os.mkdir(self.baseline)
            copy_programs(baseline_dir, self.baseline)
        self.kernelsim = None
        self.devsim = None
        self.devsim_lines = queue.Queue()
        self.driver = None
        self.kernel_created = False
        self.env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        runtime = os.path.join(self.folder, "runtime")
        os.mkdir(runtime, 0o700)
        self.env.setdefault("XDG_RUNTIME_DIR", runtime)

    def program(self, name):
        return os.path.join(self.folder, name)

    def write_project(self, files):
        for folder in filter(None, (self.folder, self.baseline)):
            for name, text in files.items():
                with open(os.path.join(folder, name), "w", newline="") as out:
                    out.write(text)

    def set_reply_end(self, reply_end):
        """For the drivers started from now on."""
        self.write_project({"Orlimbex.ini": ini_text(reply_end)})

    def start_kernel(self):
        log = open(os.path.join(self.folder, "kernelsim.log"), "w")
        self.kernelsim = subprocess.Popen(
            [self.program("kernelsim"), "run", "--tags", self.program("tags.csv")],
            stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            text = open(log.name).read()
            if "kernelsim: /Orlimbex.dat, " in text:
                self.kernel_created = True
                return
            if "belongs to a kernelsim that is running" in text:
                self.kernelsim.wait()
                self.kernelsim = None
                raise BenchError(
                    f"{KERNEL_OBJECT} belongs to a live kernel simulator (a demo, a soak or "
                    "a 'kernelsim run' of yours); the driver only opens that name, so end "
                    "that one first")
            if self.kernelsim.poll() is not None:
                break
            time.sleep(0.05)
        raise BenchError("kernelsim did not start:\n" + open(log.name).read())

    def start_devsim(self, arguments):
        self.devsim = subprocess.Popen([self.program("devsim"), "--stats"] + arguments,
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                       stdin=subprocess.DEVNULL, text=True)
        first = self.devsim.stdout.readline().strip()
        if not (first.startswith("listening on ") or first.startswith("pty ")):
            raise BenchError("devsim did not start: " + first)
        threading.Thread(target=self._read_devsim, daemon=True).start()
        return first

    def _read_devsim(self):
        pattern = re.compile(r"^stats requests (\d+) answered (\d+)$")
        for line in self.devsim.stdout:
            match = pattern.match(line.strip())
            if not match:
                continue
            driver = self.driver
            cpu = None
            if driver is not None and driver.poll() is None:
                try:
                    cpu = cpu_seconds(driver.pid)
                except OSError:
                    pass
            self.devsim_lines.put((time.monotonic(), int(match.group(1)), cpu))

    def next_stats(self, timeout=5):
        try:
            return self.devsim_lines.get(timeout=timeout)
        except queue.Empty:
            raise BenchError("devsim stopped printing its statistics") from None

    def start_driver(self, baseline=False):
        folder = self.baseline if baseline else self.folder
        log = open(os.path.join(folder, "driver.log"), "w")
        self.driver = subprocess.Popen([os.path.join(folder, "Orlimbex")], cwd=folder,
                                       stdout=log, stderr=subprocess.STDOUT,
                                       stdin=subprocess.DEVNULL, env=self.env)
        deadline = time.monotonic() + 15
        expected = re.compile(rf"^driver: process {self.driver.pid},.*run flag 1", re.M)
        while time.monotonic() < deadline:
            shown = subprocess.run([self.program("kernelsim"), "show"], capture_output=True,
                                   text=True).stdout
            if expected.search(shown):
                return self.driver.pid
            if self.driver.poll() is not None:
                break
            time.sleep(0.1)
        raise BenchError("the driver did not register:\n" + open(log.name).read())

    def stop_driver(self):
        if self.driver is None:
            return
        subprocess.run([self.program("kernelsim"), "stop"], capture_output=True)
        try:
            self.driver.wait(timeout=15)
        except subprocess.TimeoutExpired:
            end(self.driver)
        self.driver = None

    def stop_devsim(self):
        end(self.devsim)
        self.devsim = None
        self.devsim_lines = queue.Queue()

    def close(self):
        if self.driver is not None:
            end(self.driver)
        end(self.devsim)
        end(self.kernelsim)
        if self.kernel_created:
            for name in (KERNEL_OBJECT, TAGDB_OBJECT):
                if os.path.exists(name):
                    os.unlink(name)
        shutil.rmtree(self.folder, ignore_errors=True)


def copy_programs(bin_dir, folder):
    for name in os.listdir(bin_dir):
        path = os.path.join(bin_dir, name)
        if os.path.isfile(path):
            shutil.copy2(path, folder)


def end(process):
    if process is None or process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def measure_driver(bench, seconds):
    """Polls until devsim has counted requests, skips two seconds, then measures `seconds`
    one-second statistics lines: (requests per second, wall s per request, CPU s per
    request)."""
    # Lines from before this driver started (another run, the peer's phase) do not count.
    while not bench.devsim_lines.empty():
        bench.devsim_lines.get_nowait()
    sample = bench.next_stats()
    while True:
        previous, sample = sample, bench.next_stats()
        if sample[1] > previous[1] and sample[2] is not None:
            break
    for _ in range(2):
        sample = bench.next_stats()
    first = sample
    for _ in range(seconds):
        sample = bench.next_stats()
    elapsed = sample[0] - first[0]
    requests = sample[1] - first[1]
    if requests <= 0 or first[2] is None or sample[2] is None:
        raise BenchError("the driver sent no requests while measured")
    return requests / elapsed, elapsed / requests, (sample[2] - first[2]) / requests


def pymodbus_cycle(host, port, seconds):
    """Runs in its own process: the pymodbus synchronous ASCII client's cycle against devsim
    for about `seconds` after a one-second warm-up. Prints requests, wall and CPU seconds."""
    from pymodbus.client import ModbusTcpClient
    from pymodbus.framer.ascii_framer import ModbusAsciiFramer

    def cycle():
        client = ModbusTcpClient(host, port=port, framer=ModbusAsciiFramer, timeout=5,
                                 retries=0)
        if not client.connect():
            raise SystemExit(f"pymodbus: cannot connect to {host}:{port}")
        for i in range(READS_PER_CYCLE):
            reply = client.read_holding_registers(i * REGISTERS_PER_READ, REGISTERS_PER_READ,
                                                  slave=1)
            if reply.isError() or len(reply.registers) != REGISTERS_PER_READ:
                raise SystemExit(f"pymodbus: bad reply {reply!r}")
        client.close()

    def cpu():
        usage = resource.getrusage(resource.RUSAGE_SELF)
        return usage.ru_utime + usage.ru_stime

    warm_up_end = time.monotonic() + 1
    while time.monotonic() < warm_up_end:
        cycle()
    start_wall, start_cpu, cycles = time.monotonic(), cpu(), 0
    while time.monotonic() - start_wall < seconds:
        cycle()
        cycles += 1
    wall, used = time.monotonic() - start_wall, cpu() - start_cpu
    print(f"{cycles * READS_PER_CYCLE} {wall} {used}")


def measure_client(name, command):
    """Runs a client that prints "REQUESTS WALL_SECONDS CPU_SECONDS" and returns (requests per
    second, wall s per request, CPU s per request)."""
    seconds = float(command[-1])
    try:
        result = subprocess.run(command, capture_output=True, text=True, timeout=seconds + 60)
    except subprocess.TimeoutExpired:
        raise BenchError(f"the {name} did not end") from None
    if result.returncode != 0:
        raise BenchError(f"the {name} failed: " + (result.stderr or result.stdout).strip())
    if result.stderr.strip():  # a few failed replies, say: the figures stand, but say so
        print(f"  the {name}: {result.stderr.strip()}", flush=True)
    requests, wall, used = result.stdout.split()
    requests, wall, used = int(requests), float(wall), float(used)
    return requests / wall, wall / requests, used / requests


def measure_pymodbus(host, port, seconds):
    return measure_client("pymodbus client", [sys.executable, os.path.abspath(__file__),
                                              "--pymodbus-cycle", host, str(port), str(seconds)])


def floor_program(bin_dir):
    """bench_floor of the same build (BIN_DIR/../bench)."""
    program = os.path.normpath(os.path.join(bin_dir, os.pardir, "bench", "bench_floor"))
    if not os.access(program, os.X_OK):
        raise BenchError(f"{program} is missing; build the target bench_floor "
                         "(scripts/bench does)")
    return program


def median_row(rows):
    return [statistics.median(column) for column in zip(*rows)]


def describe(figures):
    rate, per_request, cpu = figures
    return f"{rate:8.1f} req/s {per_request * 1e3:7.3f} ms/req {cpu * 1e6:7.1f} us CPU/req"


def target(label, value, wanted, met):
    print(f"{label} = {value:.2f} (target {wanted}): {'met' if met else 'MISSED'}")
    return met


def driver_phase(bench, reply_end, seconds, baseline=False):
    bench.set_reply_end(reply_end)
    bench.start_driver(baseline)
    try:
        return measure_driver(bench, seconds)
    finally:
        bench.stop_driver()


def measure_reply_ends(bench, floor_command, timing, results, label):
    """One run of the driver with each reply end, each followed by the floor client with the
    same one; the figures are appended to `results` under (who, reply end)."""
    seconds, client_seconds = timing
    for reply_end in REPLY_ENDS:
        driver = driver_phase(bench, reply_end, seconds)
        floor = measure_client("floor client", floor_command + [reply_end, str(client_seconds)])
        results.setdefault(("driver", reply_end), []).append(driver)
        results.setdefault(("floor", reply_end), []).append(floor)
        print(f"  {label} {reply_end:7}: driver {describe(driver)} | floor {describe(floor)}",
              flush=True)


def print_medians(name, medians):
    for reply_end in REPLY_ENDS:
        print(f"{name} {reply_end}: driver median {describe(medians[('driver', reply_end)])}")
        print(f"{name} {reply_end}: floor  median {describe(medians[('floor', reply_end)])}")


def within_floor(label, medians, reply_end):
    driver, floor = medians[("driver", reply_end)], medians[("floor", reply_end)]
    wanted = f"at most {WITHIN_FLOOR}"
    time_ratio, cpu_ratio = driver[1] / floor[1], driver[2] / floor[2]
    met = target(f"{label}: time per request, driver / floor", time_ratio, wanted,
                 time_ratio <= WITHIN_FLOOR)
    return target(f"{label}: CPU per request, driver / floor", cpu_ratio, wanted,
                  cpu_ratio <= WITHIN_FLOOR) and met


def medians_of(results):
    return {key: median_row(rows) for key, rows in results.items()}


def bench_tcp(bin_dir, runs, timing):
    floor = floor_program(bin_dir)
    bench = Workbench(bin_dir)
    results = {}
    try:
        first = bench.start_devsim(["--tcp", "127.0.0.1:0"])
        host, port = first.removeprefix("listening on ").rsplit(":", 1)
        device = ("TcpBench", 1, "BENCH-TCP", {"type": "TCP/IP", "host": host, "port": port})
        bench.write_project(project_files([device], CYCLE_STARTS))
        bench.start_kernel()
        for run in range(1, runs + 1):
            measure_reply_ends(bench, [floor, "tcp", host, port], timing, results, f"run {run}")
            peer = measure_pymodbus(host, int(port), timing[1])
            results.setdefault(("pymodbus",), []).append(peer)
            print(f"  run {run} pymodbus: {describe(peer)}", flush=True)
    finally:
        bench.close()
    return report_tcp(medians_of(results))


def report_tcp(medians):
    print_medians("tcp", medians)
    peer = medians[("pymodbus",)]
    print(f"tcp: pymodbus median {describe(peer)}")
    met = within_floor("tcp silence", medians, "silence")
    silence, frame = medians[("driver", "silence")], medians[("driver", "frame")]
    speed_up = frame[0] / silence[0]
    met &= target("tcp frame: requests per second, frame / silence", speed_up,
                  f"at least {FRAME_SPEED_UP}", speed_up >= FRAME_SPEED_UP)
    met &= within_floor("tcp frame", medians, "frame")
    cpu_ratio = peer[2] / frame[2]
    met &= target("tcp frame: CPU per request, pymodbus / driver", cpu_ratio, "above 1",
                  cpu_ratio > 1)
    return met


def bench_serial(bin_dir, runs, timing, baseline_dir):
    floor = floor_program(bin_dir)
    met = True
    for baud in (9600, 115200):
        bench = Workbench(bin_dir, baseline_dir)
        results = {}
        try:
            line = os.path.join(bench.folder, "line")
            bench.start_devsim(["--pty", line, "--baud", str(baud)])
            device = ("SerialBench", 1, line, {"type": "RS232", "baud": str(baud)})
            bench.write_project(project_files([device], CYCLE_STARTS))
            bench.start_kernel()
            for run in range(1, runs + 1):
                measure_reply_ends(bench, [floor, "serial", line, str(baud)], timing, results,
                                   f"{baud} run {run}")
                if baseline_dir is not None:
                    old = driver_phase(bench, "silence", timing[0], baseline=True)
                    results.setdefault(("baseline",), []).append(old)
                    print(f"  {baud} run {run} baseline silence: driver {describe(old)}",
                          flush=True)
        finally:
            bench.close()
        met &= report_serial(baud, medians_of(results))
    return met


def report_serial(baud, medians):
    name = f"serial {baud}"
    print_medians(name, medians)
    wire = (REQUEST_CHARS + REPLY_CHARS) * 10 / baud
    for reply_end in REPLY_ENDS:
        print(f"{name} {reply_end}: wire time {wire * 1e3:.2f} ms ({REQUEST_CHARS} + "
              f"{REPLY_CHARS} characters); efficiency driver "
              f"{wire / medians[('driver', reply_end)][1] * 100:.1f} %, floor "
              f"{wire / medians[('floor', reply_end)][1] * 100:.1f} %")
    met = within_floor(f"{name} silence", medians, "silence")
    efficiency, wanted = wire / medians[("driver", "frame")][1], WIRE_EFFICIENCY[baud]
    met &= target(f"{name} frame: wire efficiency of the driver, %", efficiency * 100,
                  f"at least {wanted * 100:.0f}", efficiency >= wanted)
    new = medians[("driver", "silence")][2]
    if ("baseline",) not in medians:
        print(f"{name} silence: CPU per request {new * 1e6:.1f} us; the ratio to the build "
              "before the change needs --baseline")
        return met
    old = medians[("baseline",)]
    print(f"{name} silence: baseline median {describe(old)}")
    return target(f"{name} silence: CPU per request, baseline {old[2] * 1e6:.1f} us / new "
                  f"{new * 1e6:.1f} us", old[2] / new, f"at least {BASELINE_CPU_RATIO}",
                  old[2] / new >= BASELINE_CPU_RATIO) and met


def sleep_floor(bin_dir, threads, seconds):
    """CPU share of one core that `threads` bare 1 ms sleep loops take on this machine (the
    bench_sleep_floor program built beside the benchmarks), or None without it."""
    program = os.path.join(bin_dir, os.pardir, "bench", "bench_sleep_floor")
    if not os.access(program, os.X_OK):
        return None
    result = subprocess.run([program, str(threads), str(seconds)], capture_output=True,
                            text=True, check=True)
    fields = result.stdout.split()
    return float(fields[1]) / float(fields[3])


def bench_idle(bin_dir, runs, seconds):
    bench = Workbench(bin_dir)
    try:
        first = bench.start_devsim(["--tcp", "127.0.0.1:0"])
        host, port = first.removeprefix("listening on ").rsplit(":", 1)
        devices = [(f"Idle{unit}", unit, f"IDLE-PORT-{unit}",
                    {"type": "TCP/IP", "host": host, "port": port, "interval": "3600000"})
                   for unit in range(1, IDLE_THREADS + 1)]
        bench.write_project(project_files(devices, [0]))
        bench.start_kernel()
        shares, floors = [], []
        for run in range(1, runs + 1):
            pid = bench.start_driver()
            time.sleep(3)  # the first poll of each device, then nothing is due for an hour
            start_wall, start_cpu = time.monotonic(), cpu_seconds(pid)
            time.sleep(seconds)
            share = (cpu_seconds(pid) - start_cpu) / (time.monotonic() - start_wall)
            threads, rss = status_field(pid, "Threads"), status_field(pid, "VmRSS")
            bench.stop_driver()
            shares.append(share)
            floor = sleep_floor(bin_dir, IDLE_THREADS, seconds)
            line = (f"  run {run}: {share * 100:.3f} % of one core in all, "
                    f"{share / IDLE_THREADS * 100:.3f} % per polling thread "
                    f"({threads} threads in the process, resident {rss} kB)")
            if floor is not None:
                floors.append(floor)
                line += f"; bare 1 ms sleep loops: {floor / IDLE_THREADS * 100:.3f} % per thread"
            print(line, flush=True)
    finally:
        bench.close()
    per_thread = statistics.median(shares) / IDLE_THREADS
    print(f"idle: median {per_thread * 100:.3f} % of one core per polling thread over "
          f"{seconds} s (target below 1 %): {'met' if per_thread < 0.01 else 'MISSED'}")
    if floors:
        floor = statistics.median(floors) / IDLE_THREADS
        print(f"idle: {IDLE_THREADS} threads doing nothing but 1 ms sleeps take "
              f"{floor * 100:.3f} % per thread on this machine; the driver's threads "
              f"{per_thread / floor:.2f} times that")
    return per_thread < 0.01


def interrupt(signum, frame):
    raise KeyboardInterrupt


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--pymodbus-cycle":
        pymodbus_cycle(sys.argv[2], int(sys.argv[3]), float(sys.argv[4]))
        return 0
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("bin_dir")
    parser.add_argument("which", nargs="*", help="tcp, serial, idle (default: all three)")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--idle-seconds", type=int, default=30)
    parser.add_argument("--baseline", metavar="OLD_BIN_DIR",
                        help="bin folder of an older build whose Orlimbex the serial benchmark "
                        "measures too (silence)")
    options = parser.parse_args()
    which = options.which or ["tcp", "serial", "idle"]
    unknown = set(which) - {"tcp", "serial", "idle"}
    if unknown or options.runs < 1 or options.seconds < 1 or options.idle_seconds < 1:
        parser.error(f"unknown benchmark {sorted(unknown)}" if unknown else "give positive numbers")
    if options.baseline is not None and not os.access(
            os.path.join(options.baseline, "Orlimbex"), os.X_OK):
        parser.error(f"--baseline {options.baseline}: no Orlimbex program there")
    # The clients need no settling beyond their own warm-up; running them half as long keeps a
    # default run of tcp and serial (both reply ends, floor, pymodbus) near eleven minutes.
    timing = (options.seconds, max(2, options.seconds // 2))
    # A stop from outside takes the same way out as Ctrl-C: through the clean-up.
    signal.signal(signal.SIGTERM, interrupt)
    met = True
    try:
        if "tcp" in which:
            print(f"tcp: {options.runs} runs; per run and reply end the driver for "
                  f"{timing[0]} s, then bench_floor for {timing[1]} s; pymodbus {timing[1]} s",
                  flush=True)
            met &= bench_tcp(options.bin_dir, options.runs, timing)
        if "serial" in which:
            baseline = "" if options.baseline is None else ", the baseline driver (silence)"
            print(f"serial: {options.runs} runs at each speed; per run and reply end the driver "
                  f"for {timing[0]} s, then bench_floor for {timing[1]} s{baseline}", flush=True)
            met &= bench_serial(options.bin_dir, options.runs, timing, options.baseline)
        if "idle" in which:
            runs = min(options.runs, 3)
            print(f"idle: {runs} runs of {options.idle_seconds} s", flush=True)
            met &= bench_idle(options.bin_dir, runs, options.idle_seconds)
    except BenchError as error:
        print(f"process_bench: {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("process_bench: stopped; everything it started has ended", file=sys.stderr)
        return 130
    # A missed target is a finding to report, not a failure of the benchmark.
    print("targets: " + ("all met" if met else "see MISSED above"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
