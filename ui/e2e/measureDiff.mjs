// Speed figures of the comparison drawer over two large bodies (not a
// pass/fail test):
//   node e2e/measureDiff.mjs [--mib 1] [--rounds 3] [--hold 3] [--trace [--over 50] | --profile]
// Three pairs of answers of the given size, each pair differing in a few
// places: one JSON line; lines of about 500 bytes (under the line limit of
// the comparison); lines of about 50 bytes (over it). For each pair the
// first flow is selected, the second compared with it from its context
// menu, and the main thread's long tasks (Long Tasks API: every task over
// 50 ms) are recorded from the click until the drawer shows its summary,
// plus 500 ms. The drawer then stays open --hold seconds, over which the
// flow reads the page makes, the backend's CPU time and the long tasks are
// counted. --trace prints each main-thread task over --over ms (50) with the
// events that took most of it; --profile the functions with the most self
// time over the same span.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import { startDesktop } from "./lib/harness.mjs";
import { describeLongTasks, takeLongTasks, watchLongTasks } from "./lib/longTasks.mjs";
import { profileStep, traceStep } from "./lib/perf.mjs";

const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
};
const bytes = Math.round(option("--mib", 1) * 1024 * 1024);
const rounds = option("--rounds", 3);
const hold = option("--hold", 3);
const over = option("--over", 50);
const tracing = process.argv.includes("--trace");
const profiling = process.argv.includes("--profile");

// `bytes` of text in lines of `width` (one line when width is 0); the
// variant changes every 97th line (or every 97th item of the one line).
function body(width, variant) {
  if (width === 0) {
    const item = (i) => JSON.stringify({ id: i, name: i % 97 === 0 ? `item ${variant}` : "item", ok: true });
    const parts = [];
    let size = 2;
    for (let i = 0; size < bytes; i++) {
      const text = item(i);
      parts.push(text);
      size += text.length + 1;
    }
    return `[${parts.join(",")}]`;
  }
  const lines = [];
  for (let i = 0; lines.length * (width + 1) < bytes; i++) {
    const head = `${i % 97 === 0 ? variant : "line"} ${i} `;
    lines.push(head + "x".repeat(Math.max(0, width - head.length)));
  }
  return lines.join("\n");
}
const cases = [
  ["one JSON line", 0],
  ["lines of 600 bytes", 600],
  ["lines of 50 bytes", 50],
];
const bodies = new Map();
for (const [, width] of cases)
  for (const variant of ["a", "b"]) bodies.set(`/w${width}/${variant}`, body(width, variant));

const server = http.createServer((req, res) => {
  const text = bodies.get(req.url.split("?")[0]);
  if (!text) {
    res.writeHead(404, { "content-length": 0 });
    res.end();
    return;
  }
  res.writeHead(200, { "content-type": "text/plain", "content-length": Buffer.byteLength(text) });
  res.end(text);
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const url = (path) => `http://127.0.0.1:${server.address().port}${path}`;

// CPU time (user and system, ms) a process has used so far.
function cpuMs(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
}

const session = await startDesktop({ withAuxWindows: false });
try {
  const page = session.main;
  await page.waitForSelector("text=Listener active", { timeout: 15000 });
  await watchLongTasks(page);
  const cdp = tracing || profiling ? await page.context().newCDPSession(page) : null;
  for (const [name, width] of cases) {
    for (let round = 1; round <= rounds; round++) {
      const [a, b] = ["a", "b"].map((variant) => url(`/w${width}/${variant}?r=${round}`));
      for (const target of [a, b]) assert.equal((await session.curl(target, ["-o", "/dev/null"])).code, 0);
      const rowOf = (target) => page.locator(".flow-row", { hasText: target }).locator('[col-id="host"]');
      await rowOf(b).waitFor({ timeout: 10000 });
      await rowOf(a).click();
      await page.waitForTimeout(1500);
      await rowOf(b).click({ button: "right" });
      await page.waitForTimeout(300);
      await takeLongTasks(page);
      const done = profiling ? await profileStep(cdp) : tracing ? await traceStep(cdp, over) : null;
      const started = Date.now();
      await page.locator("#menu-diff").click();
      await page
        .locator("aside.drawer .diff-summary", { hasText: "changed" })
        .waitFor({ timeout: 60000 })
        .catch(async (error) => {
          console.log((await page.locator("aside.drawer").textContent()).slice(0, 600));
          throw error;
        });
      const wall = Date.now() - started;
      await page.waitForTimeout(500);
      const long = await takeLongTasks(page);
      const summary = await page.locator("aside.drawer .diff-summary").textContent();
      // Rows of every section, drawn or not (long sections draw only the
      // rows near the view).
      const rows = await page
        .locator("aside.drawer .diff-rows")
        .evaluateAll((lists) => lists.reduce((sum, list) => sum + Number(list.dataset.rows), 0));
      console.log(
        `${name.padEnd(20)} ${String(wall).padStart(6)} ms  ${summary}, ${rows} rows; ` + describeLongTasks(long),
      );
      if (done) await done();
      if (hold > 0) {
        const reads = session.invoked("get_flow").length;
        const cpu = cpuMs(session.app.pid);
        await takeLongTasks(page);
        await page.waitForTimeout(hold * 1000);
        console.log(
          `${"  open".padEnd(20)} ${hold} s: ${session.invoked("get_flow").length - reads} flow reads, ` +
            `backend CPU ${(cpuMs(session.app.pid) - cpu).toFixed(0)} ms; ` +
            describeLongTasks(await takeLongTasks(page)),
        );
      }
      await page.keyboard.press("Escape");
      await page.locator("aside.drawer").waitFor({ state: "detached", timeout: 5000 });
    }
  }
} finally {
  await session.close();
  server.close();
}
