// The viewer's KeePass view in chromium against the loopback page host, over a database written
// by pykeepass: a wrong password is refused and the field cleared, the right one unlocks, the
// search `u:alice` finds her entry, Ctrl+T puts its verification code on the clipboard as a
// secret, and Ctrl+L locks the view again, all by real keys. A second database, locked by a
// password and a key file chosen through "瀏覽…", shows an entry's hidden notes only when asked,
// its attachment and tags, and an older version of it.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { useHostAndBrowser, watchFaults } from './support.mjs';

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-kdbx-'));
const db = join(root, 'vault.kdbx');
execFileSync('/usr/bin/python3', [
  '-c',
  `import sys
from pykeepass import create_database
kp = create_database(sys.argv[1], password='correct horse')
web = kp.add_group(kp.root_group, 'Web')
kp.add_entry(web, 'Mail', 'alice', 'alice-pass', url='https://mail.example',
             otp='otpauth://totp/Ex:alice?secret=JBSWY3DPEHPK3PXP&issuer=Ex')
kp.add_entry(web, 'Shop', 'bob', 'bob-pass')
kp.add_entry(kp.root_group, 'Bank', 'carol', 'carol-pass')
kp.save()`,
  db,
]);
const keyed = join(root, 'keyed.kdbx');
const keyFile = join(root, 'vault.key');
execFileSync('/usr/bin/python3', [
  '-c',
  `import os, sys
from pykeepass import create_database
with open(sys.argv[2], 'wb') as f:
    f.write(os.urandom(64))
kp = create_database(sys.argv[1], password='pw', keyfile=sys.argv[2])
e = kp.add_entry(kp.root_group, 'Router', 'admin', 'old-pass', tags=['home', 'net'])
e.save_history()
e.title = 'Router 2'
e.password = 'new-pass'
e.notes = 'wifi code 4711'
for s in e._element.findall('String'):
    if s.find('Key').text == 'Notes':
        s.find('Value').set('Protected', 'True')
e.add_attachment(kp.add_binary(b'hello world'), 'readme.txt')
kp.save()`,
  keyed,
  keyFile,
]);

