// The main window's key-down listener: `decideShortcut` says which steps a
// key press takes, `runStep` takes each. A step that answers false gives
// the key its own meaning back (its default action is not suppressed).
import { useEffect, useLayoutEffect, useRef } from "react";
import { isEditableTarget } from "../../lib";
import { decideShortcut, type ShortcutState, type ShortcutStep } from "./shortcuts";

export function useShortcuts(state: ShortcutState, runStep: (step: ShortcutStep, key: string) => boolean | void) {
  const onKeyDown = (event: KeyboardEvent) => {
    const { preventDefault, steps } = decideShortcut(
      {
        key: event.key,
        meta: event.metaKey,
        ctrl: event.ctrlKey,
        shift: event.shiftKey,
        alt: event.altKey,
        editable: isEditableTarget(event.target),
      },
      state,
    );
    let suppress = preventDefault;
    for (const step of steps) if (runStep(step, event.key) === false) suppress = false;
    if (suppress) event.preventDefault();
  };

  // Updated during the commit, so a key pressed right after a click already
  // sees the state that click set.
  const keyRef = useRef(onKeyDown);
  useLayoutEffect(() => {
    keyRef.current = onKeyDown;
  });
  useEffect(() => {
    const listener = (event: KeyboardEvent) => keyRef.current(event);
    window.addEventListener("keydown", listener);
    return () => window.removeEventListener("keydown", listener);
  }, []);
}
