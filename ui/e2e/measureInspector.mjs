// Speed figures of the inspector with a large body (not a pass/fail test):
//   node e2e/measureInspector.mjs [--mib 16] [--profile | --trace]
// Sends one JSON answer of the given size through the proxy, opens it, then
// switches display modes, expands the tree and searches, recording the main
// thread's long tasks (Long Tasks API: every task over 50 ms) from the
// action until the page has been quiet for a second. With --profile each
// step also prints the renderer's busiest functions (CDP Profiler); with
// --trace, each task over 100 ms with the trace events that filled it.
import assert from "node:assert/strict";
import http from "node:http";
import { startDesktop } from "./lib/harness.mjs";
import { profileStep, quietAfter, traceStep, watchLongTasks } from "./lib/perf.mjs";

const at = process.argv.indexOf("--mib");
const mib = at > 0 ? Number(process.argv[at + 1]) : 16;
const profile = process.argv.includes("--profile");
const trace = process.argv.includes("--trace");

// Just under the size the proxy stores whole (16 MiB with the head), so the
// stored body is valid JSON.
const item = JSON.stringify({ id: 123456, name: "item name", tags: ["a", "b"], ok: true }) + ",";
const body = "[" + item.repeat(Math.floor((mib * 1024 * 1024 - 4096) / item.length)).slice(0, -1) + "]";
const server = http.createServer((req, res) => {
  res.writeHead(200, { "content-type": "application/json", "content-length": Buffer.byteLength(body) });
  res.end(body);
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const url = `http://127.0.0.1:${server.address().port}/big`;

const session = await startDesktop({ withAuxWindows: false });
try {
  const page = session.main;
  await page.waitForSelector("text=Listener active", { timeout: 15000 });
  assert.equal((await session.curl(url, ["-o", "/dev/null"])).code, 0);
  await watchLongTasks(page);
  const cdp = profile || trace ? await page.context().newCDPSession(page) : null;
  const step = async (name, action, settled) => {
    await page.evaluate(() => (window.__long = []));
    const done = profile ? await profileStep(cdp) : trace ? await traceStep(cdp) : null;
    const started = Date.now();
    await action();
    await settled();
    const wall = Date.now() - started;
    await quietAfter(page);
    const long = await page.evaluate(() => window.__long);
    const worst = long.length ? Math.max(...long) : 0;
    console.log(
      `${name.padEnd(22)} ${String(wall).padStart(6)} ms  long tasks ${long.length}, longest ${worst.toFixed(0)} ms` +
        (long.length ? ` (${long.map((d) => d.toFixed(0)).join(", ")})` : ""),
    );
    if (done) await done();
  };
  const panel = page.locator("aside.detail");
  const modes = panel.getByRole("group", { name: "Body format" });
  // Settled checks run in the page on every poll: they read only the start
  // of the shown text, so they add no long task of their own.
  const showing = (prefix) =>
    page.waitForFunction(
      (p) => {
        const pre = document.querySelector("aside.detail .body pre");
        const rows = pre ? [...pre.querySelectorAll(".vrow")].slice(0, 5) : [];
        const start = rows.length ? rows.map((r) => r.textContent).join("\n") : (pre?.firstChild?.textContent ?? "");
        return start.slice(0, 200).includes(p);
      },
      prefix,
      { timeout: 120000, polling: 100 },
    );
  const counted = (pattern) =>
    page.waitForFunction(
      (p) => new RegExp(p).test(document.querySelector("aside.detail .search-count")?.textContent ?? ""),
      pattern,
      { timeout: 120000, polling: 100 },
    );
  const treeShows = (text) =>
    page.waitForFunction(
      (t) =>
        [...document.querySelectorAll("aside.detail .json-row")].slice(0, 20).some((r) => r.textContent.includes(t)),
      text,
      { timeout: 120000, polling: 100 },
    );
  await step(
    "open (pretty)",
    () => page.locator(".flow-row", { hasText: url }).click(),
    () => showing('"id": 123456'),
  );
  const shows = {
    Raw: () => showing('[{"id":123456'),
    HEX: () => showing("00000000  5b 7b 22 69"),
    Tree: () => treeShows("123456"),
    Pretty: () => showing('"id": 123456'),
  };
  for (const mode of ["Raw", "HEX", "Tree"]) {
    await step(`mode ${mode}`, () => modes.getByRole("button", { name: mode }).click(), shows[mode]);
  }
  await step(
    "tree: close item 0",
    () => panel.locator(".json-tree .json-row").first().click(),
    () =>
      page.waitForFunction(() => document.querySelector("aside.detail .json-row .json-twisty")?.textContent === "▸"),
  );
  await step("mode Pretty", () => modes.getByRole("button", { name: "Pretty" }).click(), shows.Pretty);
  await step(
    "search (pretty)",
    () => panel.getByLabel("Search body").fill("item"),
    () => counted("^1 / "),
  );
  console.log("search count:", await panel.locator(".search-count").textContent());
  await step(
    "next match",
    () => panel.getByRole("button", { name: "Next match" }).click(),
    () => counted("^2 / "),
  );
  await step(
    "mode Raw, searched",
    () => modes.getByRole("button", { name: "Raw" }).click(),
    () => counted("^1 / "),
  );
  console.log("search count:", await panel.locator(".search-count").textContent());
  console.log("body bytes:", body.length, "stored size:", await panel.locator(".metrics").textContent());
} finally {
  await session.close();
  server.close();
}
