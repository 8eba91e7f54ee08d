import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The page's language layer reads its start-up globals when it loads: make the page English.
const shell = vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__twLangPref = 'en';
  return {
    invoke: vi.fn<(command: string, args?: Record<string, unknown>) => Promise<unknown>>(),
    listen: vi.fn<(event: string, handler: (payload: unknown) => void) => () => void>(),
  };
});
vi.mock('../shell', () => shell);

import {
  api,
  CommandFailure,
  defaultRenameRules,
  errorText,
  events,
  invokeCommand,
  isCancelled,
  jobSucceeded,
  saveSettings,
  startJob,
  type JobDone,
} from './api';
import { jobCommands, operationName, plainCommands } from './commands';

/** Lets pending promise continuations and zero-delay timers run. */
const settle = () => new Promise((resolve) => setTimeout(resolve, 5));

// An item of a permission change with the record the dialog showed of it.
const target = {
  path: 'sftp://h/d/a',
  expected: {
    mode: 0o644,
    uid: 0,
    gid: 0,
    size: '1',
    mtime: 1,
    fileType: 0o100000,
    editable: true,
  },
};

beforeEach(() => {
  shell.invoke.mockReset();
  shell.listen.mockReset();
});

describe('invokeCommand', () => {
  it('passes the name and the argument object unchanged', async () => {
    shell.invoke.mockResolvedValue({ ok: 1 });
    const args = { path: '/a', maxBytes: 5 };
    await expect(invokeCommand('read_text', args)).resolves.toEqual({ ok: 1 });
    expect(shell.invoke).toHaveBeenCalledWith('read_text', args);
  });

  it('turns a failure text into a CommandFailure whose message is the text as sent', async () => {
    shell.invoke.mockRejectedValue('需要密碼:');
    const err = await invokeCommand('list_dir').catch((e: unknown) => e);
    expect(err).toBeInstanceOf(CommandFailure);
    expect((err as CommandFailure).message).toBe('需要密碼:');
    expect(String(err)).toBe('Password required:');
    expect(errorText(err)).toBe('Password required:');
  });

  it('passes a structured failure as it came', async () => {
    const failure = { kind: 'rateLimited', detail: null };
    shell.invoke.mockRejectedValue(failure);
    await expect(invokeCommand('ai_status')).rejects.toBe(failure);
  });
});

describe('startJob', () => {
  it('hands the id to the caller before job_ready goes out, and sends it once', async () => {
    const order: string[] = [];
    shell.invoke.mockImplementation(async (command, args) => {
      order.push(`${command} ${JSON.stringify(args)}`);
      return command === 'job_ready' ? null : 7;
    });
    await startJob('run_hash', { path: '/f' }).then((id) => order.push(`caller ${id}`));
    await settle();
    expect(order).toEqual(['run_hash {"path":"/f"}', 'caller 7', 'job_ready {"id":7}']);
  });

  it('sends no job_ready when the job command fails', async () => {
    shell.invoke.mockRejectedValue('此操作不支援所選的來源或目的地。');
    await expect(startJob('run_copy')).rejects.toBeInstanceOf(CommandFailure);
    await settle();
    expect(shell.invoke).toHaveBeenCalledTimes(1);
  });

  it('ignores a failed job_ready', async () => {
    shell.invoke.mockImplementation(async (command) => {
      if (command === 'job_ready') throw 'gone';
      return 3;
    });
    await expect(startJob('run_tree_scan', { path: '/' })).resolves.toBe(3);
    await settle();
  });
});

