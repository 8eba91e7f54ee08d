// The page side of bench/page-list/run.sh: opens the main window through the page host, lists
// the big folder several times and scrolls it once from top to bottom, and prints the figures.
//   node page-list.mjs --dir FOLDER --runs N --ls-ms MS --data DATA_HOME

import { mkdirSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { parseArgs } from "node:util";
import {
  launchBrowser,
  startPagehost,
  typePathOf,
} from "../../web/e2e/support.mjs";

const { values } = parseArgs({
  options: {
    dir: { type: "string" },
    runs: { type: "string", default: "5" },
    "ls-ms": { type: "string" },
    data: { type: "string" },
  },
});
const folder = values.dir;
const runs = Number(values.runs);
const lsMs = Number(values["ls-ms"]);
// The names sort as listed: the first row and the last one are known before the page opens.
const names = readdirSync(folder).sort();
const firstName = names[0];
const lastName = names[names.length - 1];

// The page host keeps its settings under a data home of its own.
mkdirSync(join(values.data, "home", "Downloads"), { recursive: true });
process.env.XDG_CONFIG_HOME = values.data;
process.env.HOME = join(values.data, "home");

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(1)} ms`;

const host = await startPagehost();
const browser = await launchBrowser();
try {
  // The page host compresses answers for clients that accept it, and brotli at its default
  // quality spends about a minute on a 19 MB listing; the shipped programs compress nothing.
  const page = await browser.newPage({
    viewport: { width: 1360, height: 860 },
    extraHTTPHeaders: { "Accept-Encoding": "identity" },
  });
  // Marks the start of every listing request of the big folder and the moment the first of its
  // rows has been painted (the task after the frame that drew it).
  await page.addInitScript(
    ({ big, first }) => {
      const marks = (window.__bench = { sent: [], answered: [], painted: [] });
      const plain = window.fetch.bind(window);
      window.fetch = async (input, init) => {
        const mine =
          String(input).endsWith("/ipc/list_dir") &&
          String(init?.body ?? "").includes(big);
        if (mine) marks.sent.push(performance.now());
        const res = await plain(input, init);
        if (mine) marks.answered.push(performance.now());
        return res;
      };
      new MutationObserver(() => {
        if (marks.painted.length >= marks.sent.length) return;
        if (!document.querySelector(`#tw-file-list-0 [data-name="${first}"]`))
          return;
        const at = marks.sent.length;
        requestAnimationFrame(() =>
          setTimeout(() => {
            if (marks.painted.length < at)
              marks.painted.push(performance.now());
          }),
        );
      }).observe(document, { childList: true, subtree: true });
    },
    { big: folder, first: firstName },
  );
  await page.goto(`${host.origin}/index.html?token=${host.token}`);
  await page.locator("#tw-pane-0 [data-name]").first().waitFor();

  // Typed into the path bar, as the user would.
  const go = (path) => typePathOf(page, 0, path);

  const first = [];
  const answer = [];
  for (let i = 0; i < runs; i++) {
    await go(folder);
    await page.waitForFunction((n) => window.__bench.painted.length > n, i, {
      timeout: 60_000,
    });
    const { sent, answered, painted } = await page.evaluate(
      () => window.__bench,
    );
    first.push(painted[i] - sent[i]);
    answer.push(answered[i] - sent[i]);
    if (i + 1 < runs) {
      await go("/");
      await page.locator('#tw-pane-0 [data-name="usr"]').waitFor();
    }
  }

  // One scroll from top to bottom, a fixed distance per frame, timing every frame.
  const scroll = await page.evaluate(async (lastRow) => {
    const list = document.querySelector("#tw-file-list-0");
    // Main-thread tasks over 50 ms while scrolling, to tell slow page work from slow frames.
    const long = [];
    const observer = new PerformanceObserver((l) =>
      long.push(...l.getEntries().map((e) => e.duration)),
    );
    observer.observe({ type: "longtask" });
    list.scrollTop = 0;
    await new Promise((done) => requestAnimationFrame(done));
    const step = 4000;
    const frames = [];
    let last = performance.now();
    const started = last;
    await new Promise((done) => {
      const tick = (now) => {
        frames.push(now - last);
        last = now;
        if (list.scrollTop + list.clientHeight >= list.scrollHeight - 1)
          return done();
        list.scrollTop += step;
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    const total = performance.now() - started;
    await new Promise((done) =>
      requestAnimationFrame(() => requestAnimationFrame(done)),
    );
    observer.disconnect();
    const bottom =
      document.querySelector(`#tw-file-list-0 [data-name="${lastRow}"]`) !== null;
    const worst = frames
      .map((d, i) => [d, i])
      .sort((a, b) => b[0] - a[0])
      .slice(0, 5)
      .map(([d, i]) => `${d.toFixed(0)}@${i}`);
    return { frames: frames.slice(1), total, step, bottom, long, worst };
  }, lastName);

  const f = median(first);
  const longest = Math.max(...scroll.frames);
  const count = await page.locator("#tw-file-list-0").getAttribute("aria-busy");
  console.log(
    `folder:                  ${folder} (${runs} runs; list busy: ${count})`,
  );
  console.log(`ls -lU (median):         ${ms(lsMs)}`);
  console.log(`list_dir answer (median): ${ms(median(answer))}`);
  console.log(
    `first rows (median):     ${ms(f)}; ratio ${(f / lsMs).toFixed(2)} x ls -lU (goal <= 1.5)`,
  );
  console.log(
    `  each run:              ${first.map((x) => x.toFixed(0)).join(", ")} ms`,
  );
  console.log(
    `scroll top to bottom:    ${scroll.frames.length} frames of ${scroll.step} px in ${ms(scroll.total)}; ` +
      `longest frame ${ms(longest)} (goal <= 50), median ${ms(median(scroll.frames))}` +
      (scroll.bottom ? "" : " (last row not reached!)"),
  );
  const over = (limit) => scroll.frames.filter((d) => d > limit).length;
  console.log(
    `  frames over 33 / 50 ms: ${over(33)} / ${over(50)}; worst (ms@frame): ${scroll.worst.join(" ")}; ` +
      `page tasks over 50 ms: ${scroll.long.length ? scroll.long.map((d) => d.toFixed(0)).join(", ") : "none"}`,
  );
} finally {
  await browser.close();
  await host.stop();
}
