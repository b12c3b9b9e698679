# The FTP back end's real peer in tests and benches: pyftpdlib on 127.0.0.1
# with an ephemeral port over a folder. Prints its port, then serves until
# its standard input closes.
#   ftppeer.py ROOT [--user NAME:PASSWORD] [--anonymous] [--no-mlsd]
# --no-mlsd switches MLSD and MLST off, so clients fall back to LIST.
import logging
import sys
import threading
import warnings

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.log import config_logging
from pyftpdlib.servers import FTPServer

PERM = "elradfmwMT"


def main(argv):
    root = argv[1]
    warnings.filterwarnings("ignore")  # write rights for the anonymous user are what the tests want
    authorizer = DummyAuthorizer()
    no_mlsd = False
    for arg in argv[2:]:
        if arg.startswith("--user="):
            name, _, password = arg[len("--user="):].partition(":")
            authorizer.add_user(name, password, root, perm=PERM)
        elif arg == "--anonymous":
            authorizer.add_anonymous(root, perm=PERM)
        elif arg == "--no-mlsd":
            no_mlsd = True
    config_logging(level=logging.ERROR)

    class Handler(FTPHandler):
        pass

    Handler.authorizer = authorizer
    # Names are bytes: GBK ones go through unchanged.
    Handler.unicode_errors = "surrogateescape"
    Handler.passive_ports = None
    Handler.permit_foreign_addresses = False
    if no_mlsd:
        Handler.proto_cmds = {k: v for k, v in FTPHandler.proto_cmds.items() if k not in ("MLSD", "MLST")}
    server = FTPServer(("127.0.0.1", 0), Handler)
    print(server.socket.getsockname()[1], flush=True)

    stop = threading.Event()

    def watch_stdin():
        sys.stdin.buffer.read()
        stop.set()

    threading.Thread(target=watch_stdin, daemon=True).start()
    while not stop.is_set():
        server.serve_forever(timeout=0.2, blocking=False)
    server.close_all()


if __name__ == "__main__":
    main(sys.argv)