describe('api', () => {
  beforeEach(() => {
    shell.invoke.mockResolvedValue(1);
  });

  const commandOf = (op: string) => {
    const name = [...Object.keys(plainCommands), ...Object.keys(jobCommands)].find(
      (c) => operationName(c) === op,
    );
    return name;
  };

  it('names every operation after its command, with the fixed exceptions', () => {
    const names = [...Object.keys(plainCommands), ...Object.keys(jobCommands)].map(operationName);
    expect(new Set(names).size).toBe(names.length);
    expect(names.every((n) => typeof (api as Record<string, unknown>)[n] === 'function')).toBe(
      true,
    );
    expect(operationName('list_dir')).toBe('listDir');
    expect(operationName('run_sftp_sha256')).toBe('runSftpSha256');
    expect(
      [
        'virusTotalHasKey',
        'runVirusTotalScan',
        'runWinJunkScan',
        'runAppDataScan',
        'aiWhatIs',
        'sftpPermissionsApply',
      ].map(commandOf),
    ).toEqual([
      'virustotal_has_key',
      'run_virustotal_scan',
      'run_winjunk_scan',
      'run_appdata_scan',
      'ai_whatis',
      'run_sftp_permissions',
    ]);
  });

  // [operation call, command, argument object]
  const cases: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
    [
      'generated, parameters in order',
      () => api.renameOne('/a/b', 'c'),
      'rename_one',
      { path: '/a/b', newName: 'c' },
    ],
    [
      'generated, missing parameters left out',
      () => api.viewRows('/a', 0),
      'view_rows',
      { path: '/a', offset: 0 },
    ],
    ['generated, no arguments', () => api.drives(), 'drives', {}],
    [
      'generated exception name',
      () => api.virusTotalSetKey('k'),
      'virustotal_set_key',
      { key: 'k' },
    ],
    [
      'listDir',
      () => api.listDir('/a', 'name', false, 'pane0:tab1', 4),
      'list_dir',
      { path: '/a', sort: 'name', desc: false, panel: 'pane0:tab1', req: 4 },
    ],
    [
      'runCopy defaults',
      () => api.runCopy(['/a'], '/b', 'ask'),
      'run_copy',
      { sources: ['/a'], dest: '/b', policy: 'ask', confirmProd: false },
    ],
    [
      'runCopy server copy and mask',
      () => api.runCopy(['/a'], '/b', 'skip', true, true, '*.txt'),
      'run_copy',
      {
        sources: ['/a'],
        dest: '/b',
        policy: 'skip',
        confirmProd: true,
        serverCopy: true,
        mask: '*.txt',
      },
    ],
    [
      'runMove with mask',
      () => api.runMove(['/a'], '/b', 'ask', false, '*.md'),
      'run_move',
      { sources: ['/a'], dest: '/b', policy: 'ask', confirmProd: false, mask: '*.md' },
    ],
    [
      'runDelete',
      () => api.runDelete(['/a'], true),
      'run_delete',
      { targets: ['/a'], permanent: true, confirmProd: false },
    ],
    [
      'runExtract defaults',
      () => api.runExtract('/x.zip', ['docs'], '/d'),
      'run_extract',
      { archive: '/x.zip', inner: ['docs'], dest: '/d', rename: true, replace: [] },
    ],
    [
      'runZip defaults',
      () => api.runZip(['/a'], '/a.zip'),
      'run_zip',
      { sources: ['/a'], destZip: '/a.zip', format: 'zip' },
    ],
    [
      'runZip moving with a password',
      () => api.runZip(['/a'], '/a.7z', '7z', true, 'pw'),
      'run_zip',
      { sources: ['/a'], destZip: '/a.7z', format: '7z', moveSources: true, password: 'pw' },
    ],
    [
      'queueAdd defaults',
      () => api.queueAdd({ kind: 'copy', sources: ['/a'], dest: '/b', policy: 'ask', label: 'L' }),
      'queue_add',
      {
        kind: 'copy',
        sources: ['/a'],
        dest: '/b',
        policy: 'ask',
        label: 'L',
        confirmProd: false,
        serverCopy: false,
        archive: null,
        inner: null,
        rename: true,
        replace: [],
        known: [],
        mask: null,
      },
    ],
    ['checkedOpen for viewing', () => api.checkedOpen('/a'), 'checked_open', { path: '/a' }],
    [
      'checkedOpen for the editor',
      () => api.checkedOpen('/a', true),
      'checked_open',
      { path: '/a', forEditor: true },
    ],
    [
      'hdrPreview',
      () => api.hdrPreview('/a.exr'),
      'hdr_preview',
      { path: '/a.exr', wantRaw: false },
    ],
    [
      'viewText defaults',
      () => api.viewText('/a', 0, 10, 5, 'utf-8'),
      'view_text',
      {
        path: '/a',
        offset: 0,
        maxBytes: 10,
        maxLines: 5,
        encoding: 'utf-8',
        before: false,
        exact: false,
      },
    ],
    [
      'documentSearch spreads the source',
      () => api.documentSearch({ path: '/a', encoding: 'big5' }, 'k', 's1', 9),
      'document_search',
      { path: '/a', encoding: 'big5', keyword: 'k', searchId: 's1', request: 9 },
    ],
    [
      'videoSubtitleExport with a plain replace',
      () => api.videoSubtitleExport('/o.srt', [], 'tok'),
      'video_subtitle_export',
      { out: '/o.srt', cues: [], replace: 'tok' },
    ],
    [
      'videoSubtitleExport with a replace record',
      () => api.videoSubtitleExport('/o.srt', [], { token: 't', backup: true }),
      'video_subtitle_export',
      { out: '/o.srt', cues: [], replace: 't', backup: true },
    ],
    [
      'pdfOcrPage plain',
      () => api.pdfOcrPage('j', 'en', false, {}),
      'pdf_ocr_page',
      { jpeg: 'j', language: 'en' },
    ],
    [
      'pdfOcrPage with every option',
      () => api.pdfOcrPage('j', 'en', true, { layout: 'cols', noRed: true }),
      'pdf_ocr_page',
      { jpeg: 'j', language: 'en', includeWords: true, layout: 'cols', noRed: true },
    ],
    [
      'pdfSaveMarkdown without image',
      () => api.pdfSaveMarkdown('/o.md', '# x'),
      'pdf_save_markdown',
      { out: '/o.md', markdown: '# x' },
    ],
    [
      'planMake passes the record',
      () => api.planMake({ instruction: 'i', left: { path: '/a', selected: [] } }),
      'plan_make',
      { instruction: 'i', left: { path: '/a', selected: [] } },
    ],
    [
      'sftpPermissionsApply',
      () =>
        api.sftpPermissionsApply('sftp://h/d', [target], { mode: 1, uid: null, gid: null }, true),
      'run_sftp_permissions',
      {
        directory: 'sftp://h/d',
        targets: [target],
        patch: { mode: 1, uid: null, gid: null },
        confirmed: true,
        confirmProd: true,
      },
    ],
    [
      'remoteEditOpen default folder',
      () => api.remoteEditOpen('sftp://h/a'),
      'remote_edit_open',
      { path: 'sftp://h/a', saveDir: null },
    ],
    [
      'remoteEditSync default',
      () => api.remoteEditSync('2', { mode: 'check' }),
      'remote_edit_sync',
      { id: '2', mode: { mode: 'check' }, confirmProd: false },
    ],
    [
      'remoteSessionAuth default',
      () => api.remoteSessionAuth('sftp://h/', 'password', 's', null, false, null),
      'remote_session_auth',
      {
        path: 'sftp://h/',
        auth: 'password',
        secret: 's',
        keyPath: null,
        save: false,
        name: null,
        allowPlain: false,
      },
    ],
    [
      'aiSetKey without provider',
      () => api.aiSetKey('k'),
      'ai_set_key',
      { key: 'k', provider: null },
    ],
    [
      'aiRevealKeys without arguments',
      () => api.aiRevealKeys(),
      'ai_reveal_keys',
      { provider: null, copy: null },
    ],
    [
      'aiSpace without kind',
      () => api.aiSpace([], null, { depth: 0, size: false, newest: false, exts: false }),
      'ai_space',
      {
        items: [],
        model: null,
        scope: { depth: 0, size: false, newest: false, exts: false },
        kind: null,
      },
    ],
    [
      'localShellLaunch without agent or theme',
      () => api.localShellLaunch('pwsh', '/home'),
      'local_shell_launch',
      { kind: 'pwsh', directory: '/home', theme: null, agent: null },
    ],
    [
      'clipPasteDone',
      () => api.clipPasteDone(4, ['/a']),
      'clip_paste_done',
      { seq: 4, sources: ['/a'] },
    ],
  ];

  it.each(cases)('%s', async (_name, run, command, args) => {
    await run();
    await settle(); // a job's job_ready goes out on a timer
    expect(shell.invoke.mock.calls[0]).toEqual([command, args]);
  });

  it('starts job commands through the handshake', async () => {
    shell.invoke.mockResolvedValue(12);
    await expect(api.runDirSize('/a')).resolves.toBe(12);
    await expect(api.runVirusTotalScan(['/a'], false, true)).resolves.toBe(12);
    await settle();
    expect(shell.invoke.mock.calls.map((c) => c[0])).toEqual([
      'run_dir_size',
      'run_virustotal_scan',
      'job_ready',
      'job_ready',
    ]);
  });

  it('sends the document theme with the terminal launches', async () => {
    const g = globalThis as { document?: unknown };
    g.document = {
      documentElement: { getAttribute: (n: string) => (n === 'data-theme' ? 'nc' : null) },
    };
    try {
      await api.sshLaunch('conn1');
      expect(shell.invoke.mock.calls[0]).toEqual(['ssh_launch', { id: 'conn1', theme: 'nc' }]);
    } finally {
      delete g.document;
    }
  });
});

