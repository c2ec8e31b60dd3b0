#!/usr/bin/env python3
"""A UI-testing driver for the installer's tests: a WebSocket server on a free loopback port
(python3-websockets, asyncio). It prints "PORT <n>", then one JSON line per happening:
  {"event": "attempt", "id": n, "t": seconds}   a handshake came in
  {"event": "open", "id": n, "t": ...}          the connection is up
  {"event": "message", "id": n, "binary": false, "hex": the message's bytes in hex}
  {"event": "close", "id": n, "t": ...}
and takes JSON commands on its standard input, for the newest open connection:
  {"send": "text"} / {"send": "text", "binary": true} / {"close": true}
and, for the handshakes that come after it, {"proof": "token" | "none" | "other"} (with
"token_file": the path, for a token written after the driver started).
--proof says how the handshake answers the installer's nonce: "token" (the right proof from
--token-file, read at each handshake: a run writes its token only once it has started), "none"
(no proof header), "other" (the proof under another, random token).
--greet TEXT sends TEXT as soon as a connection opens.
"""
import argparse
import asyncio
import hashlib
import hmac
import json
import os
import sys
import threading
import time

import websockets

NONCE = "X-Quor-UiTest-Nonce"
PROOF = "X-Quor-UiTest-Proof"


def say(**fields):
    sys.stdout.write(json.dumps(fields, ensure_ascii=True) + "\n")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--proof", choices=["token", "none", "other"], default="token")
    parser.add_argument("--token-file")
    parser.add_argument("--greet")
    args = parser.parse_args()

    other = os.urandom(32)

    def key():
        if state["proof"] == "token":
            with open(args.token_file) as f:
                return bytes.fromhex(f.read().strip())
        return other

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    state = {"next": 0, "current": None, "proof": args.proof}
    started = time.monotonic()

    def now():
        return time.monotonic() - started

    def headers(path, request_headers):
        state["next"] += 1
        say(event="attempt", id=state["next"], t=now())
        nonce = request_headers.get(NONCE, "")
        if state["proof"] == "none":
            return []
        return [(PROOF, hmac.new(key(), nonce.encode(), hashlib.sha256).hexdigest())]

    async def handler(ws, path=None):
        number = state["next"]
        state["current"] = ws
        say(event="open", id=number, t=now())
        if args.greet is not None:
            await ws.send(args.greet)
        try:
            async for message in ws:
                binary = isinstance(message, bytes)
                data = message if binary else message.encode("utf-8")
                say(event="message", id=number, binary=binary, hex=data.hex())
        except websockets.ConnectionClosed:
            pass
        say(event="close", id=number, t=now())

    async def command(line):
        order = json.loads(line)
        if "proof" in order:
            state["proof"] = order["proof"]
            args.token_file = order.get("token_file", args.token_file)
        ws = state["current"]
        if ws is None:
            return
        if "send" in order:
            text = order["send"]
            await ws.send(text.encode("utf-8") if order.get("binary") else text)
        if order.get("close"):
            await ws.close()

    def read_commands():
        for line in sys.stdin:
            if line.strip():
                asyncio.run_coroutine_threadsafe(command(line), loop)
        loop.call_soon_threadsafe(loop.stop)

    server = loop.run_until_complete(
        websockets.serve(handler, "127.0.0.1", 0, extra_headers=headers, ping_interval=None))
    say(event="port", port=server.sockets[0].getsockname()[1])
    threading.Thread(target=read_commands, daemon=True).start()
    loop.run_forever()


if __name__ == "__main__":
    main()
