// Appearance: the content font size, tab width and body display, and the
// application theme.
import { Laptop, Moon, Sun } from "lucide-react";
import { useI18n } from "../../../i18n";
import { FONT_SIZES, TAB_WIDTHS, THEMES, type Preferences } from "../../../prefs";
import { PreferenceCard, PreferenceChoice, PreferenceToggle, type SetPreference } from "./PreferenceParts";

const THEME_GLYPHS = { system: Laptop, light: Sun, dark: Moon } as const;

export function AppearanceSection({
  preferences,
  setPreference,
}: {
  preferences: Preferences;
  setPreference: SetPreference;
}) {
  const { t } = useI18n();
  return (
    <>
      <PreferenceCard title={t("editor")}>
        <PreferenceChoice
          title={t("fontSize")}
          help={t("fontSizeHelp")}
          value={preferences.fontSize}
          choices={FONT_SIZES.map((size) => [size, size] as const)}
          onChange={(size) => setPreference("fontSize", size)}
        />
        <PreferenceChoice
          title={t("tabWidth")}
          value={preferences.tabWidth}
          choices={TAB_WIDTHS.map((width) => [width, t("spaces", { count: Number(width) })] as const)}
          onChange={(width) => setPreference("tabWidth", width)}
        />
        <PreferenceToggle
          title={t("monospace")}
          checked={preferences.monospaceBody}
          onChange={(on) => setPreference("monospaceBody", on)}
        />
        <PreferenceToggle
          title={t("wrap")}
          checked={preferences.wrapBody}
          onChange={(on) => setPreference("wrapBody", on)}
        />
        <PreferenceToggle
          title={t("alternateRows")}
          checked={preferences.alternateRows}
          onChange={(on) => setPreference("alternateRows", on)}
        />
      </PreferenceCard>

      <PreferenceCard title={t("appTheme")}>
        <div className="theme-options" role="radiogroup" aria-label={t("appTheme")}>
          {THEMES.map((theme) => {
            const Glyph = THEME_GLYPHS[theme];
            const chosen = preferences.theme === theme;
            return (
              <button
                key={theme}
                type="button"
                role="radio"
                aria-checked={chosen}
                className={chosen ? "active" : undefined}
                onClick={() => setPreference("theme", theme)}
              >
                <Glyph size={20} aria-hidden="true" />
                <span>{t(theme)}</span>
              </button>
            );
          })}
        </div>
        <p className="preference-note">{t("themeHelp")}</p>
      </PreferenceCard>
    </>
  );
}
