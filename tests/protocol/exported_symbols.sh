#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Checks the dynamic symbol table of the built library: it exports exactly
# the interface names, needs from outside the C and C++ runtimes only the
# host's allocator and error functions, and never listens for connections.
set -euo pipefail
lib="$1"

expected_exports="SerialFIFOInit SerialFIFORead SerialFIFOWrite TaskCyclic TaskCyclicc TaskEnd TaskStart
base64comm_crc binarysource_getlength binarysource_getnextbase64 binarysource_init
binarysource_putnextbase64 korvane_close_all korvane_close_all_scilab korvane_fnc korvane_list_ports korvane_list_ports_scilab"
expected_host="Coserror scicos_free scicos_malloc scicos_print set_block_error"
status=0

sorted() { tr ' ' '\n' | sed '/^$/d' | sort -u; }

exports=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' | sort -u)
want=$(echo $expected_exports | sorted)
extra=$(comm -23 <(echo "$exports") <(echo "$want"))
missing=$(comm -13 <(echo "$exports") <(echo "$want"))
if [ -n "$extra" ]; then echo "exported but not in the interface:"; echo "$extra"; status=1; fi
if [ -n "$missing" ]; then echo "interface names not exported:"; echo "$missing"; status=1; fi

# The libraries the .so needs must be runtimes: C, C++, math, threads, the
# compiler's support library, the loader, or a sanitizer's runtime.
needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for n in $needed; do
  case "$n" in
    libc.so.*|libstdc++.so.*|libm.so.*|libpthread.so.*|libgcc_s.so.*|ld-linux*.so.*|libdl.so.*|librt.so.*) ;;
    libasan.so.*|libubsan.so.*|libtsan.so.*) ;;
    *) echo "needs an unexpected library: $n"; status=1 ;;
  esac
done

# Every strong undefined symbol that none of those libraries defines must be
# one of the host's functions, and each of those must be undefined.
provided=$(ldd "$lib" | awk '/=> \// {print $3}' | while read -r dep; do
  nm -D --defined-only "$dep" 2>/dev/null | awk '{print $NF}' | sed 's/@.*//'
done | sort -u)
undefined=$(nm -D --undefined-only "$lib" | awk '$1 == "U" {print $2}' | sed 's/@.*//' | sort -u)
unresolved=$(comm -23 <(echo "$undefined") <(echo "$provided"))
host=$(echo $expected_host | sorted)
if [ "$unresolved" != "$host" ]; then
  echo "symbols left for the host differ:"
  diff <(echo "$host") <(echo "$unresolved") || true
  status=1
fi

# The block connects to its devices; it never waits for connections.
for fn in listen accept accept4; do
  if echo "$undefined" | grep -qx "$fn"; then
    echo "uses $fn: the block opens no listening socket"
    status=1
  fi
done

[ "$status" -eq 0 ] && echo "exports and host symbols as expected"
exit "$status"
