// Starts what the browser tests drive: a loopback upstream server, the real
// brelvo in desktop mode (no window front, the page opened in Chromium), a
// headless Chromium (on a fresh profile, or a fresh context of a browser
// shared by a test file's tests), and a static server for preview mode.
// Everything started here is stopped by its own handle, by pid.
import { execFile, spawn } from "node:child_process";
import { createReadStream, rmSync } from "node:fs";
import fs from "node:fs/promises";
import http from "node:http";
import https from "node:https";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { chromium } from "playwright-core";

export const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const resultsDir = path.join(uiDir, "test-results");
// BRELVO_BIN is taken relative to the current directory, the default to ui/.
export const brelvoBin = process.env.BRELVO_BIN
  ? path.resolve(process.env.BRELVO_BIN)
  : path.resolve(uiDir, "..", "build", "release", "brelvo");

const chromiumPath = process.env.BRELVO_E2E_CHROMIUM || "/usr/bin/chromium";
// Chromium keeps only the last --disable-features it is given, and ours
// comes after Playwright's, so it repeats Playwright's list (playwright-core
// 1.66: no calls out at start, no paint holding, and the rest) and adds the
// omnibox popups. Headless Chromium builds each window's browser frame too,
// and preloads two popup pages for its address bar in renderers of their
// own: about a quarter of the browser's CPU in these tests, for a bar no
// test sees.
const disabledFeatures = [
  "AimEnabled",
  "AvoidCorsURLLoaderRestartOnRedirect",
  "AvoidUnnecessaryBeforeUnloadCheckSync",
  "DestroyProfileOnBrowserClose",
  "HttpsFirstBalancedModeAutoEnable",
  "HttpsUpgrades",
  "LensOverlay",
  "MediaRouter",
  "NetworkTimeServiceQuerying",
  "OptimizationHints",
  "PaintHolding",
  "PreconnectToSearch",
  "SuppressFullscreenFromUnfocusedView",
  "TcpPortRandomizationWin",
  "ThirdPartyStoragePartitioning",
  "msEdgeUpdateLaunchServicesPreferredVersion",
  "msForceBrowserSignIn",
  "WebUIOmniboxPopup",
  "WebUIOmniboxAimPopup",
];
const chromiumArgs = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  `--disable-features=${disabledFeatures.join(",")}`,
];

// brelvo processes still running and temporary directories still present,
// ended and removed if this process exits or is interrupted early
// (Playwright ends its browsers itself).
const running = new Set();
const temporary = new Set();
function abandon() {
  for (const child of running) child.kill("SIGKILL");
  for (const dir of temporary) rmSync(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 50 });
}
process.on("exit", abandon);
for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) {
  process.once(signal, () => {
    abandon();
    process.kill(process.pid, signal);
  });
}

// Waits for `check` to return a truthy value, polling; fails with `what`.
export async function waitFor(check, what, timeoutMs = 15000, everyMs = 25) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, everyMs));
  }
}

