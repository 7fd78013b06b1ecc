# Bash completion for combine_trelvo, trelvo_info, trelvo_plot, trelvo_mseed, trelvo_archive and trelvo_serve:
# their options, then file names (folders for trelvo_archive).

# File names for the word being completed, blanks in names kept whole.
_trelvo_files() {
    compopt -o filenames 2>/dev/null
    local IFS=$'\n'
    COMPREPLY=($(compgen -f -- "$1"))
}

_trelvo_info() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    # An instant: no file name fits.
    case $prev in --start | --end) return 0 ;; esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--gaps --records --export --start --end --files-from --null --help' -- "$cur"))
        return 0
    fi
    _trelvo_files "$cur"
}

_combine_trelvo() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    # An instant: no file name fits.
    case $prev in --start | --end) return 0 ;; esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--out --files-from --null --sort --dedupe --start --end --unix-time
            --progress --help' -- "$cur"))
        return 0
    fi
    _trelvo_files "$cur"
}

_trelvo_plot() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    case $prev in
    # A size or an instant: no file name fits.
    --width | --height | --start | --end) return 0 ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--out --width --height --start --end --files-from --null --help' -- "$cur"))
        return 0
    fi
    _trelvo_files "$cur"
}

_trelvo_mseed() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    case $prev in
    --encoding)
        COMPREPLY=($(compgen -W 'steim2 steim1 int32 int16' -- "$cur"))
        return 0
        ;;
    --record-length)
        COMPREPLY=($(compgen -W '512 4096' -- "$cur"))
        return 0
        ;;
    # A SEED code or an instant: no file name fits.
    --network | --station | --location | --channels | --start | --end | --carry) return 0 ;;
    --sds)
        compopt -o filenames 2>/dev/null
        local IFS=$'\n'
        COMPREPLY=($(compgen -d -- "$cur"))
        return 0
        ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--out --sds --network --station --location --channels --encoding
            --record-length --start --end --carry --dedupe --files-from --null --progress
            --help' -- "$cur"))
        return 0
    fi
    _trelvo_files "$cur"
}

# Folder names for the word being completed.
_trelvo_folders() {
    compopt -o filenames 2>/dev/null
    local IFS=$'\n'
    COMPREPLY=($(compgen -d -- "$1"))
}

_trelvo_archive() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    case $prev in
    # A template, stations, a day, a number or a SEED code: no file name fits.
    --template | --stations | --from | --to | --jobs | --network | --location | --channels | \
        --width | --height | --slurm-option | --slurm-throttle | --slurm-array-max)
        return 0
        ;;
    --encoding)
        COMPREPLY=($(compgen -W 'steim2 steim1 int32 int16' -- "$cur"))
        return 0
        ;;
    --record-length)
        COMPREPLY=($(compgen -W '512 4096' -- "$cur"))
        return 0
        ;;
    --out | --sds | --tools)
        _trelvo_folders "$cur"
        return 0
        ;;
    --plan | --plan-slurm | --availability | --index-file)
        _trelvo_files "$cur"
        return 0
        ;;
    --metrics-format)
        COMPREPLY=($(compgen -W 'csv json' -- "$cur"))
        return 0
        ;;
    --shade)
        COMPREPLY=($(compgen -W 'percent_availability num_gaps max_gap num_overlaps sample_min
            sample_max sample_mean sample_rms sample_unique num_clipped num_spikes' -- "$cur"))
        return 0
        ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--out --sds --template --stations --from --to --sort --dedupe
            --unix-time --no-unix-time --jobs --force --prune --verbose --progress --plan
            --plan-slurm --slurm-option --slurm-throttle --slurm-array-max --tools --availability
            --availability-lines --width --height --network --location --channels --encoding
            --record-length --index --index-file --metrics --metrics-format --shade
            --help' -- "$cur"))
        return 0
    fi
    # The archive's root.
    _trelvo_folders "$cur"
}

complete -F _trelvo_info trelvo_info
complete -F _combine_trelvo combine_trelvo
complete -F _trelvo_plot trelvo_plot
complete -F _trelvo_mseed trelvo_mseed
complete -F _trelvo_archive trelvo_archive

_trelvo_serve() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    case $prev in
    # Codes, numbers and an address: no file name fits.
    --listen | --network | --location | --channels | --threads | --max-connections | \
        --max-samples | --timeout | --cache-days) return 0 ;;
    --index-file)
        compopt -o filenames 2>/dev/null
        local IFS=$'\n'
        COMPREPLY=($(compgen -f -- "$cur"))
        return 0
        ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--index-file --listen --network --location --channels --threads
            --max-connections --max-samples --timeout --cache-days --cache-dir --page --help' -- "$cur"))
        return 0
    fi
    # The archive's root, a folder; so are --cache-dir and --page.
    compopt -o filenames 2>/dev/null
    local IFS=$'\n'
    COMPREPLY=($(compgen -d -- "$cur"))
}
complete -F _trelvo_serve trelvo_serve
