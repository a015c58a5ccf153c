# bash completion for varnel: commands, their options, the words an option
# takes, and file names for the rest.
_varnel() {
    local cur prev words cword
    _init_completion || return

    local commands="info public convert generate passphrase cert krl sig known-hosts agent audit help"
    local command="" sub="" i
    for ((i = 1; i < cword; i++)); do
        case "${words[i]}" in
            -*) ;;
            *) command="${words[i]}"; break ;;
        esac
    done
    if [[ "$command" == cert || "$command" == krl ]]; then
        local j
        for ((j = i + 1; j < cword; j++)); do
            case "${words[j]}" in
                -*) ;;
                *) sub="${words[j]}"; break ;;
            esac
        done
    fi

    case "$prev" in
        --format)
            case "$command" in
                public) COMPREPLY=($(compgen -W "openssh rfc4716 pem ssh1 xml" -- "$cur")) ;;
                convert | generate) COMPREPLY=($(compgen -W "openssh pem pkcs8 ppk ppk2 xml" -- "$cur")) ;;
                passphrase) COMPREPLY=($(compgen -W "openssh pem pkcs8 ppk ppk2" -- "$cur")) ;;
            esac
            return ;;
        -E) COMPREPLY=($(compgen -W "md5 sha1 sha256" -- "$cur")); return ;;
        -b | --bits) COMPREPLY=($(compgen -W "256 384 521 1024 2048 3072 4096" -- "$cur")); return ;;
        -C | --comment | --kdf-memory | --kdf-passes | --kdf-time | --kdf-parallelism | -n | -I) return ;;
        -t | --algorithm) COMPREPLY=($(compgen -W "rsa-sha2-512 rsa-sha2-256 ssh-rsa" -- "$cur")); return ;;
        -O | --option)
            COMPREPLY=($(compgen -W "clear no-x11-forwarding no-agent-forwarding no-port-forwarding no-pty no-user-rc permit-x11-forwarding permit-agent-forwarding permit-port-forwarding permit-pty permit-user-rc no-touch-required verify-required force-command= source-address= critical: extension:" -- "$cur"))
            return ;;
        -I | --id | -n | --principals | -V | --validity | -z | --serial | --version | --principal | --at) return ;;
        --ca | --krl) _filedir; return ;;
        -O) COMPREPLY=($(compgen -W "hashalg=sha256 hashalg=sha512 verify-time= print-pubkey" -- "$cur")); return ;;
        -f | -s | -r) _filedir; return ;;
        --fail-on) COMPREPLY=($(compgen -W "info warning critical" -- "$cur")); return ;;
        --min-rsa-bits) COMPREPLY=($(compgen -W "2048 3072 4096" -- "$cur")); return ;;
        --blocklist) _filedir -d; return ;;
        --passphrase-file | --new-passphrase-file | -o | --output) _filedir; return ;;
    esac

    if [[ -z "$command" ]]; then
        COMPREPLY=($(compgen -W "$commands --help --version -q --quiet" -- "$cur"))
        return
    fi
    local options=""
    local kdf="--kdf-memory --kdf-passes --kdf-time --kdf-parallelism"
    case "$command" in
        info) options="--json -E --passphrase-file --help" ;;
        public) options="--format -o --output --force --passphrase-file --help" ;;
        convert) options="-o --output --format -C --comment --force --passphrase-file --new-passphrase-file --no-passphrase $kdf --help" ;;
        passphrase) options="--format --passphrase-file --new-passphrase-file --no-passphrase --force $kdf --help" ;;
        audit) options="--json -r --recursive --follow-symlinks --min-rsa-bits --fail-on --blocklist --help" ;;
        generate)
            options="-b --bits --allow-small -C --comment -o --output --format --force --new-passphrase-file --no-passphrase $kdf --help"
            if [[ "$cur" != -* ]]; then
                local typed=0
                for ((i = i + 1; i < cword; i++)); do [[ "${words[i]}" != -* ]] && typed=1; done
                if ((typed == 0)); then
                    COMPREPLY=($(compgen -W "rsa dsa ecdsa ed25519" -- "$cur"))
                    return
                fi
            fi ;;
        cert | krl)
            if [[ -z "$sub" ]]; then
                if [[ "$command" == cert ]]; then
                    COMPREPLY=($(compgen -W "show sign verify --help" -- "$cur"))
                else
                    COMPREPLY=($(compgen -W "create query show --help" -- "$cur"))
                fi
                return
            fi
            case "$command $sub" in
                "cert show") options="--json --help" ;;
                "cert sign") options="--ca -I --id -n --principals -V --validity -z --serial -O --option --host -t --algorithm --passphrase-file --help" ;;
                "cert verify") options="--ca --principal --at --krl --host --accept-sha1 --json --help" ;;
                "krl create") options="-o --output --ca --comment -z --version -u --update --help" ;;
                *) options="--help" ;;
            esac ;;
        sig)
            local operation="" j
            for ((j = i + 1; j < cword; j++)); do
                [[ "${words[j]}" != -* ]] && { operation="${words[j]}"; break; }
            done
            if [[ -z "$operation" ]]; then
                COMPREPLY=($(compgen -W "sign verify find-principals check-novalidate match-principals --help" -- "$cur"))
                return
            fi
            options="-f -n -I -s -O -r -U --agent --overwrite --help" ;;
        known-hosts | agent)
            # Their own subcommand first, then its options.
            local sub="" j
            for ((j = i + 1; j < cword; j++)); do
                [[ "${words[j]}" != -* ]] && { sub="${words[j]}"; break; }
            done
            if [[ -z "$sub" ]]; then
                if [[ "$command" == known-hosts ]]; then
                    COMPREPLY=($(compgen -W "find remove hash add --help" -- "$cur"))
                else
                    COMPREPLY=($(compgen -W "list add remove remove-all lock unlock --help" -- "$cur"))
                fi
                return
            fi
            case "$command $sub" in
                "known-hosts find") options="-f --file -H --hash -l --fingerprint --help" ;;
                "known-hosts remove" | "known-hosts hash") options="-f --file --force --help" ;;
                "known-hosts add") options="-f --file -H --hash --force --help" ;;
                "agent list") options="-L --public --json --help" ;;
                "agent add") options="-t --lifetime -c --confirm --passphrase-file --help" ;;
                "agent remove") options="--passphrase-file --help" ;;
                "agent lock" | "agent unlock") options="--passphrase-file --help" ;;
                *) options="--help" ;;
            esac
            if [[ "$prev" == -f || "$prev" == --file ]]; then
                _filedir
                return
            fi
            if [[ "$prev" == -t || "$prev" == --lifetime ]]; then
                return
            fi
            if [[ "$command" == known-hosts && "$cur" != -* && ("$sub" == find || "$sub" == remove) ]]; then
                # Host names: those of ~/.ssh/known_hosts that are not hashed.
                local hosts
                hosts=$(awk '$1 !~ /^[#@|]/ { gsub(",", " ", $1); print $1 }' ~/.ssh/known_hosts 2>/dev/null)
                COMPREPLY=($(compgen -W "$hosts" -- "$cur"))
                return
            fi ;;
        help) COMPREPLY=($(compgen -W "info public convert generate passphrase cert krl sig known-hosts agent audit" -- "$cur")); return ;;
    esac
    if [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    else
        _filedir
    fi
} && complete -F _varnel varnel
