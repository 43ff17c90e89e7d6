# bash completion of tablo: its subcommands, each one's options and their
# values: the board's ports (COM1, COM2, the adapters of /dev/serial/by-id,
# the boards of the settings file), the looks of the board window, and the
# program files and texts. Installed as
# /usr/share/bash-completion/completions/tablo, where bash-completion loads
# it the first time tablo is completed.
#
# Nothing here opens a device: the adapters are the names of a directory,
# and the boards are what `tablo --complete boards` reads of the settings.

# What the command line takes, one subcommand a row (the one place to add
# one): its options, NAME=KIND for one that takes a value of that kind, and
# after "|" the kinds of its arguments in their order. Every subcommand also
# takes --config FILE and --help.
#   kinds: port   COM1, COM2, an adapter's by-id link, a board's name
#          board  a board's name from the settings
#          prog   a program file, *.$$$
#          program a program file or a readable text, *.$$$ and *.txt
#          txt, gif, png, toml  a file of that extension; file  any file
#          look   pixels, leds;  scale  the sizes --scale takes
#          subcommand  a subcommand's name;  none  a value typed by hand
declare -gA _tablo_commands=(
  [send]="--port=port --one-by-one --verify --if-changed --code-file=file --quiet --text | program"
  [read]="--port=port --force --quiet | prog"
  [text]="-o=txt | prog"
  [build]="-o=prog | txt"
  [render]="-o=gif --scale=scale --look=look --text | program"
  [ports]="|"
  [serve]="--check --listen=none |"
  [urgent]="--for=none --listen=none --text --quiet | board program"
  [help]="| subcommand"
  [preview]="--watch --look=look --text | program"
)
# The window's program itself: tablo [OPTION]... [FILE.$$$].
_tablo_window="--copy --config=toml --headless --keys=none --shot=png --gif=gif --scale=scale --help --version | prog"

# The word as the program will get it, for the little a completion needs:
# quotes around it and backslashes taken away, a leading ~ made the home
# directory. Never evaluated: a $(...) in it stays text.
_tablo_unquote() {
  local w=$1
  case $w in
    \'*\') w=${w:1:${#w}-2} ;;
    \"*\") w=${w:1:${#w}-2} ;;
    *)
      [[ $w == \~/* ]] && w=$HOME/${w:2}
      local out= i
      for ((i = 0; i < ${#w}; i++)); do
        if [[ ${w:i:1} == \\ ]]; then
          ((i++))
        fi
        out+=${w:i:1}
      done
      w=$out
      ;;
  esac
  printf '%s' "$w"
}

# Adds to COMPREPLY each of the words after $1 that begins with $1 (the
# word being completed), quoted for the line where it needs it.
_tablo_offer() {
  local cur=$1 w q
  shift
  for w; do
    [[ $w == "$cur"* ]] || continue
    printf -v q '%q' "$w"
    [[ $q == "$w" || $q == "$cur"* ]] && COMPREPLY+=("$q") || COMPREPLY+=("$w")
  done
}

# The names of the boards of the settings, one a line: asked of the program
# being completed ($1), with the --config FILE of the line ($2) when it has
# one. The program prints nothing for a settings file in error.
_tablo_boards() {
  local prog=$1 args=(--complete boards)
  [[ $prog == \~/* ]] && prog=$HOME/${prog:2}
  type -P -- "$prog" >/dev/null 2>&1 || return 0
  [[ -n $2 ]] && args+=(--config "$2")
  if type -P timeout >/dev/null 2>&1; then
    timeout 2 "$prog" "${args[@]}" 2>/dev/null </dev/null
  else
    "$prog" "${args[@]}" 2>/dev/null </dev/null
  fi
}

# The by-id links of the serial adapters, their full paths. TABLO_DEV_ROOT
# stands for /dev, as for the program.
_tablo_by_id() {
  local dir=${TABLO_DEV_ROOT:-/dev}/serial/by-id f
  for f in "$dir"/*; do
    [[ -e $f || -L $f ]] && printf '%s\n' "$f"
  done
}

# Completes cur as a value of the kind $1 for the subcommand $2; $3 is the
# program being completed and $4 the line's --config FILE.
_tablo_value() {
  local kind=$1 sub=$2
  local -a names
  case $kind in
    port)
      names=(COM1 COM2)
      mapfile -t -O 2 names < <(_tablo_boards "$3" "$4" && _tablo_by_id)
      # A device named by its path: the files of the directory typed.
      [[ $cur == /* || $cur == .* ]] && _filedir
      _tablo_offer "$cur" "${names[@]}"
      __ltrim_colon_completions "$cur"
      ;;
    board)
      mapfile -t names < <(_tablo_boards "$3" "$4")
      _tablo_offer "$cur" "${names[@]}"
      __ltrim_colon_completions "$cur"
      ;;
    prog) _filedir '$$$' ;;
    program) _filedir '@($$$|txt)' ;;
    txt | gif | png | toml) _filedir "$kind" ;;
    file) _filedir ;;
    look) _tablo_offer "$cur" pixels leds ;;
    scale)
      # render --look leds draws each LED in 4 to 16 pixels; the rest
      # scale by 1 to 4.
      local w leds=
      for ((w = 1; w < ${#words[@]} - 1; w++)); do
        [[ ${words[w]} == --look && ${words[w + 1]} == leds ]] && leds=1
      done
      if [[ $sub == render && $leds ]]; then
        _tablo_offer "$cur" 4 5 6 7 8 9 10 11 12 13 14 15 16
      else
        _tablo_offer "$cur" 1 2 3 4
      fi
      ;;
    subcommand) _tablo_offer "$cur" "${!_tablo_commands[@]}" ;;
  esac
}

_tablo() {
  local cur prev words cword
  _init_completion -n : || return

  local sub= row=$_tablo_window first=1 s
  if ((cword > 1)); then
    for s in "${!_tablo_commands[@]}"; do
      if [[ $s == "${words[1]}" ]]; then
        sub=$s
        row="${_tablo_commands[$s]%%|*} --config=toml --help |${_tablo_commands[$s]#*|}"
        first=2
      fi
    done
  fi
  local -a options=(${row%%|*}) kinds=(${row#*|})

  # The words before cur: the --config FILE given, the arguments counted,
  # and the kind of value cur is when the word before it is an option that
  # takes one.
  local i w o n=0 ended= config= want=
  for ((i = first; i < cword; i++)); do
    w=${words[i]}
    if [[ -z $ended && $w == -- ]]; then
      ended=1
    elif [[ -z $ended && $w == -?* ]]; then
      for o in "${options[@]}"; do
        [[ $o == "$w="* ]] || continue
        if ((i + 1 == cword)); then
          want=${o#*=}
        else
          [[ $w == --config ]] && config=$(_tablo_unquote "${words[i + 1]}")
          ((i++))
        fi
      done
    else
      ((n++))
    fi
  done

  if [[ -n $want ]]; then
    _tablo_value "$want" "$sub" "${words[0]}" "$config"
    return
  fi
  if [[ -z $ended && $cur == -* ]]; then
    _tablo_offer "$cur" "${options[@]%%=*}"
    return
  fi
  if ((cword == 1)); then
    _tablo_offer "$cur" "${!_tablo_commands[@]}"
  fi
  ((n < ${#kinds[@]})) && _tablo_value "${kinds[n]}" "$sub" "${words[0]}" "$config"
}
complete -F _tablo tablo
