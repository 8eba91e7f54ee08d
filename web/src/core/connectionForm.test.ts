import { describe, expect, it } from 'vitest';
import {
  checkConnectionForm,
  connectionLabel,
  formFromProfile,
  isImplicitTlsPort,
  isPrivateHost,
  isRedFlagged,
  needsProductionConfirm,
  newConnectionForm,
  plainDavCredentials,
  plainFtpCredentials,
  profileFromForm,
  profileLocation,
  protocolName,
  resolveTarget,
  savedForLocation,
  secretNoLongerFits,
  secretToSend,
  switchProtocol,
  type ConnectionForm,
  type RemoteProfile,
} from './connectionForm';

const profile = (over: Partial<RemoteProfile> = {}): RemoteProfile => ({
  id: 'p1',
  name: 'NAS',
  proto: 'sftp',
  host: 'NAS.lan',
  port: 22,
  user: 'bob',
  auth: 'password',
  startDir: '/srv',
  color: '',
  env: null,
  ...over,
});

const form = (over: Partial<ConnectionForm> = {}): ConnectionForm => ({
  ...newConnectionForm(),
  name: 'NAS',
  host: 'nas',
  user: 'bob',
  ...over,
});

describe('form and profile', () => {
  it('reads a saved connection, filling what it lacks', () => {
    expect(formFromProfile(profile({ proto: undefined, allowPlain: undefined }))).toEqual({
      id: 'p1',
      name: 'NAS',
      proto: 'sftp',
      host: 'NAS.lan',
      port: '22',
      user: 'bob',
      auth: 'password',
      keyPath: '',
      startDir: '/srv',
      color: '',
      env: null,
      allowPlain: false,
      encoding: '',
      certPin: '',
      codeLogin: false,
    });
  });

  it.each([
    [
      'sftp with a key',
      form({
        name: ' a ',
        host: ' h ',
        port: ' 2222 ',
        auth: 'key',
        keyPath: ' ~/.ssh/id ',
        allowPlain: true,
        encoding: 'big5',
        certPin: 'AB',
      }),
      {
        name: 'a',
        host: 'h',
        port: 2222,
        keyPath: '~/.ssh/id',
        allowPlain: false,
        encoding: '',
        certPin: null,
      },
    ],
    [
      'plain ftp allowed',
      form({ proto: 'ftp', port: '21', allowPlain: true, encoding: 'gbk', keyPath: 'x' }),
      { keyPath: null, allowPlain: true, encoding: 'gbk', certPin: null },
    ],
    [
      'ftps with a pin',
      form({ proto: 'ftps', certPin: ' AA:BB ', allowPlain: true }),
      { allowPlain: false, certPin: 'AA:BB' },
    ],
    ['davs without a pin', form({ proto: 'davs', certPin: '  ' }), { certPin: null }],
  ])('profileFromForm: %s', (_name, f, expected) => {
    expect(profileFromForm(f)).toMatchObject(expected);
  });

  it.each([
    ['password', 'pw', false, 'pw'],
    ['password', '', false, null],
    ['agent', 'pw', false, null],
    ['key', 'pass', true, ''],
  ])('secretToSend(%s, %j, clear %s)', (auth, typed, clear, expected) => {
    expect(secretToSend(auth, typed, clear)).toBe(expected);
  });
});

describe('checkConnectionForm', () => {
  it('passes a valid form, with blanks around the port', () => {
    expect(checkConnectionForm(form({ port: ' 22 ' }))).toEqual({});
  });

  it.each([
    [{ name: '  ' }, 'name', '請輸入名稱'],
    [{ name: 'n'.repeat(81) }, 'name', '名稱最多 80 個字'],
    [{ host: '' }, 'host', '請輸入主機'],
    [{ host: '.nas' }, 'host', '主機只能包含英數字、. _ -(IPv6 請用 [ ] 包起來)'],
    [{ host: 'fe80::1' }, 'host', '主機只能包含英數字、. _ -(IPv6 請用 [ ] 包起來)'],
    [{ host: '[12.3]' }, 'host', '主機只能包含英數字、. _ -(IPv6 請用 [ ] 包起來)'],
    [{ port: '0' }, 'port', '連接埠需為 1–65535'],
    [{ port: '65536' }, 'port', '連接埠需為 1–65535'],
    [{ port: '000022' }, 'port', '連接埠需為 1–65535'],
    [{ port: '2a' }, 'port', '連接埠需為 1–65535'],
    [{ user: ' ' }, 'user', '請輸入使用者'],
    [{ proto: 'dav', user: '' }, 'user', '請輸入使用者'],
    [{ proto: 'smb' }, 'proto', '不支援的協定'],
    [{ auth: 'token' }, 'auth', 'SFTP 只能用密碼、私鑰檔或 ssh-agent'],
    [
      { proto: 'ftps', auth: 'key', keyPath: 'k' },
      'auth',
      'FTP 只能用密碼(匿名登入請把使用者設為 anonymous)',
    ],
    [{ proto: 'dav', auth: 'agent' }, 'auth', 'WebDAV 只能用密碼或權杖'],
    [{ proto: 'ftp', encoding: 'utf-16' }, 'encoding', '不支援的檔名編碼'],
    [{ auth: 'key', keyPath: ' ' }, 'keyPath', '請輸入私鑰檔路徑'],
    [{ startDir: 'srv' }, 'startDir', '起始目錄需為空(登入資料夾)或以 / 開頭'],
    [{ proto: 'davs', startDir: 'dav' }, 'startDir', '起始目錄需為空(伺服器根目錄)或以 / 開頭'],
    [{ color: 'pink' }, 'color', '不支援的顏色'],
    [{ env: 'staging' }, 'env', '不支援的環境'],
  ])('%j fails %s', (over, field, message) => {
    expect(checkConnectionForm(form(over))).toEqual({ [field]: message });
  });

  it.each(['ftp', 'ftps'])('lets %s go without a user (anonymous)', (proto) => {
    expect(checkConnectionForm(form({ proto, user: ' ' }))).toEqual({});
  });

  it('accepts bracketed IPv6 hosts', () => {
    expect(checkConnectionForm(form({ host: '[fe80::1]' }))).toEqual({});
  });
});

