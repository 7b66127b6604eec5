// The software updater in the real application: a loopback manifest server
// offers 9.9.9, signed with a key this test makes; brelvo runs from a
// self-contained install laid out by packaging/make-install in a temporary
// directory, finds the update, shows it in the updater window and the main
// window's banner, installs it over itself and relaunches; a tampered
// package is refused and leaves the install as it was.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs/promises";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before, describe } from "node:test";
import { promisify } from "node:util";
import { brelvoBin, uiDir, waitFor } from "./lib/harness.mjs";
import { desktopTest, expectText } from "./lib/checks.mjs";

const run = promisify(execFile);
const makeInstall = path.resolve(uiDir, "..", "packaging", "make-install");

// A minisign key of this test's own: its public key text and signatures.
function testKey() {
  const { publicKey, privateKey } = crypto.generateKeyPairSync("ed25519");
  const raw = Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url");
  const id = crypto.randomBytes(8);
  const hexId = Buffer.from(id).reverse().toString("hex").toUpperCase();
  const publicText =
    `untrusted comment: minisign public key ${hexId}\n` +
    Buffer.concat([Buffer.from("Ed"), id, raw]).toString("base64") +
    "\n";
  const sign = (bytes) => {
    const signature = crypto.sign(null, bytes, privateKey);
    const trusted = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:brelvo-9.9.9.tar.gz`;
    const global = crypto.sign(null, Buffer.concat([signature, Buffer.from(trusted)]), privateKey);
    return (
      "untrusted comment: signature from minisign secret key\n" +
      Buffer.concat([Buffer.from("Ed"), id, signature]).toString("base64") +
      `\ntrusted comment: ${trusted}\n` +
      global.toString("base64") +
      "\n"
    );
  };
  // The setting holds the base64 of the two-line text.
  return { setting: Buffer.from(publicText).toString("base64"), sign };
}

const NOTES = "## Brelvo 9.9.9\n- Faster capture\n- Fewer surprises";

let root;
let server;
const good = installOptions("good");
const tampered = installOptions("tampered");
let key;
let goodPackage;
// What /brelvo-9.9.9.tar.gz serves: the signed package, or one changed after signing.
let served;

before(async () => {
  root = await fs.mkdtemp(path.join(os.tmpdir(), "brelvo-e2e-update-"));
  key = testKey();
  const archive = path.join(root, "brelvo-9.9.9.tar.gz");
  await run(makeInstall, [
    "--build",
    path.dirname(brelvoBin),
    "--version",
    "9.9.9",
    "--archive",
    archive,
    path.join(root, "stage"),
  ]);
  goodPackage = await fs.readFile(archive);
  server = http.createServer((req, res) => {
    const base = `http://127.0.0.1:${server.address().port}`;
    if (req.url === "/downloads/latest.json") {
      const manifest = {
        version: "9.9.9",
        notes: NOTES,
        pub_date: "2026-12-01T00:00:00Z",
        package: { url: `${base}/brelvo-9.9.9.tar.gz`, signature: key.sign(goodPackage) },
      };
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify(manifest));
    } else if (req.url === "/brelvo-9.9.9.tar.gz") {
      res.writeHead(200, { "content-type": "application/gzip", "content-length": served.length });
      res.end(served);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  // Each test runs brelvo from an install of its own.
  for (const options of [good, tampered]) options.dirs = await options.prepare();
});

after(async () => {
  server?.closeAllConnections?.();
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
  if (root) await fs.rm(root, { recursive: true, force: true });
});

// A fresh self-contained install of the program under test, and the
// options that start brelvo from it with the updater pointed at the server.
function installOptions(name) {
  const options = { extraEnv: {}, timeout: 180000 };
  options.prepare = async () => {
    const dir = path.join(root, name);
    await fs.mkdir(dir);
    const install = path.join(dir, "brelvo");
    await run(makeInstall, ["--build", path.dirname(brelvoBin), install]);
    const temp = path.join(dir, "tmp");
    await fs.mkdir(temp);
    options.bin = path.join(install, "bin", "brelvo");
    Object.assign(options.extraEnv, {
      BRELVO_UPDATE_URL: `http://127.0.0.1:${server.address().port}/downloads/latest.json`,
      BRELVO_UPDATE_PUBKEY: key.setting,
      TMPDIR: temp,
    });
    return { install, temp };
  };
  return options;
}

