// Focus and full-screen state of the main window, the page icon, and the
// web view's own context menu kept out of the way.
import { useEffect, useState } from "react";
import { pageIconSrc } from "./deps";

export function useWindowState(): { windowFocused: boolean; fullscreen: boolean } {
  const [windowFocused, setWindowFocused] = useState(true);
  const [fullscreen, setFullscreen] = useState(false);

  useEffect(() => {
    try {
      localStorage.removeItem("brelvo-brand-theme");
    } catch {
      // Nothing to clean.
    }
    let link = document.querySelector<HTMLLinkElement>("link[rel~='icon']");
    if (!link) {
      link = document.createElement("link");
      link.rel = "icon";
      document.head.appendChild(link);
    }
    link.href = pageIconSrc;

    const focus = () => setWindowFocused(true);
    const blur = () => setWindowFocused(false);
    const noMenu = (e: MouseEvent) => e.preventDefault();
    const askFullscreen = () => setFullscreen(document.fullscreenElement !== null);
    window.addEventListener("focus", focus);
    window.addEventListener("blur", blur);
    window.addEventListener("resize", askFullscreen);
    document.addEventListener("contextmenu", noMenu);
    return () => {
      window.removeEventListener("focus", focus);
      window.removeEventListener("blur", blur);
      window.removeEventListener("resize", askFullscreen);
      document.removeEventListener("contextmenu", noMenu);
    };
  }, []);

  return { windowFocused, fullscreen };
}
