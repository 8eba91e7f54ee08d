// The page side of bench/pdf-images/run.sh: opens the PDF in the editor's page through the page
// host, runs "PDF 轉圖片" at 150 dpi as PNG by keys, and prints the seconds from the key press to
// the outcome line.
//   node pdf-images.mjs --pdf FILE --pages N --data DATA_HOME

import { mkdirSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { parseArgs } from "node:util";
import { launchBrowser, startPagehost } from "../../web/e2e/support.mjs";

const { values } = parseArgs({
  options: { pdf: { type: "string" }, pages: { type: "string" }, data: { type: "string" } },
});
// The page host keeps its settings under a data home of its own.
mkdirSync(values.data, { recursive: true });
process.env.XDG_CONFIG_HOME = values.data;

const host = await startPagehost("tw-pagehost", ["--program", "twedit"]);
const browser = await launchBrowser();
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  await page.goto(`${host.origin}/editor.html?token=${host.token}`);
  await page.keyboard.press("Control+o");
  await page.locator("#tw-editor-path:focus").waitFor();
  await page.locator("#tw-editor-path").fill(values.pdf);
  await page.keyboard.press("Enter");
  // The tools draw with the document the PDF reader opened for the page cards.
  await page.locator('.pdf-thumb[data-drawn="true"]').first().waitFor();
  await page.locator("#tw-pdf-tool-pageimages").focus();
  await page.keyboard.press("Enter");
  const folder = page.locator("#tw-pdf-images-folder");
  await folder.focus();
  const start = Date.now();
  await page.keyboard.press("Enter");
  await page
    .locator("#tw-pdf-images-outcome, .pdf-warn")
    .first()
    .waitFor({ timeout: 600_000 });
  const seconds = (Date.now() - start) / 1000;
  const made = readdirSync(join(dirname(values.pdf), "doc pages")).length;
  if (made !== Number(values.pages))
    throw new Error(`${made} pictures made: ${await page.locator(".pdf-warn").textContent()}`);
  console.log(seconds.toFixed(3));
} finally {
  await browser.close();
  await host.stop();
}
