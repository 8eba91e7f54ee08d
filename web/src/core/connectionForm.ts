// The rules behind the form that edits a saved remote connection: the form record and its
// conversion to and from the saved profile, the choice lists, the field checks, the protocol
// switch, typed-target lookup, the private-address test and the production flags. Messages and
// labels are interface texts (Traditional Chinese keys for translateUi).

import {
  defaultPorts,
  formatRemote,
  isRemote,
  normalizePath,
  parseRemote,
  remoteScheme,
  remoteSchemes,
  type RemoteScheme,
} from './paths';

export type LoginKind = 'password' | 'key' | 'agent' | 'token';

/** A saved remote connection as remotes_list gives it and remotes_save takes it. */
export interface RemoteProfile {
  id: string;
  name: string;
  proto?: string;
  host: string;
  port: number;
  user: string;
  auth: string;
  keyPath?: string | null;
  startDir?: string;
  color?: string;
  env?: string | null;
  allowPlain?: boolean;
  encoding?: string;
  certPin?: string | null;
  codeLogin?: boolean;
  /** Set by remotes_list when the credential store holds a secret for the connection. */
  hasSecret?: boolean;
}

/** The form's values as the form holds them (the port as typed text). */
export interface ConnectionForm {
  id: string;
  name: string;
  proto: string;
  host: string;
  port: string;
  user: string;
  auth: string;
  keyPath: string;
  startDir: string;
  color: string;
  env: string | null;
  allowPlain: boolean;
  encoding: string;
  certPin: string;
  codeLogin?: boolean;
}

export interface Choice<V> {
  value: V;
  label: string;
}

export const protocolChoices: Choice<RemoteScheme>[] = [
  { value: 'sftp', label: 'SFTP' },
  { value: 'dav', label: 'WebDAV(http)' },
  { value: 'davs', label: 'WebDAV(https)' },
  { value: 'ftp', label: 'FTP(不加密)' },
  { value: 'ftps', label: 'FTPS(TLS)' },
];

export const loginKindsByProtocol: Record<RemoteScheme, LoginKind[]> = {
  sftp: ['password', 'key', 'agent'],
  ftp: ['password'],
  ftps: ['password'],
  dav: ['password', 'token'],
  davs: ['password', 'token'],
};

export const loginKindLabels: Record<LoginKind, string> = {
  password: '密碼',
  key: '私鑰檔',
  agent: 'ssh-agent',
  token: '權杖(Bearer)',
};

export const colourChoices: (Choice<string> & { colour: string })[] = [
  { value: '', label: '無', colour: 'transparent' },
  { value: 'red', label: '紅', colour: '#ef4444' },
  { value: 'orange', label: '橘', colour: '#f97316' },
  { value: 'yellow', label: '黃', colour: '#eab308' },
  { value: 'green', label: '綠', colour: '#22c55e' },
  { value: 'blue', label: '藍', colour: '#3b82f6' },
  { value: 'purple', label: '紫', colour: '#a855f7' },
];

export const environmentChoices: Choice<string | null>[] = [
  { value: null, label: '一般' },
  { value: 'prod', label: '正式' },
  { value: 'test', label: '測試' },
  { value: 'dev', label: '開發' },
];

export const encodingChoices: Choice<string>[] = [
  { value: '', label: '自動(UTF-8)' },
  { value: 'big5', label: '繁體中文 Big5' },
  { value: 'gbk', label: '簡體中文 GBK' },
  { value: 'gb18030', label: '簡體中文 GB18030' },
  { value: 'shift_jis', label: '日文 Shift_JIS' },
  { value: 'euc-jp', label: '日文 EUC-JP' },
  { value: 'euc-kr', label: '韓文 EUC-KR' },
  { value: 'windows-1252', label: '西歐 Windows-1252' },
];

function isScheme(proto: string): proto is RemoteScheme {
  return (remoteSchemes as readonly string[]).includes(proto);
}

/** davs and ftps: they may carry a certificate pin. */
export const isTlsProtocol = (proto: string) => proto === 'davs' || proto === 'ftps';
/** ftp and ftps: they have a name encoding. */
export const isFtpProtocol = (proto: string) => proto === 'ftp' || proto === 'ftps';
/** dav and ftp: the user may allow credentials in plain text. */
export const isPlainProtocol = (proto: string) => proto === 'dav' || proto === 'ftp';

