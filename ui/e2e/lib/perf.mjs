// Helpers of the speed scripts: the page's long tasks, waiting for the page
// to settle, and the renderer's busiest functions over a step.

// Records every main-thread task over 50 ms in window.__long (durations in
// ms); a script empties it before each step.
export async function watchLongTasks(page) {
  await page.evaluate(() => {
    window.__long = [];
    window.__lastLong = performance.now();
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) {
        window.__long.push(entry.duration);
        window.__lastLong = entry.startTime + entry.duration;
      }
    }).observe({ type: "longtask" });
  });
}

// Waits until no long task has ended for `quietMs` (at most `limitMs`), so
// work that a step started after its visible result is counted too.
export async function quietAfter(page, quietMs = 1000, limitMs = 30000) {
  const started = Date.now();
  for (;;) {
    await page.waitForTimeout(200);
    const idle = await page.evaluate(() => performance.now() - window.__lastLong);
    if (idle >= quietMs || Date.now() - started > limitMs) return;
  }
}

// Starts the CDP profiler; the returned function stops it and prints the
// functions with the most self time.
export async function profileStep(cdp, top = 12) {
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
  await cdp.send("Profiler.start");
  return async () => {
    const { profile } = await cdp.send("Profiler.stop");
    const self = new Map();
    const byId = new Map(profile.nodes.map((node) => [node.id, node]));
    profile.samples.forEach((id, i) => {
      const { functionName, url, lineNumber } = byId.get(id).callFrame;
      const key = `${functionName || "(anonymous)"} ${url.split("/").pop()}:${lineNumber + 1}:${byId.get(id).callFrame.columnNumber + 1}`;
      self.set(key, (self.get(key) ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000);
    });
    for (const [name, ms] of [...self].sort((a, b) => b[1] - a[1]).slice(0, top)) {
      if (name.startsWith("(idle)")) continue;
      console.log(`      ${ms.toFixed(0).padStart(6)} ms  ${name}`);
    }
  };
}

// One task of a thread, with the events that took most of it (self time by
// name) and the time the thread ran in it.
export function describeTask(task, threadEvents) {
  const inner = threadEvents.filter(
    (e) => e !== task && e.ph === "X" && e.ts >= task.ts && e.ts + e.dur <= task.ts + task.dur,
  );
  const self = new Map();
  for (const e of inner) {
    const children = inner.filter((c) => c !== e && c.ts >= e.ts && c.ts + c.dur <= e.ts + e.dur);
    // Self time: the event less its direct children (approximated by the
    // outermost events inside it).
    const outer = children.filter(
      (c) => !children.some((p) => p !== c && p.ts <= c.ts && p.ts + p.dur >= c.ts + c.dur),
    );
    const own = e.dur - outer.reduce((sum, c) => sum + c.dur, 0);
    const key = e.name + (e.args?.data?.functionName ? ` ${e.args.data.functionName}` : "");
    self.set(key, (self.get(key) ?? 0) + own);
  }
  const top = [...self].sort((a, b) => b[1] - a[1]).slice(0, 6);
  return (
    `task ${(task.dur / 1000).toFixed(0)} ms` +
    (task.tdur === undefined ? ": " : ` (thread time ${(task.tdur / 1000).toFixed(0)} ms): `) +
    top.map(([n, d]) => `${n} ${(d / 1000).toFixed(0)}`).join(", ")
  );
}

// The outermost tasks among one thread's trace events, in time order:
// "RunTask" in older browsers, "ThreadControllerImpl::RunTask" in newer.
export function topTasks(threadEvents) {
  const tasks = threadEvents
    .filter((e) => e.ph === "X" && (e.name === "RunTask" || e.name === "ThreadControllerImpl::RunTask"))
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const outer = [];
  for (const task of tasks) {
    const last = outer.at(-1);
    if (!last || task.ts >= last.ts + last.dur) outer.push(task);
  }
  return outer;
}

export function percentile(sorted, p) {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

// Starts Chromium's tracing (CDP Tracing domain); the returned function
// stops it and prints each main-thread task over `overMs` of the page's
// renderer with the events that took most of it (self time by name), and
// the time the thread ran in it: on a loaded machine a task's length is
// often mostly time the thread waited for a core.
export async function traceStep(cdp, overMs = 100) {
  const events = [];
  const onData = ({ value }) => events.push(...value);
  cdp.on("Tracing.dataCollected", onData);
  await cdp.send("Tracing.start", {
    categories: "devtools.timeline,disabled-by-default-devtools.timeline,v8,blink,toplevel",
    transferMode: "ReportEvents",
  });
  return async () => {
    const complete = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
    await cdp.send("Tracing.end");
    await complete;
    cdp.off("Tracing.dataCollected", onData);
    const main = events.find((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain");
    const ours = events.filter((e) => main && e.pid === main.pid && e.tid === main.tid && e.ph === "X");
    const tasks = topTasks(ours).filter((e) => e.dur / 1000 > overMs);
    for (const task of tasks) console.log(`      ${describeTask(task, ours)}`);
  };
}
