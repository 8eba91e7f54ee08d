import { afterEach, describe, expect, it, vi } from 'vitest';
import { createChannel, TOKEN_KEY, type ChannelEnv, type EventSourceLike } from './channel';

class MemoryStorage {
  readonly items = new Map<string, string>();
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.items.set(key, value);
  }
}

class FakeEventSource implements EventSourceLike {
  readonly listeners = new Map<string, ((ev: MessageEvent) => void)[]>();
  constructor(readonly url: string) {}
  addEventListener(type: string, listener: (ev: MessageEvent) => void) {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), listener]);
  }
  emit(type: string, data: string) {
    for (const l of this.listeners.get(type) ?? []) l({ data } as MessageEvent);
  }
}

function makeEnv(over: Partial<ChannelEnv> = {}) {
  const calls: { url: string; init: RequestInit }[] = [];
  const sources: FakeEventSource[] = [];
  let reply: () => Promise<Response> = async () => Response.json(null);
  const env: ChannelEnv = {
    protocol: 'tw:',
    search: '',
    storage: new MemoryStorage(),
    fetch: (url, init) => {
      calls.push({ url, init });
      return reply();
    },
    openEventSource: (url) => {
      const s = new FakeEventSource(url);
      sources.push(s);
      return s;
    },
    global: {},
    ...over,
  };
  return { env, calls, sources, answer: (r: () => Promise<Response>) => (reply = r) };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('transport choice', () => {
  const remembered = () => {
    const s = new MemoryStorage();
    s.setItem(TOKEN_KEY, 'kept');
    return s;
  };
  const throwing = {
    getItem: () => {
      throw new Error('denied');
    },
    setItem: () => {
      throw new Error('denied');
    },
  };
  it.each([
    { name: 'custom scheme', protocol: 'tw:', search: '', storage: null, kind: 'scheme' },
    {
      name: 'custom scheme ignores a token',
      protocol: 'tw:',
      search: '?token=t',
      storage: null,
      kind: 'scheme',
    },
    {
      name: 'http without token',
      protocol: 'http:',
      search: '',
      storage: new MemoryStorage(),
      kind: 'scheme',
    },
    {
      name: 'page host, token in URL',
      protocol: 'http:',
      search: '?token=t',
      storage: new MemoryStorage(),
      kind: 'pagehost',
      token: 't',
    },
    {
      name: 'page host, remembered token',
      protocol: 'http:',
      search: '',
      storage: remembered(),
      kind: 'pagehost',
      token: 'kept',
    },
    {
      name: 'URL token replaces a remembered one',
      protocol: 'http:',
      search: '?x=1&token=new',
      storage: remembered(),
      kind: 'pagehost',
      token: 'new',
    },
    {
      name: 'storage unavailable',
      protocol: 'http:',
      search: '?token=t',
      storage: throwing,
      kind: 'pagehost',
      token: 't',
    },
  ])('$name', async ({ protocol, search, storage, kind, token }) => {
    const { env, calls } = makeEnv({ protocol, search, storage });
    const ch = createChannel(env);
    expect(ch.kind).toBe(kind);
    await ch.invoke('x');
    const headers = new Headers(calls[0].init.headers);
    expect(headers.get('X-Tw-Token')).toBe(token ?? null);
  });

  it('remembers the URL token for later pages without one', () => {
    const storage = new MemoryStorage();
    createChannel(makeEnv({ protocol: 'http:', search: '?token=abc', storage }).env);
    const later = createChannel(makeEnv({ protocol: 'http:', search: '', storage }).env);
    expect(later.kind).toBe('pagehost');
    expect(storage.getItem(TOKEN_KEY)).toBe('abc');
  });
});

describe('media addresses', () => {
  it.each([
    {
      protocol: 'tw:',
      search: '',
      want: 'checked://localhost/%2Fhome%2Fa%20b%2Fclip%231.mp4?kind=video',
    },
    {
      protocol: 'http:',
      search: '?token=t%26k',
      want: '/checked/%2Fhome%2Fa%20b%2Fclip%231.mp4?kind=video&token=t%26k',
    },
  ])(
    '$protocol: the path encoded with its slashes, the kind, the token',
    ({ protocol, search, want }) => {
      const ch = createChannel(makeEnv({ protocol, search, storage: new MemoryStorage() }).env);
      expect(ch.mediaUrl('/home/a b/clip#1.mp4', 'kind=video')).toBe(want);
    },
  );
});

describe('requests', () => {
  it.each([
    { protocol: 'tw:', search: '', prefix: 'ipc://localhost/' },
    { protocol: 'http:', search: '?token=t', prefix: '/ipc/' },
  ])('$prefix: commands and window operations', async ({ protocol, search, prefix }) => {
    const { env, calls } = makeEnv({ protocol, search });
    const ch = createChannel(env);
    await ch.invoke('list_dir', { path: '/tmp', desc: true });
    await ch.invoke('is_debug_build');
    await ch.invoke('odd/name?');
    await ch.windowOp('set-title', { title: '標題' });
    expect(calls.map((c) => c.url)).toEqual([
      `${prefix}list_dir`,
      `${prefix}is_debug_build`,
      `${prefix}odd%2Fname%3F`,
      `${prefix}__window/set-title`,
    ]);
    expect(calls.every((c) => c.init.method === 'POST')).toBe(true);
    expect(calls.map((c) => JSON.parse(String(c.init.body)))).toEqual([
      { path: '/tmp', desc: true },
      {},
      {},
      { title: '標題' },
    ]);
    // Cross-origin requests to ipc:// must stay simple: no header that would need a preflight.
    if (protocol === 'tw:') expect(calls.every((c) => c.init.headers === undefined)).toBe(true);
  });
});

describe('replies', () => {
  const json = (status: number, body: string) =>
    new Response(body, { status, headers: { 'Content-Type': 'application/json; charset=utf-8' } });
  const text = (status: number, body: string) =>
    new Response(body, { status, headers: { 'Content-Type': 'text/plain; charset=utf-8' } });

  it.each([
    { name: 'JSON result', res: () => json(200, '{"a":[1,"二"]}'), value: { a: [1, '二'] } },
    { name: 'JSON null', res: () => json(200, 'null'), value: null },
    { name: 'empty JSON body', res: () => json(200, ''), value: null },
    {
      name: 'bytes',
      res: () =>
        new Response(new Uint8Array([0, 255, 7]), {
          headers: { 'Content-Type': 'application/octet-stream' },
        }),
      value: new Uint8Array([0, 255, 7]),
    },
  ])('resolves: $name', async ({ res, value }) => {
    const { env, answer } = makeEnv();
    answer(async () => res());
    await expect(createChannel(env).invoke('c')).resolves.toEqual(value);
  });

  it.each([
    {
      name: 'error text',
      res: () => text(400, '找不到路徑 (os error 2)'),
      error: '找不到路徑 (os error 2)',
    },
    {
      name: 'structured error',
      res: () => json(400, '{"kind":"quota","detail":"x"}'),
      error: { kind: 'quota', detail: 'x' },
    },
    { name: 'malformed JSON error', res: () => json(400, '{oops'), error: '{oops' },
    { name: 'refused window operation', res: () => text(403, 'not allowed'), error: 'not allowed' },
    {
      name: 'malformed JSON result',
      res: () => json(200, '{"a":'),
      error: 'command channel answered with malformed JSON: {"a":',
    },
    {
      name: 'empty failure body',
      res: () => new Response('', { status: 500, statusText: 'Internal' }),
      error: 'command channel answered 500 Internal',
    },
  ])('rejects: $name', async ({ res, error }) => {
    const { env, answer } = makeEnv();
    answer(async () => res());
    await expect(createChannel(env).invoke('c')).rejects.toEqual(error);
  });

  it('rejects with the text of a transport failure', async () => {
    const { env, answer } = makeEnv();
    answer(() => Promise.reject(new TypeError('Failed to fetch')));
    await expect(createChannel(env).invoke('c')).rejects.toBe('Failed to fetch');
  });
});

describe('streams', () => {
  const chunks = (parts: number[][]) =>
    new ReadableStream<Uint8Array>({
      start(controller) {
        for (const p of parts) controller.enqueue(new Uint8Array(p));
        controller.close();
      },
    });

  it.each([
    { protocol: 'tw:', search: '', url: 'ipc://localhost/term_output' },
    { protocol: 'http:', search: '?token=t', url: '/ipc/term_output' },
  ])('$url: the body is read in order', async ({ protocol, search, url }) => {
    const { env, calls, answer } = makeEnv({ protocol, search });
    answer(
      async () =>
        new Response(chunks([[1, 2], [3], [4, 5, 6]]), {
          headers: { 'Content-Type': 'application/octet-stream' },
        }),
    );
    const stream = await createChannel(env).openStream('term_output', { id: 7 });
    expect(calls.map((c) => [c.url, c.init.method, JSON.parse(String(c.init.body))])).toEqual([
      [url, 'POST', { id: 7 }],
    ]);
    const got: number[] = [];
    for (const reader = stream.getReader(); ;) {
      const { done, value } = await reader.read();
      if (done) break;
      got.push(...value);
    }
    expect(got).toEqual([1, 2, 3, 4, 5, 6]);
  });

  it.each([
    {
      name: 'error text',
      res: () => new Response('no such session', { status: 400 }),
      error: 'no such session',
    },
    {
      name: 'no body',
      res: () => new Response(null, { status: 200 }),
      error: 'command channel answered without a body',
    },
  ])('rejects: $name', async ({ res, error }) => {
    const { env, answer } = makeEnv();
    answer(async () => res());
    await expect(createChannel(env).openStream('c')).rejects.toEqual(error);
  });
});

describe('stream credit', () => {
  // Chunks of 4 bytes; a window of 10, so the page grants each time it has taken 5 more.
  const streamed = (headers: Record<string, string>, chunks = 5) => {
    let cancelled = false;
    const body = new ReadableStream<Uint8Array>({
      start(controller) {
        for (let i = 0; i < chunks; i++) controller.enqueue(new Uint8Array(4).fill(i));
        controller.close();
      },
      cancel() {
        cancelled = true;
      },
    });
    return { res: new Response(body, { headers }), cancelled: () => cancelled };
  };
  const credited = { 'X-Tw-Stream': '9', 'X-Tw-Stream-Window': '10' };
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  function open(
    headers: Record<string, string>,
    over: Partial<ChannelEnv> = {},
    grants?: () => Promise<Response>,
  ) {
    const { env, calls, answer } = makeEnv(over);
    const s = streamed(headers);
    answer(async () =>
      calls.length === 1 ? s.res : (grants ?? (async () => Response.json(null)))(),
    );
    const credits = () =>
      calls.slice(1).map((c) => [c.url, JSON.parse(String(c.init.body))] as const);
    return {
      stream: createChannel(env).openStream('term_output'),
      credits,
      calls,
      cancelled: s.cancelled,
    };
  }

  it.each([
    { protocol: 'tw:', search: '', url: 'ipc://localhost/__channel/credit' },
    { protocol: 'http:', search: '?token=t', url: '/ipc/__channel/credit' },
  ])(
    '$url: grants only for what the reader has taken, each half window',
    async ({ protocol, search, url }) => {
      const { stream, credits, calls } = open(credited, { protocol, search });
      const reader = (await stream).getReader();
      expect((await reader.read()).value).toEqual(new Uint8Array(4).fill(0));
      await settle();
      // Every chunk has arrived, but the page has taken only 4 bytes: no credit yet.
      expect(credits()).toEqual([]);
      await reader.read();
      await settle();
      expect(credits()).toEqual([[url, { id: 9, consumed: 8 }]]);
      if (protocol === 'http:') expect(calls[1].init.headers).toMatchObject({ 'X-Tw-Token': 't' });
      for (let r = await reader.read(); !r.done; r = await reader.read());
      expect(credits().map(([, body]) => body.consumed)).toEqual([8, 16]);
    },
  );

  it.each<{ name: string; headers: Record<string, string> }>([
    { name: 'no stream headers', headers: {} },
    { name: 'a malformed id', headers: { 'X-Tw-Stream': '9x', 'X-Tw-Stream-Window': '10' } },
    { name: 'a zero window', headers: { 'X-Tw-Stream': '9', 'X-Tw-Stream-Window': '0' } },
  ])('$name: the body is read without credit', async ({ headers }) => {
    const { stream, credits } = open(headers);
    const got: number[] = [];
    const reader = (await stream).getReader();
    for (let r = await reader.read(); !r.done; r = await reader.read()) got.push(...r.value);
    expect(got).toHaveLength(20);
    expect(credits()).toEqual([]);
  });

  it('a refused grant (the stream has ended) does not disturb the stream', async () => {
    const { stream, credits } = open(
      credited,
      {},
      async () => new Response('no such stream: 9', { status: 400 }),
    );
    const got: number[] = [];
    const reader = (await stream).getReader();
    for (let r = await reader.read(); !r.done; r = await reader.read()) got.push(...r.value);
    expect(got).toHaveLength(20);
    expect(credits()).toHaveLength(2);
  });

  it("cancelling the page's reader cancels the response body", async () => {
    const { stream, cancelled } = open(credited);
    const reader = (await stream).getReader();
    await reader.read();
    await reader.cancel();
    expect(cancelled()).toBe(true);
  });
});

describe('events', () => {
  it('custom scheme: the installed dispatcher delivers batches in order', () => {
    const { env } = makeEnv();
    const ch = createChannel(env);
    const seen: unknown[] = [];
    ch.listen('a', (p) => seen.push(['a', p]));
    ch.listen('b', (p) => seen.push(['b', p]));
    const dispatch = env.global.__tw_dispatch as (batch: unknown) => void;
    dispatch([['a', 1], ['c', 2], 'junk', [3, 4], ['b', { x: 1 }], ['a', null]]);
    dispatch('not a batch');
    expect(seen).toEqual([
      ['a', 1],
      ['b', { x: 1 }],
      ['a', null],
    ]);
  });

  it('page host: one stream, one subscription per event name', () => {
    const { env, sources } = makeEnv({ protocol: 'http:', search: '?token=a b' });
    const ch = createChannel(env);
    expect(sources).toHaveLength(0); // opened on the first listen only
    const seen: unknown[] = [];
    const off = ch.listen('open-path', (p) => seen.push(p));
    ch.listen('open-path', (p) => seen.push(['second', p]));
    ch.listen('job-done', (p) => seen.push(p));
    expect(sources).toHaveLength(1);
    expect(sources[0].url).toBe('/events?token=a%20b&window=main');
    expect([...sources[0].listeners.keys()]).toEqual(['open-path', 'job-done']);
    expect(sources[0].listeners.get('open-path')).toHaveLength(1);
    sources[0].emit('open-path', '{"path":"/x"}');
    off();
    sources[0].emit('open-path', '');
    expect(seen).toEqual([{ path: '/x' }, ['second', { path: '/x' }], ['second', null]]);
    expect(env.global.__tw_dispatch).toBeUndefined();
  });
});
