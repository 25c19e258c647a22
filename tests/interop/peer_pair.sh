# Sourced by the interoperability cases and the cross-vendor benchmark: what
# they need to start the two peer programs inside their private namespace.

# Cyclone DDS picks its interfaces from its configuration: the one named
# DEVICE, with multicast (off on loopback unless asked for).
cyclone_uri() {
  echo "<CycloneDDS><Domain id=\"any\"><General><Interfaces><NetworkInterface name=\"$1\" multicast=\"true\"/></Interfaces><AllowMulticast>true</AllowMulticast></General></Domain></CycloneDDS>"
}
# Loopback, as the namespace has nothing else.
CYCLONEDDS_URI=$(cyclone_uri lo)
export CYCLONEDDS_URI

# The peer program of a vendor (cyclone or corvane) in BIN_DIR.
peer_program() {
  local bindir=$1 vendor=$2
  case "$vendor" in
    cyclone|corvane) echo "$bindir/${vendor}_peer" ;;
    *) return 1 ;;
  esac
}

# Drops PERCENT of the UDP datagrams arriving in this namespace, chosen at
# random, on the way in (the send succeeds, as on a lossy path). SPDP
# multicast of domain 0 passes, so that participants still find each other
# at the pace of their announcements.
loss_table=corvane_interop_loss
start_loss() {
  local percent=$1
  nft -f - <<NFT
table inet $loss_table {
  chain input {
    type filter hook input priority 0; policy accept;
    ip daddr 239.255.0.1 udp dport 7400 accept
    meta l4proto udp numgen random mod 100 < $percent drop
  }
}
NFT
}

stop_loss() {
  nft delete table inet "$loss_table" 2>/dev/null
  return 0
}

# Waits until FILE holds a line matching the extended PATTERN (0), the
# process PID ended without it (1) or SECONDS passed (2).
await_line() {
  local file=$1 pattern=$2 seconds=$3 pid=$4
  local until=$((SECONDS + seconds))
  while ! grep -Eq -- "$pattern" "$file"; do
    if ! kill -0 "$pid" 2>/dev/null; then
      grep -Eq -- "$pattern" "$file" && return 0
      return 1
    fi
    [ "$SECONDS" -lt "$until" ] || return 2
    sleep 0.05
  done
  return 0
}

# Counts the UDP datagrams that arrive in this namespace from now on.
count_table=corvane_interop_count
start_count() {
  nft -f - <<NFT
table inet $count_table {
  chain input {
    type filter hook input priority -10; policy accept;
    meta l4proto udp counter
  }
}
NFT
}

counted() {
  nft list table inet "$count_table" | sed -n 's/.*counter packets \([0-9]*\).*/\1/p' | head -n 1
}
