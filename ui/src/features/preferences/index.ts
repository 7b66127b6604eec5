// The preferences window: appearance, language, the automatic system proxy
// and its helper, analytics consent, the diagnostic log and the database.
export { PreferencesWindow, type PreferencesWindowProps } from "./components/PreferencesWindow";
export { databaseStatsQuery, diagnosticLogStatusQuery, helperStatusQuery } from "./api/stateQueries";