/** An empty user signs in as anonymous too, as the login hint offers. */
export function isAnonymousFtpUser(user: string): boolean {
  const u = user.trim().toLowerCase();
  return u === '' || u === 'anonymous' || u === 'ftp';
}

export function newConnectionForm(): ConnectionForm {
  return {
    id: '',
    name: '',
    proto: 'sftp',
    host: '',
    port: '22',
    user: '',
    auth: 'password',
    keyPath: '',
    startDir: '',
    color: '',
    env: null,
    allowPlain: false,
    encoding: '',
    certPin: '',
  };
}

export function formFromProfile(profile: RemoteProfile): ConnectionForm {
  return {
    id: profile.id ?? '',
    name: profile.name ?? '',
    proto: profile.proto || 'sftp',
    host: profile.host ?? '',
    port: profile.port === undefined || profile.port === null ? '' : String(profile.port),
    user: profile.user ?? '',
    auth: profile.auth ?? 'password',
    keyPath: profile.keyPath ?? '',
    startDir: profile.startDir ?? '',
    color: profile.color ?? '',
    env: profile.env ?? null,
    allowPlain: profile.allowPlain === true,
    encoding: profile.encoding ?? '',
    certPin: profile.certPin ?? '',
    codeLogin: profile.codeLogin === true,
  };
}

/** The `conn` argument of remotes_save and remotes_test. */
export function profileFromForm(form: ConnectionForm): RemoteProfile {
  const certPin = form.certPin.trim();
  return {
    id: form.id,
    name: form.name.trim(),
    proto: form.proto,
    host: form.host.trim(),
    port: Number(form.port.trim()),
    user: form.user.trim(),
    auth: form.auth,
    keyPath: form.auth === 'key' ? form.keyPath.trim() : null,
    startDir: form.startDir.trim(),
    color: form.color,
    env: form.env,
    allowPlain: isPlainProtocol(form.proto) && form.allowPlain,
    encoding: isFtpProtocol(form.proto) ? form.encoding : '',
    certPin: isTlsProtocol(form.proto) && certPin !== '' ? certPin : null,
  };
}

/**
 * The `secret` argument of remotes_save and remotes_test: "" clears the stored secret, null
 * leaves it as it is.
 */
export function secretToSend(auth: string, typed: string, clear: boolean): string | null {
  if (clear) return '';
  if (auth === 'agent' || typed === '') return null;
  return typed;
}

export type FormProblems = Partial<Record<keyof ConnectionForm, string>>;

const hostPattern = /^(\[[0-9A-Fa-f:.]*:[0-9A-Fa-f:.]*\]|[A-Za-z0-9_-][A-Za-z0-9._-]*)$/;

function isPortText(text: string): boolean {
  const t = text.trim();
  if (!/^\d{1,5}$/.test(t)) return false;
  const port = Number(t);
  return port >= 1 && port <= 65535;
}

/** One message per field that fails its check; empty when the form is valid. */
export function checkConnectionForm(form: ConnectionForm): FormProblems {
  const problems: FormProblems = {};
  const name = form.name.trim();
  if (name === '') problems.name = '請輸入名稱';
  else if (Array.from(name).length > 80) problems.name = '名稱最多 80 個字';

  const host = form.host.trim();
  if (host === '') problems.host = '請輸入主機';
  else if (!hostPattern.test(host))
    problems.host = '主機只能包含英數字、. _ -(IPv6 請用 [ ] 包起來)';

  if (!isPortText(form.port)) problems.port = '連接埠需為 1–65535';
  // FTP without a user signs in as anonymous.
  if (form.user.trim() === '' && !isFtpProtocol(form.proto)) problems.user = '請輸入使用者';

  if (!isScheme(form.proto)) problems.proto = '不支援的協定';
  else if (!(loginKindsByProtocol[form.proto] as string[]).includes(form.auth))
    problems.auth =
      form.proto === 'sftp'
        ? 'SFTP 只能用密碼、私鑰檔或 ssh-agent'
        : isFtpProtocol(form.proto)
          ? 'FTP 只能用密碼(匿名登入請把使用者設為 anonymous)'
          : 'WebDAV 只能用密碼或權杖';

  if (isFtpProtocol(form.proto) && !encodingChoices.some((c) => c.value === form.encoding))
    problems.encoding = '不支援的檔名編碼';
  if (form.auth === 'key' && form.keyPath.trim() === '') problems.keyPath = '請輸入私鑰檔路徑';

  const startDir = form.startDir.trim();
  if (startDir !== '' && !startDir.startsWith('/'))
    problems.startDir =
      form.proto === 'dav' || form.proto === 'davs'
        ? '起始目錄需為空(伺服器根目錄)或以 / 開頭'
        : '起始目錄需為空(登入資料夾)或以 / 開頭';

  if (!colourChoices.some((c) => c.value === form.color)) problems.color = '不支援的顏色';
  if (form.env !== null && !['prod', 'test', 'dev'].includes(form.env))
    problems.env = '不支援的環境';
  return problems;
}

