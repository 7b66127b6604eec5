// Speed figures of the inspector with a large body (not a pass/fail test):
//   node e2e/measureInspector.mjs [--mib 16]
// Sends one JSON answer of the given size through the proxy, opens it, then
// switches display modes and searches it, recording the main thread's long
// tasks (Long Tasks API: every task over 50 ms) during each step.
import assert from "node:assert/strict";
import http from "node:http";
import { startDesktop } from "./lib/harness.mjs";

const at = process.argv.indexOf("--mib");
const mib = at > 0 ? Number(process.argv[at + 1]) : 16;

const item = JSON.stringify({ id: 123456, name: "item name", tags: ["a", "b"], ok: true }) + ",";
const body = "[" + item.repeat(Math.floor((mib * 1024 * 1024) / item.length)).slice(0, -1) + "]";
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
  await page.evaluate(() => {
    window.__long = [];
    new PerformanceObserver((list) => window.__long.push(...list.getEntries().map((e) => e.duration))).observe({
      type: "longtask",
    });
  });
  const step = async (name, action, settled) => {
    await page.evaluate(() => (window.__long = []));
    const started = Date.now();
    await action();
    await settled();
    const wall = Date.now() - started;
    await page.waitForTimeout(300);
    const long = await page.evaluate(() => window.__long);
    const worst = long.length ? Math.max(...long) : 0;
    console.log(
      `${name.padEnd(22)} ${String(wall).padStart(6)} ms  long tasks ${long.length}, longest ${worst.toFixed(0)} ms`,
    );
  };
  const panel = page.locator("aside.detail");
  const modes = panel.getByRole("group", { name: "Body format" });
  const pre = panel.locator(".body pre").first();
  await step(
    "open (pretty)",
    () => page.locator(".flow-row", { hasText: url }).click(),
    () => pre.filter({ hasNotText: "Formatting…" }).waitFor({ timeout: 60000 }),
  );
  for (const mode of ["Raw", "HEX", "Tree", "Pretty"]) {
    await step(
      `mode ${mode}`,
      () => modes.getByRole("button", { name: mode }).click(),
      () => page.waitForTimeout(50),
    );
  }
  await step(
    "search (pretty)",
    () => panel.getByLabel("Search body").fill("item"),
    () => panel.locator(".search-count", { hasText: "/" }).waitFor({ timeout: 60000 }),
  );
  console.log("search count:", await panel.locator(".search-count").textContent());
  console.log("body bytes:", body.length, "stored size:", await panel.locator(".metrics").textContent());
} finally {
  await session.close();
  server.close();
}
