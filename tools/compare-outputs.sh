#!/usr/bin/env bash
# Runs two varnel programs on every fixture file and compares what they
# print: `info --json`, `info` and `public`, each without a pass phrase and,
# where the folder has one (PASS, or FILE's own .pass), with it in
# VARNEL_PASSPHRASE. Standard output, standard error and the exit status
# must be the same byte for byte. For a change that must not change
# behaviour: a build of main against a build of the branch.
#
#   tools/compare-outputs.sh OLD_VARNEL NEW_VARNEL [FIXTURES_DIR]
#
# Prints each difference, then "N files, D differences"; exits 1 when D > 0.
set -euo pipefail

[ $# -ge 2 ] || { sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
old="$(realpath "$1")"
new="$(realpath "$2")"
fixtures="$(realpath "${3:-$(dirname "$0")/../tests/fixtures}")"
jobs="${COMPARE_JOBS:-6}"

work="$(mktemp -d "${TMPDIR:-/tmp}/varnel-compare.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# One file: every command, both programs, in a scratch folder of its own so
# that nothing either writes can be seen by the other.
compare_one() {
    local file="$1" old="$2" new="$3" work="$4"
    local dir pass="" id
    dir="$(dirname "$file")"
    if [ -f "${file%.*}.pass" ]; then
        pass="$(cat "${file%.*}.pass")"
    elif [ -f "$dir/PASS" ]; then
        pass="$(cat "$dir/PASS")"
    fi
    id="$(printf '%s' "$file" | md5sum | cut -c1-16)"
    local -a runs=("info --json" "info" "public")
    local -a phrases=("")
    [ -z "$pass" ] || phrases+=("$pass")
    local phrase cmd side out
    for phrase in "${phrases[@]}"; do
        for cmd in "${runs[@]}"; do
            for side in old new; do
                out="$work/$id.$side"
                mkdir -p "$out.d"
                local program="$old"
                [ "$side" = new ] && program="$new"
                # shellcheck disable=SC2086
                (cd "$out.d" && env -i PATH=/usr/bin:/bin HOME="$out.d" LC_ALL=C \
                    ${phrase:+VARNEL_PASSPHRASE="$phrase"} \
                    timeout 120 "$program" $cmd "$file" </dev/null >"$out.stdout" 2>"$out.stderr"
                    echo "exit $?" >"$out.status") || true
            done
            local label="$cmd${phrase:+ (with pass phrase)}: ${file#"$5"/}"
            for stream in stdout stderr status; do
                if ! cmp -s "$work/$id.old.$stream" "$work/$id.new.$stream"; then
                    echo "DIFFERENT $stream: $label"
                    diff <(sed "s#$old#VARNEL#g" "$work/$id.old.$stream") \
                        <(sed "s#$new#VARNEL#g" "$work/$id.new.$stream") | head -10 || true
                fi
            done
        done
    done
    rm -rf "$work/$id".*
}
export -f compare_one

find "$fixtures" -type f ! -name PASS ! -name '*.pass' -print0 | sort -z >"$work/files"
count="$(tr -cd '\0' <"$work/files" | wc -c)"
xargs -0 -P "$jobs" -I{} bash -c 'compare_one "$1" "$2" "$3" "$4" "$5"' _ {} "$old" "$new" "$work" \
    "$fixtures" <"$work/files" >"$work/report"
cat "$work/report"
differences="$(grep -c '^DIFFERENT' "$work/report" || true)"
echo "$count files, $differences differences"
[ "$differences" -eq 0 ]
