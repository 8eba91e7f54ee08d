#!/usr/bin/env python3
"""A misbehaving SFTP version 3 server for the listing tests, run by a throw-away sshd as its
"sftp" subsystem: every folder holds the names "a" and "b", and every READDIR answers that same
batch again, never the end of the listing. Stats describe a folder; anything else fails. Run
with the argument "drop-on-stat" it ends the session at every stat instead, as a server whose
connection breaks under each request."""
import struct
import sys

inp = sys.stdin.buffer
out = sys.stdout.buffer

FXP_INIT, FXP_VERSION = 1, 2
FXP_OPEN, FXP_CLOSE, FXP_READDIR, FXP_OPENDIR = 3, 4, 12, 11
FXP_LSTAT, FXP_FSTAT, FXP_STAT, FXP_REALPATH = 7, 8, 17, 16
FXP_STATUS, FXP_HANDLE, FXP_NAME, FXP_ATTRS = 101, 102, 104, 105
ATTR_SIZE, ATTR_PERMISSIONS = 0x01, 0x04
DROP_ON_STAT = sys.argv[1:] == ["drop-on-stat"]


def read_exact(n):
    data = b""
    while len(data) < n:
        chunk = inp.read(n - len(data))
        if not chunk:
            sys.exit(0)
        data += chunk
    return data


def send(kind, body):
    out.write(struct.pack(">IB", len(body) + 1, kind) + body)
    out.flush()


def string(b):
    return struct.pack(">I", len(b)) + b


def folder_attrs():
    return struct.pack(">IQI", ATTR_SIZE | ATTR_PERMISSIONS, 0, 0o40755)


def file_attrs():
    return struct.pack(">IQI", ATTR_SIZE | ATTR_PERMISSIONS, 1, 0o100644)


def status(rid, code, text=b""):
    send(FXP_STATUS, struct.pack(">II", rid, code) + string(text) + string(b""))


while True:
    (length,) = struct.unpack(">I", read_exact(4))
    packet = read_exact(length)
    kind = packet[0]
    if kind == FXP_INIT:
        send(FXP_VERSION, struct.pack(">I", 3))
        continue
    (rid,) = struct.unpack(">I", packet[1:5])
    if kind == FXP_OPENDIR:
        send(FXP_HANDLE, struct.pack(">I", rid) + string(b"h"))
    elif kind == FXP_READDIR:
        body = struct.pack(">II", rid, 2)
        for name in (b"a", b"b"):
            body += string(name) + string(b"-rw-r--r-- 1 u g 1 Jan 1 00:00 " + name) + file_attrs()
        send(FXP_NAME, body)
    elif kind in (FXP_STAT, FXP_LSTAT, FXP_FSTAT) and DROP_ON_STAT:
        sys.exit(0)
    elif kind in (FXP_STAT, FXP_LSTAT, FXP_FSTAT):
        send(FXP_ATTRS, struct.pack(">I", rid) + folder_attrs())
    elif kind == FXP_REALPATH:
        send(FXP_NAME, struct.pack(">II", rid, 1) + string(b"/") + string(b"/") + folder_attrs())
    elif kind == FXP_CLOSE:
        status(rid, 0)
    else:
        status(rid, 8, b"unsupported")
