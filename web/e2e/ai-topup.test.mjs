// A top-up of the credit gateway in chromium: the AI gate's buy button starts the local top-up
// page, which the desktop's browser (a stand-in that records how it was started) is asked to
// open; the page loads the scripted gateway's checkout, pays from the keyboard and hands the
// key back. The page server's own checks by curl while it lives, and its port closing 30 s
// after the save. No key reaches a page, an event, a log or the browser's command line.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import {
  chmodSync,
  existsSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  writeFileSync,
} from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { callHost, openMainWindow, useHostAndBrowser } from './support.mjs';
import { AI_PAGEHOST, answerBody, checkoutScript, recordSession } from './scriptedAi.mjs';

const PARTNER = 'vdr-p-e2e-partner-credential';
const USER_KEY = 'vdr-u-e2e-bought-key-7Qx2';

// The scripted checkout: paying adds credits and reports the user key, as the gateway's does.
const CHECKOUT = `window.Veldra = {
  init(o) { this.o = o; window.checkoutInit = { publishableKey: o.publishableKey, currency: o.currency }; },
  open() { setTimeout(() => this.o.onCreditsAdded({ user_key: ${JSON.stringify(USER_KEY)}, credits: 500 }), 50); },
  getUserKey() { return Promise.resolve(null); },
};`;

/** curl against the top-up server: {status, headers, body, trace}. */
function curl(port, path, { host = `localhost:${port}`, method = 'GET', body, headers = [] } = {}) {
  const args = ['-sS', '-v', '-o', '-', '-w', '\n%{http_code}', '-H', `Host: ${host}`];
  for (const h of headers) args.push('-H', h);
  if (body !== undefined) args.push('-X', method, '--data-binary', '@-');
  const r = spawnSync('/usr/bin/curl', [...args, `http://127.0.0.1:${port}${path}`], {
    input: body ?? '',
    encoding: 'latin1',
  });
  const out = r.stdout;
  const cut = out.lastIndexOf('\n');
  return {
    status: Number(out.slice(cut + 1)),
    body: out.slice(0, cut),
    trace: r.stderr,
    refused: r.status === 7,
  };
}

/**
 * What must not happen on the top-up page: a script error, a policy refusal, a request that
 * failed or was refused (the browser's own favicon request, which the page server refuses, is
 * no fault of the page).
 */
async function watchShop(page) {
  const problems = [];
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) =>
      console.error(`policy violation: ${e.violatedDirective} blocked ${e.blockedURI}`),
    );
  });
  page.on('console', (m) => {
    if (m.text().startsWith('policy violation')) problems.push(m.text());
  });
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
  page.on('requestfailed', (req) => problems.push(`request failed: ${req.url()}`));
  page.on('response', (res) => {
    if (res.status() >= 400 && !res.url().endsWith('/favicon.ico'))
      problems.push(`answer ${res.status()} for ${res.url()}`);
  });
  return problems;
}

/** The files below `dir`, with their texts. */
function filesBelow(dir) {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true, recursive: true })) {
    if (!entry.isFile()) continue;
    const path = join(entry.parentPath ?? entry.path, entry.name);
    out.push([path, readFileSync(path, 'latin1')]);
  }
  return out;
}

