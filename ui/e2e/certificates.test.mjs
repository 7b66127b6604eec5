// The certificate panel in the real application, opened through the
// Certificates menu: export to a folder read back with openssl, reset to a
// new CA, custom certificates refused with the backend's own text, trust
// through the keychain tool into the NSS database, and the guide panels.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";
import { desktopTest, expectAttribute, expectCount, expectText, page$, ready } from "./lib/checks.mjs";
import { startUpstream } from "./lib/harness.mjs";
import { after, before } from "node:test";

const run = promisify(execFile);

let upstream;
before(async () => {
  upstream = await startUpstream();
});
after(() => upstream?.close());

// Chooses a Certificates menu item, as the native menu does.
async function chooseMenu(session, panel) {
  const answer = await session.main.request.post(`${session.app.base}/__brelvo/menu`, {
    headers: { origin: session.app.base },
    data: { id: `certificate-${panel}` },
  });
  assert.equal(answer.status(), 204, `menu item certificate-${panel}`);
  const dialog = session.main.locator(".cert-dialog");
  await dialog.waitFor({ timeout: 5000 });
  return dialog;
}

const message = (dialog) => dialog.locator(".cert-message");

// The SHA-256 fingerprint openssl reads from a PEM file; fails when the file
// holds no certificate.
async function fingerprint(file) {
  const { stdout } = await run("openssl", ["x509", "-in", file, "-noout", "-fingerprint", "-sha256", "-subject"]);
  return stdout;
}

// Exports through the panel into `dir` (typed as `typed`, by default the
// path itself) and returns the written file's text.
async function exportInto(dialog, dir, typed = dir) {
  await dialog.getByLabel("Destination folder").fill(typed);
  await dialog.getByRole("button", { name: "Export brelvo-ca.pem" }).click();
  await expectText(message(dialog), "Certificate exported to the destination folder.");
  return fs.readFile(path.join(dir, "brelvo-ca.pem"), "utf8");
}

desktopTest("the export form writes the public certificate and shows the backend's failures", async (session) => {
  const { main, dirs } = session;
  await ready(main);
  const dialog = await chooseMenu(session, "export");
  await expectText(dialog.locator("h2"), "Export Certificate");
  await expectText(dialog.locator(".cert-dialog-head small"), "CERTIFICATE AUTHORITY");
  const field = dialog.getByLabel("Destination folder");
  const button = dialog.getByRole("button", { name: "Export brelvo-ca.pem" });
  assert.equal(await field.evaluate((input) => input === document.activeElement), true);
  assert.equal(await button.isDisabled(), true);

  // Refused before any command is sent.
  await field.fill("exports");
  await button.click();
  await expectText(message(dialog), "Use an absolute file path");
  await field.fill("   ");
  await button.click();
  await expectText(message(dialog), "Choose a file path first");
  assert.deepEqual(session.invoked("export_certificate"), []);

  // A missing folder: the backend's text, in the error style.
  await field.fill(path.join(dirs.root, "missing", "folder"));
  await button.click();
  await expectText(message(dialog), "Export failed: ");
  assert.match(await message(dialog).textContent(), /^Export failed: /);
  await expectAttribute(message(dialog), "class", "cert-message error");

  const out = path.join(dirs.root, "out");
  await fs.mkdir(out);
  const pem = await exportInto(dialog, out, `  ${out}  `);
  await expectAttribute(message(dialog), "class", "cert-message");
  assert.match(pem, /-----BEGIN CERTIFICATE-----/);
  assert.doesNotMatch(pem, /PRIVATE KEY/);
  assert.match(await fingerprint(path.join(out, "brelvo-ca.pem")), /subject=.*Brelvo Root CA/);
  assert.deepEqual(
    session.invoked("export_certificate").map((frame) => frame.args.directory),
    [path.join(dirs.root, "missing", "folder"), out],
  );
});

desktopTest("reset replaces the CA with a new one", async (session) => {
  const { main, dirs } = session;
  await ready(main);
  let dialog = await chooseMenu(session, "export");
  const before = path.join(dirs.root, "before");
  await fs.mkdir(before);
  await exportInto(dialog, before);

  dialog = await chooseMenu(session, "reset");
  await expectText(dialog.locator("h2"), "Reset All Brelvo Certificates");
  await expectText(dialog.locator(".danger-box"), "A new root certificate will be created");
  await dialog.getByRole("button", { name: "Reset Certificates" }).click();
  await expectText(message(dialog), "A new Brelvo root certificate was generated.");
  assert.equal(session.invoked("reset_certificates").length, 1);

  dialog = await chooseMenu(session, "export");
  const afterDir = path.join(dirs.root, "after");
  await fs.mkdir(afterDir);
  await exportInto(dialog, afterDir);
  const [old, fresh] = await Promise.all([
    fingerprint(path.join(before, "brelvo-ca.pem")),
    fingerprint(path.join(afterDir, "brelvo-ca.pem")),
  ]);
  assert.notEqual(fresh, old);
});

