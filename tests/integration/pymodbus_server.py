#!/usr/bin/env python3
"""A standard Modbus slave for the driver to poll: pymodbus with its ASCII framer over plain TCP.

usage: pymodbus_server.py UNIT ADDRESS=VALUE...
Serves holding registers preset from the arguments (the rest are 0) as unit UNIT on a free
loopback port, prints 'listening on 127.0.0.1:PORT' once it accepts connections, and serves
until it is ended by a signal.
"""
import asyncio
import sys

from pymodbus.datastore import (
    ModbusSequentialDataBlock,
    ModbusServerContext,
    ModbusSlaveContext,
)
from pymodbus.framer.ascii_framer import ModbusAsciiFramer
from pymodbus.server import StartAsyncTcpServer


async def serve(unit, holding):
    # zero_mode: register N of a request is entry N of the block, not N + 1.
    slave = ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, holding), zero_mode=True)
    context = ModbusServerContext(slaves={unit: slave}, single=False)
    server = await StartAsyncTcpServer(
        context=context,
        address=("127.0.0.1", 0),
        framer=ModbusAsciiFramer,
        defer_start=True,
    )
    serving = asyncio.create_task(server.serve_forever())
    await server.serving
    port = server.server.sockets[0].getsockname()[1]
    print(f"listening on 127.0.0.1:{port}", flush=True)
    await serving


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    unit = int(sys.argv[1])
    holding = [0] * 256
    for preset in sys.argv[2:]:
        address, value = preset.split("=")
        holding[int(address)] = int(value, 0)
    asyncio.run(serve(unit, holding))
    return 0


if __name__ == "__main__":
    sys.exit(main())
