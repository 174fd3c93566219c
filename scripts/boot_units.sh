# Sourced by setup.sh (and its test): turning off what packages would start
# at boot.

# disable_boot_units PACKAGE...: the systemd units and System V init scripts
# that the packages brought, disabled so that they do not start at boot.
# Works without a running systemd: both tools only change links on disk.
disable_boot_units() {
    local package path unit
    for package in "$@"; do
        while read -r path; do
            case $path in
            /lib/systemd/system/*.service | /lib/systemd/system/*.socket | \
                /usr/lib/systemd/system/*.service | /usr/lib/systemd/system/*.socket)
                [ -L "$path" ] && continue   # an alias of another unit
                unit=${path##*/}
                case $unit in *@.*) continue ;; esac  # templates are not enabled
                if command -v systemctl >/dev/null; then
                    systemctl disable --no-reload "$unit" >/dev/null 2>&1 || true
                fi
                if command -v deb-systemd-helper >/dev/null; then
                    deb-systemd-helper disable "$unit" >/dev/null 2>&1 || true
                fi
                echo "setup: $unit (from $package) will not start at boot"
                ;;
            /etc/init.d/*)
                [ -f "$path" ] || continue
                update-rc.d "${path##*/}" disable >/dev/null 2>&1 || true
                echo "setup: ${path##*/} init script (from $package) will not start at boot"
                ;;
            esac
        done < <(dpkg-query -L "$package" 2>/dev/null)
    done
}
