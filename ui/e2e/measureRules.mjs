// Speed figures of the rules drawer over many stored rules (not a pass/fail
// test):
//   node e2e/measureRules.mjs [--rules 500] [--rounds 5]
// Stores the rules through the backend (every kind, alternately on and off),
// then opens the drawer from the command palette several times, recording
// the main thread's long tasks (Long Tasks API: every task over 50 ms) from
// the command until every rule is listed, plus 300 ms; then, each time,
// switches one rule near the end of the list on or off and records the long
// tasks from the click until its row shows the change, plus 300 ms (the
// drawer has no search of its own: a switch is the change that brings the
// listed rules up to date).
import assert from "node:assert/strict";
import { startDesktop } from "./lib/harness.mjs";
import { describeLongTasks, selfTimeByFunction, takeLongTasks, watchLongTasks } from "./lib/longTasks.mjs";

const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
};
const count = option("--rules", 500);
const rounds = option("--rounds", 5);
// --profile: print the functions with the most self time over the opens.
const profiling = process.argv.includes("--profile");

const targets = {
  map_remote: "http://localhost:3000",
  map_local: "/tmp/fixture.json",
  mock: '{"status":418,"headers":[],"body":"teapot","delayMs":0,"disconnect":false}',
  network: '{"delayMs":200,"uploadKbps":0,"downloadKbps":64,"timeout":false,"close":false,"reset":false}',
  block: "",
  allow: "",
  breakpoint: '{"stage":"request","method":null}',
};
const kinds = Object.keys(targets);

const session = await startDesktop({ withAuxWindows: false });
try {
  const page = session.main;
  await page.waitForSelector("text=Listener active", { timeout: 15000 });
  for (let i = 0; i < count; i++) {
    const kind = kinds[i % kinds.length];
    const rule = {
      id: `rule-${i}`,
      name: `rule ${i}`,
      kind,
      pattern: `api${i}.example.com/v1/*`,
      target: targets[kind],
      enabled: i % 3 !== 0,
    };
    const saved = await session.invoke("save_rule", { rule });
    assert.equal(saved.ok, true, saved.error);
  }
  await watchLongTasks(page);
  const rows = page.locator("aside.drawer .saved .rule");
  const cdp = profiling ? await page.context().newCDPSession(page) : null;
  if (cdp) {
    await cdp.send("Profiler.enable");
    await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
    await cdp.send("Profiler.start");
  }
  const results = [];
  const switches = [];
  for (let round = 1; round <= rounds; round++) {
    await page.keyboard.press("Control+k");
    await page.locator(".palette").waitFor({ timeout: 5000 });
    await page.keyboard.type("Open Rules");
    await page.waitForTimeout(200);
    await takeLongTasks(page);
    const started = Date.now();
    await page.keyboard.press("Enter");
    await page.waitForFunction((n) => document.querySelectorAll("aside.drawer .saved .rule").length === n, count, {
      timeout: 60000,
      polling: 100,
    });
    const wall = Date.now() - started;
    await page.waitForTimeout(300);
    const long = await takeLongTasks(page);
    const worst = long.length ? Math.max(...long) : 0;
    results.push(worst);
    console.log(
      `open ${round}: ${String(wall).padStart(5)} ms to ${await rows.count()} rows, ` + describeLongTasks(long),
    );
    // Switching a rule far down the list: saved, the list fetched again and
    // the rows brought up to date.
    // (By name: a saved rule may move in the backend's order.)
    const name = `rule ${count - 1 - round}`;
    const row = rows.filter({ has: page.getByText(name, { exact: true }) });
    const wasOn = !(await row.getAttribute("class")).includes("disabled");
    await row.scrollIntoViewIfNeeded();
    await page.waitForTimeout(300);
    await takeLongTasks(page);
    const switched = Date.now();
    await row.locator(".switch").click();
    await page.waitForFunction(
      ([wanted, off]) =>
        [...document.querySelectorAll("aside.drawer .saved .rule")].some(
          (rule) => rule.querySelector("b")?.textContent === wanted && rule.classList.contains("disabled") === off,
        ),
      [name, wasOn],
      { timeout: 10000, polling: 50 },
    );
    const switchWall = Date.now() - switched;
    await page.waitForTimeout(300);
    const switchLong = await takeLongTasks(page);
    switches.push(switchLong.length ? Math.max(...switchLong) : 0);
    console.log(`switch ${round}: ${String(switchWall).padStart(3)} ms until shown, ` + describeLongTasks(switchLong));
    await page.keyboard.press("Escape");
    await page.locator("aside.drawer").waitFor({ state: "detached", timeout: 5000 });
    await page.waitForTimeout(300);
  }
  if (cdp) {
    const { profile } = await cdp.send("Profiler.stop");
    for (const [name, ms] of selfTimeByFunction(profile).slice(0, 25))
      console.log(`${ms.toFixed(0).padStart(7)} ms  ${name}`);
  }
  for (const [what, list] of [
    ["open", results],
    ["switch", switches],
  ]) {
    const sorted = [...list].sort((a, b) => a - b);
    console.log(
      `longest task per ${what}: median ${sorted[Math.floor(sorted.length / 2)].toFixed(0)} ms, worst ${sorted.at(-1).toFixed(0)} ms`,
    );
  }
} finally {
  await session.close();
}