describe('switchProtocol', () => {
  it('moves a default port and drops a login the protocol lacks', () => {
    const next = switchProtocol(form({ auth: 'agent', port: '22' }), 'davs');
    expect(next).toMatchObject({ proto: 'davs', port: '443', auth: 'password', keyPath: '' });
  });

  it('keeps a port the user chose', () => {
    expect(switchProtocol(form({ port: '2222' }), 'davs').port).toBe('2222');
    expect(switchProtocol(form({ port: '' }), 'ftp').port).toBe('21');
  });

  it('keeps the key path only for key login', () => {
    expect(switchProtocol(form({ auth: 'key', keyPath: '/k' }), 'sftp').keyPath).toBe('/k');
    expect(switchProtocol(form({ auth: 'key', keyPath: '/k' }), 'ftp').keyPath).toBe('');
  });

  it('clears the plain-text permission, encoding and pin when the protocol changes', () => {
    const ftp = form({
      proto: 'ftp',
      port: '21',
      allowPlain: true,
      encoding: 'big5',
      certPin: 'x',
    });
    expect(switchProtocol(ftp, 'ftp')).toMatchObject({
      allowPlain: true,
      encoding: 'big5',
      certPin: 'x',
    });
    expect(switchProtocol(ftp, 'ftps')).toMatchObject({
      allowPlain: false,
      encoding: 'big5',
      certPin: '',
    });
    expect(switchProtocol(ftp, 'dav')).toMatchObject({
      allowPlain: false,
      encoding: '',
      port: '80',
    });
  });
});

describe('secretNoLongerFits', () => {
  const saved = profile({ hasSecret: true });
  const same = formFromProfile(saved);
  it.each([
    ['nothing changed', {}, false],
    ['host differs only in case and blanks', { host: ' nas.LAN ' }, false],
    ['another host', { host: 'nas2' }, true],
    ['another port', { port: '2222' }, true],
    ['another user', { user: 'eve' }, true],
    ['another login', { auth: 'key' }, true],
    ['another protocol', { proto: 'ftp' }, true],
  ])('%s', (_name, over, expected) => {
    expect(secretNoLongerFits(saved, { ...same, ...over })).toBe(expected);
  });

  it('is false without a stored secret', () => {
    expect(secretNoLongerFits(profile(), { ...same, host: 'other' })).toBe(false);
  });
});