export async function freePort() {
  const server = net.createServer();
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

async function listen(server) {
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  return server.address().port;
}

async function closeServer(server) {
  server.closeAllConnections?.();
  await new Promise((resolve) => server.close(() => resolve()));
}

// A certificate authority of the tests' own and a server certificate it
// signed for 127.0.0.1, written to a new temporary directory by the openssl
// program. `trustEnv` makes a brelvo started with it trust that authority
// alone for the servers it connects to; `remove` deletes the directory.
export async function testAuthority() {
  const dir = await fs.mkdtemp(path.join(os.tmpdir(), "brelvo-e2e-ca-"));
  temporary.add(dir);
  const file = (name) => path.join(dir, name);
  const openssl = (args) => promisify(execFile)("openssl", args, { cwd: dir });
  const key = ["-newkey", "rsa:2048", "-nodes"];
  await openssl([
    "req",
    "-x509",
    ...key,
    "-keyout",
    "ca.key",
    "-out",
    "ca.pem",
    "-days",
    "2",
    "-subj",
    "/CN=Brelvo e2e CA",
    "-addext",
    "basicConstraints=critical,CA:TRUE",
    "-addext",
    "keyUsage=critical,keyCertSign",
  ]);
  await openssl(["req", ...key, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"]);
  await fs.writeFile(
    file("server.ext"),
    "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n",
  );
  await openssl([
    "x509",
    "-req",
    "-in",
    "server.csr",
    "-CA",
    "ca.pem",
    "-CAkey",
    "ca.key",
    "-CAcreateserial",
    "-out",
    "server.pem",
    "-days",
    "2",
    "-extfile",
    "server.ext",
  ]);
  await fs.mkdir(file("no-directory"));
  return {
    server: { key: await fs.readFile(file("server.key")), cert: await fs.readFile(file("server.pem")) },
    trustEnv: { SSL_CERT_FILE: file("ca.pem"), SSL_CERT_DIR: file("no-directory") },
    remove: async () => {
      await fs.rm(dir, { recursive: true, force: true });
      temporary.delete(dir);
    },
  };
}

// The site the proxied requests go to. `hits` counts requests per path;
// `received` lists every request with its raw target and body bytes;
// requests to /held are answered when `release` is called. With `tls` (a
// key and certificate, as testAuthority's `server`) it is served over
// HTTPS.
export async function startUpstream({ tls } = {}) {
  const hits = new Map();
  const received = [];
  const held = [];
  const serve = async (req, res) => {
    const url = new URL(req.url, "http://upstream");
    hits.set(url.pathname, (hits.get(url.pathname) ?? 0) + 1);
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    received.push({ method: req.method, target: req.url, headers: req.headers, body: Buffer.concat(chunks) });
    const json = () => JSON.stringify({ ok: true, q: url.searchParams.get("q") });
    const send = (status, type, body) => {
      res.writeHead(status, { "content-type": type, "content-length": Buffer.byteLength(body) });
      res.end(body);
    };
    switch (url.pathname) {
      case "/json":
        send(200, "application/json", json());
        break;
      case "/missing":
        send(404, "text/plain; charset=utf-8", "not here\n");
        break;
      case "/error":
        send(500, "text/plain; charset=utf-8", "broken\n");
        break;
      case "/text":
        send(200, "text/plain; charset=utf-8", "hello\n");
        break;
      case "/held":
        held.push(() => send(200, "application/json", json()));
        break;
      default:
        send(200, "text/html; charset=utf-8", "<!doctype html><title>upstream</title>\n");
    }
  };
  const server = tls ? https.createServer(tls, serve) : http.createServer(serve);
  const port = await listen(server);
  return {
    port,
    url: (pathAndQuery) => `${tls ? "https" : "http"}://127.0.0.1:${port}${pathAndQuery}`,
    hits: (pathname) => hits.get(pathname) ?? 0,
    received: (pathname) => received.filter((r) => new URL(r.target, "http://upstream").pathname === pathname),
    release: () => held.splice(0).forEach((answer) => answer()),
    close: () => closeServer(server),
  };
}

// The environment without proxy settings, so a command reaches its URL.
function directEnv() {
  const env = { ...process.env };
  for (const name of [
    "http_proxy",
    "https_proxy",
    "HTTP_PROXY",
    "HTTPS_PROXY",
    "ALL_PROXY",
    "all_proxy",
    "NO_PROXY",
    "no_proxy",
  ])
    delete env[name];
  return env;
}

// Runs a shell command line (a copied cURL command) straight to its URL.
export function runShell(command) {
  return new Promise((resolve) => {
    execFile("sh", ["-c", command], { env: directEnv(), timeout: 20000 }, (error, stdout, stderr) => {
      resolve({ code: error ? (typeof error.code === "number" ? error.code : -1) : 0, stdout, stderr });
    });
  });
}

// Runs the real curl through the proxy. Resolves with its exit code, the
// HTTP status it saw and the body; never rejects for a failed transfer.
export function curl(proxyPort, url, extra = []) {
  const env = directEnv();
  const args = [
    "-sS",
    "--max-time",
    "10",
    "-x",
    `http://127.0.0.1:${proxyPort}`,
    "-w",
    "\n%{http_code}",
    ...extra,
    url,
  ];
  return new Promise((resolve) => {
    execFile("curl", args, { env, timeout: 20000 }, (error, stdout, stderr) => {
      const code = error ? (typeof error.code === "number" ? error.code : -1) : 0;
      const cut = stdout.lastIndexOf("\n");
      resolve({ code, status: Number(stdout.slice(cut + 1)) || 0, body: stdout.slice(0, cut), stderr });
    });
  });
}

// A private home, data and runtime directory for one brelvo.
async function privateDirs() {
  const root = await fs.mkdtemp(path.join(os.tmpdir(), "brelvo-e2e-"));
  temporary.add(root);
  const dirs = {
    root,
    data: path.join(root, "data"),
    run: path.join(root, "run"),
    home: path.join(root, "home"),
    profile: path.join(root, "chromium"),
  };
  for (const dir of [dirs.data, dirs.run, dirs.home, dirs.profile]) await fs.mkdir(dir, { mode: 0o700 });
  return dirs;
}

// Starts brelvo in desktop mode with no window front. Resolves once it has
// printed its address and written its state file. `bin` runs another copy
// of the program (a self-contained install, say).
export async function startBrelvo({ dirs, proxyPort, extraEnv = {}, bin = brelvoBin }) {
  await fs.access(bin).catch(() => {
    throw new Error(`no brelvo at ${bin} (build it, or set BRELVO_BIN)`);
  });
  const env = { ...process.env };
  for (const name of [
    "DISPLAY",
    "WAYLAND_DISPLAY",
    "BRELVO_HEADLESS_PORT",
    "BRELVO_ANALYTICS_URL",
    "BRELVO_CHANGELOG_URL",
  ])
    delete env[name];
  Object.assign(env, {
    BRELVO_UI: "none",
    BRELVO_UI_PORT: "0",
    BRELVO_PROXY_PORT: String(proxyPort),
    BRELVO_DATA_DIR: dirs.data,
    XDG_RUNTIME_DIR: dirs.run,
    XDG_CONFIG_HOME: path.join(dirs.home, ".config"),
    XDG_DATA_HOME: path.join(dirs.home, ".local", "share"),
    HOME: dirs.home,
    ...extraEnv,
  });
  const child = spawn(bin, [], { env, stdio: ["ignore", "pipe", "pipe"] });
  running.add(child);
  let output = "";
  let exited = null;
  child.stdout.setEncoding("utf8");
  child.stderr.setEncoding("utf8");
  child.stdout.on("data", (text) => (output += text));
  child.stderr.on("data", (text) => (output += text));
  const exit = new Promise((resolve) =>
    child.once("exit", (code, signal) => {
      running.delete(child);
      exited = { code, signal };
      resolve(exited);
    }),
  );
  child.once("error", (error) => (output += `\n${error.message}`));

  const app = {
    pid: child.pid,
    proxyPort,
    output: () => output,
    exited: () => exited,
    async stop() {
      if (exited === null && child.pid !== undefined) {
        child.kill("SIGTERM");
        const timer = setTimeout(() => exited === null && child.kill("SIGKILL"), 10000);
        await exit;
        clearTimeout(timer);
      }
      return exited;
    },
  };
  try {
    await waitFor(
      () => {
        if (exited) throw new Error(`brelvo ended (${JSON.stringify(exited)}) before it was ready:\n${output}`);
        return output.includes("/__brelvo/open?token=");
      },
      "brelvo to print its address",
      30000,
    );
    const state = await readShellState(dirs);
    if (state.pid !== child.pid) throw new Error(`state file names pid ${state.pid}, not ${child.pid}`);
    app.port = state.port;
    app.token = state.token;
    app.base = `http://127.0.0.1:${state.port}`;
    return app;
  } catch (error) {
    await app.stop();
    throw error;
  }
}

// The running brelvo's {pid, port, token}, as its state file holds them.
export async function readShellState(dirs) {
  return JSON.parse(await fs.readFile(path.join(dirs.run, "brelvo", "shell.json"), "utf8"));
}

// Whether something accepts TCP connections on the loopback port.
export function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: "127.0.0.1", port });
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

const contextOptions = { viewport: { width: 1440, height: 900 }, locale: "en-US" };

export async function launchBrowser(profileDir, options = {}) {
  return chromium.launchPersistentContext(profileDir, {
    executablePath: chromiumPath,
    headless: true,
    args: chromiumArgs,
    ...contextOptions,
    ...options,
  });
}

// One browser for the sessions that ask to share it (the browser tests: one
// per test file), started on first use. Each session still gets a context of
// its own, with its own storage, cookies and permissions, as a fresh profile
// gave it; only Chromium's start (some 3 s of CPU) is not repeated per test.
let sharedBrowser = null;

async function sharedContext(options = {}) {
  sharedBrowser ??= chromium
    .launch({ executablePath: chromiumPath, headless: true, args: chromiumArgs })
    .catch((error) => {
      sharedBrowser = null;
      throw error;
    });
  return (await sharedBrowser).newContext({ ...contextOptions, ...options });
}

// Closes the shared browser, if one was started.
export async function closeSharedBrowser() {
  const started = sharedBrowser;
  sharedBrowser = null;
  if (started) await (await started).close();
}

// Pages get a record of the commands they send over the bridge socket, so
// tests can tell what was invoked.
export function watchPage(page, sent, problems) {
  const where = () => new URL(page.url()).searchParams.get("window") ?? "main";
  page.on("pageerror", (error) => problems.push(`${where()}: uncaught ${error.message}`));
  // Failed loads are left out: the browser's own /favicon.ico and the
  // favicons of captured hosts are looked up and may not exist.
  page.on("console", (message) => {
    if (message.type() === "error" && !message.text().startsWith("Failed to load resource"))
      problems.push(`${where()}: console error ${message.text()}`);
  });
  page.on("websocket", (socket) => {
    socket.on("framesent", ({ payload }) => {
      if (typeof payload !== "string") return;
      try {
        const frame = JSON.parse(payload);
        sent.push({ window: new URL(socket.url()).searchParams.get("window"), ...frame });
      } catch {
        // Not a bridge frame.
      }
    });
  });
  return page;
}

// The real application with the three pages a desktop front would show.
// With `fixedUiPort` the interface keeps one port for the session, so that
// after `restart` the pages come from the same origin and the browser still
// has their local storage. With `shareBrowser` the pages open in a context
// of the shared browser (closed by closeSharedBrowser) instead of a browser
// of the session's own. `proxyPort` names the listener's port (default: a
// free one).
export async function startDesktop({
  proxyPort: givenProxyPort,
  withAuxWindows = true,
  extraEnv = {},
  browserOptions,
  fixedUiPort = false,
  shareBrowser = false,
  bin,
} = {}) {
  const dirs = await privateDirs();
  const cleanups = [
    async () => {
      await fs.rm(dirs.root, { recursive: true, force: true });
      temporary.delete(dirs.root);
    },
  ];
  const session = { dirs, sent: [], problems: [] };
  session.close = async () => {
    for (const cleanup of cleanups.reverse()) {
      try {
        await cleanup();
      } catch (error) {
        console.error(`cleanup: ${error.message}`);
      }
    }
  };
  try {
    const proxyPort = givenProxyPort ?? (await freePort());
    if (fixedUiPort) extraEnv = { ...extraEnv, BRELVO_UI_PORT: String(await freePort()) };
    session.app = await startBrelvo({ dirs, proxyPort, extraEnv, bin });
    cleanups.push(() => session.app.stop());
    session.context = shareBrowser
      ? await sharedContext(browserOptions)
      : await launchBrowser(dirs.profile, browserOptions);
    cleanups.push(() => session.context.close());
    bindDesktop(session);
    // A new brelvo on the same data, runtime and home directories and the
    // same ports, as the next start of the application.
    session.restart = async () => {
      await session.app.stop();
      session.app = await startBrelvo({ dirs, proxyPort, extraEnv, bin });
      bindDesktop(session);
      return session.app;
    };
    // The same process after a relaunch: its new interface port and token.
    session.follow = (state) => {
      Object.assign(session.app, { port: state.port, token: state.token, base: `http://127.0.0.1:${state.port}` });
      bindDesktop(session);
      return session.app;
    };
    const { base, token } = session.app;
    await session.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: base });

    session.main = watchPage(
      session.context.pages()[0] ?? (await session.context.newPage()),
      session.sent,
      session.problems,
    );
    await session.main.goto(`${base}/__brelvo/open?token=${token}`);
    if (withAuxWindows) {
      session.settings = await session.openPage("settings");
      session.updater = await session.openPage("updater");
      // The auxiliary windows start hidden: the main window is the one in
      // front (a background tab would have its frames and timers held back).
      await session.main.bringToFront();
    }
    return session;
  } catch (error) {
    await session.close();
    throw error;
  }
}

