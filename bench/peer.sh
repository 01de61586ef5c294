#!/bin/sh
# What a sysop would write instead of Kelpie: list the inbound files that no
# flow file of the outbound tree names, with find and grep.
#
#   peer.sh OUTBOUND_DIR INBOUND_DIR...
outbound=$1
shift
for inbound in "$@"; do
  find "$inbound" -maxdepth 1 -type f ! -name '.*' | while IFS= read -r file; do
    name=${file##*/}
    if ! find "$outbound" -type f -iname '*.?lo' -exec grep -qFi -e "$name" {} + ; then
      printf '%s\n' "$file"
    fi
  done
done
