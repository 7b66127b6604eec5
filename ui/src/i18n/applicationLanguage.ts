// Tells the backend which language the application menu should speak.
// The call is not awaited: a failure reaches the page's unhandled-rejection
// path and leaves the menus in their previous language.
import type { Locale } from "./language.ts";

type Sender = (locale: Locale) => Promise<unknown> | void;

let sender: Sender = () => undefined;

export function setApplicationLanguageSender(next: Sender): void {
  sender = next;
}

export function sendApplicationLanguage(locale: Locale): void {
  void sender(locale);
}
