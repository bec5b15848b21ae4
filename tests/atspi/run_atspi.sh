#!/bin/sh
# Runs the AT-SPI checks of the main window on a private X server and session bus, as a screen
# reader would see the program. Exits 77 (skipped) only when the tools for that are missing;
# scripts/setup.sh installs them.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
for tool in Xvfb dbus-run-session "$python"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed"
        exit 77
    fi
done
if ! "$python" -c 'import gi; gi.require_version("Atspi", "2.0"); from gi.repository import Atspi' 2>/dev/null; then
    echo "SKIP: the AT-SPI client library for Python (gir1.2-atspi-2.0, python3-gi) is not installed"
    exit 77
fi
if [ ! -f /usr/share/dbus-1/services/org.a11y.Bus.service ]; then
    echo "SKIP: the accessibility bus (at-spi2-core) is not installed"
    exit 77
fi
exec dbus-run-session -- "$python" "$(dirname "$0")/atspi_window.py" "$@"