desktopTest("a custom certificate is refused with the backend's text", async (session) => {
  const { main, dirs } = session;
  await ready(main);
  const dialog = await chooseMenu(session, "custom");
  await expectText(dialog.locator("h2"), "Add Custom Certificate");
  const field = dialog.getByLabel("PEM certificate path");
  const button = dialog.getByRole("button", { name: "Add Certificate" });
  assert.equal(await button.isDisabled(), true);

  await field.fill(path.join(dirs.root, "nowhere.pem"));
  await button.click();
  await expectText(message(dialog), "Certificate file does not exist");
  // Neither "fail" nor "error": the plain style.
  await expectAttribute(message(dialog), "class", "cert-message");

  const notPem = path.join(dirs.root, "key.der");
  await fs.writeFile(notPem, Buffer.from([0x30, 0x82, 0x01, 0x0a]));
  await field.fill(notPem);
  await button.click();
  await expectText(message(dialog), "Only PEM certificates are supported");
});

desktopTest("install and trust adds the CA to the user's NSS database", async (session) => {
  const { main, dirs } = session;
  await ready(main);
  const dialog = await chooseMenu(session, "mac");
  await expectText(dialog.locator(".cert-state b"), "Add the CA to this computer's certificate stores");
  await expectCount(dialog.locator(".cert-steps li"), 4);
  await dialog.getByRole("button", { name: "Install and Trust Certificate" }).click();
  await expectText(message(dialog), "Certificate installed and trusted.");
  // The status read every second turns the panel to its trusted state.
  await expectAttribute(dialog.locator(".cert-state"), "class", "cert-state trusted");
  const installed = dialog.getByRole("button", { name: "Installed" });
  assert.equal(await installed.isDisabled(), true);
  const { stdout } = await run("certutil", ["-L", "-d", `sql:${path.join(dirs.home, ".pki", "nssdb")}`]);
  assert.match(stdout, /Brelvo Root CA\s+C,,/);
});

desktopTest(
  "guide panels show four steps and the certificate location; Escape closes only the panel",
  async (session) => {
    const { main, dirs } = session;
    await ready(main);
    const answer = await session.curl(upstream.url("/json?q=cert"));
    assert.equal(answer.status, 200);
    const row = page$.rows(main).filter({ hasText: "/json?q=cert" });
    await row.first().click();
    await expectCount(page$.selectedRows(main), 1);

    for (const [panel, title] of [
      ["ios", "Install Certificate on iOS"],
      ["android", "Install Certificate on Android"],
      ["java", "Install Certificate in a Java VM"],
      ["development", "Use the Certificate in Development"],
      ["firefox", "Install Certificate in Firefox"],
    ]) {
      // A further menu event switches the open panel.
      const dialog = await chooseMenu(session, panel);
      await expectText(dialog.locator("h2"), title);
      await expectCount(dialog.locator(".cert-steps li"), 4);
      await expectText(dialog.locator(".cert-steps li").first(), "1");
      await expectText(
        dialog.locator(".cert-path code"),
        path.join(dirs.data, "brelvo", "certificates", "brelvo-ca.pem"),
      );
    }
    await main.keyboard.press("Escape");
    await main.locator(".cert-dialog").waitFor({ state: "detached", timeout: 5000 });
    // The window's own Escape (which clears the selection) did not run.
    await expectCount(page$.selectedRows(main), 1);

    // A press on the scrim closes it too; one inside the dialog does not.
    const dialog = await chooseMenu(session, "firefox");
    await dialog.locator("h2").click();
    await expectCount(main.locator(".cert-dialog"), 1);
    await main.locator(".cert-scrim").click({ position: { x: 5, y: 5 } });
    await main.locator(".cert-dialog").waitFor({ state: "detached", timeout: 5000 });
  },
);

desktopTest("the panel reads in Chinese and back in English", async (session) => {
  const { main, settings } = session;
  await ready(main);
  const dialog = await chooseMenu(session, "reset");
  await settings.evaluate(() => localStorage.setItem("brelvo-language", "zh-CN"));
  await expectAttribute(page$.root(main), "lang", "zh-CN", 15000);
  // Its own texts from the tool texts, the shared ones from the phrase table.
  await expectText(dialog.locator("h2"), "重置所有 Brelvo 证书");
  await expectText(dialog.locator(".cert-dialog-head small"), "证书颁发机构");
  await expectText(dialog.locator(".danger-box"), ["将创建新的根证书", "Brelvo 之前签发的证书将立即失效"]);
  await expectText(dialog.locator(".cert-danger"), "重置证书");
  const guide = await chooseMenu(session, "java");
  await expectText(guide.locator("h2"), "在 Java 虚拟机中安装证书");
  await expectText(guide.locator(".cert-steps li").nth(2), "运行：keytool -importcert");
  await settings.evaluate(() => localStorage.setItem("brelvo-language", "en"));
  await expectText(guide.locator("h2"), "Install Certificate in a Java VM");
  await expectText(guide.locator(".cert-path small"), "Certificate location");
});
