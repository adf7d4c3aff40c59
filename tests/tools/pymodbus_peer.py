#!/usr/bin/env python3
"""A standard Modbus master meets devsim: pymodbus with its ASCII framer over plain TCP.

usage: pymodbus_peer.py HOST PORT UNIT
devsim must hold holding registers 0..1 = 0x1234, 42 and input register 5 = 777.
Exits 0 when every exchange gave what a Modbus slave must give, 1 otherwise.
"""
import sys

from pymodbus.client import ModbusTcpClient
from pymodbus.framer.ascii_framer import ModbusAsciiFramer


def expect(what, got, wanted):
    if got != wanted:
        print(f"{what}: got {got!r}, expected {wanted!r}", file=sys.stderr)
        sys.exit(1)


def main():
    host, port, unit = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    client = ModbusTcpClient(host, port=port, framer=ModbusAsciiFramer, timeout=5, retries=0)
    if not client.connect():
        print(f"cannot connect to {host}:{port}", file=sys.stderr)
        return 1
    try:
        reply = client.read_holding_registers(0, 2, slave=unit)
        expect("read holding 0..1", getattr(reply, "registers", reply), [0x1234, 42])

        expect("write holding 7", client.write_register(7, 4321, slave=unit).isError(), False)
        reply = client.read_holding_registers(7, 1, slave=unit)
        expect("read back holding 7", getattr(reply, "registers", reply), [4321])

        expect("write coils 3..5",
               client.write_coils(3, [True, False, True], slave=unit).isError(), False)
        reply = client.read_coils(3, 3, slave=unit)
        expect("read back coils 3..5", getattr(reply, "bits", [None])[:3], [True, False, True])

        reply = client.read_input_registers(5, 1, slave=unit)
        expect("read input 5", getattr(reply, "registers", reply), [777])

        reply = client.read_holding_registers(65535, 2, slave=unit)
        expect("read past the end", getattr(reply, "exception_code", reply), 2)
    finally:
        client.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
