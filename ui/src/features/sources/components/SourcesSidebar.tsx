// The sources sidebar: favourites, traffic, applications, domains, methods,
// content types and saved queries, each entry narrowing the traffic list.
import { useMemo, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import { AppWindow, Braces, FileText, Filter, Radio, Star, X } from "lucide-react";
import { capturedData } from "../../../i18n";
import { DomainFavicon } from "../../../lib/favicon/DomainFavicon";
import { type ClientApp, type Flow } from "../../../backend";
import {
  appNameOf,
  contentCategory,
  countAndRank,
  OTHER_APPS,
  sidebarFilterKey,
  type SavedQuery,
  type SidebarFilter,
} from "../../../lib";

export type SourcesSidebarProps = {
  flows: Flow[];
  appsByConnection: Record<string, ClientApp>;
  filter: SidebarFilter;
  onFilter: (filter: SidebarFilter) => void;
  savedCount: number;
  savedQueries: SavedQuery[];
  onApplySavedQuery: (query: string) => void;
  onDeleteSavedQuery: (name: string) => void;
  currentQuery: string;
  width: number;
  onResizeStart: (event: ReactPointerEvent<HTMLDivElement>) => void;
};

function Entry(props: {
  filter: SidebarFilter;
  current: SidebarFilter;
  onFilter: (f: SidebarFilter) => void;
  icon: ReactNode;
  title: string;
  count: number;
  // The title is captured data (a host, a method), left as it is in Chinese.
  data?: boolean;
}) {
  const active = sidebarFilterKey(props.filter) === sidebarFilterKey(props.current);
  const data = props.data ? capturedData : {};
  return (
    <button
      type="button"
      className={active ? "sidebar-item active" : "sidebar-item"}
      title={props.title}
      {...data}
      onClick={() => props.onFilter(props.filter)}
    >
      {props.icon}
      <span className="sidebar-item-title">{props.title}</span>
      <b className="sidebar-count">{props.count}</b>
    </button>
  );
}

export function SourcesSidebar(props: SourcesSidebarProps) {
  const { flows, appsByConnection, filter, onFilter } = props;
  // Counted again only when the listed flows or the applications change,
  // not on every render of the workspace (a selection, a typed letter).
  const apps = useMemo(() => countAndRank(flows.map((f) => appNameOf(f, appsByConnection))), [flows, appsByConnection]);
  const appIcon = (name: string) => {
    const flow = flows.find((f) => appNameOf(f, appsByConnection) === name);
    return flow?.connectionId ? (appsByConnection[flow.connectionId]?.icon ?? null) : null;
  };
  const { domains, methods, types } = useMemo(
    () => ({
      domains: countAndRank(flows.map((f) => f.host)).slice(0, 12),
      methods: countAndRank(flows.map((f) => f.method)),
      types: countAndRank(flows.map((f) => contentCategory(f))).filter(([c]) => c !== "Other"),
    }),
    [flows],
  );
  const entry = { current: filter, onFilter };

  return (
    <nav className={props.width === 0 ? "traffic-sidebar collapsed" : "traffic-sidebar"} style={{ width: props.width }}>
      <div className="sidebar-head" data-drag-region="" />
      <div className="sidebar-scroll">
        <div className="nav-title">Favorites</div>
        <Entry {...entry} filter={{ kind: "saved" }} icon={<Star size={16} />} title="Saved" count={props.savedCount} />

        <div className="nav-title section-title">Traffic</div>
        <Entry
          {...entry}
          filter={{ kind: "all" }}
          icon={<Radio size={16} />}
          title="All Requests"
          count={flows.length}
        />

        <div className="nav-title section-title">Applications</div>
        {apps.length === 0 ? <div className="sidebar-empty">Apps appear after traffic is captured</div> : null}
        {apps.map(([name, count]) => {
          const icon = appIcon(name);
          return (
            <Entry
              key={name}
              {...entry}
              filter={{ kind: "app", value: name }}
              icon={icon ? <img className="app-source-icon" src={icon} alt="" /> : <AppWindow size={16} />}
              title={name}
              count={count}
              data={name !== OTHER_APPS}
            />
          );
        })}

        <div className="nav-title section-title">Domains</div>
        {domains.length === 0 ? <div className="sidebar-empty">No domains yet</div> : null}
        {domains.map(([host, count]) => (
          <Entry
            key={host}
            {...entry}
            filter={{ kind: "domain", value: host }}
            icon={<DomainFavicon host={host} />}
            title={host}
            count={count}
            data
          />
        ))}

        <div className="nav-title section-title">Methods</div>
        {methods.length === 0 ? <div className="sidebar-empty">No methods yet</div> : null}
        {methods.map(([method, count]) => (
          <Entry
            key={method}
            {...entry}
            filter={{ kind: "method", value: method }}
            icon={<Braces size={16} />}
            title={method}
            count={count}
            data
          />
        ))}

        <div className="nav-title section-title">Content Types</div>
        {types.length === 0 ? <div className="sidebar-empty">No classified content yet</div> : null}
        {types.map(([type, count]) => (
          <Entry
            key={type}
            {...entry}
            filter={{ kind: "type", value: type }}
            icon={<FileText size={16} />}
            title={type}
            count={count}
          />
        ))}

        <div className="nav-title section-title">Filters</div>
        {props.savedQueries.length === 0 ? <div className="sidebar-empty">Save a query from the search box</div> : null}
        {props.savedQueries.map((saved) => (
          <div className="saved-query-row" key={saved.name}>
            <button
              type="button"
              className={props.currentQuery === saved.query ? "sidebar-item active" : "sidebar-item"}
              title={saved.query}
              {...capturedData}
              onClick={() => props.onApplySavedQuery(saved.query)}
            >
              <Filter size={16} />
              <span className="sidebar-item-title">{saved.name}</span>
            </button>
            <button
              type="button"
              className="saved-query-delete"
              title={`Delete “${saved.name}”`}
              aria-label={`Delete saved query ${saved.name}`}
              onClick={() => props.onDeleteSavedQuery(saved.name)}
            >
              <X size={14} />
            </button>
          </div>
        ))}
      </div>
      <div
        className="sidebar-resizer"
        role="separator"
        aria-label="Resize filter sidebar"
        aria-orientation="vertical"
        onPointerDown={props.onResizeStart}
      />
    </nav>
  );
}
