// The building blocks of the preferences sections: a card, a row with its
// title and help text, and the switch row.
import type { ReactNode } from "react";
import type { Preferences } from "../../../prefs";

/** Writes one field of the window's copy of the preferences, stores and applies it. */
export type SetPreference = <K extends keyof Preferences>(field: K, value: Preferences[K]) => void;

export function PreferenceCard({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="preference-card">
      <h3>{title}</h3>
      {children}
    </section>
  );
}

export interface PreferenceRowProps {
  title: string;
  help?: string;
  /** The control, chip or glyph at the row's end. */
  children?: ReactNode;
}

export function PreferenceRow({ title, help, children }: PreferenceRowProps) {
  return (
    <div className="preference-row">
      <div>
        <strong>{title}</strong>
        {help ? <small>{help}</small> : null}
      </div>
      {children}
    </div>
  );
}

export function StatusChip({ children }: { children: ReactNode }) {
  return <span className="status-chip">{children}</span>;
}

export interface PreferenceToggleProps {
  title: string;
  description?: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (checked: boolean) => void;
}

export function PreferenceToggle({ title, description, checked, disabled = false, onChange }: PreferenceToggleProps) {
  return (
    <label className="preference-row preference-toggle">
      <span>
        <strong>{title}</strong>
        {description ? <small>{description}</small> : null}
      </span>
      <span className="switch">
        <input
          type="checkbox"
          checked={checked}
          disabled={disabled}
          onChange={(event) => onChange(event.target.checked)}
        />
        <span aria-hidden="true" />
      </span>
    </label>
  );
}

export interface PreferenceChoiceProps<T extends string> {
  title: string;
  help?: string;
  value: T;
  /** Each choice's value and the text it shows. */
  choices: readonly (readonly [T, string])[];
  onChange: (value: T) => void;
}

/** A row whose control is a choice list, named by the row's title. */
export function PreferenceChoice<T extends string>({
  title,
  help,
  value,
  choices,
  onChange,
}: PreferenceChoiceProps<T>) {
  return (
    <PreferenceRow title={title} help={help}>
      <select aria-label={title} value={value} onChange={(event) => onChange(event.target.value as T)}>
        {choices.map(([choice, text]) => (
          <option key={choice} value={choice}>
            {text}
          </option>
        ))}
      </select>
    </PreferenceRow>
  );
}