// Helpers bound to a desktop session.
function bindDesktop(session) {
  const { app, context } = session;
  session.openPage = async (label) => {
    const page = watchPage(await context.newPage(), session.sent, session.problems);
    await page.goto(`${app.base}/index.html?window=${label}`);
    return page;
  };
  session.windows = async () => {
    const answer = await context.request.get(`${app.base}/__brelvo/windows`);
    if (!answer.ok()) throw new Error(`/__brelvo/windows answered ${answer.status()}`);
    return answer.json();
  };
  session.curl = (url, extra) => curl(app.proxyPort, url, extra);
  // A command sent through the page's own bridge, as the page sends them.
  session.invoke = (cmd, args, page = session.main) =>
    page.evaluate(
      async ([name, callArgs]) => {
        try {
          return { ok: true, value: await window.__BRELVO_SHELL__.invoke(name, callArgs) };
        } catch (error) {
          return { ok: false, error: String(error) };
        }
      },
      [cmd, args ?? {}],
    );
  session.invoked = (cmd) => session.sent.filter((frame) => frame.t === "invoke" && frame.cmd === cmd);
  return session;
}

const contentTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".ico": "image/x-icon",
  ".json": "application/json",
  ".woff2": "font/woff2",
  ".wasm": "application/wasm",
};

