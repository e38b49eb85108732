#!/usr/bin/env bash
# A throwaway PostgreSQL server on the loopback address, for the tests and
# the benchmark: its own data directory, a random password, a free port.
#
#   tools/pg_server.sh start DIR [--durable]   writes DIR/uri (the address of
#                                              its maintenance database),
#                                              DIR/address (the server's,
#                                              without the password) and
#                                              DIR/pgpass (the password, for
#                                              libpq's PGPASSFILE)
#   tools/pg_server.sh stop DIR                stops it and removes DIR
#
# The server runs as an ordinary user: the caller, or the postgres user when
# the caller is root (PostgreSQL refuses to run as root). Without --durable
# it skips the disk syncs, which a server thrown away after the tests does
# not need.
set -euo pipefail
action=${1:?usage: pg_server.sh start|stop DIR [--durable]}
dir=${2:?usage: pg_server.sh start|stop DIR [--durable]}
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -n "$bin" ] || { echo "pg_server.sh: no PostgreSQL server installed (Debian package postgresql)" >&2; exit 1; }

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case "$action" in
start)
  mkdir -p "$dir"
  if [ "$(id -u)" -eq 0 ]; then
    id postgres >/dev/null 2>&1 || useradd --system --home-dir /var/lib/postgresql postgres
    chown postgres "$dir"
  fi
  password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  as_owner sh -c "umask 077; printf '%s\n' '$password' > '$dir/password'"
  as_owner "$bin/initdb" -D "$dir/data" -U ondival --pwfile="$dir/password" --auth=scram-sha-256 \
    -E UTF8 --no-locale >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
  options="-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories=$dir -c max_connections=60"
  if [ "${3:-}" != --durable ]; then
    options="$options -c fsync=off -c synchronous_commit=off -c full_page_writes=off"
  fi
  as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 -o "$options" start >/dev/null ||
    { cat "$dir/server.log" >&2; exit 1; }
  echo "postgresql://ondival:$password@127.0.0.1:$port/postgres" > "$dir/uri"
  chmod 644 "$dir/uri"
  # The same server for commands, whose lines every user can read: the
  # address without the password, and the password in a libpq password file.
  echo "postgresql://ondival@127.0.0.1:$port" > "$dir/address"
  (umask 077; echo "127.0.0.1:$port:*:ondival:$password" > "$dir/pgpass")
  echo "PostgreSQL $("$bin/postgres" --version | awk '{print $3}') listening on 127.0.0.1:$port (data in $dir)"
  ;;
stop)
  if [ -d "$dir/data" ]; then
    as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >/dev/null 2>&1 ||
      as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
  ;;
*)
  echo "usage: pg_server.sh start|stop DIR [--durable]" >&2
  exit 2
  ;;
esac
