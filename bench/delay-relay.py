#!/usr/bin/env python3
"""Passes TCP connections on a free port of 127.0.0.1 through to
127.0.0.1:TARGET, each direction ONE_WAY_MS late: a network with twice that
round trip. Prints the port it listens on as its first line.

usage: delay-relay.py TARGET ONE_WAY_MS
"""
import asyncio
import sys


async def pipe(reader, writer, delay):
    loop = asyncio.get_running_loop()
    pending = asyncio.Queue()

    async def deliver():
        while True:
            due, data = await pending.get()
            if data is None:
                break
            await asyncio.sleep(max(0.0, due - loop.time()))
            writer.write(data)
            await writer.drain()
        writer.close()

    sender = asyncio.ensure_future(deliver())
    while True:
        data = await reader.read(4096)
        await pending.put((loop.time() + delay, data or None))
        if not data:
            break
    await sender


async def main(target, delay):
    async def serve(client_reader, client_writer):
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target)
        await asyncio.gather(pipe(client_reader, server_writer, delay),
                             pipe(server_reader, client_writer, delay),
                             return_exceptions=True)

    server = await asyncio.start_server(serve, "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main(int(sys.argv[1]), int(sys.argv[2]) / 1000.0))
