#pragma once
// The desktop application: start-up, the shell with its windows and
// commands, the start-up task that starts the proxy, and the exit sequence.
namespace brelvo::app {

// Runs the desktop application on the calling (main) thread until it exits
// (SIGINT, SIGTERM, the Quit item or a relaunch) and returns the process's
// exit status: 0 after a normal exit, 101 when start-up fails ("open brelvo
// database: …", "build Brelvo: …" on standard error). A second launch asks
// the running one to show its main window and returns 0.
//
// Environment: BRELVO_UI ("native" opens the GTK windows, "browser" the main
// page with xdg-open, "none" only prints its address; by default the native
// windows when a display is present and the build has them, else the
// browser with a display and the printed address without), BRELVO_UI_PORT (the interface server's
// port; unset: the port of the previous start when it is free, else any),
// BRELVO_PROXY_PORT (the listener port of the start-up task, 9090 by default),
// BRELVO_ANALYTICS_URL and BRELVO_CHANGELOG_URL (outside services, off
// when unset).
int run_desktop(int argc, char** argv);

}  // namespace brelvo::app
