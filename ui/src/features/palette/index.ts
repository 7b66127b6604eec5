// The command palette and its ranking of commands.
export { CommandPalette, type CommandPaletteProps, type PaletteCommand } from "./components/CommandPalette";
export {
  RECENT_ACTIONS_KEY,
  RECENT_LIMIT,
  parseRecentActions,
  pushRecent,
  rankCommands,
  scoreTitle,
  toggleTerm,
  type RankedCommand,
} from "./paletteRank";
