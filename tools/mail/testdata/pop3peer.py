# Scripted POP3 peer of the mail tests and benches: serves the files of a
# folder (named 1, 2, ... in order) as a mailbox to the user "u" with the
# password "p" on 127.0.0.1. Prints the port, then serves until its standard
# input closes. Modes (second argument, comma-separated):
#   split       every status line is sent in two pieces
#   closemid    RETR sends half of the message and closes
#   refusequit  QUIT is answered with -ERR
import asyncio
import os
import sys

folder = sys.argv[1]
modes = set(sys.argv[2].split(",")) if len(sys.argv) > 2 and sys.argv[2] else set()


def load():
    names = sorted((n for n in os.listdir(folder) if n.isdigit()), key=int)
    out = []
    for n in names:
        with open(os.path.join(folder, n), "rb") as f:
            out.append(f.read())
    return out


def stuff(data):
    lines = data.split(b"\r\n")
    return b"\r\n".join(b"." + l if l.startswith(b".") else l for l in lines)


MAILS = None
STUFFED = None


async def serve(reader, writer):
    mails = MAILS
    deleted = set()

    async def status(text):
        data = text.encode() + b"\r\n"
        if "split" in modes:
            writer.write(data[:2])
            await writer.drain()
            await asyncio.sleep(0.05)
            data = data[2:]
        writer.write(data)
        await writer.drain()

    await status("+OK ready")
    user = None
    authed = False
    while True:
        line = await reader.readline()
        if not line:
            break
        words = line.rstrip(b"\r\n").decode("latin-1").split(" ")
        cmd = words[0].upper()
        arg = words[1] if len(words) > 1 else ""
        live = [i for i in range(len(mails)) if i not in deleted]
        if cmd == "USER":
            user = arg
            await status("+OK")
        elif cmd == "PASS":
            authed = user == "u" and arg == "p"
            await status("+OK" if authed else "-ERR bad login")
        elif not authed and cmd != "QUIT":
            await status("-ERR login first")
        elif cmd == "STAT":
            await status("+ok %d %d" % (len(live), sum(len(mails[i]) for i in live)))
        elif cmd == "LIST" and arg:
            n = int(arg) - 1
            if n in live:
                await status("+OK %d %d" % (n + 1, len(mails[n])))
            else:
                await status("-ERR no such message")
        elif cmd == "LIST":
            await status("+OK %d messages" % len(live))
            writer.write(b"".join(b"%d %d\r\n" % (i + 1, len(mails[i])) for i in live) + b".\r\n")
            await writer.drain()
        elif cmd == "RETR":
            n = int(arg) - 1
            if n not in live:
                await status("-ERR no such message")
                continue
            await status("+OK %d octets" % len(mails[n]))
            body = STUFFED[n]
            if "closemid" in modes:
                writer.write(body[: len(body) // 2])
                await writer.drain()
                writer.close()
                return
            if not body.endswith(b"\r\n"):
                body += b"\r\n"
            # In slices: one huge write makes asyncio's buffer handling quadratic.
            for i in range(0, len(body), 1 << 18):
                writer.write(body[i : i + (1 << 18)])
                await writer.drain()
            writer.write(b".\r\n")
            await writer.drain()
        elif cmd == "DELE":
            n = int(arg) - 1
            if n in live:
                deleted.add(n)
                await status("+OK deleted")
            else:
                await status("-ERR no such message")
        elif cmd == "NOOP":
            await status("+OK")
        elif cmd == "QUIT":
            await status("-ERR not now" if "refusequit" in modes else "+OK bye")
            break
        else:
            await status("-ERR unknown")
    writer.close()


async def main():
    global MAILS, STUFFED
    MAILS = load()
    STUFFED = [stuff(m) for m in MAILS]
    server = await asyncio.start_server(serve, "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    loop = asyncio.get_running_loop()
    await loop.run_in_executor(None, sys.stdin.read)
    server.close()


asyncio.run(main())
