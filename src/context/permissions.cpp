// The shell operations granted to the pages: the shell's default sets of its
// core areas (for windows only the queries and the maximize toggle), five
// more window operations, restart of the process plugin (not exit) and the
// updater's default set.
#include <string_view>

#include "context/context.h"

namespace brelvo::context {

namespace {

constexpr std::string_view kWindows[] = {"main", "settings", "updater"};

constexpr std::string_view kOperations[] = {
    // application
    "app.version", "app.name", "app.shellVersion", "app.identifier", "app.bundleType",
    "app.supportsMultipleWindows", "app.registerListener", "app.removeListener",
    // events
    "event.listen", "event.unlisten", "event.emit", "event.emitTo",
    // images
    "image.new", "image.fromBytes", "image.fromPath", "image.rgba", "image.size",
    // menus
    "menu.new", "menu.createDefault", "menu.items", "menu.get", "menu.append", "menu.prepend",
    "menu.insert", "menu.remove", "menu.removeAt", "menu.text", "menu.setText", "menu.isEnabled",
    "menu.setEnabled", "menu.isChecked", "menu.setChecked", "menu.setAccelerator", "menu.setIcon",
    "menu.popup", "menu.setAsAppMenu", "menu.setAsWindowMenu", "menu.setAsHelpMenu",
    "menu.setAsWindowsMenu",
    // paths
    "path.resolveDirectory", "path.resolve", "path.normalize", "path.join", "path.dirname",
    "path.extname", "path.basename", "path.isAbsolute",
    // process: restart only
    "process.relaunch",
    // resources
    "resources.close",
    // tray
    "tray.new", "tray.getById", "tray.removeById", "tray.setIcon", "tray.setIconAsTemplate",
    "tray.setIconWithAsTemplate", "tray.setMenu", "tray.setShowMenuOnLeftClick",
    "tray.setTempDirPath", "tray.setTitle", "tray.setTooltip", "tray.setVisible",
    // updater
    "updater.check", "updater.download", "updater.install", "updater.downloadAndInstall",
    // web views
    "webview.getAll", "webview.position", "webview.size", "webview.toggleDevtools",
    // windows: queries and the maximize toggle
    "window.getAll", "window.scaleFactor", "window.innerPosition", "window.outerPosition",
    "window.innerSize", "window.outerSize", "window.isFullscreen", "window.isMinimized",
    "window.isMaximized", "window.isFocused", "window.isDecorated", "window.isResizable",
    "window.isMaximizable", "window.isMinimizable", "window.isClosable", "window.isVisible",
    "window.isEnabled", "window.isAlwaysOnTop", "window.title", "window.theme",
    "window.currentMonitor", "window.primaryMonitor", "window.monitorFromPoint",
    "window.availableMonitors", "window.cursorPosition", "window.activityName",
    "window.sceneIdentifier", "window.toggleMaximize",
    // windows: the five further operations
    "window.hide", "window.setBackgroundColor", "window.setTheme", "window.setTitle",
    "window.startDragging"};

}  // namespace

shell::Permissions permissions() {
  shell::Permissions granted;
  for (std::string_view op : kOperations) {
    granted.emplace(std::string(op),
                    std::set<std::string>(std::begin(kWindows), std::end(kWindows)));
  }
  return granted;
}

}  // namespace brelvo::context
