// The search box, its saved queries and the list answer's parse errors.
export { ErrorBanner, QueryErrors, SearchToolbar, type SearchToolbarProps } from "./components/SearchToolbar";
export { readQueryErrors, sameQueryErrors, shownQueryErrors, type QueryError } from "./queryErrors";
