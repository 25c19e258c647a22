# Functions shared by the benchmark scripts' report programs (awk).

# The value of key in a result line "tag key=value key=value ...".
function field(line, key,    n, parts, i, kv) {
  n = split(line, parts, " ")
  for (i = 2; i <= n; i++) {
    split(parts[i], kv, "=")
    if (kv[1] == key) return kv[2]
  }
  return ""
}

# A sample size in octets as people write it: 16 B, 8 KiB, 1 MiB.
function sizeName(s) {
  if (s >= 1048576 && s % 1048576 == 0) return (s / 1048576) " MiB"
  if (s >= 1024 && s % 1024 == 0) return (s / 1024) " KiB"
  return s " B"
}