describe('errorText', () => {
  afterEach(async () => {
    shell.invoke.mockResolvedValue({ provider: null, providerName: '', hasBalance: false });
    await api.aiStatus();
  });

  const setProvider = async (provider: string, providerName: string, hasBalance: boolean) => {
    shell.invoke.mockResolvedValue({ provider, providerName, hasBalance });
    await api.aiStatus();
  };

  it.each([
    ['null', null, 'Unknown error'],
    ['empty text', '', 'Unknown error'],
    ['a back-end text', 'x: y (os error 5)', 'x: Access is denied (os error 5)'],
    ['an http failure', { kind: 'http', detail: [503, 'busy'] }, 'The server answered 503: busy'],
    ['an ai failure wrapping a text', { kind: 'ai', detail: '需要密碼:' }, 'Password required:'],
    ['a network failure', { kind: 'network', detail: 'reset' }, 'Connection failed: reset'],
    [
      'a parse failure',
      { kind: 'parse', detail: '需要密碼:' },
      'Cannot read the AI reply: Password required:',
    ],
    ['an unknown kind', { kind: 'other', detail: 1 }, '{"kind":"other","detail":1}'],
    ['any other value', [1, 'a'], '[1,"a"]'],
    ['a page fault', new TypeError('x is undefined'), 'x is undefined'],
  ])('%s', (_name, failure, expected) => {
    expect(errorText(failure)).toBe(expected);
  });

  it('names the provider for a missing key', async () => {
    await setProvider('openai', 'OpenAI', false);
    expect(errorText({ kind: 'noKey', detail: 'Gemini' })).toBe('No Gemini key is set');
    expect(errorText({ kind: 'noKey', detail: '' })).toBe('No OpenAI key is set');
    await setProvider('enterprise', 'Enterprise endpoint', false);
    expect(errorText({ kind: 'noKey', detail: 'Gemini' })).toBe(
      'No Enterprise endpoint key is set',
    );
  });

  it('words missing credits by whether the provider offers a balance', async () => {
    await setProvider('gateway', 'Gateway', true);
    expect(errorText({ kind: 'insufficientCredits' })).toBe(
      'Not enough credits; please top up first',
    );
    await setProvider('openai', 'OpenAI', false);
    expect(errorText({ kind: 'insufficientCredits' })).toBe(
      'Your OpenAI account has run out of quota; top up on the OpenAI website or raise the usage limit',
    );
  });
});

