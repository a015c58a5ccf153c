# bash completion for varnel: commands, their options, the words an option
# takes, and file names for the rest.
_varnel() {
    local cur prev words cword
    _init_completion || return

    local commands="info public convert generate passphrase sig help"
    local command="" i
    for ((i = 1; i < cword; i++)); do
        case "${words[i]}" in
            -*) ;;
            *) command="${words[i]}"; break ;;
        esac
    done

    case "$prev" in
        --format)
            case "$command" in
                public) COMPREPLY=($(compgen -W "openssh rfc4716 pem ssh1 xml" -- "$cur")) ;;
                convert) COMPREPLY=($(compgen -W "pem pkcs8 openssh ppk ppk2 xml" -- "$cur")) ;;
                passphrase) COMPREPLY=($(compgen -W "pem pkcs8 openssh ppk ppk2" -- "$cur")) ;;
            esac
            return ;;
        -E) COMPREPLY=($(compgen -W "md5 sha1 sha256" -- "$cur")); return ;;
        --bits) COMPREPLY=($(compgen -W "256 384 521 1024 2048 3072 4096" -- "$cur")); return ;;
        --comment | -n | -I) return ;;
        -O) COMPREPLY=($(compgen -W "hashalg=sha256 hashalg=sha512 verify-time= print-pubkey" -- "$cur")); return ;;
        -f | -s | -r) _filedir; return ;;
        --passphrase-file | --new-passphrase-file | -o | --output) _filedir; return ;;
    esac

    if [[ -z "$command" ]]; then
        COMPREPLY=($(compgen -W "$commands --help --version -q --quiet" -- "$cur"))
        return
    fi
    local options=""
    case "$command" in
        info) options="--json -E --passphrase-file --help" ;;
        public) options="--format -o --output --force --passphrase-file --help" ;;
        convert) options="-o --output --format --comment --force --passphrase-file --new-passphrase-file --no-passphrase --help" ;;
        passphrase) options="--format --passphrase-file --new-passphrase-file --no-passphrase --help" ;;
        generate)
            options="--bits --allow-small -o --output --force --new-passphrase-file --no-passphrase --help"
            if [[ "$cur" != -* ]]; then
                local typed=0
                for ((i = i + 1; i < cword; i++)); do [[ "${words[i]}" != -* ]] && typed=1; done
                if ((typed == 0)); then
                    COMPREPLY=($(compgen -W "rsa dsa ecdsa ed25519" -- "$cur"))
                    return
                fi
            fi ;;
        sig)
            local operation="" j
            for ((j = i + 1; j < cword; j++)); do
                [[ "${words[j]}" != -* ]] && { operation="${words[j]}"; break; }
            done
            if [[ -z "$operation" ]]; then
                COMPREPLY=($(compgen -W "sign verify find-principals check-novalidate match-principals --help" -- "$cur"))
                return
            fi
            options="-f -n -I -s -O -r --overwrite --help" ;;
        help) COMPREPLY=($(compgen -W "info public convert generate passphrase sig" -- "$cur")); return ;;
    esac
    if [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    else
        _filedir
    fi
} && complete -F _varnel varnel
