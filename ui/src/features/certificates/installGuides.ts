// The certificate panel's fixed texts: which panel a menu name opens, each
// panel's title, the installation guides, and when a result message takes
// the error style.
//
//   CERTIFICATE_PANELS       every panel, in menu order
//   certificatePanel(name)   the panel for a menu name, or null
//   panelTitle(panel)        the dialog title
//   INSTALL_GUIDES           title and four steps per guide panel
//   DESKTOP_GUIDE            this computer's own stores (Linux desktops)
//   SUCCESS_MESSAGES         what each action shows when it succeeds
//   messageIsError(text)     true when the text holds "fail" or "error", any case

export const GUIDE_PANELS = ["ios", "android", "java", "development", "firefox"] as const;
export type GuidePanel = (typeof GUIDE_PANELS)[number];
export type ActionPanel = "mac" | "custom" | "export" | "reset";
export type CertificatePanelName = ActionPanel | GuidePanel;

/** Every panel, in the order of the Certificates menu. */
export const CERTIFICATE_PANELS: readonly CertificatePanelName[] = [
  "mac",
  ...GUIDE_PANELS,
  "custom",
  "export",
  "reset",
];

const PANELS: ReadonlySet<string> = new Set<string>(CERTIFICATE_PANELS);

export function certificatePanel(name: unknown): CertificatePanelName | null {
  return typeof name === "string" && PANELS.has(name) ? (name as CertificatePanelName) : null;
}

export function isGuidePanel(panel: CertificatePanelName): panel is GuidePanel {
  return (GUIDE_PANELS as readonly string[]).includes(panel);
}

export interface InstallGuide {
  title: string;
  steps: readonly [string, string, string, string];
}

// The other devices and clients. The computer running Brelvo is called
// "the computer" rather than by one platform's name.
export const INSTALL_GUIDES: Readonly<Record<GuidePanel, InstallGuide>> = {
  ios: {
    title: "Install Certificate on iOS",
    steps: [
      "Export the Brelvo CA and send it to your iPhone or iPad via AirDrop or email.",
      "Open the certificate file and install the profile in Settings.",
      "Open Settings → General → About → Certificate Trust Settings and enable Brelvo Root CA.",
      "Set the device Wi-Fi HTTP proxy to the address and port of the computer running Brelvo.",
    ],
  },
  android: {
    title: "Install Certificate on Android",
    steps: [
      "Export the Brelvo CA to the device.",
      "Open Settings → Security → Encryption & credentials → Install a certificate → CA certificate.",
      "Select brelvo-ca.pem and confirm the installation.",
      "Android 7+ apps do not trust user CAs by default. Debug builds need a Network Security Config.",
    ],
  },
  java: {
    title: "Install Certificate in a Java VM",
    steps: [
      "Export the Brelvo CA.",
      "Locate the cacerts file used by the target JVM.",
      "Run: keytool -importcert -alias brelvo -file brelvo-ca.pem -keystore cacerts",
      "The default cacerts password is changeit. Restart the Java app afterward.",
    ],
  },
  development: {
    title: "Use the Certificate in Development",
    steps: [
      "Export the Brelvo CA.",
      "Node.js: set NODE_EXTRA_CA_CERTS=/path/brelvo-ca.pem.",
      "Python Requests: set REQUESTS_CA_BUNDLE=/path/brelvo-ca.pem.",
      "curl: use --cacert /path/brelvo-ca.pem.",
    ],
  },
  firefox: {
    title: "Install Certificate in Firefox",
    steps: [
      "Export the Brelvo CA.",
      "Open Firefox Settings → Privacy & Security → Certificates → View Certificates.",
      "Select Import on the Authorities tab.",
      "Select brelvo-ca.pem and allow this CA to identify websites.",
    ],
  },
};

// This computer: "Install and Trust Certificate" adds the CA to the user's
// NSS database, which Chromium reads; the system store (curl, most command
// line tools) and Firefox's own profile store need these steps.
export const DESKTOP_GUIDE: InstallGuide = {
  title: "Trust the Certificate on This Computer",
  steps: [
    "Chromium and Chrome read ~/.pki/nssdb: Install and Trust Certificate adds the CA there (needs certutil from libnss3-tools).",
    "Debian or Ubuntu system store: sudo cp brelvo-ca.pem /usr/local/share/ca-certificates/brelvo-ca.crt",
    "Then run: sudo update-ca-certificates",
    "Firefox keeps its own store: Settings → Privacy & Security → Certificates → View Certificates → Authorities → Import.",
  ],
};

const TITLES: Readonly<Record<ActionPanel, string>> = {
  mac: "Install Certificate on This Computer",
  custom: "Add Custom Certificate",
  export: "Export Certificate",
  reset: "Reset All Brelvo Certificates",
};

export function panelTitle(panel: CertificatePanelName): string {
  return isGuidePanel(panel) ? INSTALL_GUIDES[panel].title : TITLES[panel];
}

export const SUCCESS_MESSAGES: Readonly<Record<ActionPanel, string>> = {
  mac: "Certificate installed and trusted.",
  export: "Certificate exported to the destination folder.",
  custom: "Custom certificate added.",
  reset: "A new Brelvo root certificate was generated.",
};

export function messageIsError(text: string): boolean {
  const lower = text.toLowerCase();
  return lower.includes("fail") || lower.includes("error");
}