const previewPolicy =
  "default-src 'self'; script-src 'self'; worker-src 'self' blob:; connect-src 'self'; " +
  "img-src 'self' data: https:; style-src 'self' 'unsafe-inline'; object-src 'none'; " +
  "base-uri 'none'; frame-ancestors 'none'";

// Serves ui/dist as files, loopback only: the page without the shell's
// bridge, which is preview mode.
export async function startStatic(root = path.join(uiDir, "dist")) {
  const server = http.createServer(async (req, res) => {
    const pathname = decodeURIComponent(new URL(req.url, "http://static").pathname);
    const file = path.resolve(root, `.${pathname === "/" ? "/index.html" : pathname}`);
    const stat = file.startsWith(root + path.sep) ? await fs.stat(file).catch(() => null) : null;
    if (!stat?.isFile()) {
      res.writeHead(404, { "content-type": "text/plain" });
      res.end("Not found\n");
      return;
    }
    const type = contentTypes[path.extname(file)] ?? "application/octet-stream";
    res.writeHead(200, {
      "content-type": type,
      "content-length": stat.size,
      "cache-control": "no-cache",
      // The shell's policy, less its bridge socket: preview mode must hold to it too.
      ...(type.startsWith("text/html") ? { "content-security-policy": previewPolicy } : {}),
    });
    createReadStream(file).pipe(res);
  });
  const port = await listen(server);
  return { port, base: `http://127.0.0.1:${port}`, close: () => closeServer(server) };
}

export async function screenshot(page, name) {
  await fs.mkdir(resultsDir, { recursive: true });
  const file = path.join(resultsDir, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}
