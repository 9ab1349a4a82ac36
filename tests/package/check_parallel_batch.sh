#!/bin/sh
# A batch across machines as GNU parallel runs one.  An sshd of the test's
# own, run as the current user with its own configuration, listens on
# 127.0.0.1 at a free port, with a host key and a client key made here; two
# "machines" are two names for it.  Twenty files go out with --transferfile,
# are normalised there by the runner, and come back with --return: each must
# be the same file as a run here makes, both machines must have run jobs, and
# --cleanup must leave no file in the machines' work folder.  sshd is stopped
# at the end.  Without sshd, ssh, GNU parallel or rsync the test is skipped
# (status 77).
set -eu
runner=$1 examples=$2
skip() { echo "skipped: $*"; exit 77; }
for tool in /usr/sbin/sshd ssh ssh-keygen parallel rsync python3; do
    command -v "$tool" > /dev/null || skip "no $tool here (tools/install-deps package)"
done
parallel --version 2>/dev/null | grep -q '^GNU parallel' || skip "parallel here is not GNU parallel"

tmp=$(mktemp -d)
sshd_pid=
masters=
# The connections that ssh keeps open for reuse end first, and with them
# their sessions' sshd processes; then the listening sshd.
cleanup() {
    for machine in machine-a machine-b; do
        [ -f "$tmp/ssh_config" ] && ssh -F "$tmp/ssh_config" -O exit $machine 2>/dev/null || true
    done
    for pid in $masters; do
        waited=0
        while kill -0 "$pid" 2>/dev/null && [ $waited -lt 100 ]; do sleep 0.1; waited=$((waited + 1)); done
    done
    if [ -n "$sshd_pid" ]; then kill "$sshd_pid" 2>/dev/null || true; wait "$sshd_pid" 2>/dev/null || true; fi
    rm -rf "$tmp"
}
trap cleanup EXIT

ssh-keygen -q -t ed25519 -N '' -C plenwick-test-host -f "$tmp/host_key"
ssh-keygen -q -t ed25519 -N '' -C plenwick-test-client -f "$tmp/client_key"
cp "$tmp/client_key.pub" "$tmp/authorized_keys"
echo "plenwick-test-sshd $(cut -d ' ' -f 1,2 "$tmp/host_key.pub")" > "$tmp/known_hosts"
user=$(id -un)
# sshd started by root keeps its unprivileged child in /run/sshd, which the
# system's ssh service makes; it is made here when nothing has, and left as
# the service would leave it: an sshd of another test running at the same
# time needs it until its own end.
if [ "$(id -u)" -eq 0 ]; then
    mkdir -p -m 0755 /run/sshd
fi

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# Starts sshd on a free port; false when it did not come up (the port may
# have been taken between the look and the bind).
start_sshd() {
    port=$(free_port)
    cat > "$tmp/sshd_config" <<CONF
ListenAddress 127.0.0.1
Port $port
HostKey $tmp/host_key
PidFile none
AllowUsers $user
AuthorizedKeysFile $tmp/authorized_keys
AuthenticationMethods publickey
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PermitRootLogin prohibit-password
StrictModes no
AllowTcpForwarding no
AllowAgentForwarding no
X11Forwarding no
PermitTTY no
CONF
    /usr/sbin/sshd -D -e -f "$tmp/sshd_config" 2> "$tmp/sshd.log" &
    sshd_pid=$!
    # Bounded by time, not by tries: a loaded machine sleeps longer.
    until=$(($(date +%s) + 30))
    while [ "$(date +%s)" -lt $until ]; do
        grep -q "Server listening on 127.0.0.1 port $port" "$tmp/sshd.log" && return 0
        kill -0 "$sshd_pid" 2>/dev/null || break
        sleep 0.05
    done
    kill "$sshd_pid" 2>/dev/null || true
    wait "$sshd_pid" 2>/dev/null || true
    sshd_pid=
    return 1
}
start_sshd || start_sshd || { echo "sshd did not start:"; cat "$tmp/sshd.log"; exit 1; }

