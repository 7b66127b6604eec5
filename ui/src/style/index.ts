// The page's one stylesheet: tokens of both themes, then the base rules.
// Imported once by the page entry.
import "./fonts.css";
import "./tokens.css";
import "./base.css";
import "./workspace.css";
import "./surfaces.css";
