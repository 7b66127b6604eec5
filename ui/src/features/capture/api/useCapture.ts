// Capture in the main window: the polled status, starting and stopping the
// listener together with the system proxy, and the page's copy of the
// automatic-system-proxy setting, kept in step with the backend and with the
// other windows.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { backend, trackError, trackFeature } from "../../../backend";
import { CONFIGURE_KEY, readStored, writeStored } from "../../../lib/storage";
import { captureFailureText, errorText, startCapture as runStartCapture } from "./captureCommands";
import { runSequence } from "./captureRuns";
import { autoSystemProxyQuery } from "./systemProxySwitch";
import { initialStatus, statusQuery, useStatus } from "./statusQuery";

// `setError` (stable) sets the text of the error banner; "" empties it.
export function useCapture(setError: (text: string) => void) {
  const client = useQueryClient();
  const polled = useStatus().data;
  const status = polled ?? initialStatus;
  const [configureSystemProxy, setConfigureSystemProxy] = useState(() => readStored(CONFIGURE_KEY) === "true");
  // Whether the system proxy was asked (or is assumed) to point at the listener in this capture run.
  const systemProxyEngaged = useRef(false);
  // Capture starts and stops from every route, numbered so that a late
  // outcome of an earlier one never overrides a later one.
  const [captureRuns] = useState(runSequence);
  const [busy, setBusy] = useState(false);

  const refetchStatus = useCallback(() => client.invalidateQueries({ queryKey: statusQuery().queryKey }), [client]);

  // The setting, read once, and kept in step with the other windows.
  const startedRef = useRef(false);
  useEffect(() => {
    if (startedRef.current) return;
    startedRef.current = true;
    client
      .fetchQuery(autoSystemProxyQuery())
      .then((answer) => {
        const value = answer ?? readStored(CONFIGURE_KEY) === "true";
        if (answer === null) backend.setAutoSystemProxy(value).catch((e: unknown) => setError(errorText(e)));
        writeStored(CONFIGURE_KEY, value ? "true" : "false");
        systemProxyEngaged.current = value;
        setConfigureSystemProxy(value);
      })
      .catch((e: unknown) => setError(errorText(e)));
  }, [client, setError]);

  useEffect(() => {
    const onStorage = (event: StorageEvent) => {
      if (event.key === CONFIGURE_KEY) {
        const on = event.newValue === "true";
        systemProxyEngaged.current = on;
        setConfigureSystemProxy(on);
      }
    };
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, []);

  // Keeps the system proxy pointed at a listener that runs (started elsewhere,
  // or running when the page opened).
  useEffect(() => {
    if (!configureSystemProxy || !status.running || systemProxyEngaged.current) return;
    systemProxyEngaged.current = true;
    const run = captureRuns.next();
    backend.enableSystemProxy().catch((e: unknown) => {
      if (!captureRuns.isLatest(run)) return;
      systemProxyEngaged.current = false;
      setError(errorText(e));
    });
  }, [configureSystemProxy, status.running, captureRuns, setError]);

  const statusRef = useRef(status);
  const configureRef = useRef(configureSystemProxy);
  useLayoutEffect(() => {
    statusRef.current = status;
    configureRef.current = configureSystemProxy;
  });

  // Each capture route runs through here: the outcome only counts while no
  // later start or stop has begun.
  const captureAction = useCallback(
    async (wantRunning: boolean) => {
      const run = captureRuns.next();
      const engaged = {
        get current() {
          return systemProxyEngaged.current;
        },
        set current(value: boolean) {
          if (captureRuns.isLatest(run)) systemProxyEngaged.current = value;
        },
      };
      try {
        if (wantRunning) {
          await runStartCapture({
            start: (port) => backend.start(port),
            stop: () => backend.stop(),
            enableSystemProxy: () => backend.enableSystemProxy(),
            port: statusRef.current.port,
            configureSystemProxy: configureRef.current,
            engaged,
            trackFeature: (name, props) => trackFeature(name as "system-proxy-enable", props),
            trackError: (source, error) => trackError(source as "system-proxy-enable", error),
          });
        } else {
          await backend.stop();
          engaged.current = false;
        }
        return { latest: captureRuns.isLatest(run) };
      } catch (error) {
        throw Object.assign(new Error(errorText(error)), { cause: error, latest: captureRuns.isLatest(run) });
      }
    },
    [captureRuns],
  );

  const startCapture = useCallback(() => captureAction(true), [captureAction]);
  const stopCapture = useCallback(() => captureAction(false), [captureAction]);

  // The capture button: never fails to its caller.
  const toggleCapture = useCallback(async () => {
    setBusy(true);
    setError("");
    const running = statusRef.current.running;
    const feature = running ? "capture-stop" : "capture-start";
    try {
      await captureAction(!running);
      trackFeature(feature, { entry: "toolbar", result: "success" });
      await refetchStatus();
    } catch (error) {
      trackFeature(feature, { entry: "toolbar", result: "error" });
      const text = captureFailureText(error);
      if (text !== null) setError(text);
    } finally {
      setBusy(false);
    }
  }, [captureAction, refetchStatus, setError]);

  // `statusKnown`: the backend has answered at least once, so `status` is its
  // own and not the placeholder.
  return { status, statusKnown: polled !== undefined, busy, startCapture, stopCapture, toggleCapture, refetchStatus };
}