describe('isCancelled and jobSucceeded', () => {
  it.each([
    ['the marker text', 'tw:cancelled', true],
    ['a failure holding the marker', new CommandFailure('tw:cancelled'), true],
    ['a record with the marker as message', { message: 'tw:cancelled' }, true],
    ['another text', 'tw:cancelled ', false],
    ['null', null, false],
  ])('isCancelled: %s', (_name, failure, expected) => {
    expect(isCancelled(failure)).toBe(expected);
  });

  const done = (over: Partial<JobDone>): JobDone => ({
    id: 1,
    kind: 'copy',
    ok: true,
    cancelled: false,
    ...over,
  });
  it.each([
    ['ok without data', done({}), true],
    ['ok with an empty error list', done({ data: { errors: [] } }), true],
    ['ok with one item error', done({ data: { errors: [{ path: '/a' }] } }), false],
    ['ok with a non-list errors member', done({ data: { errors: 3 } }), true],
    ['not ok', done({ ok: false, error: 'x' }), false],
  ])('jobSucceeded: %s', (_name, record, expected) => {
    expect(jobSucceeded(record)).toBe(expected);
  });
});

describe('saveSettings', () => {
  it('sends saves one at a time in call order, even after a failure', async () => {
    const log: string[] = [];
    const pending: (() => void)[] = [];
    shell.invoke.mockImplementation((_command, args) => {
      const value = (args as { value: string }).value;
      log.push(`start ${value}`);
      return new Promise((resolve, reject) => {
        pending.push(() => {
          log.push(`end ${value}`);
          if (value === 'first') reject('寫入失敗');
          else resolve(null);
        });
      });
    });
    const first = saveSettings('first');
    const second = api.saveSettings('second');
    await settle();
    expect(log).toEqual(['start first']);
    pending.shift()!();
    await expect(first).rejects.toBeInstanceOf(CommandFailure);
    await settle();
    expect(log).toEqual(['start first', 'end first', 'start second']);
    pending.shift()!();
    await expect(second).resolves.toBeNull();
    expect(shell.invoke.mock.calls.map((c) => c[0])).toEqual(['save_settings', 'save_settings']);
  });
});

