import { useCallback, useEffect, useRef, useState } from "react";
import { loadPreferences, watchPreferences, writePreference, type PreferencesWatchOptions } from "./appearance.ts";
import type { Preferences } from "./preferences.ts";

export interface PreferencesState {
  preferences: Preferences;
  // Writes one field: the whole record is stored and applied here; the
  // other windows follow through the storage event. Throws when local
  // storage refuses the write.
  setPreference: <K extends keyof Preferences>(field: K, value: Preferences[K]) => void;
}

// This window's copy of the preferences, applied to the document when
// mounted, on writes from other windows and on system scheme changes.
export function usePreferences(options: PreferencesWatchOptions = {}): PreferencesState {
  const anyStorageKey = options.anyStorageKey ?? false;
  const [preferences, setPreferences] = useState<Preferences>(loadPreferences);
  const latest = useRef(preferences);

  useEffect(
    () =>
      watchPreferences(
        (next) => {
          latest.current = next;
          setPreferences(next);
        },
        { anyStorageKey },
      ),
    [anyStorageKey],
  );

  const setPreference = useCallback(<K extends keyof Preferences>(field: K, value: Preferences[K]) => {
    const next = writePreference(latest.current, field, value);
    latest.current = next;
    setPreferences(next);
  }, []);

  return { preferences, setPreference };
}
