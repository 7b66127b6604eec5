// Focus and full-screen state of the main window, the page icon, and the
// web view's own context menu kept out of the way.
import { useEffect, useState } from "react";
import { pageIconSrc, windowIsFullscreen } from "./deps";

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
    let live = true;
    // Asked at start and after every resize; the later answer wins.
    let asked = 0;
    const askFullscreen = () => {
      const ask = ++asked;
      void windowIsFullscreen().then((value) => {
        if (live && ask === asked) setFullscreen(value || document.fullscreenElement !== null);
      });
    };
    askFullscreen();
    window.addEventListener("focus", focus);
    window.addEventListener("blur", blur);
    window.addEventListener("resize", askFullscreen);
    document.addEventListener("contextmenu", noMenu);
    return () => {
      live = false;
      window.removeEventListener("focus", focus);
      window.removeEventListener("blur", blur);
      window.removeEventListener("resize", askFullscreen);
      document.removeEventListener("contextmenu", noMenu);
    };
  }, []);

  return { windowFocused, fullscreen };
}