describe('events', () => {
  it('hands the payload to the callback, or nothing for events without one', async () => {
    const handlers = new Map<string, (payload: unknown) => void>();
    const stop = vi.fn();
    shell.listen.mockImplementation((event, handler) => {
      handlers.set(event, handler);
      return stop;
    });
    const onDone = vi.fn();
    const onServers = vi.fn();
    const unsubscribe = await events.jobDone(onDone);
    await events.serversUpdate(onServers);
    handlers.get('job-done')!({ id: 4 });
    handlers.get('servers-update')!({ any: 1 });
    expect(onDone).toHaveBeenCalledWith({ id: 4 });
    expect(onServers).toHaveBeenCalledWith();
    unsubscribe();
    expect(stop).toHaveBeenCalledOnce();
  });

  it('leaves the promise failed when subscribing fails', async () => {
    shell.listen.mockImplementation(() => {
      throw new Error('no channel');
    });
    await expect(events.dirChanged(() => {})).rejects.toThrow('no channel');
  });
});

describe('defaultRenameRules', () => {
  it('gives a fresh copy each time', () => {
    const a = defaultRenameRules();
    a.counter.start = 9;
    expect(defaultRenameRules()).toEqual({
      nameMask: '[N]',
      extMask: '[E]',
      search: '',
      replace: '',
      useRegex: false,
      matchCase: false,
      caseMode: 'keep',
      photoDate: false,
      counter: { start: 1, step: 1, digits: 1 },
    });
  });
});
