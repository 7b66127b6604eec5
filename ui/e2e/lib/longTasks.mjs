// Speed-measuring helpers shared by the measuring scripts: the page's long
// tasks (Long Tasks API: every main-thread task over 50 ms) and the self
// time of a CPU profile by function.

// Starts recording the page's long tasks; `takeLongTasks` reads and clears.
export function watchLongTasks(page) {
  return page.evaluate(() => {
    window.__long = [];
    new PerformanceObserver((list) => window.__long.push(...list.getEntries().map((e) => e.duration))).observe({
      type: "longtask",
    });
  });
}

// The durations (ms) recorded since the last call, or since `watchLongTasks`.
export function takeLongTasks(page) {
  return page.evaluate(() => window.__long.splice(0));
}

// "n (a, b, …), longest m ms" for a list of durations.
export function describeLongTasks(durations) {
  const worst = durations.length ? Math.max(...durations) : 0;
  return `long tasks ${durations.length} (${durations.map((d) => d.toFixed(0)).join(", ")}), longest ${worst.toFixed(0)} ms`;
}

// [name, ms] pairs of a Profiler.stop profile, most self time first; the
// name is the function and its file:line.
export function selfTimeByFunction(profile) {
  const self = new Map();
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  profile.samples.forEach((id, i) => {
    const { functionName, url, lineNumber } = byId.get(id).callFrame;
    const key = `${functionName || "(anonymous)"} ${url.split("/").pop()}:${lineNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000);
  });
  return [...self].sort((a, b) => b[1] - a[1]);
}

// [name, ms] pairs of a Profiler.stop profile, most total time first: each
// sample counts once for every function on its stack (itself and its
// callers), so that work spread over many small functions shows under the
// caller that asked for it.
export function totalTimeByFunction(profile) {
  const total = new Map();
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  const parentOf = new Map();
  for (const node of profile.nodes) for (const child of node.children ?? []) parentOf.set(child, node.id);
  const nameOf = ({ functionName, url, lineNumber }) =>
    `${functionName || "(anonymous)"} ${url.split("/").pop()}:${lineNumber + 1}`;
  profile.samples.forEach((id, i) => {
    const ms = (profile.timeDeltas[i] ?? 0) / 1000;
    const seen = new Set();
    for (let at = id; at !== undefined; at = parentOf.get(at)) {
      const name = nameOf(byId.get(at).callFrame);
      if (name.startsWith("(root)") || seen.has(name)) continue;
      seen.add(name);
      total.set(name, (total.get(name) ?? 0) + ms);
    }
  });
  return [...total].sort((a, b) => b[1] - a[1]);
}
