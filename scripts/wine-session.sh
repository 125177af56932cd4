# Sourced: a wine session for the Windows tests, in a prefix of the build's own.
# wine_session_start makes the prefix when it is missing and keeps its server up;
# wine_session_stop ends the server and every Windows process of the session.
WINE_PREFIX_DIR=${WINE_PREFIX_DIR:-"$ROOT/build-windows/wineprefix"}

wine_session_env() {
  export WINEPREFIX="$WINE_PREFIX_DIR" WINEARCH=win64 WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  unset DISPLAY
}

wine_session_start() {
  wine_session_env
  local log="$WINE_PREFIX_DIR.log"
  mkdir -p "$(dirname "$WINE_PREFIX_DIR")"
  if [ ! -f "$WINE_PREFIX_DIR/system.reg" ]; then
    timeout 180 wineboot --init >"$log" 2>&1
    timeout 120 wineserver -w
    # Without a display the null driver still lets programs make windows.
    timeout 60 wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >>"$log" 2>&1
    timeout 60 wineserver -w
  fi
  wineserver -p
  # The first process starts the session's background processes; its output goes to a
  # file, since they would keep a pipe open and hang its reader.
  timeout 120 wine cmd /c exit >>"$log" 2>&1
}

wine_session_stop() {
  wine_session_env
  timeout 30 wineserver -k 2>/dev/null || true
}
