import { describe, it } from "vitest";
import { RuleTester } from "eslint";
import plugin from "./importBoundaries.js";

RuleTester.describe = describe;
RuleTester.it = it;
RuleTester.itOnly = it.only;

const tester = new RuleTester({ languageOptions: { ecmaVersion: 2022, sourceType: "module" } });
const at = (file, code) => ({ filename: `/repo/ui/src/${file}`, code });
const refused = (file, code, reason) => ({
  ...at(file, code),
  errors: [{ messageId: "boundary", data: { reason, source: code.match(/"([^"]+)"/)[1] } }],
});

tester.run("import-boundaries", plugin.rules["import-boundaries"], {
  valid: [
    at("app/workspace/MainWorkspace.tsx", 'import { TrafficGrid } from "../../features/traffic";'),
    at("app/workspace/MainWorkspace.tsx", 'import { CaptureStrip } from "../../features/capture/index";'),
    at("main.tsx", 'import { startPage } from "./app/startPage";'),
    at("features/traffic/components/TrafficGrid.tsx", 'import { navigate } from "../navigation";'),
    at("features/traffic/components/TrafficGrid.tsx", 'import { sizeText } from "../../../lib";'),
    at("features/traffic/components/TrafficGrid.tsx", 'export { rankCommands } from "../../palette";'),
    at("features/search/components/SearchToolbar.tsx", 'import { backend } from "../../../backend";'),
    at("lib/favicon/DomainFavicon.tsx", 'import { trackError } from "../../backend";'),
    at("backend/client.ts", 'import { listen } from "../shell";'),
    at("features/palette/index.ts", 'import { useQuery } from "@tanstack/react-query";'),
  ],
  invalid: [
    refused("lib/index.ts", 'import { TrafficGrid } from "../features/traffic";', "shared modules import no feature"),
    refused("backend/client.ts", 'export * from "../app";', "shared modules import no app module"),
    refused("i18n/optional.ts", 'const m = import("../app/workspace/deps");', "shared modules import no app module"),
    refused(
      "features/capture/components/CaptureStrip.tsx",
      'import { useI18n } from "../../../app/workspace/deps";',
      "a feature imports no app module",
    ),
    refused(
      "features/traffic/components/TrafficGrid.tsx",
      'import { rankCommands } from "../../palette/paletteRank";',
      'reach feature "palette" only through its index.ts',
    ),
    refused(
      "app/workspace/MainWorkspace.tsx",
      'import { TrafficGrid } from "../../features/traffic/components/TrafficGrid";',
      'reach feature "traffic" only through its index.ts',
    ),
    refused(
      "features/sources/index.ts",
      'export { SearchToolbar } from "../search/components/SearchToolbar";',
      'reach feature "search" only through its index.ts',
    ),
  ],
});
