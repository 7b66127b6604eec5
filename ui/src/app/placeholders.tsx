// Stand-ins for the preferences and software update views, which come later.

export interface PreferencesWindowProps {
  configureSystemProxy: boolean;
  onConfigureSystemProxyChange: (enabled: boolean) => Promise<void>;
  onAutoCheckChange: (enabled: boolean) => void;
  onClose: () => void;
}

export function PreferencesPlaceholder({ onClose }: PreferencesWindowProps) {
  return (
    <section className="aux-placeholder" data-view="preferences">
      <h1>Preferences</h1>
      <button type="button" onClick={onClose}>
        Close
      </button>
    </section>
  );
}

export function SoftwareUpdatePlaceholder({ autoCheck }: { autoCheck: boolean }) {
  return (
    <section className="aux-placeholder" data-view="software-update" data-auto-check={autoCheck ? "true" : "false"}>
      <h1>Software update</h1>
    </section>
  );
}
