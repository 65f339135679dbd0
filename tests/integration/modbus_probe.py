#!/usr/bin/python3
"""Asks a Modbus TCP server what each request on the command line gets, through pymodbus.

Usage: modbus_probe.py HOST PORT UNIT REQUEST...
A REQUEST is FUNCTION:ADDRESS:COUNT with the function in hex (02, 03, 04, 05, 06, 0F, 10).
Prints one line a request: "REQUEST ok VALUE...", "REQUEST exception CODE" or
"REQUEST no answer".
"""
import sys

from pymodbus.client import ModbusTcpClient
from pymodbus.pdu import ExceptionResponse


def ask(client, unit, function, address, count):
    calls = {
        0x02: lambda: client.read_discrete_inputs(address, count, slave=unit),
        0x03: lambda: client.read_holding_registers(address, count, slave=unit),
        0x04: lambda: client.read_input_registers(address, count, slave=unit),
        0x05: lambda: client.write_coil(address, True, slave=unit),
        0x06: lambda: client.write_register(address, count, slave=unit),
        0x0F: lambda: client.write_coils(address, [True] * count, slave=unit),
        0x10: lambda: client.write_registers(address, [1] * count, slave=unit),
    }
    try:
        response = calls[function]()
    except Exception:  # pymodbus raises for a connection the server dropped
        return "no answer"
    if isinstance(response, ExceptionResponse):
        return "exception %d" % response.exception_code
    if response.isError():
        return "no answer"
    if function == 0x02:
        return "ok " + " ".join(str(int(bit)) for bit in response.bits[:count])
    return "ok " + " ".join(str(value) for value in response.registers)


def main():
    host, port, unit = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    client = ModbusTcpClient(host, port=port, timeout=3)
    if not client.connect():
        print("cannot connect")
        return 1
    for request in sys.argv[4:]:
        function, address, count = request.split(":")
        print(request, ask(client, unit, int(function, 16), int(address), int(count)), flush=True)
    client.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