describe('the AI top-up in the browser', { timeout: 180_000 }, () => {
  const harness = useHostAndBrowser('ai-topup', { pagehost: AI_PAGEHOST });
  const config = harness.dataHome;
  mkdirSync(join(config, 'tarnwright'), { recursive: true });
  writeFileSync(
    join(config, 'tarnwright', 'settings.json'),
    JSON.stringify({ aiTopupPartnerKey: PARTNER }),
  );
  // The desktop's browser: a stand-in that records its command line and environment.
  const record = join(config, 'browser-started.jsonl');
  const stub = join(config, 'test-browser');
  writeFileSync(
    stub,
    `#!${process.execPath}\nrequire('fs').appendFileSync(${JSON.stringify(record)}, ` +
      'JSON.stringify({ argv: process.argv.slice(2), env: process.env }) + "\\n");\n',
  );
  chmodSync(stub, 0o755);
  const data = join(config, 'share');
  mkdirSync(join(data, 'applications'), { recursive: true });
  writeFileSync(
    join(data, 'applications', 'tw-test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${stub} %u\n` +
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;\n',
  );
  writeFileSync(
    join(config, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=tw-test-browser.desktop\n' +
      'x-scheme-handler/https=tw-test-browser.desktop\n',
  );
  process.env.XDG_DATA_HOME = data;
  checkoutScript(CHECKOUT);
  // The bought key's balance, asked once it is saved.
  answerBody({ balance: 500 });

  it('buys credits from the gate, saves the key back and closes the port 30 s later', async () => {
    await callHost(harness.host, 'ai_set_provider', { provider: 'veldra' });
    const { context, page, problems } = await openMainWindow(harness);
    const session = recordSession(harness.host, context);
    let shop;
    try {
      await page.locator('#tw-pane-0').waitFor();
      await page.keyboard.press('NumpadAdd');
      await page.locator('#tw-selection-pattern:focus').waitFor();
      await page.keyboard.press('Tab');
      await page.keyboard.type('last year\u2019s photos');
      await page.keyboard.press('Enter');
      const buy = page.getByRole('button', { name: '立即儲值,解鎖 AI  ›' });
      await buy.waitFor();
      assert.equal(await buy.evaluate((b) => b === document.activeElement), true);
      await page.keyboard.press('Enter');
      await page.getByText('已在瀏覽器開啟儲值頁…付款完成後這裡會自動啟用').waitFor();

      // The browser was given the page address and nothing else. The stand-in's file can exist
      // before its line is written in full, so the wait is for the line's end.
      const recorded = () => existsSync(record) && readFileSync(record, 'utf8').endsWith('\n');
      for (let i = 0; !recorded(); i++) {
        assert.ok(i < 200, 'the browser was not started');
        await new Promise((done) => setTimeout(done, 50));
      }
      const started = readFileSync(record, 'utf8').trim().split('\n');
      assert.equal(started.length, 1);
      const { argv, env } = JSON.parse(started[0]);
      assert.equal(argv.length, 1);
      const address = argv[0];
      const match = /^http:\/\/localhost:(\d+)\/topup\?t=([0-9a-f]{48})$/.exec(address);
      assert.ok(match, address);
      const [, port, token] = match;
      for (const [name, value] of Object.entries(env)) {
        assert.ok(!value.includes(token), `the token in ${name}`);
        assert.ok(!value.includes('vdr-'), `a key in ${name}`);
      }

      shop = await harness.browser.newContext({ locale: 'zh-TW', ignoreHTTPSErrors: true });
      const topup = await shop.newPage();
      const shopProblems = await watchShop(topup);
      const res = await topup.goto(address);
      assert.equal(res.status(), 200);
      assert.equal(res.headers()['cache-control'], 'no-store');
      assert.equal(await topup.title(), 'Tarnwright Desk · AI');
      await topup.getByText('已連線 Veldra(https 加密)').waitFor();
      assert.match(await topup.locator('#source').innerText(), /^結帳程式來源:127\.0\.0\.1:\d+$/);
      assert.deepEqual(await topup.evaluate(() => window.checkoutInit), {
        publishableKey: PARTNER,
        currency: 'usd',
      });
      // The logo and the feature cards' screenshots, in the page's language.
      await topup.waitForFunction(() =>
        [...document.images].every((img) => img.complete && img.naturalWidth > 0),
      );
      const pictures = await topup.evaluate(() =>
        [...document.images].map((img) => new URL(img.src).pathname),
      );
      assert.equal(pictures[0], '/logo.png');
      assert.equal(pictures.filter((p) => /^\/img\/zh\/[a-z]+\.webp$/.test(p)).length, 10);
      await topup.getByRole('button', { name: 'English' }).click();
      await topup.getByText('Connected to Veldra (https)').waitFor();
      await topup.waitForFunction(() =>
        [...document.images].every(
          (img) => img.complete && img.naturalWidth > 0 && !img.src.includes('/img/zh/'),
        ),
      );
      await topup.getByRole('button', { name: '中文' }).click();

      // Pay from the keyboard: the buy button, the disclaimer's box, Continue.
      await topup.locator('#buy').focus();
      await topup.keyboard.press('Enter');
      await topup.locator('#agree').waitFor();
      assert.equal(await topup.locator('#go').isDisabled(), true);
      await topup.locator('#agree').focus();
      await topup.keyboard.press('Space');
      await topup.keyboard.press('Tab');
      await topup.keyboard.press('Enter');
      await topup.getByText('已存回 Tarnwright Desk').waitFor();
      const savedAt = Date.now();
      assert.deepEqual(shopProblems, []);

      // The gate saw the key arrive and closed; the key is the one the checkout reported.
      await page.getByText('立即儲值,解鎖 AI  ›').waitFor({ state: 'detached' });
      const status = await callHost(harness.host, 'ai_status');
      assert.equal(status.hasKey, true);
      assert.match(readFileSync(join(config, 'tarnwright', 'topup_at.txt'), 'utf8'), /^\d+$/);

      // The page server's checks, by curl, while it still answers.
      const p = Number(port);
      const cases = [
        ['the loopback name in capitals', `/topup?t=${token}`, { host: `LOCALHOST:${p}` }, 403],
        ['another port', `/topup?t=${token}`, { host: `localhost:${p + 1}` }, 403],
        ['the token after another parameter', `/topup?x=1&t=${token}`, {}, 200],
        ['the first token decides', `/topup?t=${token}&t=other`, {}, 200],
        ['a token with more after it', `/topup?t=${token}x`, {}, 404],
        ['the address by number', `/topup?t=${token}`, { host: `127.0.0.1:${p}` }, 200],
        ['a screenshot', '/img/en/space.webp', {}, 200],
        ['a language without screenshots', '/img/fr/space.webp', {}, 404],
      ];
      for (const [what, path, options, want] of cases) {
        const r = curl(p, path, options);
        assert.equal(r.status, want, what);
        assert.match(r.trace, /< Date: \w{3}, \d{2} \w{3} \d{4} \d{2}:\d{2}:\d{2} GMT\r?\n/, what);
        assert.match(r.trace, /< Server: tarnwright\r?\n/, what);
      }
      assert.match(curl(p, '/img/en/space.webp').trace, /< Content-Type: image\/webp/);
      const keyBody = (pad) => {
        const text = JSON.stringify({ t: token, key: USER_KEY, auto: false });
        return text.slice(0, -1) + ' '.repeat(pad - text.length) + '}';
      };
      const post = (body, headers = []) =>
        curl(p, '/key', {
          method: 'POST',
          body,
          headers: ['Content-Type: application/json', ...headers],
        });
      const limit = post(keyBody(4096));
      assert.deepEqual([limit.status, limit.body], [200, '{"ok":true}']);
      const over = post(keyBody(4097));
      assert.deepEqual([over.status, over.body], [413, 'too big']);
      const continued = post(keyBody(300), ['Expect: 100-continue']);
      assert.match(continued.trace, /< HTTP\/1\.1 100 Continue/);
      assert.deepEqual([continued.status, continued.body], [200, '{"ok":true}']);
      const wrong = post(JSON.stringify({ t: 'x'.repeat(48), key: USER_KEY, auto: false }));
      assert.deepEqual([wrong.status, wrong.body], [400, 'no']);

      // 30 s after the save the port closes.
      assert.ok(Date.now() - savedAt < 25_000, 'the checks took too long to see the port open');
      while (!curl(p, '/logo.png').refused) {
        assert.ok(Date.now() - savedAt < 33_000, 'the port is still open 33 s after the save');
        await new Promise((done) => setTimeout(done, 250));
      }
      assert.ok(Date.now() - savedAt >= 29_000, 'the port closed before 30 s');

      // Nothing the back end said to the pages, nor any file of the data folder, nor the
      // browser's start, holds the key.
      session.stop();
      const said = session.texts().join('\n');
      assert.ok(said.includes('ai-key-saved'), 'the session was recorded');
      assert.ok(!said.includes(USER_KEY), 'the key reached a page');
      for (const [path, text] of filesBelow(config)) {
        assert.ok(!text.includes(USER_KEY), `the key in ${path}`);
      }
      assert.deepEqual(problems, []);
    } finally {
      session.stop();
      await shop?.close();
      await context.close();
    }
  });
});