const marker = async (install) => JSON.parse(await fs.readFile(path.join(install, "brelvo-install.json"), "utf8"));

async function openUpdater(session) {
  const opened = await session.invoke("open_aux_window", { label: "updater" });
  assert.ok(opened.ok, opened.error);
  return session.updater.locator(".update-dialog");
}

describe("software update", () => {
  desktopTest(
    "a signed update shows its notes and the banner, installs over the install and relaunches",
    async (session) => {
      const { install, temp } = good.dirs;
      served = goodPackage;
      const dialog = await openUpdater(session);
      await expectText(dialog.locator("h2"), "A new version is available", 15000);
      await expectText(dialog.locator(".update-heading"), "Review what changed, then download and install.");
      await expectText(dialog.locator(".update-version-card"), ["Current version", "v0.1.48", "New version", "v9.9.9"]);
      await expectText(dialog.locator(".update-notes"), [
        "What’s new",
        "Brelvo 9.9.9",
        "Faster capture",
        "Fewer surprises",
      ]);
      assert.equal(await dialog.locator(".update-notes-body li").count(), 2);
      await expectText(session.main.locator(".update-banner"), ["Brelvo 9.9.9 is available", "View"]);

      const program = await fs.stat(good.bin);
      await dialog.getByRole("button", { name: "Download and install" }).click();
      await expectText(dialog.locator("h2"), "Update installed", 30000);
      await expectText(dialog.locator(".update-version-card"), ["Installed version", "v9.9.9"]);
      assert.equal((await marker(install)).version, "9.9.9");
      assert.notEqual((await fs.stat(good.bin)).ino, program.ino);
      assert.deepEqual(await fs.readdir(path.dirname(install)), ["brelvo", "tmp"]);
      // The downloaded package does not outlive the install.
      assert.deepEqual(await fs.readdir(temp), []);

      // The same process runs the new program: it prints its address again.
      const before = session.app.output().split("/__brelvo/open?token=").length;
      await dialog.getByRole("button", { name: "Restart now" }).click();
      await waitFor(
        () => session.app.output().split("/__brelvo/open?token=").length > before,
        "the relaunched brelvo to print its address",
        30000,
      );
      assert.equal(session.app.exited(), null);
      assert.equal(await fs.readlink(`/proc/${session.app.pid}/exe`), await fs.realpath(good.bin));
      // The old pages lost their server; that is the relaunch, not a page fault.
      session.problems.splice(
        0,
        session.problems.length,
        ...session.problems.filter((p) => !/WebSocket|ERR_CONNECTION_REFUSED/.test(p)),
      );
    },
    good,
  );

  desktopTest(
    "a package changed after signing is refused and the install stays as it was",
    async (session) => {
      const { install, temp } = tampered.dirs;
      served = Buffer.from(goodPackage);
      served[served.length - 100] ^= 1;
      const before = await fs.readFile(tampered.bin);
      const dialog = await openUpdater(session);
      await expectText(dialog.locator("h2"), "A new version is available", 15000);
      await dialog.getByRole("button", { name: "Download and install" }).click();
      await expectText(dialog.locator("h2"), "Update not completed", 30000);
      await expectText(dialog.locator(".update-error-panel"), ["Details", "The update's signature does not verify"]);
      await expectText(dialog.getByRole("button", { name: "Retry update" }), "Retry update");
      assert.equal((await marker(install)).version, "0.1.48");
      assert.ok(before.equals(await fs.readFile(tampered.bin)));
      assert.deepEqual(await fs.readdir(path.dirname(install)), ["brelvo", "tmp"]);
      assert.deepEqual(await fs.readdir(temp), []);
    },
    tampered,
  );
});