/** Where the certificate check of a davs or ftps form connects. */
export interface CertProbeTarget {
  proto: 'davs' | 'ftps';
  host: string;
  port: number;
}

/**
 * The server whose certificate the form's check reads: the form's protocol, host and port, or
 * the problems of the fields that do not name one.
 */
export function certProbeTarget(
  form: ConnectionForm,
): { ok: true; target: CertProbeTarget } | { ok: false; problems: FormProblems } {
  const problems: FormProblems = {};
  if (!isTlsProtocol(form.proto)) problems.proto = '只有 WebDAV(https)與 FTPS 連線有憑證';
  const host = form.host.trim();
  if (host === '') problems.host = '請輸入主機';
  else if (!hostPattern.test(host))
    problems.host = '主機只能包含英數字、. _ -(IPv6 請用 [ ] 包起來)';
  if (!isPortText(form.port)) problems.port = '連接埠需為 1–65535';
  if (Object.keys(problems).length > 0) return { ok: false, problems };
  return {
    ok: true,
    target: { proto: form.proto as 'davs' | 'ftps', host, port: Number(form.port.trim()) },
  };
}

/** The form for another protocol. */
export function switchProtocol(form: ConnectionForm, protocol: RemoteScheme): ConnectionForm {
  const same = form.proto === protocol;
  const oldDefault = isScheme(form.proto) ? String(defaultPorts[form.proto]) : null;
  const port = form.port.trim();
  const auth = (loginKindsByProtocol[protocol] as string[]).includes(form.auth)
    ? form.auth
    : 'password';
  return {
    ...form,
    proto: protocol,
    port: port === '' || port === oldDefault ? String(defaultPorts[protocol]) : form.port,
    auth,
    keyPath: auth === 'key' ? form.keyPath : '',
    allowPlain: same && isPlainProtocol(protocol) ? form.allowPlain : false,
    encoding: isFtpProtocol(protocol) ? form.encoding : '',
    certPin: same ? form.certPin : '',
  };
}

const hostKey = (host: string) => host.replace(/\s+/g, '').toLowerCase();

/** True when the edit makes the stored secret of the saved connection no longer apply. */
export function secretNoLongerFits(saved: RemoteProfile, form: ConnectionForm): boolean {
  if (!saved.hasSecret) return false;
  return (
    (saved.proto || 'sftp') !== form.proto ||
    hostKey(saved.host ?? '') !== hostKey(form.host) ||
    String(saved.port) !== form.port.trim() ||
    (saved.user ?? '') !== form.user.trim() ||
    saved.auth !== form.auth
  );
}

/** The remote location of a profile at a start folder (else its own start folder). */
export function profileLocation(profile: RemoteProfile, startFolder?: string | null): string {
  const proto = profile.proto || 'sftp';
  const scheme: RemoteScheme = isScheme(proto) ? proto : 'sftp';
  const segs: string[] = [];
  for (const part of (startFolder ?? profile.startDir ?? '').split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') segs.pop();
    else segs.push(part);
  }
  return formatRemote({
    scheme,
    user: profile.user ? profile.user : null,
    host: profile.host.toLowerCase(),
    port: profile.port === defaultPorts[scheme] ? null : profile.port,
    segs,
  });
}

export type TypedTarget = { kind: 'url'; url: string } | { kind: 'saved'; profile: RemoteProfile };

/** What a text typed into the path bar names: a location, a saved connection, or neither. */
export function resolveTarget(text: string, saved: readonly RemoteProfile[]): TypedTarget | null {
  const t = text.trim();
  if (t === '') return null;
  if (isRemote(t)) return { kind: 'url', url: normalizePath(t) };
  if (/[\\/:>]/.test(t)) return null;
  const byId = saved.find((p) => p.id === t);
  if (byId) return { kind: 'saved', profile: byId };
  const lower = t.toLowerCase();
  const byName = saved.filter((p) => (p.name ?? '').trim().toLowerCase() === lower);
  return byName.length === 1 ? { kind: 'saved', profile: byName[0] } : null;
}

