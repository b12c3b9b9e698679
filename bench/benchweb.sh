# Shared set-up of the page benches (sourced, not run): a scratch folder
# that goes with the servers started into it, free loopback ports, nginx on
# loopback and a wait for a server's first answer.
#   bench_workdir NAME       makes $work (/tmp/NAME-XXXXXX); on exit the
#                            processes in $pids are stopped and $work removed
#   free_port                prints a free loopback port
#   start_nginx PORT ROOT [LOCATIONS]
#                            nginx on 127.0.0.1:PORT serving ROOT, with the
#                            given location blocks in its server block
#   wait_for URL             waits until URL answers (10 s), else fails

bench_workdir() {
  work="$(mktemp -d "/tmp/$1-XXXXXX")"
  chmod 755 "$work"
  pids=()
  trap bench_cleanup EXIT
}

bench_cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

start_nginx() {
  cat > "$work/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/ct; proxy_temp_path $work/pt; fastcgi_temp_path $work/ft;
  uwsgi_temp_path $work/ut; scgi_temp_path $work/st;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$1;
    root $2;
${3:-}
  }
}
CONF
  nginx -c "$work/nginx.conf" -p "$work" &
  pids+=($!)
}

wait_for() {
  local _
  for _ in $(seq 100); do curl -sf -o /dev/null "$1" && return 0; sleep 0.1; done
  echo "no answer from $1" >&2
  exit 1
}
