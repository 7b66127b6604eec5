// Speed figures of the main window with a full store (not a pass/fail test):
//   node e2e/measure.mjs [--flows 100000] [--idle 30] [--live 20] [--live-seconds 30]
//                        [--profile 0] [--no-scroll] [--reduced-motion] [--hide-ambient]
// Stores the flows by importing a generated HAR file through import_har,
// opens the main window (which lists the newest 2,000), then measures
//  - idle cost while the window polls every 500 ms: the renderer's
//    TaskDuration and ScriptDuration (Performance.getMetrics), brelvo's CPU
//    time and that of every Chromium process of the session's profile
//    (/proc/<pid>/stat; in all and by process kind: browser, renderer,
//    gpu-process, utility) over the idle period, the round trip and size
//    of the flow list answers, and the bridge calls by command (count and
//    bytes each way);
//  - the same under live traffic: --live new flows a second (real requests
//    through brelvo's proxy to a loopback upstream, evenly spaced, over
//    keep-alive connections) for --live-seconds, with the bytes of every
//    flow list answer and what it carried (whole list, changes, unchanged);
//  - frame times while the grid is scrolled with the mouse wheel
//    (requestAnimationFrame deltas);
//  - with --profile N, the renderer's busiest functions over N seconds
//    (under the live traffic when there is any), by self time and by time
//    with their callees;
//  - with --reduced-motion, the page's ambient animation is off; with
//    --hide-ambient its ambient glow layer is not shown at all.
import fs from "node:fs/promises";
import { execFileSync } from "node:child_process";
import path from "node:path";
import http from "node:http";
import { writeHar } from "./lib/har.mjs";
import { startDesktop, startUpstream } from "./lib/harness.mjs";
import { selfTimeByFunction, totalTimeByFunction } from "./lib/longTasks.mjs";

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
}
const flowCount = option("flows", 100000);
const idleSeconds = option("idle", 30);
const profileSeconds = option("profile", 0);
const liveRate = option("live", 20);
const liveSeconds = option("live-seconds", 30);
const scroll = !process.argv.includes("--no-scroll");
const reducedMotion = process.argv.includes("--reduced-motion");
const hideAmbient = process.argv.includes("--hide-ambient");
const ticksPerSecond = Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim()) || 100;

async function chromiumTicks(profileDir) {
  const parents = new Map();
  const ours = new Set();
  for (const pid of await fs.readdir("/proc")) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const stat = await fs.readFile(`/proc/${pid}/stat`, "utf8");
      parents.set(pid, stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      const cmdline = await fs.readFile(`/proc/${pid}/cmdline`, "utf8");
      if (cmdline.includes(profileDir)) ours.add(pid);
    } catch {
      // Gone meanwhile.
    }
  }
  for (let grown = true; grown;) {
    grown = false;
    for (const [pid, parent] of parents) {
      if (!ours.has(pid) && ours.has(parent)) {
        ours.add(pid);
        grown = true;
      }
    }
  }
  // Also by process kind (--type=renderer, gpu-process, utility; none: the browser).
  let ticks = 0;
  const byKind = {};
  for (const pid of ours) {
    try {
      const own = await processTicks(pid);
      const cmdline = await fs.readFile(`/proc/${pid}/cmdline`, "utf8");
      const kind = /--type=([\w-]+)/.exec(cmdline)?.[1] ?? "browser";
      ticks += own;
      byKind[kind] = (byKind[kind] ?? 0) + own;
    } catch {
      // Gone meanwhile.
    }
  }
  return { ticks, byKind };
}

async function processTicks(pid) {
  const stat = await fs.readFile(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return Number(fields[11]) + Number(fields[12]); // utime + stime
}

function percentile(sorted, p) {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

// Sends `rate` requests a second through the proxy until stopped; each one
// is a new flow. Resolves the stop function's promise with the counts.
function liveTraffic(proxyPort, upstream, rate) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 8 });
  let sent = 0;
  let answered = 0;
  let failed = 0;
  const started = Date.now();
  let timer;
  const tick = () => {
    // Catch up to the schedule, so that a late timer does not lower the rate.
    const due = Math.floor(((Date.now() - started) / 1000) * rate);
    for (; sent < due; sent++) {
      const request = http.request(
        {
          host: "127.0.0.1",
          port: proxyPort,
          path: upstream.url(`/json?q=${sent}`),
          agent,
          headers: { host: `127.0.0.1:${upstream.port}` },
        },
        (response) => {
          response.resume();
          response.on("end", () => answered++);
        },
      );
      request.on("error", () => failed++);
      request.end();
    }
    timer = setTimeout(tick, 1000 / rate / 2);
  };
  tick();
  return async () => {
    clearTimeout(timer);
    const until = Date.now() + 5000;
    while (answered + failed < sent && Date.now() < until) await new Promise((r) => setTimeout(r, 20));
    agent.destroy();
    return { sent, answered, failed };
  };
}

