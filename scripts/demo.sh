#!/usr/bin/env bash
# Installs what is missing, builds the utility and the ficha tool, sets up a
# demo KOLBAR installation under build/demo (program directory with
# KOLBAR.INI and the DADOS tables, loaded by `ficha sql` from
# scripts/demo/kolbar_demo.sql) and runs insere9 there as an installed copy
# would run.
# Extra arguments go to insere9 (e.g. --no-pause, --today 2013-08-01).
# FICHA_DEMO_KEEP=1 runs again on the installation of the previous run
# instead of a fresh one. Every table is checked after the run too.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FICHA_BUILD_DIR:-$root/build}
demo=$build/demo

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" --target insere9 ficha

check_tables() {
  for dat in "$demo"/DADOS/*.DAT; do
    "$build/tools/ficha" check "$demo/DADOS" "$(basename "$dat" .DAT)" >/dev/null
  done
}

if [[ "${FICHA_DEMO_KEEP:-}" == 1 && -d "$demo/DADOS" ]]; then
  cp "$build/app/insere9" "$demo/insere9"
  echo "Demo installation (kept): $demo"
  cd "$demo"
  status=0
  ./insere9 "$@" || status=$?
  check_tables
  exit $status
fi

# A fresh installation each time: the run changes KOLBAR.INI and the tables.
rm -rf "$demo"
mkdir -p "$demo/DADOS"
cp "$build/app/insere9" "$demo/insere9"
printf '%s\r\n' \
  '[Localidade]' \
  'DDD=048' \
  'Cidade=SAO JOSE' \
  'UF=SC' \
  '' \
  '[Controle]' \
  'Inst=0' >"$demo/KOLBAR.INI"

# The tables of a small installation: prefixes, phone book, carrier and
# tariff tables, every one checked sound before the utility sees it.
"$build/tools/ficha" sql "$demo/DADOS" --quiet -f "$root/scripts/demo/kolbar_demo.sql"
check_tables

echo "Demo installation: $demo"
cd "$demo"
status=0
./insere9 "$@" || status=$?
check_tables
exit $status
