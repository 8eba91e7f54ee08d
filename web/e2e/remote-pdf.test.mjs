// A PDF on a server is opened with F3 in place: on a real OpenSSH server (sshd.mjs), a vsftpd
// and an nginx WebDAV server on loopback, the viewer reads it through a remote stream, range by
// range, and draws its page. It needs root for the SSH server; without it the journeys are
// skipped.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openMainWindow, typePathOf, unitOf, watchFaults } from './support.mjs';
import { isRoot, signInUntil, useSshdJourney } from './sshd.mjs';
import { startVsftpd } from './vsftpd.mjs';
import { davPassword, davUser, startNginxDav } from './nginx-dav.mjs';

// A PDF of one page, a red box, with the cross-reference table qpdf writes (it exits 3 when it
// had to rebuild the missing one, which is the point here).
const made = mkdtempSync(join(tmpdir(), 'tw-e2e-remote-pdf-'));
const pdf = join(made, 'red-box.pdf');
writeFileSync(
  join(made, 'raw.pdf'),
  '%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n' +
    '2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n' +
    '3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 280] /Contents 4 0 R >> endobj\n' +
    '4 0 obj << /Length 28 >> stream\n1 0 0 rg 20 20 160 240 re f\nendstream endobj\n' +
    'trailer << /Root 1 0 R /Size 5 >>\n%%EOF\n',
);
const qpdf = spawnSync('qpdf', [join(made, 'raw.pdf'), pdf]);
assert.ok(qpdf.status === 0 || qpdf.status === 3, String(qpdf.stderr));

describe('a PDF on a server', { timeout: 180_000, skip: !isRoot }, () => {
  const { harness, sshd } = useSshdJourney('remote-pdf');
  let ftp;
  let dav;
  const sftpFolder = mkdtempSync(join(tmpdir(), 'tw-e2e-remote-pdf-sftp-'));
  before(async () => {
    copyFileSync(pdf, join(sftpFolder, 'red-box.pdf'));
    ftp = await startVsftpd('remote-pdf-ftp', {}, { tls: false });
    copyFileSync(pdf, join(ftp.served, 'pub', 'red-box.pdf'));
    dav = await startNginxDav('remote-pdf-dav');
    copyFileSync(pdf, join(dav.served, 'red-box.pdf'));
  });
  after(() => {
    ftp?.stop();
    dav?.stop();
    rmSync(sftpFolder, { recursive: true, force: true });
    rmSync(made, { recursive: true, force: true });
  });

  const servers = [
    {
      name: 'SFTP',
      address: () => `sftp://${sshd.user}@127.0.0.1:${sshd.port}${sftpFolder}`,
      signIn: (page, listed) => signInUntil(page, listed),
    },
    {
      name: 'FTP',
      address: () => `ftp://127.0.0.1:${ftp.port}/pub`,
      signIn: (page, listed) => listed.waitFor(),
    },
    {
      name: 'WebDAV',
      address: () => `dav://${davUser}@127.0.0.1:${dav.port}/`,
      async signIn(page, listed) {
        const asked = page.locator('#tw-prompt-text');
        await listed.or(asked).first().waitFor();
        if ((await listed.count()) > 0) return;
        await page.keyboard.type(davPassword);
        await page.locator('#tw-prompt-ok:enabled').waitFor();
        await page.keyboard.press('Enter');
        await listed.waitFor();
      },
    },
  ];

  for (const server of servers) {
    it(`F3 draws the page of a PDF on the ${server.name} server, read in place`, async () => {
      const { context, page, problems } = await openMainWindow(harness, {
        locale: 'en-US',
        watch: watchFaults,
      });
      try {
        await page.locator('#tw-pane-1 [data-name]').first().waitFor();
        await typePathOf(page, 1, server.address());
        const unit = unitOf(page, 1, 'red-box.pdf');
        await server.signIn(page, unit);
        const media = [];
        page.on('response', (r) => {
          if (r.url().includes('/checked/'))
            media.push({ url: r.url(), method: r.request().method(), status: r.status() });
        });
        await unit.click();
        await page.keyboard.press('F3');
        const view = page.locator('#tw-viewer-pdf');
        await page.locator('#tw-viewer-pdf[data-page="1"]').waitFor();
        const centre = await view.evaluate((c) => [
          ...c.getContext('2d').getImageData(c.width >> 1, c.height >> 1, 1, 1).data,
        ]);
        assert.deepEqual(centre.slice(0, 3), [255, 0, 0]);
        // Read through the server file's stream: its size and tag first, then ranges.
        assert.ok(media.length > 1, JSON.stringify(media));
        assert.equal(media[0].method, 'HEAD');
        for (const m of media) {
          assert.match(m.url, /\/checked\/twstream-[0-9a-f]{16}\.pdf\?kind=pdf/);
          assert.equal(m.status, m.method === 'HEAD' ? 200 : 206, JSON.stringify(m));
        }
        await page.keyboard.press('Escape');
        await view.waitFor({ state: 'detached' });
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    });
  }
});
