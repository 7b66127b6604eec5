// Tells the backend which language the application menu should speak.
// The call is not awaited: a failure reaches the page's unhandled-rejection
// path and leaves the menus in their previous language.
import { backend } from "../backend";
import type { Locale } from "./language.ts";

type Sender = (locale: Locale) => Promise<unknown> | void;

// Outside the shell the backend client answers without invoking anything.
let sender: Sender = (locale) => backend.setApplicationLanguage(locale);

// Lets tests stand in for the backend.
export function setApplicationLanguageSender(next: Sender): void {
  sender = next;
}

export function sendApplicationLanguage(locale: Locale): void {
  void sender(locale);
}
