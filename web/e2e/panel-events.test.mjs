// The drive and folder-watch commands as a page calls them, through the loopback page host:
// the drive list and its space, and `dir-changed` events for a watched folder.

import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { privateDataHome, startPagehost } from './support.mjs';

const dataHome = privateDataHome('panel');

describe('drives and folder watching through the page host', () => {
  let host;
  before(async () => {
    host = await startPagehost();
  });
  after(async () => {
    await host?.stop();
    rmSync(dataHome, { recursive: true, force: true });
  });

  async function call(command, args) {
    const res = await fetch(`${host.origin}/ipc/${command}`, {
      method: 'POST',
      headers: { 'X-Tw-Token': host.token, 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
    });
    const text = await res.text();
    return { status: res.status, body: res.status === 200 ? JSON.parse(text) : text };
  }

  // Reads the window's event stream and resolves with the payload of the first event `name`
  // that `accept` takes.
  function nextEvent(name, accept, ms = 8000) {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), ms);
    const ready = fetch(`${host.origin}/events?token=${host.token}&window=main`, {
      signal: abort.signal,
    });
    const payload = (async () => {
      const res = await ready;
      const decoder = new TextDecoder();
      let buffer = '';
      for await (const chunk of res.body) {
        buffer += decoder.decode(chunk, { stream: true });
        let end;
        while ((end = buffer.indexOf('\n\n')) >= 0) {
          const block = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          const event = /^event: (.*)$/m.exec(block)?.[1];
          const data = /^data: (.*)$/m.exec(block)?.[1];
          if (event === name && data !== undefined && accept(JSON.parse(data)))
            return JSON.parse(data);
        }
      }
      throw new Error(`the event stream ended before ${name}`);
    })().finally(() => {
      clearTimeout(timer);
      abort.abort();
    });
    return { ready, payload };
  }

  it('lists the mounted file systems with their space', async () => {
    const drives = await call('drives', {});
    assert.equal(drives.status, 200, drives.body);
    const root = drives.body.find((d) => d.path === '/');
    assert.ok(root, 'the root file system is always listed');
    assert.deepEqual(Object.keys(root), [
      'path',
      'label',
      'fs',
      'total',
      'free',
      'removable',
      'kind',
      'remote',
    ]);
    assert.ok(root.total > 0 && root.free <= root.total);
    assert.ok(
      !drives.body.some((d) => ['proc', 'sysfs', 'cgroup2'].includes(d.fs)),
      'pseudo file systems are left out',
    );

    // [total, free] of the volume holding the path; null for a path that cannot be read.
    const space = await call('drive_space', { root: '/usr' });
    assert.equal(space.status, 200, space.body);
    assert.equal(space.body.length, 2);
    assert.ok(space.body[0] > 0 && space.body[1] <= space.body[0]);
    assert.deepEqual(await call('drive_space', { root: '/no/such/folder' }), {
      status: 200,
      body: null,
    });
  });

  it('sends dir-changed for a watched folder and stops after unwatching', async () => {
    const tree = mkdtempSync(join(tmpdir(), 'tw-e2e-watch-'));
    try {
      mkdirSync(join(tree, 'sub'));
      const watched = await call('watch_dirs', { paths: [tree] });
      assert.equal(watched.status, 200, watched.body);

      const changed = nextEvent('dir-changed', (p) => JSON.stringify(p).includes(tree));
      await changed.ready;
      writeFileSync(join(tree, 'a.txt'), 'a');
      writeFileSync(join(tree, 'b.txt'), 'b');
      const payload = await changed.payload;
      assert.ok(JSON.stringify(payload).includes(tree), JSON.stringify(payload));

      // No folder watched: a change sends nothing.
      assert.equal((await call('watch_dirs', { paths: [] })).status, 200);
      const quiet = nextEvent('dir-changed', (p) => JSON.stringify(p).includes(tree), 1500);
      await quiet.ready;
      writeFileSync(join(tree, 'c.txt'), 'c');
      await assert.rejects(quiet.payload);
    } finally {
      rmSync(tree, { recursive: true, force: true });
    }
  });
});
