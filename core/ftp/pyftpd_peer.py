#!/usr/bin/python3
"""A loopback FTP server for the FTP client's tests: one user with a password, a folder as its
root, an optional connection limit (the server answers 421 past it) and, on request, folder
listings in the DOS form instead of the Unix one. Prints "ready <port>" once it listens."""

import argparse
import logging
import os
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


class DosListFS(AbstractedFS):
    """LIST lines as a DOS-style server writes them."""

    def format_list(self, basedir, listing, ignore_err=True):
        for name in listing:
            path = os.path.join(basedir, name)
            try:
                st = self.lstat(path)
            except OSError:
                if ignore_err:
                    continue
                raise
            stamp = time.strftime("%m-%d-%y  %I:%M%p", time.gmtime(st.st_mtime))
            if self.isdir(path):
                line = "%s       <DIR>          %s\r\n" % (stamp, name)
            else:
                line = "%s %20d %s\r\n" % (stamp, st.st_size, name)
            yield line.encode("utf8", self.cmd_channel.unicode_errors)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--max-cons", type=int, default=0)
    parser.add_argument("--dos-list", action="store_true")
    parser.add_argument("--no-mlsd", action="store_true")
    args = parser.parse_args()
    # Quiet: the test reads only the ready line, and a full pipe would stall the server.
    logging.basicConfig(level=logging.ERROR)

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")

    class Handler(FTPHandler):
        pass

    Handler.authorizer = authorizer
    Handler.use_gmt_times = True
    Handler.auth_failed_timeout = 0
    Handler.passive_ports = None
    if args.dos_list:
        Handler.abstracted_fs = DosListFS
    if args.no_mlsd:
        Handler.proto_cmds = {k: v for k, v in FTPHandler.proto_cmds.items()
                              if k not in ("MLSD", "MLST")}

    server = FTPServer(("127.0.0.1", 0), Handler)
    if args.max_cons:
        # The server counts its listening socket among its connections.
        server.max_cons = args.max_cons + 1
    port = server.socket.getsockname()[1]
    print("ready %d" % port, flush=True)
    sys.stdout.flush()
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
