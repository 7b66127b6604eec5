// The sources sidebar: apps, domains, saved flows and saved queries.
export { SourcesSidebar, type SourcesSidebarProps } from "./components/SourcesSidebar";
