// Speed figures of moving the selection with ArrowDown (not a pass/fail
// test):
//   node e2e/measureSelection.mjs [--flows 500] [--steps 50]
// Stores the flows through import_har, selects the newest row, then presses
// ArrowDown `steps` times, one at a time. For each step the page records,
// on its own clock, when the bridge delivered the get_flow reply of the
// newly selected flow (its first reply; later ones are the 1 s refreshes)
// and when the inspector first showed that flow's own response header
// (x-seq). The list summary already carries the headers, so they may show
// before the reply: a negative figure says by how much.
import os from "node:os";
import path from "node:path";
import fs from "node:fs/promises";
import { writeHar } from "./lib/har.mjs";
import { startDesktop } from "./lib/harness.mjs";
import { percentile, watchLongTasks } from "./lib/perf.mjs";

const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
};
const flowCount = option("flows", 500);
const steps = option("steps", 50);

const dir = await fs.mkdtemp(path.join(os.tmpdir(), "brelvo-selection-"));
const harFile = path.join(dir, "flows.har");
await writeHar(harFile, flowCount, (entry, i) => entry.response.headers.push({ name: "x-seq", value: `seq-${i}` }));

const session = await startDesktop({ withAuxWindows: false });
try {
  const page = session.main;
  const imported = await session.invoke("import_har", { path: harFile });
  if (!imported.ok) throw new Error(`import_har failed: ${imported.error}`);
  // In the page: the arrival time of every get_flow reply, by flow id.
  await page.addInitScript(() => {
    const asked = new Map();
    window.__replyAt = {};
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function (data) {
      if (typeof data === "string" && data.includes('"get_flow"')) {
        const frame = JSON.parse(data);
        asked.set(frame.id, frame.args.id);
      }
      return send.call(this, data);
    };
    const listen = WebSocket.prototype.addEventListener;
    WebSocket.prototype.addEventListener = function (type, handler, options) {
      if (type !== "message") return listen.call(this, type, handler, options);
      return listen.call(
        this,
        type,
        (event) => {
          const id = /"id":(\d+)/.exec(String(event.data).slice(0, 64))?.[1];
          if (id !== undefined && asked.has(Number(id))) window.__replyAt[asked.get(Number(id))] ??= performance.now();
          return handler.call(this, event);
        },
        options,
      );
    };
    const onmessage = Object.getOwnPropertyDescriptor(WebSocket.prototype, "onmessage");
    Object.defineProperty(WebSocket.prototype, "onmessage", {
      set(handler) {
        onmessage.set.call(this, (event) => {
          const id = /"id":(\d+)/.exec(String(event.data).slice(0, 64))?.[1];
          if (id !== undefined && asked.has(Number(id))) window.__replyAt[asked.get(Number(id))] ??= performance.now();
          return handler.call(this, event);
        });
      },
      get() {
        return onmessage.get.call(this);
      },
    });
  });
  await page.reload();
  await page.locator(".flow-row").first().waitFor({ timeout: 60000 });
  await page.waitForTimeout(1000);
  await watchLongTasks(page);
  // The first row of the grid, selected by a click.
  await page.locator(".flow-row").first().click();
  await page.waitForSelector("aside.detail .headers");
  const delays = [];
  const keyToShown = [];
  for (let step = 0; step < steps; step++) {
    const before = await page.evaluate(() => document.querySelector("aside.detail .headers")?.textContent ?? "");
    const pressedAt = await page.evaluate(() => {
      // Record when a new x-seq value first shows in the headers.
      const detail = document.querySelector("aside.detail");
      const old = /seq-\d+/.exec(detail.querySelector(".headers")?.textContent ?? "")?.[0];
      window.__shown = null;
      const observer = new MutationObserver(() => {
        const seq = /seq-\d+/.exec(document.querySelector("aside.detail .headers")?.textContent ?? "")?.[0];
        if (seq && seq !== old) {
          window.__shown = { seq, at: performance.now() };
          observer.disconnect();
        }
      });
      observer.observe(detail.parentElement, { childList: true, subtree: true, characterData: true });
      return performance.now();
    });
    await page.keyboard.press("ArrowDown");
    await page.waitForFunction(() => window.__shown !== null, null, { timeout: 10000, polling: 10 });
    const { shownAt, replyAt } = await page.evaluate(() => {
      const id = document.querySelector(".flow-row.selected, .ag-row-selected")?.getAttribute("row-id");
      return { shownAt: window.__shown.at, replyAt: id ? window.__replyAt[id] : undefined, id };
    });
    keyToShown.push(shownAt - pressedAt);
    if (replyAt !== undefined) delays.push(shownAt - replyAt);
    if (before === "") break;
    await page.waitForTimeout(150);
  }
  const long = await page.evaluate(() => window.__long);
  const sorted = (list) => [...list].sort((a, b) => a - b);
  const d = sorted(delays);
  const k = sorted(keyToShown);
  console.log(`ArrowDown over ${flowCount} stored flows, ${keyToShown.length} steps:`);
  console.log(
    `  get_flow reply to headers shown: ${d.length} measured, median ${percentile(d, 50).toFixed(1)} ms, p95 ${percentile(d, 95).toFixed(1)} ms, max ${d.at(-1)?.toFixed(1)} ms`,
  );
  console.log(
    `  key press to headers shown: median ${percentile(k, 50).toFixed(1)} ms, p95 ${percentile(k, 95).toFixed(1)} ms`,
  );
  console.log(`  long tasks meanwhile: ${long.length}, longest ${Math.max(0, ...long).toFixed(0)} ms`);
} finally {
  await session.close();
  await fs.rm(dir, { recursive: true, force: true });
}