cat > "$tmp/ssh_config" <<CONF
Host machine-a machine-b
    HostName 127.0.0.1
    Port $port
    User $user
    IdentityFile $tmp/client_key
    IdentitiesOnly yes
    HostKeyAlias plenwick-test-sshd
    UserKnownHostsFile $tmp/known_hosts
    GlobalKnownHostsFile /dev/null
    StrictHostKeyChecking yes
    BatchMode yes
    LogLevel ERROR
    ControlMaster auto
    ControlPath $tmp/control-%n
    ControlPersist 60
CONF
# Four jobs at a time on each: a job here waits on ssh round trips (a copy
# out, the run, a copy back, the cleanup) more than on the processor.
printf '4/machine-a\n4/machine-b\n' > "$tmp/machines"
# One connection to each machine, made before the jobs start, which all
# their sessions share.  Left to the jobs, the first four on a machine would
# race to make it: each that lost made a connection of its own, eight at
# once, near the ten unauthenticated connections beyond which sshd drops
# new ones at random (MaxStartups).
for machine in machine-a machine-b; do
    ssh -F "$tmp/ssh_config" -o ControlMaster=yes -f -N $machine > /dev/null 2> "$tmp/master-$machine.log" ||
        { echo "ssh to $machine failed:"; cat "$tmp/master-$machine.log" "$tmp/sshd.log"; exit 1; }
    said=$(ssh -F "$tmp/ssh_config" -O check $machine 2>&1) ||
        { echo "no connection kept to $machine: $said"; exit 1; }
    masters="$masters $(echo "$said" | sed -n 's/.*(pid=\([0-9]*\)).*/\1/p')"
done

# Twenty files of different lengths and channel counts, normalised here for
# the reference.
mkdir "$tmp/local" "$tmp/remote"
cd "$tmp/local"
mkdir in ref out
i=1
while [ $i -le 20 ]; do
    name=$(printf 'in/take %02d.wav' $i)
    "$runner" -q -n sound=$((i % 2 + 1)):$((4800 + 100 * i))@48000 -w sound="$name" "$examples/tone.js" > /dev/null
    "$runner" -q -b sound="$name" -w sound="ref/${name#in/}" "$examples/normalise.js" 0.5 > /dev/null
    i=$((i + 1))
done

HOME=$tmp/home PARALLEL_HOME=$tmp/home/.parallel PARALLEL_RSYNC_OPTS="-rlDzR --old-args" \
    parallel --will-cite --ssh "ssh -F $tmp/ssh_config" --sshloginfile "$tmp/machines" \
        --workdir "$tmp/remote" --transferfile {} --return out/{/} --cleanup \
        --joblog "$tmp/joblog" \
        "mkdir -p out && $runner -q -b sound={} -w sound=out/{/} $examples/normalise.js 0.5" \
        ::: in/*.wav > "$tmp/parallel.log" 2>&1 || {
    echo "parallel failed:"; cat "$tmp/parallel.log"; cat "$tmp/joblog" 2>/dev/null; exit 1
}

# The same file but for the time of writing that libsndfile puts in the
# PEAK chunk (four bytes at 60, after "PEAK", its size and version).
same_but_time() {
    [ "$(dd if="$1" bs=1 skip=48 count=4 2>/dev/null)" = PEAK ] &&
        cmp -s -n 60 "$1" "$2" && cmp -s -i 64 "$1" "$2"
}
fail=0
for ref in ref/*.wav; do
    out=out/${ref#ref/}
    if ! same_but_time "$ref" "$out"; then echo "'$out' is not what a local run makes"; fail=1; fi
done
# The job log: Seq Host Starttime JobRuntime Send Receive Exitval Signal Command
jobs=$(awk -F '\t' 'NR > 1 && $7 == 0 && $8 == 0' "$tmp/joblog" | wc -l)
[ "$jobs" -eq 20 ] || { echo "$jobs of 20 jobs succeeded:"; cat "$tmp/joblog"; fail=1; }
for machine in machine-a machine-b; do
    awk -F '\t' -v m=$machine 'NR > 1 && $2 == m { found = 1 } END { exit !found }' "$tmp/joblog" ||
        { echo "$machine ran no job:"; cat "$tmp/joblog"; fail=1; }
done
left=$(find "$tmp/remote" -type f 2>/dev/null || true)
[ -z "$left" ] || { echo "--cleanup left files on the machines:"; echo "$left"; fail=1; }
exit $fail
