// The helper script that previews, packs and unpacks TAR archives on an SFTP server with the
// server's own Python, so that no file content crosses the network (see server_archive.h).
#include "core/sftp/server_archive.h"

namespace tw::sftp {

// Reads one JSON request from standard input, answers one JSON line on success, and otherwise
// only exits with a code (44 identity, 45 changed, 46 format, 47 unsupported, 48 exists,
// 49 unknown outcome, 50 I/O). Every folder and file is opened relative to an open folder without
// following links; the result is built in a private staging folder beside the destination and
// appears only through a no-replace rename.
std::string_view server_tar_helper() {
  // read_tar serves both directions: with no target it checks, counts and skips over the file
  // contents, and with a target it also writes them, so an unpack applies the same rules as its
  // preview. inspect hashes the archive's identity (device, inode, size, times, mode) together
  // with a digest of the headers into the version; an unpack whose version differs from the
  // requested one exits 45 before publish. Output grows as 'output' inside
  // '.tw-archive-<nonce>.part', and publish renames it with flag 1, so an existing name gives 48.
  // The finally clauses remove the staging folder after a failure as well.
  static constexpr std::string_view kScript = R"py(
import ctypes, errno, gzip, hashlib, json, os, re, shutil, signal, stat, sys, tarfile, contextlib

BLOCK = 512
CHUNK = 1048576
MAX_ENTRIES = 100000
MAX_BYTES = 137438953472
MAX_DEPTH = 64
MAX_PATH = 4096
MAX_PATHS = 33554432
MAX_HEADERS = 2 * MAX_ENTRIES + 1
MAX_EXT = 65536
MAX_SAMPLES = 100
MAX_SAMPLE_LEN = 512
MAX_REQUEST = 1048576
RDONLY_DIR = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC


class Refuse(Exception):
    def __init__(self, code):
        self.code = code


DEVICE = re.compile(r'^(con|prn|aux|nul|com[1-9\u00b9\u00b2\u00b3]|lpt[1-9\u00b9\u00b2\u00b3])(\..*)?$',
                    re.IGNORECASE | re.DOTALL)
BAD = set('\\/:*?"<>|\x7f')


def name(n):
    if n in ('', '.', '..') or len(n.encode('utf-8')) > 255:
        raise Refuse(46)
    for c in n:
        if ord(c) < 32 or c in BAD:
            raise Refuse(46)
    if n[-1] in ' .' or DEVICE.match(n):
        raise Refuse(46)
    return n


def directory(fd, parts, create=False):
    cur = os.dup(fd)
    try:
        for p in parts:
            if create:
                try:
                    os.mkdir(p, 0o700, dir_fd=cur)
                except FileExistsError:
                    pass
            nxt = os.open(p, RDONLY_DIR, dir_fd=cur)
            os.close(cur)
            cur = nxt
        return cur
    except BaseException:
        os.close(cur)
        raise


def absolute_directory(path):
    if not isinstance(path, str) or not path.startswith('/') or os.path.normpath(path) != path \
            or path.startswith('//'):
        raise Refuse(44)
    parts = [p for p in path.split('/') if p]
    for p in parts:
        name(p)
    root = os.open('/', RDONLY_DIR)
    try:
        return directory(root, parts)
    finally:
        os.close(root)


def identity(st):
    return (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns, st.st_mode)


def check_stamp(st, spec):
    if [st.st_size, st.st_mtime_ns // 1000000000, st.st_mode, st.st_uid, st.st_gid] != list(spec['stamp']):
        raise Refuse(44)


def samples(fd, size):
    out = [hashlib.sha256(os.pread(fd, min(size, 4096), 0)).hexdigest()]
    if size > 4096:
        out.append(hashlib.sha256(os.pread(fd, 4096, size - 4096)).hexdigest())
    return out


def get_regular(dfd, leaf):
    st = os.stat(leaf, dir_fd=dfd, follow_symlinks=False)
    if not stat.S_ISREG(st.st_mode):
        raise Refuse(44)
    fd = os.open(leaf, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC, dir_fd=dfd)
    if not stat.S_ISREG(os.fstat(fd).st_mode):
        os.close(fd)
        raise Refuse(44)
    return fd


def check_file(dfd, leaf, spec):
    fd = get_regular(dfd, leaf)
    try:
        st = os.fstat(fd)
        check_stamp(st, spec)
        if samples(fd, st.st_size) != list(spec['samples']):
            raise Refuse(44)
        return fd
    except BaseException:
        os.close(fd)
        raise


def split(path):
    if not isinstance(path, str) or '/' not in path:
        raise Refuse(44)
    folder, leaf = path.rsplit('/', 1)
    return folder or '/', name(leaf)


def read_exact(f, n):
    data = f.read(n)
    if len(data) != n:
        raise Refuse(46)
    return data


def parse_pax(data):
    out = {}
    pos = 0
    while pos < len(data):
        sp = data.find(b' ', pos, pos + 12)
        if sp <= pos or not data[pos:sp].isdigit():
            raise Refuse(46)
        length = int(data[pos:sp])
        end = pos + length
        if end > len(data) or end <= sp + 1 or data[end - 1:end] != b'\n':
            raise Refuse(46)
        record = data[sp + 1:end - 1]
        if b'=' not in record:
            raise Refuse(46)
        key, value = record.split(b'=', 1)
        key = key.decode('utf-8', 'strict')
        if key in out or key.startswith('GNU.sparse'):
            raise Refuse(46)
        out[key] = value
        pos = end
    return out


def padding(f, size):
    pad = (-size) % BLOCK
    if pad and read_exact(f, pad).strip(b'\0'):
        raise Refuse(46)


def read_tar(f, target=None):
    digest = hashlib.sha256()
    headers = 0
    pending = None
    known = {}
    members = 0
    total = 0
    path_total = 0
    entries = []
    while True:
        block = read_exact(f, BLOCK)
        if block == b'\0' * BLOCK:
            if pending is not None or read_exact(f, BLOCK) != b'\0' * BLOCK:
                raise Refuse(46)
            tail = 0
            while True:
                rest = f.read(CHUNK)
                if not rest:
                    break
                tail += len(rest)
                if rest.strip(b'\0') or tail >= 16 * CHUNK:
                    raise Refuse(46)
            break
        headers += 1
        if headers > MAX_HEADERS:
            raise Refuse(46)
        info = tarfile.TarInfo.frombuf(block, 'utf-8', 'strict')
        if info.type in (tarfile.XHDTYPE, tarfile.GNUTYPE_LONGNAME):
            if pending is not None or not 1 <= info.size <= MAX_EXT:
                raise Refuse(46)
            data = read_exact(f, info.size)
            padding(f, info.size)
            digest.update(block)
            digest.update(data)
            if info.type == tarfile.XHDTYPE:
                pax = parse_pax(data)
                pending = {}
                if 'path' in pax:
                    pending['path'] = pax['path'].decode('utf-8', 'strict')
                if 'size' in pax:
                    digits = pax['size']
                    if not digits.isdigit() or len(digits) > 12:
                        raise Refuse(46)
                    pending['size'] = int(digits)
            else:
                if not data.endswith(b'\0'):
                    raise Refuse(46)
                pending = {'path': data.split(b'\0', 1)[0].decode('utf-8', 'strict')}
            continue
        if info.type not in (tarfile.REGTYPE, tarfile.AREGTYPE, tarfile.DIRTYPE):
            raise Refuse(46)
        folder = info.type == tarfile.DIRTYPE
        pend = pending or {}
        pending = None
        size = pend.get('size', info.size)
        if size < 0 or (folder and size != 0):
            raise Refuse(46)
        path = pend.get('path', info.name)
        if folder:
            path = path.rstrip('/') if path.rstrip('/') else path
            if path in ('.', './', ''):
                digest.update(block)
                continue
        if path.startswith('./'):
            path = path[2:]
        parts = path.split('/')
        for p in parts:
            name(p)
        length = len(path.encode('utf-8'))
        path_total += length
        if len(parts) > MAX_DEPTH or length > MAX_PATH or path_total > MAX_PATHS:
            raise Refuse(46)
        seen = known.get(path)
        if seen in ('member', 'file') or (seen == 'parent' and not folder):
            raise Refuse(46)
        known[path] = 'member'
        for i in range(1, len(parts)):
            prefix = '/'.join(parts[:i])
            kind = known.get(prefix)
            if kind == 'file':
                raise Refuse(46)
            if kind is None:
                known[prefix] = 'parent'
        if not folder:
            known[path] = 'file'
        members += 1
        total += size
        if len(known) > MAX_ENTRIES or members > MAX_ENTRIES or total > MAX_BYTES:
            raise Refuse(46)
        digest.update(block)
        if len(entries) < MAX_SAMPLES and length <= MAX_SAMPLE_LEN:
            entries.append(path)
        if target is None:
            left = size
            while left:
                left -= len(read_exact(f, min(left, CHUNK)))
        elif folder:
            os.close(directory(target, parts, create=True))
        else:
            dfd = directory(target, parts[:-1], create=True)
            try:
                out = os.open(parts[-1], os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW
                              | os.O_CLOEXEC, 0o600, dir_fd=dfd)
            finally:
                os.close(dfd)
            with open(out, 'wb', closefd=True) as w:
                left = size
                while left:
                    piece = read_exact(f, min(left, CHUNK))
                    w.write(piece)
                    left -= len(piece)
        padding(f, size)
    return members, total, entries, digest.hexdigest()


def inspect(spec, use_gzip, target=None):
    folder, leaf = split(spec['path'])
    dfd = absolute_directory(folder)
    try:
        fd = check_file(dfd, leaf, spec)
        try:
            before = identity(os.fstat(fd))
            raw = open(os.dup(fd), 'rb', closefd=True)
            with contextlib.ExitStack() as stack:
                stack.enter_context(raw)
                f = stack.enter_context(gzip.GzipFile(fileobj=raw, mode='rb')) if use_gzip else raw
                count, total, entries, listing = read_tar(f, target)
            if identity(os.fstat(fd)) != before or \
                    identity(os.stat(leaf, dir_fd=dfd, follow_symlinks=False)) != before:
                raise Refuse(45)
        finally:
            os.close(fd)
    finally:
        os.close(dfd)
    text = ' '.join(str(v) for v in before) + ' ' + listing
    return count, total, entries, hashlib.sha256(text.encode()).hexdigest()


class Packer:
    def __init__(self, tar):
        self.tar = tar
        self.items = 0
        self.total = 0
        self.paths = 0

    def add(self, dfd, leaf, rel, spec=None):
        st = os.stat(leaf, dir_fd=dfd, follow_symlinks=False)
        path = '/'.join(rel)
        length = len(path.encode('utf-8'))
        if len(rel) > MAX_DEPTH or length > MAX_PATH:
            raise Refuse(46)
        if not (stat.S_ISDIR(st.st_mode) or stat.S_ISREG(st.st_mode)):
            raise Refuse(46)
        self.items += 1
        self.paths += length
        if stat.S_ISREG(st.st_mode):
            self.total += st.st_size
        if self.items > MAX_ENTRIES or self.total > MAX_BYTES or self.paths > MAX_PATHS:
            raise Refuse(46)
        info = tarfile.TarInfo(path)
        info.mtime = st.st_mtime_ns // 1000000000
        if stat.S_ISDIR(st.st_mode):
            info.type = tarfile.DIRTYPE
            info.mode = 0o700
            fd = directory(dfd, [leaf])
            try:
                opened = identity(os.fstat(fd))
                if opened != identity(st):
                    raise Refuse(45)
                if spec is not None:
                    check_stamp(os.fstat(fd), spec)
                self.tar.addfile(info)
                children = os.listdir(fd)
                for child in children:
                    name(child)
                for child in children:
                    self.add(fd, child, rel + [child])
                if identity(os.fstat(fd)) != opened:
                    raise Refuse(45)
            finally:
                os.close(fd)
        else:
            info.mode = 0o600
            info.size = st.st_size
            fd = check_file(dfd, leaf, spec) if spec is not None else get_regular(dfd, leaf)
            try:
                opened = identity(os.fstat(fd))
                if opened != identity(st):
                    raise Refuse(45)
                with open(os.dup(fd), 'rb', closefd=True) as src:
                    self.tar.addfile(info, src)
                if identity(os.fstat(fd)) != opened:
                    raise Refuse(45)
            finally:
                os.close(fd)
        if identity(os.stat(leaf, dir_fd=dfd, follow_symlinks=False)) != identity(st):
            raise Refuse(45)


def pack(request, out_fd):
    dfd = absolute_directory(request['directory'])
    try:
        with open(out_fd, 'wb', closefd=False) as raw:
            with contextlib.ExitStack() as stack:
                f = stack.enter_context(gzip.GzipFile(fileobj=raw, mode='wb')) \
                    if request['gzip'] else raw
                tar = stack.enter_context(tarfile.open(fileobj=f, mode='w',
                                                       format=tarfile.PAX_FORMAT))
                packer = Packer(tar)
                for spec in request['sources']:
                    leaf = name(spec['path'].rsplit('/', 1)[-1])
                    packer.add(dfd, leaf, [leaf], spec)
            os.fsync(out_fd)
    finally:
        os.close(dfd)


def publish(staging_fd, dest_fd, leaf):
    libc = ctypes.CDLL(None, use_errno=True)
    renameat2 = getattr(libc, 'renameat2', None)
    if renameat2 is None:
        raise Refuse(47)
    renameat2.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p,
                          ctypes.c_uint]
    if renameat2(staging_fd, b'output', dest_fd, leaf.encode('utf-8'), 1) != 0:
        e = ctypes.get_errno()
        if e in (errno.EEXIST, errno.ENOTEMPTY):
            raise Refuse(48)
        if e in (errno.ENOSYS, errno.EINVAL, errno.EOPNOTSUPP, errno.EXDEV):
            raise Refuse(47)
        raise Refuse(49)


def process(request):
    op = request['operation']
    use_gzip = request['gzip']
    if op == 'preview':
        count, total, entries, version = inspect(request['sources'][0], use_gzip)
        return {'count': count, 'bytes': total, 'entries': entries, 'version': version}
    if op not in ('pack', 'unpack'):
        raise Refuse(47)
    folder, leaf = split(request['destination'])
    nonce = request['nonce']
    if not isinstance(nonce, str) or not re.fullmatch(r'[0-9a-f]{32}', nonce):
        raise Refuse(47)
    base = '.tw-archive-' + nonce
    dest_fd = absolute_directory(folder)
    try:
        proof = get_regular(dest_fd, base + '.proof')
        try:
            if os.read(proof, 33) != nonce.encode():
                raise Refuse(44)
        finally:
            os.close(proof)
        # A taken name is refused before any work; the closing rename still refuses one that
        # appears meanwhile.
        try:
            os.stat(leaf, dir_fd=dest_fd, follow_symlinks=False)
        except FileNotFoundError:
            pass
        else:
            raise Refuse(48)
        os.mkdir(base + '.part', 0o700, dir_fd=dest_fd)
        try:
            staging = directory(dest_fd, [base + '.part'])
            try:
                sst = os.fstat(staging)
                if sst.st_uid != os.geteuid() or sst.st_mode & 0o077:
                    raise Refuse(44)
                if op == 'pack':
                    out = os.open('output', os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW
                                  | os.O_CLOEXEC, 0o600, dir_fd=staging)
                    try:
                        pack(request, out)
                    finally:
                        os.close(out)
                else:
                    os.mkdir('output', 0o700, dir_fd=staging)
                    target = directory(staging, ['output'])
                    try:
                        version = inspect(request['sources'][0], use_gzip, target)[3]
                    finally:
                        os.close(target)
                    if version != request['version']:
                        raise Refuse(45)
                if identity(os.fstat(staging)) != identity(
                        os.stat(base + '.part', dir_fd=dest_fd, follow_symlinks=False)):
                    raise Refuse(44)
                again = absolute_directory(folder)
                try:
                    a, b = os.fstat(again), os.fstat(dest_fd)
                    if (a.st_dev, a.st_ino) != (b.st_dev, b.st_ino):
                        raise Refuse(44)
                finally:
                    os.close(again)
                publish(staging, dest_fd, leaf)
            finally:
                os.close(staging)
        finally:
            try:
                shutil.rmtree(base + '.part', dir_fd=dest_fd)
            except OSError:
                pass
    finally:
        os.close(dest_fd)
    return {'done': True}


def stopped(signum, frame):
    raise Refuse(49)


def main():
    if not sys.platform.startswith('linux') or sys.version_info < (3, 11) \
            or not shutil.rmtree.avoids_symlink_attacks:
        return 47
    signal.signal(signal.SIGTERM, stopped)
    signal.signal(signal.SIGHUP, stopped)
    os.umask(0o077)
    try:
        request = json.loads(sys.stdin.buffer.read(MAX_REQUEST))
        reply = process(request)
    except Refuse as r:
        return r.code
    except (tarfile.TarError, gzip.BadGzipFile, UnicodeError, ValueError, EOFError):
        return 46
    except OSError:
        return 50
    except (KeyError, AttributeError):
        return 47
    sys.stdout.write(json.dumps(reply, ensure_ascii=True, separators=(',', ':')) + '\n')
    sys.stdout.flush()
    return 0


sys.exit(main())
)py";
  // The view refers to the static literal, so it stays valid for the whole run of the program.
  // When editing main, keep the order of the except clauses: gzip.BadGzipFile derives from
  // OSError, so it must be caught before OSError to exit with 46 and not 50. SIGTERM and SIGHUP
  // raise Refuse(49) instead of ending the process at once, which lets the finally clauses close
  // descriptors and delete the staging folder. Input is read only up to MAX_REQUEST bytes, so JSON
  // cut off there fails to parse and ends as 46.
  return kScript;
}

}  // namespace tw::sftp