const fixed = (value, digits = 1) => (Number.isFinite(value) ? value.toFixed(digits) : "-");

const session = await startDesktop({
  withAuxWindows: false,
  browserOptions: reducedMotion ? { reducedMotion: "reduce" } : {},
});
try {
  const { main, app } = session;
  const harFile = path.join(session.dirs.root, "flows.har");
  let started = Date.now();
  await writeHar(harFile, flowCount);
  const harBytes = (await fs.stat(harFile)).size;
  const generateMs = Date.now() - started;

  started = Date.now();
  const imported = flowCount > 0 ? await session.invoke("import_har", { path: harFile }) : { ok: true };
  const importMs = Date.now() - started;
  if (!imported.ok) throw new Error(`import_har failed: ${imported.error}`);
  await fs.rm(harFile);
  console.error(`stored ${flowCount} flows: HAR written in ${generateMs} ms, imported in ${importMs} ms`);

  // The flow list answers: round trip and size, from the bridge socket.
  const calls = new Map();
  const listAnswers = [];
  // Every bridge call by command: how many, bytes sent and bytes answered.
  const bridgeCalls = new Map();
  const countCall = (cmd, field, bytes) => {
    const count = bridgeCalls.get(cmd) ?? { calls: 0, sent: 0, received: 0 };
    if (field === "sent") count.calls++;
    count[field] += bytes;
    bridgeCalls.set(cmd, count);
  };
  main.on("websocket", (socket) => {
    // Call ids are the socket's own.
    const commandOf = new Map();
    socket.on("framesent", ({ payload }) => {
      try {
        const frame = JSON.parse(payload);
        if (frame.t === "invoke" || frame.t === "shell") {
          const cmd = frame.cmd ?? frame.op;
          commandOf.set(frame.id, cmd);
          countCall(cmd, "sent", Buffer.byteLength(String(payload)));
        }
        if (frame.t === "invoke" && frame.cmd === "list_flow_summaries") calls.set(frame.id, Date.now());
      } catch {
        // Not a bridge frame.
      }
    });
    socket.on("framereceived", ({ payload }) => {
      const text = String(payload);
      const id = /"id":(\d+)/.exec(text.slice(0, 64))?.[1];
      if (id !== undefined && commandOf.has(Number(id))) {
        countCall(commandOf.get(Number(id)), "received", Buffer.byteLength(text));
        commandOf.delete(Number(id));
      }
      const sent = id !== undefined ? calls.get(Number(id)) : undefined;
      if (sent !== undefined) {
        calls.delete(Number(id));
        const answer = { ms: Date.now() - sent, bytes: Buffer.byteLength(text), kind: "value", added: 0 };
        if (/^\{[^{]*"same":true/.test(text)) answer.kind = "same";
        else if (/^\{[^{]*"delta":/.test(text)) {
          answer.kind = "delta";
          answer.added = JSON.parse(text).delta.add.length;
        }
        listAnswers.push(answer);
      }
    });
  });
  const loadStart = Date.now();
  await main.reload();
  const rows = main.locator(".flow-row");
  if (flowCount > 0) await rows.first().waitFor({ timeout: 60000 });
  const loadMs = Date.now() - loadStart;
  // For comparison only: the page without its ambient glow layer.
  if (hideAmbient) await main.addStyleTag({ content: ".aurora-ambient { display: none !important; }" });
  const listed = await session.invoke("list_flow_summaries", { query: "" });
  const listedCount = listed.ok ? (listed.value.flows ?? listed.value).length : NaN;
  const fullAnswerBytes = listed.ok ? JSON.stringify(listed.value).length : NaN;
  // Let the first render settle: wait for a few polls.
  const firstPolls = session.invoked("list_flow_summaries").length;
  while (session.invoked("list_flow_summaries").length < firstPolls + 4) await main.waitForTimeout(100);

  const cdp = await main.context().newCDPSession(main);
  await cdp.send("Performance.enable");
  const metrics = async () =>
    Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));
  // CPU shares over `seconds`, with the flow list answers meanwhile.
  const measureWindow = async (seconds) => {
    listAnswers.length = 0;
    bridgeCalls.clear();
    const before = await metrics();
    const ticksBefore = await processTicks(app.pid);
    const chromiumBefore = await chromiumTicks(session.dirs.profile);
    const start = Date.now();
    await main.waitForTimeout(seconds * 1000);
    const ms = Date.now() - start;
    const after = await metrics();
    const ticksAfter = await processTicks(app.pid);
    const chromiumAfter = await chromiumTicks(session.dirs.profile);
    const share = (value) => (100 * value * 1000) / ms;
    const answers = listAnswers.slice();
    const commands = [...bridgeCalls].sort((a, b) => b[1].calls - a[1].calls);
    return {
      commands,
      ms,
      task: share(after.TaskDuration - before.TaskDuration),
      script: share(after.ScriptDuration - before.ScriptDuration),
      layout: share(after.LayoutDuration - before.LayoutDuration),
      style: share(after.RecalcStyleDuration - before.RecalcStyleDuration),
      styleCount: ((after.RecalcStyleCount - before.RecalcStyleCount) * 1000) / ms,
      layoutCount: ((after.LayoutCount - before.LayoutCount) * 1000) / ms,
      brelvo: share((ticksAfter - ticksBefore) / ticksPerSecond),
      chromium: share((chromiumAfter.ticks - chromiumBefore.ticks) / ticksPerSecond),
      chromiumKinds: Object.entries(chromiumAfter.byKind).map(([kind, ticks]) => [
        kind,
        share((ticks - (chromiumBefore.byKind[kind] ?? 0)) / ticksPerSecond),
      ]),
      trips: answers.map((a) => a.ms).sort((a, b) => a - b),
      sizes: answers.map((a) => a.bytes).sort((a, b) => a - b),
      answers,
    };
  };
  // Where the renderer's time goes: self time by function over `seconds`.
  const profileRenderer = async (seconds) => {
    await cdp.send("Profiler.enable");
    await cdp.send("Profiler.start");
    await main.waitForTimeout(seconds * 1000);
    const { profile } = await cdp.send("Profiler.stop");
    const top = selfTimeByFunction(profile).slice(0, 15);
    console.log(`Renderer self time over ${seconds} s, top functions:`);
    for (const [name, ms] of top) console.log(`  ${fixed(ms, 0).padStart(6)} ms  ${name}`);
    console.log(`Renderer total time (with callees) over ${seconds} s, top functions:`);
    for (const [name, ms] of totalTimeByFunction(profile).slice(0, 40))
      console.log(`  ${fixed(ms, 0).padStart(6)} ms  ${name}`);
  };

  const idle = await measureWindow(idleSeconds);

  if (profileSeconds > 0 && !(liveRate > 0 && liveSeconds > 0)) await profileRenderer(profileSeconds);
  let live;
  let traffic;
  if (liveRate > 0 && liveSeconds > 0) {
    const upstream = await startUpstream();
    try {
      const stop = liveTraffic(app.proxyPort, upstream, liveRate);
      // Let the first live polls pass before measuring.
      await main.waitForTimeout(2000);
      live = await measureWindow(liveSeconds);
      // With --profile, under the same traffic.
      if (profileSeconds > 0) await profileRenderer(profileSeconds);
      traffic = await stop();
    } finally {
      await upstream.close();
    }
  }

  // Scrolling: wheel steps over the grid, frames timed in the page.
  const scrolled = scroll ? await measureScroll() : undefined;

  console.log(
    `Brelvo main window with ${flowCount.toLocaleString("en")} stored flows${reducedMotion ? ", reduced motion" : ""}${hideAmbient ? ", ambient layer hidden" : ""}`,
  );
  console.log(`  HAR: ${(harBytes / 1048576).toFixed(1)} MB generated in ${generateMs} ms, imported in ${importMs} ms`);
  console.log(
    `  listed: ${listedCount} flows, ${await rows.count()} rows rendered, full list answer ${fixed(fullAnswerBytes / 1024)} KB; reload to first row ${loadMs} ms`,
  );
  const report = (figures) => {
    console.log(
      `  renderer TaskDuration ${fixed(figures.task, 2)}% of a core, ScriptDuration ${fixed(figures.script, 2)}%, LayoutDuration ${fixed(figures.layout, 2)}%, RecalcStyleDuration ${fixed(figures.style, 2)}%`,
    );
    console.log(
      `  ${fixed(figures.styleCount)} style recalculations and ${fixed(figures.layoutCount)} layouts a second`,
    );
    console.log(
      `  brelvo process CPU ${fixed(figures.brelvo, 2)}% of a core; all Chromium processes ${fixed(figures.chromium, 1)}% (${figures.chromiumKinds.map(([kind, value]) => `${kind} ${fixed(value, 1)}`).join(", ")})`,
    );
    const { trips, sizes, answers } = figures;
    console.log(
      `  flow list round trip: ${trips.length} polls, median ${percentile(trips, 50)} ms, p95 ${percentile(trips, 95)} ms, max ${trips.at(-1)} ms`,
    );
    const kinds = ["value", "delta", "same"]
      .map((kind) => `${answers.filter((a) => a.kind === kind).length} ${kind}`)
      .join(", ");
    const total = sizes.reduce((sum, bytes) => sum + bytes, 0);
    console.log(
      `  flow list answers (${kinds}): median ${fixed(percentile(sizes, 50) / 1024)} KB, p95 ${fixed(percentile(sizes, 95) / 1024)} KB, largest ${fixed(sizes.at(-1) / 1024)} KB, ${fixed(total / 1024 / (figures.ms / 1000))} KB/s`,
    );
    const perSecond = (value) => value / (figures.ms / 1000);
    console.log(
      `  bridge calls a second: ${figures.commands.map(([cmd, c]) => `${cmd} ${fixed(perSecond(c.calls))} (${fixed(perSecond(c.sent) / 1024)} KB/s out, ${fixed(perSecond(c.received) / 1024)} KB/s in)`).join(", ")}`,
    );
    const deltas = answers.filter((a) => a.kind === "delta" && a.added > 0);
    if (deltas.length > 0) {
      const perRow = deltas.map((a) => a.bytes / a.added).sort((a, b) => a - b);
      const largest = deltas.reduce((big, a) => (a.bytes > big.bytes ? a : big));
      console.log(
        `  change answers: median ${fixed(percentile(perRow, 50) / 1024, 2)} KB per added row; largest ${fixed(largest.bytes / 1024)} KB adding ${largest.added} rows`,
      );
    }
  };
  console.log(`Idle, polling every 500 ms, over ${fixed(idle.ms / 1000)} s:`);
  report(idle);
  if (live) {
    console.log(
      `Live traffic, ${liveRate} new flows a second through the proxy, over ${fixed(live.ms / 1000)} s (${traffic.sent} sent, ${traffic.answered} answered, ${traffic.failed} failed):`,
    );
    report(live);
  }
  if (scrolled) {
    const { scrollMs, scrollTop, frames, sortedFrames, scrollShare } = scrolled;
    console.log(
      `Scrolling the grid (150 wheel steps in ${scrollMs} ms: 100 down by 360 px, reaching scrollTop ${Math.round(scrollTop)}, then 50 up by 720 px):`,
    );
    console.log(
      `  ${frames.length} frames, median ${fixed(percentile(sortedFrames, 50))} ms, p95 ${fixed(percentile(sortedFrames, 95))} ms, max ${fixed(sortedFrames.at(-1))} ms, ${frames.filter((f) => f > 33.4).length} over 33 ms`,
    );
    console.log(
      `  renderer busy ${scrollShare("TaskDuration")}% (script ${scrollShare("ScriptDuration")}%, style ${scrollShare("RecalcStyleDuration")}%, layout ${scrollShare("LayoutDuration")}%)`,
    );
  }

  async function measureScroll() {
    const grid = main.locator(".traffic-grid").first();
    const box = await grid.boundingBox();
    await main.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await main.evaluate(() => {
      const frames = [];
      let last = performance.now();
      const tick = (now) => {
        frames.push(now - last);
        last = now;
        if (!window.__brelvoMeasureStop) requestAnimationFrame(tick);
      };
      window.__brelvoMeasureFrames = frames;
      requestAnimationFrame(tick);
    });
    // The grid's vertical scroller, whatever the grid version calls it.
    const scrollTopOf = () =>
      grid.evaluate((el) => {
        const scrolls = (node) =>
          /auto|scroll/.test(getComputedStyle(node).overflowY) && node.scrollHeight > node.clientHeight;
        return Math.max(0, ...[...el.querySelectorAll("*")].filter(scrolls).map((node) => node.scrollTop));
      });
    const scrollMetrics = await metrics();
    const scrollStart = Date.now();
    for (let step = 0; step < 100; step++) await main.mouse.wheel(0, 360);
    const scrollTop = await scrollTopOf();
    for (let step = 0; step < 50; step++) await main.mouse.wheel(0, -720);
    const scrollMs = Date.now() - scrollStart;
    const scrollAfter = await metrics();
    const scrollShare = (name) => fixed((100 * (scrollAfter[name] - scrollMetrics[name]) * 1000) / scrollMs, 1);
    const frames = await main.evaluate(() => {
      window.__brelvoMeasureStop = true;
      return window.__brelvoMeasureFrames.slice(1);
    });
    const sortedFrames = [...frames].sort((a, b) => a - b);
    return { scrollMs, scrollTop, frames, sortedFrames, scrollShare };
  }
} finally {
  await session.close();
}
