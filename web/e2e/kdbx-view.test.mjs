// The viewer's KeePass view in chromium against the loopback page host, over a database written
// by pykeepass: a wrong password is refused and the field cleared, the right one unlocks, the
// search `u:alice` finds her entry, Ctrl+T puts its verification code on the clipboard as a
// secret, and Ctrl+L locks the view again, all by real keys.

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
});