/**
 * The saved connection for a remote location (its user must be named, except on FTP, where a
 * connection saved without a user is the anonymous one), or null.
 */
export function savedForLocation(
  saved: readonly RemoteProfile[],
  location: string,
): RemoteProfile | null {
  const url = parseRemote(location);
  if (!url || (url.user === null && !isFtpProtocol(url.scheme))) return null;
  const user = url.user ?? '';
  const port = url.port ?? defaultPorts[url.scheme];
  return (
    saved.find((p) => {
      const proto = p.proto || 'sftp';
      return (
        proto === url.scheme &&
        (p.user ?? '') === user &&
        (p.host ?? '').toLowerCase() === url.host &&
        (p.port || defaultPorts[url.scheme]) === port
      );
    }) ?? null
  );
}

/** The protocol's display name for a remote location; null for other paths. */
export function protocolName(path: string): string | null {
  const url = parseRemote(path);
  if (url) {
    return { sftp: 'SFTP', dav: 'WebDAV', davs: 'WebDAV', ftp: 'FTP', ftps: 'FTPS' }[url.scheme];
  }
  const split = remoteScheme(path.trim());
  return split ? split.scheme.toUpperCase() : null;
}

export function connectionLabel(profile: RemoteProfile): string {
  return `${profile.user}@${profile.host}:${profile.port}`;
}

function ipv4(text: string): number[] | null {
  const m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(text);
  if (!m) return null;
  const parts = m.slice(1).map(Number);
  return parts.every((p) => p <= 255) ? parts : null;
}

/** True for a host on the local or private network (testing it reaches the internal network). */
export function isPrivateHost(host: string): boolean {
  const h = host
    .trim()
    .toLowerCase()
    .replace(/^\[|\]$/g, '');
  if (h === 'localhost' || h.endsWith('.localhost') || h.endsWith('.local')) return true;
  const v4 = ipv4(h);
  if (v4) {
    const [a, b] = v4;
    return (
      a === 10 ||
      a === 127 ||
      a === 0 ||
      (a === 169 && b === 254) ||
      (a === 172 && b >= 16 && b <= 31) ||
      (a === 192 && b === 168) ||
      (a === 100 && b >= 64 && b <= 127)
    );
  }
  if (!h.includes(':')) return false;
  if (h === '::1' || h === '::') return true;
  if (/^::ffff:(127|10)\./.test(h) || h.startsWith('::ffff:192.168.')) return true;
  const first = /^([0-9a-f]{1,4}):/.exec(h);
  if (!first) return false;
  const word = parseInt(first[1], 16);
  return (word & 0xfe00) === 0xfc00 || (word & 0xffc0) === 0xfe80;
}

/** WebDAV over http with a password or token: credentials would travel unencrypted. */
export function plainDavCredentials(form: ConnectionForm): boolean {
  return form.proto === 'dav' && (form.auth === 'password' || form.auth === 'token');
}

/** FTP without TLS with a named (not anonymous) user: the password would travel unencrypted. */
export function plainFtpCredentials(form: ConnectionForm): boolean {
  return form.proto === 'ftp' && form.auth === 'password' && !isAnonymousFtpUser(form.user);
}

/** FTPS on port 990 uses implicit TLS. */
export function isImplicitTlsPort(port: string): boolean {
  return port === '990';
}

export function isProduction(profile: Pick<RemoteProfile, 'env'>): boolean {
  return profile.env === 'prod';
}

/** Lists and menus draw production and red-marked connections in red. */
export function isRedFlagged(profile: Pick<RemoteProfile, 'env' | 'color'>): boolean {
  return profile.env === 'prod' || profile.color === 'red';
}

export interface TransferFlags {
  move: boolean;
  srcProd: boolean;
  dstProd: boolean;
  policy: string;
}

/**
 * True when a transfer needs the user's explicit confirmation: a move that takes items from a
 * production connection, or a transfer that may replace files on one.
 */
export function needsProductionConfirm(t: TransferFlags): boolean {
  return (
    (t.move && t.srcProd) ||
    (t.dstProd && (t.policy === 'overwrite' || t.policy === 'newer' || t.policy === 'ask'))
  );
}