describe('the KeePass view', { timeout: 180_000 }, () => {
  const harness = useHostAndBrowser('kdbx-view');
  after(() => rmSync(root, { recursive: true, force: true }));

  const headers = () => ({ 'X-Tw-Token': harness.host.token, 'Content-Type': 'application/json' });

  async function openViewer(request) {
    const res = await fetch(`${harness.host.origin}/ipc/viewer_open`, {
      method: 'POST',
      headers: headers(),
      body: JSON.stringify({ request }),
    });
    assert.equal(res.status, 200, await res.clone().text());
    const label = await res.json();
    const windows = await (
      await fetch(`${harness.host.origin}/test/windows`, { headers: headers() })
    ).json();
    const win = windows.find((w) => w.label === label);
    return harness.openPage(win.url, {
      context: { locale: 'zh-TW', viewport: { width: 1100, height: 760 } },
      watch: watchFaults,
    });
  }

  it('unlocks, searches u:alice, copies the code by Ctrl+T and locks by Ctrl+L', async () => {
    const { context, page, problems } = await openViewer({ path: db, list: [db] });
    try {
      await page.locator('#tw-kdbx-password:focus').waitFor();
      await page.keyboard.type('wrong');
      await page.keyboard.press('Enter');
      await page
        .locator('#tw-kdbx-error', { hasText: '主密碼或金鑰檔不正確(也可能是檔案已損壞)。' })
        .waitFor();
      assert.equal(await page.locator('#tw-kdbx-password').inputValue(), '');
      await page.locator('#tw-kdbx-password:focus').waitFor();

      await page.keyboard.type('correct horse');
      await page.keyboard.press('Enter');
      await page.locator('#tw-kdbx-search:focus').waitFor();
      await page.keyboard.type('u:alice');
      await page.locator('#tw-kdbx-found', { hasText: '找到 1 筆' }).waitFor();
      await page.locator('#tw-kdbx-detail h3', { hasText: 'Mail' }).waitFor();
      await page.locator('#tw-kdbx-field-username', { hasText: 'alice' }).waitFor();
      // The password stays masked until revealed.
      assert.ok(!(await page.locator('#tw-kdbx-detail').innerText()).includes('alice-pass'));
      const codeRow = page.locator('#tw-kdbx-field-totp .kdbx-value');
      await page.waitForFunction(() =>
        /^\d{3} \d{3}$/.test(
          document.querySelector('#tw-kdbx-field-totp .kdbx-value')?.textContent ?? '',
        ),
      );
      const shown = (await codeRow.innerText()).replace(' ', '');

      await page.keyboard.press('Control+t');
      await page.locator('.toast', { hasText: '已複製驗證碼' }).waitFor();
      const services = await (
        await fetch(`${harness.host.origin}/test/services`, { headers: headers() })
      ).json();
      assert.equal(services.clipboardHint, 'secret');
      // The code may have turned over between the view and the copy.
      const after = (await codeRow.innerText()).replace(' ', '');
      assert.ok([shown, after].includes(services.clipboard.text), services.clipboard.text);

      await page.keyboard.press('Control+l');
      await page.locator('#tw-kdbx-unlock').waitFor();
      await page.locator('#tw-kdbx-password:focus').waitFor();
      assert.equal(await page.locator('#tw-kdbx-view').count(), 0);
      assert.deepEqual(
        problems.filter((p) => !p.endsWith('/ipc/kdbx_open: KDBX_KEY')),
        [],
      );
    } finally {
      await context.close();
    }
  });

  it('takes a picked key file, reveals hidden notes on request and shows an older version', async () => {
    const queued = await fetch(`${harness.host.origin}/test/picker-answers`, {
      method: 'POST',
      headers: headers(),
      body: JSON.stringify([[keyFile]]),
    });
    assert.equal(queued.status, 200, await queued.clone().text());
    const { context, page, problems } = await openViewer({ path: keyed, list: [keyed] });
    try {
      await page.locator('#tw-kdbx-password:focus').waitFor();
      await page.keyboard.type('pw');
      await page.locator('#tw-kdbx-keyfile-pick').focus();
      await page.keyboard.press('Enter');
      await page.waitForFunction(
        (want) => document.querySelector('#tw-kdbx-keyfile')?.value === want,
        keyFile,
      );
      await page.locator('#tw-kdbx-password').focus();
      await page.keyboard.press('Enter');
      await page.locator('#tw-kdbx-detail h3', { hasText: 'Router 2' }).waitFor();

      const detail = page.locator('#tw-kdbx-detail');
      await page.locator('#tw-kdbx-attachments', { hasText: 'readme.txt' }).waitFor();
      assert.match(await detail.innerText(), /home[\s\S]*net/);
      // The protected notes stay back until asked for.
      assert.ok(!(await detail.innerText()).includes('wifi code 4711'));
      await page.locator('#tw-kdbx-notes button').focus();
      await page.keyboard.press('Enter');
      await page.locator('#tw-kdbx-notes', { hasText: 'wifi code 4711' }).waitFor();

      await page.locator('#tw-kdbx-history button').first().focus();
      await page.keyboard.press('Enter');
      await page.locator('#tw-kdbx-old').waitFor();
      await page.locator('#tw-kdbx-detail h3', { hasText: 'Router' }).waitFor();
      assert.ok(!(await page.locator('#tw-kdbx-detail h3').innerText()).includes('Router 2'));
      await page.locator('#tw-kdbx-field-password button', { hasText: '顯示' }).focus();
      await page.keyboard.press('Enter');
      await page.locator('#tw-kdbx-field-password', { hasText: 'old-pass' }).waitFor();
      await page.locator('#tw-kdbx-old button').focus();
      await page.keyboard.press('Enter');
      await page.locator('#tw-kdbx-detail h3', { hasText: 'Router 2' }).waitFor();
      assert.equal(await page.locator('#tw-kdbx-old').count(), 0);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