describe('locations of saved connections', () => {
  it.each([
    [profile(), undefined, 'sftp://bob@nas.lan/srv'],
    [profile({ port: 2222, startDir: '/a/./b/../c' }), undefined, 'sftp://bob@nas.lan:2222/a/c'],
    [profile({ proto: 'davs', port: 443, user: '' }), '/x y', 'davs://nas.lan/x%20y'],
    [profile({ proto: undefined }), '', 'sftp://bob@nas.lan/'],
  ])('profileLocation(%j, %j)', (p, start, expected) => {
    expect(profileLocation(p, start)).toBe(expected);
  });

  const saved = [
    profile(),
    profile({ id: 'p2', name: ' Web ', proto: 'davs', host: 'web', port: 443, user: 'w' }),
    profile({ id: 'p3', name: 'web', proto: 'ftp', host: 'ftp', port: 21, user: 'f' }),
    profile({ id: 'p4', name: 'Backup', proto: undefined, host: 'bk', port: 22, user: 'b' }),
    profile({ id: 'p5', name: 'Mirror', proto: 'ftp', host: 'mirror', port: 21, user: '' }),
    profile({ id: 'p6', name: 'Box', proto: 'sftp', host: 'box', port: 22, user: '' }),
  ];

  it.each([
    ['  ', null],
    ['sftp://Bob@NAS.lan:22/x/', { kind: 'url', url: 'sftp://Bob@nas.lan/x' }],
    ['p2', 'p2'],
    ['nas', 'p1'],
    ['WEB', null],
    ['C:\\x', null],
    ['a>b', null],
    ['unknown', null],
  ])('resolveTarget(%j)', (text, expected) => {
    const target = resolveTarget(text, saved);
    if (typeof expected === 'string')
      expect(target).toMatchObject({ kind: 'saved', profile: { id: expected } });
    else expect(target).toEqual(expected);
  });

  it.each([
    ['sftp://bob@NAS.LAN/x', 'p1'],
    ['sftp://bob@nas.lan:2222/x', null],
    ['sftp://nas.lan/x', null],
    ['davs://w@web:443/', 'p2'],
    ['sftp://b@bk/', 'p4'],
    ['ftp://mirror/pub', 'p5'],
    ['ftp://anonymous@mirror/pub', null],
    ['sftp://box/', null],
    ['/home', null],
  ])('savedForLocation(%s)', (location, id) => {
    expect(savedForLocation(saved, location)?.id ?? null).toBe(id);
  });
});

describe('labels and flags', () => {
  it.each([
    ['sftp://h/', 'SFTP'],
    ['davs://h/', 'WebDAV'],
    ['ftps://h/', 'FTPS'],
    ['ftp://ho st/', 'FTP'],
    ['C:\\', null],
  ])('protocolName(%s)', (path, name) => expect(protocolName(path)).toBe(name));

  it('labels a connection', () => {
    expect(connectionLabel(profile())).toBe('bob@NAS.lan:22');
  });

  it.each([
    ['localhost', true],
    ['printer.local', true],
    ['a.localhost', true],
    ['10.1.2.3', true],
    ['127.0.0.1', true],
    ['0.0.0.0', true],
    ['169.254.1.1', true],
    ['172.31.0.1', true],
    ['172.32.0.1', false],
    ['192.168.0.9', true],
    ['100.64.0.1', true],
    ['100.128.0.1', false],
    ['8.8.8.8', false],
    ['[::1]', true],
    ['::', true],
    ['fd12::1', true],
    ['FC00::', true],
    ['fe80::1', true],
    ['febf::1', true],
    ['fec0::1', false],
    ['fe00::1', false],
    ['::ffff:192.168.1.1', true],
    ['::ffff:8.8.8.8', false],
    ['example.com', false],
    ['10.0.0.256', false],
  ])('isPrivateHost(%s)', (host, expected) => expect(isPrivateHost(host)).toBe(expected));

  it.each([
    [form({ proto: 'dav', auth: 'token' }), true, false],
    [form({ proto: 'davs', auth: 'password' }), false, false],
    [form({ proto: 'ftp', auth: 'password', user: 'bob' }), false, true],
    [form({ proto: 'ftp', auth: 'password', user: ' Anonymous ' }), false, false],
    [form({ proto: 'ftp', auth: 'password', user: '' }), false, false],
    [form({ proto: 'ftps', auth: 'password' }), false, false],
  ])('plain credentials of %j', (f, dav, ftp) => {
    expect(plainDavCredentials(f)).toBe(dav);
    expect(plainFtpCredentials(f)).toBe(ftp);
  });

  it('knows the implicit TLS port and the red flags', () => {
    expect(isImplicitTlsPort('990')).toBe(true);
    expect(isImplicitTlsPort('21')).toBe(false);
    expect(isRedFlagged({ env: 'prod', color: '' })).toBe(true);
    expect(isRedFlagged({ env: null, color: 'red' })).toBe(true);
    expect(isRedFlagged({ env: 'test', color: 'blue' })).toBe(false);
  });

  it.each([
    [{ move: true, srcProd: true, dstProd: false, policy: 'skip' }, true],
    [{ move: false, srcProd: true, dstProd: false, policy: 'overwrite' }, false],
    [{ move: false, srcProd: false, dstProd: true, policy: 'overwrite' }, true],
    [{ move: false, srcProd: false, dstProd: true, policy: 'newer' }, true],
    [{ move: false, srcProd: false, dstProd: true, policy: 'ask' }, true],
    [{ move: false, srcProd: false, dstProd: true, policy: 'skip' }, false],
    [{ move: false, srcProd: false, dstProd: true, policy: 'rename' }, false],
  ])('needsProductionConfirm(%j)', (t, expected) =>
    expect(needsProductionConfirm(t)).toBe(expected),
  );
});
