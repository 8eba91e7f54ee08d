// The page host of the journeys keeps saved connections' secrets in the throw-away keyring that
// support.mjs starts for it: a secret saved through the command entry is found there by
// secret-tool, is never written into the data folder, and goes when the connection is deleted.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { callHost, privateKeyring, useHostAndBrowser } from './support.mjs';

describe('the journeys keyring', { timeout: 60_000 }, () => {
  const harness = useHostAndBrowser('keyring');

  const call = (command, args) => callHost(harness.host, command, args);

  async function lookup(id) {
    const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: await privateKeyring() };
    try {
      return execFileSync(
        '/usr/bin/secret-tool',
        ['lookup', 'service', 'tarnwright', 'user', `remote/${id}`],
        { env, encoding: 'utf8' },
      );
    } catch {
      return null;
    }
  }

  function filesHolding(dir, text) {
    const found = [];
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      const st = statSync(path);
      if (st.isDirectory()) found.push(...filesHolding(path, text));
      else if (st.isFile() && readFileSync(path).includes(text)) found.push(path);
    }
    return found;
  }

  it('keeps a saved secret in the keyring only', async () => {
    const secret = 'journey-secret-4711';
    const saved = await call('remotes_save', {
      conn: {
        id: '',
        name: 'box',
        proto: 'sftp',
        host: 'box.example',
        port: 22,
        user: 'ann',
        auth: 'password',
      },
      secret,
    });
    assert.equal(saved.hasSecret, true);
    assert.equal(await lookup(saved.id), secret);
    const listed = await call('remotes_list', {});
    assert.deepEqual(
      listed.map((c) => [c.id, c.hasSecret]),
      [[saved.id, true]],
    );
    assert.deepEqual(filesHolding(harness.dataHome, secret), []);

    assert.equal(await call('remotes_delete', { id: saved.id }), null);
    assert.equal(await lookup(saved.id), null);
    assert.deepEqual(await call('remotes_list', {}), []);
  });
});
